// `nstates`: how the next matrix is stored and read (states per cell, data
// type, gaps), conversions of the loaded data to numeric or DNA, the
// compression of states, the minima of polymorphic characters, and the
// display and rescaling of continuous characters.
#include <cctype>
#include <cstring>
#include <string>

#include "data/alphabets.h"
#include "data/constraint_records.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"

void cmd_nstates();
// `nstates min`: renumbers the states of every non-additive, non-Sankoff
// character so that only states present in two or more terminals remain.
void compress_states();

namespace {

int lower(int c) { return c > 0 && c < 128 ? std::tolower(c) : c; }

// The cell width that holds n states.
int width_for_states(long long n) { return n > 16 ? 4 : n > 8 ? 2 : 1; }

const char* read_as_word(unsigned char type) {
  switch (type) {
    case type_continuous: return "continuous";
    case type_dna: return "DNA";
    case type_protein: return "amino-acid";
    default: return "alpha-numeric";
  }
}

bool discrete(const CharRecord& r) { return !r.is_continuous && r.char_type != type_landmark; }

// After a change of cells or character settings: derived memory goes and
// every character's steps are computed anew.
void refresh_all_minmax() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
  update_minmax_cache();
}

// Puts the reading settings back unless released: the "/" form changes
// them only for the time it builds the symbol table.
class ReadingSettingsGuard {
 public:
  ReadingSettingsGuard()
      : width_(cell_width), states_(max_states), missing_(missing_mask), test_(missing_test_mask), type_(data_type) {}
  ReadingSettingsGuard(const ReadingSettingsGuard&) = delete;
  ReadingSettingsGuard& operator=(const ReadingSettingsGuard&) = delete;
  ~ReadingSettingsGuard() {
    if (released_) return;
    cell_width = width_;
    max_states = states_;
    missing_mask = missing_;
    missing_test_mask = test_;
    data_type = type_;
  }
  void release() { released_ = true; }

 private:
  int width_, states_;
  uint32_t missing_, test_;
  unsigned char type_;
  bool released_ = false;
};

// "nstates *": every character becomes numeric.
void convert_to_numeric() {
  input_getc();
  if (!data_loaded()) return;
  for (int c = 0; c < nchar; ++c)
    if (!discrete(char_records[c])) err_abort("Cannot convert continuous/landmark characters into discrete");
  data_type = type_numeric;
  for (int c = 0; c < nchar; ++c) char_records[c].char_type = type_numeric;
  build_symbol_table();
  types_read |= type_numeric;
  set_state_alphabets();
  refresh_all_minmax();
}

// "nstates &": every character becomes DNA (at most five states: the four
// bases and the gap).
void convert_to_dna() {
  input_getc();
  if (!data_loaded()) return;
  update_minmax_cache();
  for (int c = 0; c < nchar; ++c)
    if (!discrete(char_records[c])) err_abort("Cannot convert continuous/landmark characters into \"DNA\"");
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].nstates >= 6)
      err_printf("Cannot convert data with %i states (e.g. char. %i) into \"DNA\"",
                 static_cast<int>(char_records[c].nstates), c);
  data_type = type_dna;
  for (int c = 0; c < nchar; ++c) char_records[c].char_type = type_dna;
  build_symbol_table();
  types_read |= type_dna;
  set_state_alphabets();
  refresh_all_minmax();
}

void show_scale(int c) {
  input_getc();
  show_user_scale = c == '[';
  out_printf("%sisplaying continuous characters in original scale\n", show_user_scale ? "D" : "Not d");
}

// The forms with a type and a number of states (n < 0: none given).
void set_number_of_states(unsigned char type, long long n, bool symbols_only) {
  if (n == 0 || n > 32) err_abort("Number of states must be 1-32");
  if (symbols_only) {
    ReadingSettingsGuard guard;
    const int saved_width = cell_width;
    const uint32_t saved_missing = missing_mask;
    const unsigned char saved_type = data_type;
    data_type = type;
    if (n > 0) cell_width = width_for_states(n);
    build_symbol_table();
    // The table stays; width, type and masks are those of the matrix to read.
    missing_mask = saved_missing;
    symbol_table[static_cast<unsigned char>('?')] = saved_missing;
    if (type != type_dna) symbol_table[static_cast<unsigned char>('-')] = saved_missing;
    data_type = saved_type;
    cell_width = saved_width;
    max_states = 8 * cell_width;
    missing_test_mask = missing_mask >> 1;
    guard.release();
    out_printf("Reading states as %s\n", type == type_continuous ? "alpha-numeric" : read_as_word(type));
    return;
  }
  if (n > 0) {
    if (data_loaded()) {
      warn_user("Re-setting data type will cause\ncurrent data to be lost");
      wipe_data_set();
    }
    cell_width = width_for_states(n);
    max_states = 8 * cell_width;
    // Keeps the masks in step with the new width until the next read builds
    // its own table.
    data_type = type;
    build_symbol_table();
  }
  max_states = 8 * cell_width;
  data_type = type;
  out_words("Matrices will be read as", read_as_word(type), "data");
  out_words("Matrix space: allocate for up to", int_text(max_states), "states");
}

// Exact word, or a keyword that may be abbreviated or lengthened (stand,
// standardize).
bool keyword_form(const std::string& word, const char* keyword) {
  if (word.empty()) return false;
  const size_t k = std::strlen(keyword);
  if (word.size() <= k) return std::strncmp(keyword, word.c_str(), word.size()) == 0;
  return word.compare(0, k, keyword) == 0;
}

void set_exact_minima(int on) {
  exact_minima = on;
  out_words(on ? "Minima for non-additive polymorphic chars. calculated exactly"
               : "Minima for non-additive polymorphic characters calculated heuristically");
  if (data_loaded()) refresh_all_minmax();
}

}  // namespace

// The word that follows in the command text, not read (lower case; empty
// when a ";" or anything but a letter comes first).
std::string word_ahead() {
  const char* p = macros_on ? macro_hooks.cursor() : nullptr;
  if (!p) p = input_cursor();
  std::string word;
  if (!p) return word;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  while (std::isalpha(static_cast<unsigned char>(*p))) word += static_cast<char>(lower(static_cast<unsigned char>(*p++)));
  return word;
}

// nstates takes one setting: a second one in the same command ("nstates dna
// nogaps;") is refused before the first acts, with the two commands to give.
void refuse_second_setting(const std::string& first) {
  const std::string second = word_ahead();
  for (const char* setting : {"dna", "prot", "num", "cont", "gaps", "nogaps", "min", "exactmin", "noexactmin"})
    if (second == setting)
      err_abort("nstates takes one setting at a time: give \"nstates", first + ";\"", "and \"nstates", second + ";\"");
}

void cmd_nstates() {
  forbid_in_resampling();
  int c = lower(peek_nonblank());
  switch (c) {
    case '*': return convert_to_numeric();
    case '&': return convert_to_dna();
    case '[':
    case ']': return show_scale(c);
    default: break;
  }
  bool symbols_only = false;
  if (c == '/') {
    input_getc();
    symbols_only = true;
    c = lower(peek_nonblank());
  }
  unsigned char type = type_numeric;
  long long n;
  if (c > 0 && std::strchr("dpnmcgeslf", c)) {
    read_word();
    std::string word = token;
    for (char& ch : word) ch = static_cast<char>(lower(static_cast<unsigned char>(ch)));
    if (word == "dna" || word == "prot" || word == "cont" || word == "gaps" || word == "nogaps")
      refuse_second_setting(word);
    if (word == "dna") {
      type = type_dna;
      n = 8;
    } else if (word == "prot") {
      type = type_protein;
      n = 32;
    } else if (word == "num") {
      n = read_int();
      if (n >= 0) refuse_number_run_on();
      refuse_second_setting(n >= 0 ? "num " + std::to_string(n) : std::string("num"));
    } else if (word == "cont") {
      type = type_continuous;
      n = 32;
    } else if (word == "gaps") {
      gaps_as_missing = 0;
      out_words("Gaps will be read as fifth state");
      return;
    } else if (word == "nogaps") {
      gaps_as_missing = 1;
      out_words("Gaps will be read as missing");
      return;
    } else if (word == "min") {
      return compress_states();
    } else if (word == "exactmin") {
      return set_exact_minima(1);
    } else if (word == "noexactmin") {
      return set_exact_minima(0);
    } else if (keyword_form(word, "stand")) {
      return standardise();
    } else if (keyword_form(word, "lstand")) {
      return log_standardise();
    } else if (keyword_form(word, "fix")) {
      return fix_scales();
    } else if (keyword_form(word, "shift")) {
      return shift_scales();
    } else {
      err_abort("Found", word, "when expecting number or strings dna/prot/num/cont");
    }
  } else {
    n = read_int();
    if (n >= 0) refuse_number_run_on();
  }
  set_number_of_states(type, n, symbols_only);
}

void compress_states() {
  need_data("compressing states");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  forget_constraints();
  update_minmax_cache();

  int highest = -1;
  bool compressed = false;
  for (int c = nchar - 1; c >= 0; --c) {
    CharRecord& r = char_records[c];
    if (r.additive || r.sankoff || !discrete(r)) continue;
    r.minmax_dirty = 1;
    // The top state of a linked character stands for "inapplicable" and
    // keeps its place.
    const uint32_t top = max_links > 0 && char_has_link_rules(c) ? 1u << (max_states - 1) : 0;
    uint32_t seen = 0, shared = 0;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = get_cell(t, c);
      if ((cell & missing_test_mask) == missing_test_mask) continue;
      shared |= seen & cell;
      seen |= cell;
    }
    seen &= ~top;
    int map[32];
    int next = 0;
    bool changed = false;
    for (int s = 0; s < max_states; ++s) {
      map[s] = -1;
      if (!((seen >> s) & 1u)) continue;
      if ((shared >> s) & 1u) map[s] = next++;
      if (map[s] != s) changed = true;
    }
    if (next - 1 > highest) highest = next - 1;
    if (!changed) continue;
    compressed = true;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = get_cell(t, c);
      if ((cell & missing_test_mask) == missing_test_mask) continue;
      uint32_t recoded = cell & top;
      for (int s = 0; s < max_states; ++s)
        if (((cell & ~top) >> s) & 1u && map[s] >= 0) recoded |= 1u << map[s];
      set_cell(t, c, recoded ? recoded : missing_mask);
    }
    if (state_names && state_names[c]) {
      char** names = state_names[c];
      // map[s] <= s, so the names move down in place.
      for (int s = 0; s < max_states; ++s)
        if ((top >> s) & 1u) continue;
        else if (map[s] >= 0) names[map[s]] = names[s];
      for (int s = next; s < max_states; ++s)
        if (!((top >> s) & 1u)) names[s] = nullptr;
    }
  }

  minmax_lock = 0;
  minmax_valid = 0;
  update_minmax_cache();
  if (compressed)
    out_words("Compressed data - max. state is", int_text(highest < 0 ? 0 : highest));
  else
    out_words("Data cannot be compressed anymore");
}
