/*
 * Changes cells of the loaded matrix in place and brings the step counts derived from them up to
 * date. edit_cells picks the form by the next symbol; for a plain edit it reads the characters and
 * taxa into flag vectors, then one state into a NewState, and only then makes a cell of that state
 * for each chosen character. Each form marks the characters it touches minmax_dirty before it
 * calls cells_changed, whose update relies on those marks.
 */
#include "data/cell_edits.h"

#include <cstdint>
#include <vector>

#include "data/alphabets.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"

namespace {

// One number, or a list in brackets, into flags (n entries).
void read_items(std::vector<signed char>& flags, int n, const char* kind, char* const* names, const char* missing_end) {
  flags.assign(static_cast<size_t>(n), 0);
  if (peek_nonblank() == '[') {
    next_nonblank();
    parse_list(flags.data(), n, kind, names);
    if (next_nonblank() != ']') err_abort(missing_end);
    return;
  }
  const long long item = read_int();
  if (kind[0] == 'c') check_char_number(item);
  else check_taxon_number(item);
  flags[static_cast<size_t>(item)] = 1;
}

// The new state as typed: missing, inapplicable, a continuous range in
// thousandths, or a set of discrete states.
struct NewState {
  enum Kind { missing, inapplicable, continuous, discrete } kind = missing;
  uint32_t low = 0, high = 0;  // continuous
  uint32_t states = 0;         // discrete
};

// Takes "?", "*", one number or a range such as "1.5-2.5"; a number or range must end in ";",
// which is pushed back after the check.
NewState read_continuous_state() {
  NewState s;
  int c = peek_nonblank();
  if (c == '?' || c == '*') {
    next_nonblank();
    s.kind = c == '?' ? NewState::missing : NewState::inapplicable;
    return s;
  }
  const double x = read_real();
  c = next_nonblank();
  if (x < 0 || (c != '-' && c != ';')) err_printf("Expected real number or '-', found '%c'", c);
  double y = x;
  if (c == '-') {
    y = read_real();
    c = next_nonblank();
    if (y < 0 || c != ';') err_printf("Found unexpected '%c'", c);
  }
  input_ungetc();
  // The two ends may come in either order: 2.5-1.5 gives low 1500 and high 2500. The limit is
  // tested on the larger one before the conversion, so neither value exceeds 65000; digits past
  // the third decimal are cut off, not rounded.
  const double top = x > y ? x : y;
  if (top > 65.0) err_printf("Maximum value for continuous characters is 65.000, not %.3f", top);
  const uint32_t a = static_cast<uint32_t>(x * 1000), b = static_cast<uint32_t>(y * 1000);
  s.kind = NewState::continuous;
  s.low = a < b ? a : b;
  s.high = a < b ? b : a;
  return s;
}

// The symbols are read with the symbol table of the character's own type.
struct SymbolTableOf {
  // Initialised before the constructor body runs, so it holds the data_type that the destructor
  // puts back.
  unsigned char kept = data_type;
  explicit SymbolTableOf(unsigned char type) {
    data_type = type == type_dna || type == type_protein ? type : static_cast<unsigned char>(type_numeric);
    build_symbol_table();
  }
  ~SymbolTableOf() {
    data_type = kept;
    build_symbol_table();
  }
};

NewState read_discrete_state(int ch, int taxon) {
  NewState s;
  SymbolTableOf table(char_records[ch].char_type);
  int c = next_nonblank();
  if (c == ';') err_abort("You must specify a state");
  // A lone "?" or "*" sets the kind; followed by more symbols it goes through the table like the
  // others.
  if ((c == '?' || c == '*') && peek_nonblank() == ';') {
    s.kind = c == '?' ? NewState::missing : NewState::inapplicable;
    return s;
  }
  s.kind = NewState::discrete;
  for (; c != ';'; c = next_nonblank()) {
    if (c <= 0 || input_at_eof()) err_abort("You must specify a state");
    // Brackets are skipped and the sets are joined by OR, so "[01]" and "01" give the same states.
    if (c == '[' || c == ']') continue;
    const uint32_t states = symbol_table[static_cast<unsigned char>(c)];
    if (!states) err_printf("Found alien char. for ch. %i, taxon %i: '%c'", ch, taxon, c);
    s.states |= states;
  }
  input_ungetc();
  return s;
}

// The cell that a state gives character c.
uint32_t cell_for(const NewState& s, int c) {
  const bool cont = char_records[c].is_continuous;
  switch (s.kind) {
    case NewState::missing: return cont ? cont_missing_cell : missing_mask;
    case NewState::inapplicable:
      if (cont) return cont_cell(0, cont_inapplicable_high);
      {
        // The code for "*" comes from this character's own table, as the list may mix character
        // types.
        SymbolTableOf table(char_records[c].char_type);
        return symbol_table[static_cast<unsigned char>('*')];
      }
    case NewState::continuous: return cont_cell(s.low, s.high);
    default: return s.states;
  }
}

double read_probability() {
  const double p = read_real();
  if (!(p > 0.0 && p <= 1.0)) err_abort("Probability for char,tax must be 0 < P <= 1");
  return p;
}

void add_missing_entries(bool keep_minmax) {
  const double pc = read_probability();
  const double pt = read_probability();
  // Both draws work in steps of 1/10000: 0.25 becomes 2500, and 1 becomes 10000, which every
  // remainder is below. A character is drawn first and its taxa after, so 0.5 and 0.2 empty about
  // a tenth of the cells outside landmark characters.
  const int char_threshold = static_cast<int>(pc * 10000), taxon_threshold = static_cast<int>(pt * 10000);
  seed_random();
  for (int c = 0; c < nchar; ++c) {
    CharRecord& record = char_records[c];
    if (record.char_type == type_landmark) continue;
    if (next_random() % 10000 >= char_threshold) continue;
    const uint32_t missing = record.is_continuous ? cont_missing_cell : missing_mask;
    for (int t = 0; t < ntax; ++t)
      if (next_random() % 10000 < taxon_threshold) set_cell(t, c, missing);
    record.minmax_dirty = 1;
  }
  cells_changed(!keep_minmax);
}

}  // namespace

void cells_changed(bool recompute) {
  minmax_lock = 0;
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  weighting_ready = 0;
  // Without recompute this stays 0 and the minmax_dirty marks are left as they are.
  minmax_valid = 0;
  if (recompute) update_minmax_cache();
}

void edit_cells() {
  need_data("editing data");
  bool keep_minmax = false;
  if (peek_nonblank() == '!') {
    next_nonblank();
    keep_minmax = true;
  }
  const int first = peek_nonblank();
  if (first == '=') {
    next_nonblank();
    // With all characters marked the update covers the whole matrix; a "!" before the "=" makes no
    // difference here.
    for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = 1;
    cells_changed(true);
    return;
  }
  if (first == '?') {
    next_nonblank();
    add_missing_entries(keep_minmax);
    return;
  }

  std::vector<signed char> chars, taxa;
  read_items(chars, nchar, "character", char_names, "Expected closing brackets to end character list");
  read_items(taxa, ntax, "taxon", taxon_names, "Expected closing brackets to end taxon list");
  // lead and lead_taxon are the first chosen character and taxon; if either list came out empty,
  // the command ends before a state is read and no cell changes.
  int lead = -1, lead_taxon = 0;
  for (int c = 0; c < nchar && lead < 0; ++c)
    if (chars[static_cast<size_t>(c)] > 0) lead = c;
  while (lead_taxon < ntax && taxa[static_cast<size_t>(lead_taxon)] <= 0) ++lead_taxon;
  if (lead < 0 || lead_taxon >= ntax) return;

  // The state is read once, by the kind of the first character, and checked
  // against every character before any cell changes.
  const bool lead_continuous = char_records[lead].is_continuous;
  const NewState state = lead_continuous ? read_continuous_state() : read_discrete_state(lead, lead_taxon);
  // Missing and inapplicable are exempt from the format test, because cell_for builds them
  // separately for continuous and discrete characters.
  const bool real_state = state.kind == NewState::continuous || state.kind == NewState::discrete;
  for (int c = 0; c < nchar; ++c)
    if (chars[static_cast<size_t>(c)] > 0 && real_state && (char_records[c].is_continuous != 0) != lead_continuous)
      err_abort(
          "Sorry, if using lists of characters (and a non-missing state)\nall of the characters must of the same "
          "format (continuous, discrete, or landmark)");

  for (int c = 0; c < nchar; ++c) {
    if (chars[static_cast<size_t>(c)] <= 0) continue;
    const uint32_t cell = cell_for(state, c);
    for (int t = 0; t < ntax; ++t)
      if (taxa[static_cast<size_t>(t)] > 0) set_cell(t, c, cell);
    char_records[c].minmax_dirty = 1;
  }
  cells_changed(!keep_minmax);
}
