#include "data/kept_data_set.h"
#include "data/nexus_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/alphabets.h"
#include "data/ckeep.h"
#include "data/data_change_hooks.h"
#include "data/data_status.h"
#include "data/export.h"
#include "data/continuous.h"
#include "data/cost_hooks.h"
#include "data/dataset.h"
#include "data/landmark_block_readers.h"
#include "data/link_tables.h"
#include "data/matrix_reader.h"
#include "data/minmax_cache.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/tree_buffer.h"
#include "data/tree_reader.h"
#include "interp/readers.h"
#include "interp/arena.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/run_state.h"
#include "interp/tree_vectors.h"
#include "interp/settings.h"
#include "data/link_tables.h"
#include "data/tree_buffer.h"

namespace {

constexpr int end_of_file = -1;
constexpr long long max_taxa_count = INT_MAX / 2;
constexpr long long max_char_count = INT_MAX;

// ---- Characters: the file's own level only, comments filtered ----

bool at_end = false;
// The number of taxa of a TAXA block, for a CHARACTERS block that follows.
long long taxa_block_ntax = 0;

// What the reader notes once per file: the matrices and TAXA blocks met, the
// readings it said it made, and the commands and blocks holding data that it
// passed over (named in the order met).
struct FileNotes {
  int matrices = 0;
  int taxa_blocks = 0;
  bool rna_said = false;
  bool x_said = false;
  bool state_labels = false;
  std::vector<std::string> skipped;
} file_notes;

void note_skipped(const std::string& name) {
  if (std::find(file_notes.skipped.begin(), file_notes.skipped.end(), name) == file_notes.skipped.end())
    file_notes.skipped.push_back(name);
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Set while the last character given by get() was a comment, read as one
// blank: putting that blank back leaves the comment read (its "]" is not a
// character of the text that follows).
bool comment_blank = false;

int raw_char() {
  comment_blank = false;
  if (at_end || input_level_finished()) {
    at_end = true;
    return end_of_file;
  }
  return input_getc();
}

void unread(int c) {
  if (c == end_of_file) return;
  if (c == ' ' && comment_blank) {
    comment_blank = false;
    return;
  }
  input_ungetc();
}

[[noreturn]] void nexus_error(const char* detail);

// A comment ("[" already read): printed when it begins with "!". Comments
// nest: it ends at the "]" that matches its "[" (DnaSP writes "[NHap = 12]"
// inside the comment at the head of its files).
void skip_comment() {
  int c = raw_char();
  const bool shown = c == '!';
  std::string text;
  if (shown) c = raw_char();
  int depth = 1;
  for (;;) {
    if (c == end_of_file) nexus_error("comment not closed (\"[\" without its \"]\") at the end of the file");
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) break;
    if (shown) text += c == '\r' ? ' ' : static_cast<char>(c);
    c = raw_char();
  }
  if (shown) {
    out_string(text.c_str());
    out_string(" \n");
  }
}

// The next character, a comment counting as one blank.
int get() {
  int c = raw_char();
  comment_blank = c == '[';
  if (comment_blank) {
    skip_comment();
    comment_blank = true;
    return ' ';
  }
  return c;
}

int nonblank() {
  int c = get();
  while (c != end_of_file && c <= ' ') c = get();
  return c;
}

[[noreturn]] void nexus_error(const char* detail) { err_abort("Error reading NEXUS file:", detail); }

template <class... A>
[[noreturn]] void nexus_errorf(const char* format, A... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  nexus_error(text);
}

bool is_punct(int c) {
  return c == ';' || c == '=' || c == ',' || c == ':' || c == '(' || c == ')' || c == '{' || c == '}' || c == '[' ||
         c == ']';
}

// A word: a quoted name (with '' for a quote) or a run of characters up to a
// blank or punctuation; the character that ends it is left unread.
std::string word() {
  std::string w;
  int c = nonblank();
  if (c == '\'') {
    for (;;) {
      c = raw_char();
      if (c == end_of_file) break;
      if (c == '\'') {
        int d = raw_char();
        if (d != '\'') {
          unread(d);
          break;
        }
      }
      check_length(static_cast<long long>(w.size()) + 1, data_word_max, "NEXUS word");
      w += static_cast<char>(c);
    }
    return w;
  }
  while (c != end_of_file && c > ' ' && !is_punct(c)) {
    check_length(static_cast<long long>(w.size()) + 1, data_word_max, "NEXUS word");
    w += static_cast<char>(c);
    c = get();
  }
  unread(c);
  return w;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// s is a case-insensitive prefix of full (and not empty).
bool prefix_of(const std::string& s, const char* full) {
  if (s.empty() || s.size() > std::strlen(full)) return false;
  return lower(s) == std::string(full, s.size());
}

void skip_to_semicolon() {
  int c = get();
  while (c != ';' && c != end_of_file) c = get();
}

void expect_equals(const char* keyword) {
  int c = get();
  while (c != '=' && c != end_of_file) c = get();
  if (c == end_of_file) nexus_errorf("expected '=' after %s", keyword);
}

// A signed integer; false when none follows.
bool read_number(long long* value) {
  int c = nonblank();
  bool negative = false;
  if (c == '-') {
    negative = true;
    c = get();
  }
  if (c < '0' || c > '9') {
    unread(c);
    return false;
  }
  // A number too long for 64 bits stays at the largest value, which every
  // caller refuses as out of range.
  long long v = 0;
  while (c >= '0' && c <= '9') {
    const int digit = c - '0';
    v = v > (LLONG_MAX - digit) / 10 ? LLONG_MAX : v * 10 + digit;
    c = get();
  }
  unread(c);
  *value = negative ? -v : v;
  return true;
}

// ---- DATA block ----

// The cells of a matrix being read, in the data set's own form (cell_width
// bytes of state bits each), one row per taxon that grows as its cells are
// read: the memory follows the cells in the file, never the dimensions it
// declares. A cell 0 (no state) stands for "." and becomes the first
// taxon's cell when the matrix is complete.
class CellRows {
 public:
  explicit CellRows(int width) : width_(static_cast<size_t>(width)) {}
  void add_row() { rows_.emplace_back(); }
  size_t length(size_t t) const { return rows_[t].size() / width_; }
  void reserve(size_t t, size_t cells) { rows_[t].reserve(cells * width_); }
  void push(size_t t, uint32_t states) {
    std::vector<unsigned char>& row = rows_[t];
    row.resize(row.size() + width_);
    put(row.data() + row.size() - width_, states);
  }
  uint32_t get(size_t t, size_t ch) const {
    const unsigned char* p = rows_[t].data() + ch * width_;
    if (width_ == 1) return *p;
    if (width_ == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  void set(size_t t, size_t ch, uint32_t states) { put(rows_[t].data() + ch * width_, states); }
  const unsigned char* data(size_t t) const { return rows_[t].data(); }
  // Gives a row's memory back once it has been copied into the data set.
  void release(size_t t) { std::vector<unsigned char>().swap(rows_[t]); }

 private:
  void put(unsigned char* p, uint32_t states) const {
    if (width_ == 1) {
      *p = static_cast<unsigned char>(states);
    } else if (width_ == 2) {
      const uint16_t v = static_cast<uint16_t>(states);
      std::memcpy(p, &v, 2);
    } else {
      std::memcpy(p, &states, 4);
    }
  }
  size_t width_;
  std::vector<std::vector<unsigned char>> rows_;
};

struct DataBlock {
  unsigned char type = type_numeric;
  int missing = '?';
  long long ntax = 0, nchar = 0;
  bool interleaved = false;
  std::vector<std::string> names;
  CellRows rows{1};
  std::vector<unsigned char> char_types;  // sequence data: per character, as settled so far
  std::vector<int> blocks;                // per character (interleaved)
  int block_total = 0;
  int match = -2;                         // the MATCHCHAR symbol, when declared
  bool match_used = false;                // some cell is the match symbol
  // Bytes the arena can give the new data set (everything when it may grow).
  size_t room = SIZE_MAX;
};

void read_dimensions(DataBlock& d) {
  bool tax = d.ntax > 0, chr = false;
  for (;;) {
    int c = nonblank();
    if (c == ';' || c == end_of_file) break;
    unread(c);
    std::string w = lower(word());
    if (w.empty()) {
      get();
      continue;
    }
    if (w == "ntax") {
      expect_equals("ntax");
      long long v = 0;
      if (!read_number(&v) || v < 4 || v > max_taxa_count) nexus_error("expected number of taxa (4 or more)");
      d.ntax = v;
      tax = true;
    } else if (w == "nchar") {
      expect_equals("nchar");
      long long v = 0;
      if (!read_number(&v) || v < 0 || v > max_char_count) nexus_error("expected number of characters");
      d.nchar = v;
      chr = true;
    }
  }
  if (!tax || !chr) nexus_error("must set \"ntax\" and \"nchar\"");
}

// The value after "=" of a FORMAT keyword: a quoted text, a word or one
// symbol (nothing when no "=" follows).
std::string format_value() {
  int c = nonblank();
  if (c != '=') {
    unread(c);
    return std::string();
  }
  c = nonblank();
  std::string value;
  if (c == '"') {
    for (c = get(); c != '"' && c != end_of_file; c = get()) value += static_cast<char>(c);
  } else if (c == '(') {
    for (c = get(); c != ')' && c != end_of_file; c = get()) value += static_cast<char>(c);
  } else if (c != ';' && c != end_of_file) {
    unread(c);
    value = word();
    if (value.empty()) value = std::string(1, static_cast<char>(get()));
  } else {
    unread(c);
  }
  return value;
}

[[noreturn]] void refuse_format(const char* what) {
  nexus_errorf("%s is not read here (the data set in memory is kept)", what);
}

// The FORMAT keywords, in any order.
void read_format(DataBlock& d) {
  for (;;) {
    int c = nonblank();
    if (c == ';' || c == end_of_file) return;
    unread(c);
    std::string w = lower(word());
    if (w.empty()) {
      get();
      continue;
    }
    if (w == "datatype") {
      expect_equals("datatype");
      std::string t = word();
      if (prefix_of(t, "dna") || prefix_of(t, "nucleotides")) {
        d.type = type_dna;
      } else if (prefix_of(t, "rna")) {
        // The DNA alphabet takes U as T.
        d.type = type_dna;
        if (!file_notes.rna_said) {
          file_notes.rna_said = true;
          out_string("RNA data read as DNA (U as T)\n");
        }
      } else if (prefix_of(t, "proteins")) {
        d.type = type_protein;
      } else if (prefix_of(t, "standard")) {
        d.type = type_numeric;
      } else if (t.size() >= 4 && prefix_of(t, "continuous")) {
        refuse_format("DATATYPE=CONTINUOUS");
      } else {
        nexus_error("expected strings \"dna,\" \"proteins,\" or \"standard\" after \"datatype\"");
      }
    } else if (w.size() >= 5 && prefix_of(w, "interleaved")) {
      // INTERLEAVE alone, or INTERLEAVE=YES or NO.
      d.interleaved = lower(format_value()) != "no";
    } else if (w == "missing") {
      expect_equals("missing");
      int m = nonblank();
      if (m == end_of_file) nexus_errorf("expected '=' after %s", "missing");
      d.missing = m;
    } else if (w == "matchchar") {
      expect_equals("matchchar");
      int m = nonblank();
      if (m == end_of_file || m == ';') nexus_errorf("expected '=' after %s", "matchchar");
      d.match = m;
    } else if (w == "items") {
      const std::string value = lower(format_value());
      if (value != "states") refuse_format("ITEMS (values other than states in each cell)");
    } else if (w == "transpose") {
      refuse_format("TRANSPOSE (a matrix of characters by taxa)");
    } else if (w == "nolabels") {
      refuse_format("NOLABELS (a matrix without taxon names)");
    } else if (w == "tokens") {
      refuse_format("TOKENS (states written as words)");
    } else {
      // Any other word and its value (SYMBOLS, GAP, EQUATE, ...).
      format_value();
    }
  }
}

// The room the new data set will have in the arena once the one in memory
// is gone; the arena grows on reading when `mxram` allows it.
size_t room_for_new_data_set() {
  if (mxram_autoincrease) return SIZE_MAX;
  if (!data_lock) return ram_free_bytes();
  const ArenaLock& below = ram_arena.locks[data_lock - 1];
  return static_cast<size_t>(below.high - below.low);
}

// Stops with the out-of-ram error when a data set of the taxa and characters
// read so far could not be laid out in the arena, before the reader holds
// more of a matrix that cannot be kept.
void check_room(const DataBlock& d, size_t taxa, size_t chars) {
  if (d.room == SIZE_MAX) return;
  if (data_set_bytes(chars, taxa, static_cast<size_t>(cell_width), static_cast<size_t>(max_states)) > d.room)
    ram_exhausted();
}

// The states of one symbol of taxon t's cell of character ch.
uint32_t symbol_states(DataBlock& d, int symbol, size_t t, size_t ch) {
  int s = symbol;
  if (d.type == type_dna && (s == 'X' || s == 'x')) {
    // Several programs write X for an unknown base.
    s = 'N';
    if (!file_notes.x_said) {
      file_notes.x_said = true;
      out_string("X read as N (any base) in DNA data\n");
    }
  }
  if (d.type != type_numeric && s == '-') {
    if (gaps_as_missing)
      s = d.type == type_dna ? 'N' : '*';
    else
      note_gaps_as_state();
  }
  const uint32_t states = s >= 0 && s < 256 ? symbol_table[s] : 0;
  if (!states)
    err_printf("Found alien symbol for taxon %lli (%s), char. %lli: '%c'", static_cast<long long>(t) + 1,
               d.names[t].c_str(), static_cast<long long>(ch) + 1, s);
  if (d.type != type_numeric) {
    if (ch >= d.char_types.size()) d.char_types.resize(std::max(ch + 1, 2 * d.char_types.size()), 0);
    const int typed = symbol == 'X' || symbol == 'x' ? s : symbol;
    settle_symbol_type(typed, d.char_types[ch], d.names[t].c_str(), static_cast<int>(ch));
  }
  return states;
}

// One cell whose first character c was read: a symbol, or a set in braces or
// parentheses whose states are joined; appended to taxon t's row.
void read_cell(DataBlock& d, int c, size_t t) {
  const size_t ch = d.rows.length(t);
  uint32_t states = 0;
  if (c == '{' || c == '(') {
    const int close = c == '{' ? '}' : ')';
    for (;;) {
      c = nonblank();
      if (c == end_of_file) nexus_error("end of file inside a set of states");
      if (c == close) break;
      if (c == ',') continue;
      states |= symbol_states(d, c, t, ch);
    }
    if (!states)
      err_printf("Empty set of states for taxon %lli (%s), char. %lli", static_cast<long long>(t) + 1,
                 d.names[t].c_str(), static_cast<long long>(ch) + 1);
  } else if (c == d.match || (c == '.' && d.type != type_numeric)) {
    if (!d.interleaved && t == 0) err_abort("Can't use \".\" for the first taxon");
    d.match_used = true;
  } else {
    states = symbol_states(d, c, t, ch);
  }
  d.rows.push(t, states);
}

// The common cells, read straight from the input buffer while the plain
// character reader is installed: one symbol whose states need nothing more
// than storing (no comment, set, match symbol or gap, and a type already
// settled). Stops at anything else, at the end of the buffer, at character
// `end` and, when they end the row, at a line end; returns the number of
// the next character. read_cell takes over from there.
size_t fast_cells(DataBlock& d, size_t t, size_t ch, size_t end, bool line_ends_row) {
  if (input_getc != read_char || at_end) return ch;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input_cursor());
  const bool sequence = d.type != type_numeric;
  int lines = 0;
  while (ch < end) {
    const unsigned c = *p;
    if (c == ' ' || c == '\t' || ((c == '\n' || c == '\r') && !line_ends_row)) {
      lines += c == '\n';
      ++p;
      continue;
    }
    const uint32_t states = symbol_table[c];
    if (!states || c == '[' || static_cast<int>(c) == d.match) break;
    if (sequence && c != '?' && c != '*') {
      if (c == '.' || c == '-' || ch >= d.char_types.size()) break;
      const unsigned char type = d.char_types[ch];
      const bool digit = c - '0' < 10u;
      if (digit ? type != type_numeric : (type == 0 || type == type_numeric)) break;
    }
    d.rows.push(t, states);
    ++ch;
    ++p;
  }
  current_input_level().line_number += lines;
  set_input_cursor(const_cast<char*>(reinterpret_cast<const char*>(p)));
  return ch;
}

// ";" ends a name in the matrix text that saves the data.
bool symbol_changed_in_names(char ch) { return ch == '-' || ch == '/' || ch == '+' || ch == ';'; }

// The name by which the rows of an interleaved matrix are matched to the
// taxa of the first block: cleaned as the taxon's name, but whole, so that
// taxa whose names are alike only once cut keep their own rows.
std::string row_match_name(std::string name) {
  for (char& ch : name)
    if (ch == ' ' || symbol_changed_in_names(ch)) ch = '_';
  return name;
}

std::string fit_name(std::string name, bool* cut_warned, bool* symbol_warned) {
  if (static_cast<int>(name.size()) >= name_length) {
    if (!*cut_warned) {
      *cut_warned = true;
      char text[128];
      std::snprintf(text, sizeof text, "Taxon names with more than %i characters will be truncated", name_length - 1);
      warn_user(text);
    }
    name.resize(static_cast<size_t>(name_length - 1));
  }
  for (char& ch : name) {
    if (ch == ' ') ch = '_';
    if (symbol_changed_in_names(ch)) {
      if (!*symbol_warned) {
        *symbol_warned = true;
        char text[128];
        std::snprintf(text, sizeof text, "Symbol '%c' in taxon names will be changed to '_' (=underscore).", ch);
        warn_user(text);
      }
      ch = '_';
    }
  }
  return name;
}

void read_sequential(DataBlock& d) {
  bool cut = false, sym = false;
  progress_update(0, 0, "Reading matrix");
  const size_t nc = static_cast<size_t>(d.nchar);
  for (long long t = 0; t < d.ntax; ++t) {
    int c = nonblank();
    if (c == end_of_file || c == ';') nexus_errorf("matrix ends after %lli of %lli taxa", t, d.ntax);
    unread(c);
    d.names.push_back(fit_name(word(), &cut, &sym));
    const size_t row = static_cast<size_t>(t);
    d.rows.add_row();
    // The first row shows that the declared characters exist: the rows
    // after it get their room at once.
    if (row > 0) {
      check_room(d, row + 1, nc);
      d.rows.reserve(row, nc);
    }
    size_t next_check = row == 0 ? 4096 : nc;
    for (size_t ch = 0; ch < nc;) {
      if (ch >= next_check) {
        check_room(d, 1, ch);
        next_check *= 2;
      }
      ch = fast_cells(d, row, ch, std::min(nc, next_check), false);
      if (ch >= nc || ch >= next_check) continue;
      c = nonblank();
      if (c == end_of_file) nexus_errorf("matrix ends inside taxon %lli (%s)", t + 1, d.names.back().c_str());
      read_cell(d, c, row);
      ++ch;
    }
  }
  int c = nonblank();
  if (c != ';') unread(c);
}

void read_interleaved(DataBlock& d) {
  bool cut = false, sym = false;
  const size_t nt = static_cast<size_t>(d.ntax);
  std::unordered_map<std::string, size_t> taxon_of;
  long long start = 0;
  int block = 0;
  for (;;) {
    int c = nonblank();
    if (c == ';' && block > 0) break;
    if (c == end_of_file) {
      if (block > 0) break;
      nexus_error("matrix ends before its first block");
    }
    unread(c);
    ++block;
    char progress[48];
    std::snprintf(progress, sizeof progress, "Reading block %i", block);
    progress_update(0, 0, progress);
    std::vector<char> seen(d.names.size(), 0);
    long long length = -1;
    for (size_t row = 0; row < nt; ++row) {
      c = nonblank();
      if (c == end_of_file || c == ';') {
        if (row == 0) break;
        err_printf("Error reading block %i: too few taxa in the block (%i of %lli)", block, static_cast<int>(row),
                   d.ntax);
      }
      unread(c);
      const std::string as_read = word();
      std::string name = fit_name(as_read, &cut, &sym);
      const std::string key = row_match_name(as_read);
      auto found = taxon_of.find(key);
      size_t t = found == taxon_of.end() ? d.names.size() : found->second;
      if (t == d.names.size()) {
        if (d.names.size() == nt) {
          char head[64];
          std::snprintf(head, sizeof head, "Error reading block %i:", block);
          err_abort(head, (name + "?").c_str(), "\nAll taxon names already defined");
        }
        taxon_of.emplace(key, t);
        d.names.push_back(name);
        d.rows.add_row();
        seen.push_back(0);
      }
      if (seen[t]) {
        char head[64];
        std::snprintf(head, sizeof head, "Error reading block %i:", block);
        err_abort(head, "each taxon can appear only once -", name.c_str(), "appears twice");
      }
      seen[t] = 1;
      long long ch = start;
      for (;;) {
        if (ch < d.nchar)
          ch = static_cast<long long>(fast_cells(d, t, static_cast<size_t>(ch), static_cast<size_t>(d.nchar), true));
        c = get();
        while (c == ' ' || c == '\t') c = get();
        // A line ends at a line feed, a carriage return and line feed, or a
        // carriage return alone (as older Macintosh programs wrote them).
        if (c == '\r') {
          c = get();
          if (c != '\n') unread(c);
          break;
        }
        if (c == '\n' || c == end_of_file) break;
        if (c == ';') {
          unread(c);
          break;
        }
        if (ch >= d.nchar)
          err_printf("Error reading block %i, taxon %s:\n   ch. %lli (last ch.) should be followed by newline", block,
                     name.c_str(), d.nchar);
        read_cell(d, c, t);
        ++ch;
      }
      const long long n = ch - start;
      if (length < 0) {
        length = n;
        d.blocks.resize(static_cast<size_t>(start + n), block);
      } else if (n != length) {
        char head[64];
        std::snprintf(head, sizeof head, "Error reading block %i: too%s", block, n < length ? " few" : " many");
        err_abort(head, "chars. for", name.c_str());
      }
      check_room(d, d.names.size(), static_cast<size_t>(start + n));
    }
    if (length < 0) break;
    start += length;
  }
  d.block_total = block;
  if (static_cast<long long>(d.names.size()) < d.ntax) {
    const int m = static_cast<int>(d.names.size());
    if (m < 4) nexus_error("expected number of taxa (4 or more)");
    char text[160];
    std::snprintf(text, sizeof text, "%lli,", d.ntax);
    warn_user("Number of taxa set to", text, "but only", int_text(m), "taxon names defined.\nNumber of taxa re-set to",
              int_text(m));
    d.ntax = m;
  }
  if (start != d.nchar) {
    char text[160];
    if (d.nchar - start == 1)
      std::snprintf(text, sizeof text, "%lli, but character %lli", d.nchar, start + 1);
    else
      std::snprintf(text, sizeof text, "%lli, but characters %lli-%lli", d.nchar, start + 1, d.nchar);
    warn_user("Number of characters set to", text, "undefined\nNumber of chars. re-set to", int_text(start));
    d.nchar = start;
  }
  // Every block names every taxon once, with the same number of cells: the
  // rows hold a cell for each character read.
  d.blocks.resize(static_cast<size_t>(start));
}

// The data type's symbol table and widths (DNA 1 byte, proteins 4, numbers 2).
void set_type_layout(unsigned char type, int missing) {
  data_type = type;
  cell_width = type == type_dna ? 1 : type == type_protein ? 4 : 2;
  max_states = 8 * cell_width;
  build_symbol_table();
  if (missing >= 0 && missing < 256) symbol_table[missing] = missing_mask;
}

// Every "." becomes the first taxon's cell; the first taxon itself cannot
// use it.
void resolve_match_cells(DataBlock& d) {
  if (!d.match_used) return;
  const size_t nt = static_cast<size_t>(d.ntax), nc = static_cast<size_t>(d.nchar);
  for (size_t ch = 0; ch < nc; ++ch)
    if (d.rows.get(0, ch) == 0) err_abort("Can't use \".\" for the first taxon");
  for (size_t t = 1; t < nt; ++t)
    for (size_t ch = 0; ch < nc; ++ch)
      if (d.rows.get(t, ch) == 0) d.rows.set(t, ch, d.rows.get(0, ch));
}

void read_matrix_cells(DataBlock& d) {
  d.rows = CellRows(cell_width);
  d.room = room_for_new_data_set();
  // A matrix too large for the heap itself gets the arena's message.
  try {
    if (d.interleaved)
      read_interleaved(d);
    else
      read_sequential(d);
  } catch (const std::bad_alloc&) {
    ram_exhausted();
  }
  resolve_match_cells(d);
}

void read_data_block() {
  DataBlock d;
  d.ntax = taxa_block_ntax;
  for (;;) {
    std::string w = lower(word());
    if (w.empty()) {
      int c = get();
      if (c == end_of_file) nexus_error("DATA block ends before its matrix");
      continue;
    }
    if (w == "dimensions") {
      read_dimensions(d);
    } else if (w == "format") {
      read_format(d);
    } else if (w == "matrix") {
      break;
    } else if (prefix_of(w, "endblock")) {
      nexus_error("DATA block ends before its matrix");
    } else {
      const std::string lw = lower(w);
      if (lw == "charstatelabels") file_notes.state_labels = true;
      if (lw == "charstatelabels" || lw == "charlabels" || lw == "statelabels" || lw == "eliminate")
        note_skipped(upper(w));
      skip_to_semicolon();
    }
  }
  if (d.ntax == 0) nexus_error("must set \"ntax\" and \"nchar\"");

  forbid_in_resampling();
  if (data_loaded()) {
    warn_user("Data from:\n\n      ", data_title, "\n\nwill be replaced with data from:\n\n      ", input_name(), "\n");
    // As before any matrix read: a data set changed since it was saved is
    // offered for saving while it is still there.
    shell_hooks.warn_unsaved_data("reading new data set");
  }
  // The old data set is kept before the new matrix's layout (cell width,
  // type, symbols) is set up: a failure anywhere below puts it back as it was.
  KeepDataSetOnFailure old_data_set;
  if (replaying_actions && (d.nchar > batch_max_chars || d.ntax > batch_max_taxa))
    err_abort("Cannot read matrix.  Maximum number of \nchars. and taxa was set to", int_text(batch_max_chars), "and",
              int_text(batch_max_taxa));

  // The layout of the new type, given back when the matrix is refused.
  struct LayoutGuard {
    int exceptions = std::uncaught_exceptions();
    unsigned char type = data_type;
    int width = cell_width, states = max_states;
    bool done = false;
    ~LayoutGuard() {
      if (done || std::uncaught_exceptions() <= exceptions) return;
      data_type = type;
      cell_width = width;
      max_states = states;
      build_symbol_table();
    }
  } layout;
  set_type_layout(d.type, d.missing);
  read_matrix_cells(d);
  progress_end();
  layout.done = true;

  // From here on the matrix is sound: the old data set goes.
  PartialDataSetGuard failure_reset;
  begin_new_data_set();
  nexus_usertype_count = 0;
  set_type_layout(d.type, d.missing);
  run_after_cell_width_set();
  ntax = static_cast<int>(d.ntax);
  nchar = static_cast<int>(d.nchar);
  node_slots = 2 * ntax - 1;
  node_slots_less_one = 2 * ntax - 2;
  const size_t estimate = estimate_data_memory();
  old_data_set.make_room_for(estimate);
  allocate_data_set();
  reset_new_data_records();
  const size_t row_bytes = static_cast<size_t>(nchar) * static_cast<size_t>(cell_width);
  for (int t = 0; t < ntax; ++t) {
    std::snprintf(taxon_names[t], static_cast<size_t>(name_length), "%s", d.names[static_cast<size_t>(t)].c_str());
    if (row_bytes) std::memcpy(matrix_rows[t], d.rows.data(static_cast<size_t>(t)), row_bytes);
    d.rows.release(static_cast<size_t>(t));
  }
  for (int c = 0; c < nchar; ++c) {
    CharRecord& record = char_records[c];
    record.user_setting = 1;
    if (d.type == type_numeric)
      record.char_type = type_numeric;
    else if (static_cast<size_t>(c) < d.char_types.size())
      record.char_type = d.char_types[static_cast<size_t>(c)];
    if (record.char_type == 0)
      record.char_type = c > 0 ? char_records[c - 1].char_type : static_cast<unsigned char>(type_numeric);
    types_read |= record.char_type;
    record.block_number = d.interleaved ? d.blocks[static_cast<size_t>(c)] : 0;
  }
  char_links = alloc_link_tables(nchar);
  set_state_alphabets();
  block_count = d.interleaved ? d.block_total : 0;
  finish_landmark_reading();
  std::snprintf(data_title, sizeof data_title, "%s", input_name());
  complete_data_set();
  nexus_settings_pending = 1;
  ++file_notes.matrices;
}

// ---- Lists and ASSUMPTIONS commands ----

// Reads a list up to "," (returns 1) or ";" (returns 0); flags[k] for item k.
int parse_nexus_list(std::vector<char>& flags, int last, const char* what, char** names) {
  flags.assign(static_cast<size_t>(last) + 1, 0);
  for (;;) {
    int c = nonblank();
    if (c == ';' || c == end_of_file) return 0;
    if (c == ',') return 1;
    long long from = -1, to = -1;
    if (c == '-') {
      from = 1;
      if (!read_number(&to)) to = last;
    } else if (c >= '0' && c <= '9') {
      unread(c);
      read_number(&from);
      c = nonblank();
      if (c == '-') {
        if (!read_number(&to)) to = last;
      } else {
        unread(c);
        to = from;
      }
    } else {
      unread(c);
      std::string w = word();
      if (w.empty()) {
        get();
        err_abort("Expected a", what, "name");
      }
      if (lower(w) == "all") {
        for (int k = 1; k <= last; ++k) flags[static_cast<size_t>(k)] = 1;
        continue;
      }
      if (!names) err_abort("Expecting", what, "number");
      bool any = false;
      for (int k = 1; k <= last; ++k)
        if (names[k - 1] && prefix_of(w, lower(names[k - 1]).c_str())) flags[static_cast<size_t>(k)] = any = true;
      if (!any) err_abort("No", what, "named", w.c_str());
      continue;
    }
    if (from > to) std::swap(from, to);
    if (to > last) err_abort("No", what, int_text(to));
    if (from < 1) err_abort("No", what, int_text(from));
    for (long long k = from; k <= to; ++k) flags[static_cast<size_t>(k)] = 1;
  }
}

void print_numbers(const std::vector<char>& flags) {
  for (size_t k = 1; k < flags.size(); ++k)
    if (flags[k]) out_printf("%i ", static_cast<int>(k));
}

void settings_changed() {
  for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = 1;
  update_minmax_cache();
}

void delete_taxa(bool deleting) {
  need_data("deleting/undeleting taxa");
  std::vector<char> flags;
  parse_nexus_list(flags, ntax, "taxon", taxon_names);
  if (deleting && outgroup >= 0 && outgroup < ntax && flags[static_cast<size_t>(outgroup) + 1])
    err_abort("Cannot deactivate", taxon_names[outgroup], "(it is current outgroup)");
  int active = 0;
  for (int t = 0; t < ntax; ++t) {
    const bool now = flags[static_cast<size_t>(t) + 1] ? !deleting : taxon_active[t] != 0;
    active += now;
  }
  if (deleting && active < 4) err_abort("Cannot have less than 4 active taxa");
  out_string(deleting ? "D" : "Und");
  out_string("eleting: ");
  print_numbers(flags);
  out_string(" \n");
  for (int t = 0; t < ntax; ++t)
    if (flags[static_cast<size_t>(t) + 1]) taxon_active[t] = deleting ? 0 : 1;
}

void include_chars(bool excluding) {
  need_data("including/excluding characters");
  std::vector<char> flags;
  parse_nexus_list(flags, nchar, "character", char_names);
  out_string(excluding ? "Ex" : "In");
  out_string("cluding taxa: ");
  print_numbers(flags);
  out_string(" \n");
  for (int c = 0; c < nchar; ++c)
    if (flags[static_cast<size_t>(c) + 1]) {
      char_records[c].active = excluding ? 0 : 1;
      char_records[c].user_setting = 1;
    }
  settings_changed();
}

void set_ctype() {
  need_data("setting character types");
  for (;;) {
    std::string w = word();
    if (w.empty()) nexus_error("Expected character type after \"ctype\"");
    if (w.back() == ':') {
      w.pop_back();
    } else {
      int c = nonblank();
      if (c != ':') nexus_errorf("expected ':' after %s", w.c_str());
    }
    int kind = 0;  // 1 ordered, 2 unordered, 3 user type
    int user = -1;
    if (prefix_of(w, "ordered")) {
      kind = 1;
    } else if (prefix_of(w, "unordered")) {
      kind = 2;
    } else {
      // A long name was cut when its type was defined: it is cut alike here.
      const std::string cut = w.substr(0, static_cast<size_t>(nexus_usertype_name_size - 1));
      for (int k = 0; k < nexus_usertype_count; ++k)
        if (nexus_usertypes[k].defined && cut == nexus_usertypes[k].name) user = k;
      if (user < 0) nexus_errorf("type %s is not defined", w.c_str());
      kind = 3;
    }
    std::vector<char> flags;
    int more = parse_nexus_list(flags, nchar, "character", char_names);
    if (kind == 3)
      out_printf("Type \"%s\" characters: ", nexus_usertypes[user].name);
    else
      out_string(kind == 1 ? "Ordered characters: " : "Unordered characters: ");
    print_numbers(flags);
    out_string(" \n");
    for (int c = 0; c < nchar; ++c) {
      if (!flags[static_cast<size_t>(c) + 1]) continue;
      CharRecord& record = char_records[c];
      record.user_setting = 1;
      if (kind == 3) {
        for (int i = 0; i < max_states && i < 32; ++i)
          for (int j = 0; j < max_states && j < 32; ++j) record.cost_matrix[i][j] = nexus_usertypes[user].costs[i][j];
        record.sankoff = 1;
        record.additive = 0;
        cost_hooks.test_tree_costs(record);
      } else {
        record.additive = kind == 1;
        record.sankoff = 0;
      }
    }
    if (!more) break;
  }
  settings_changed();
}

void set_weights() {
  need_data("setting character weights");
  for (;;) {
    long long w = 0;
    if (!read_number(&w) || w < 0 || w > 1000) nexus_error("expected character weight");
    if (nonblank() != ':') nexus_error("expected ':' after character weight");
    std::vector<char> flags;
    int more = parse_nexus_list(flags, nchar, "character", char_names);
    out_printf("Character weight %i: ", static_cast<int>(w));
    print_numbers(flags);
    out_string(" \n");
    for (int c = 0; c < nchar; ++c)
      if (flags[static_cast<size_t>(c) + 1]) {
        char_records[c].weight = static_cast<uint32_t>(w);
        char_records[c].user_setting = 1;
      }
    if (!more) break;
  }
  settings_changed();
}

void define_usertype() {
  if (!sankoff_allowed) err_abort("Sankoff characters have been disabled");
  if (nexus_usertype_count >= nexus_max_usertypes) nexus_error("Cannot define more than 32 usertypes");
  std::string name = word();
  if (name.empty()) nexus_error("expected name of usertype");
  if (name.size() >= static_cast<size_t>(nexus_usertype_name_size)) {
    warn_user("User-type name", name.c_str(), "cut to", int_text(nexus_usertype_name_size - 1), "characters");
    name.resize(nexus_usertype_name_size - 1);
  }
  expect_equals("usertype name");
  long long n = 0;
  if (!read_number(&n) || n < 1) nexus_error("expected list of (single) states");
  if (n > 32) nexus_error("can' define usertypes over 32 states");
  std::vector<int> states;
  for (long long k = 0; k < n; ++k) {
    int s = nonblank();
    uint32_t set = s >= 0 ? symbol_table[s] : 0;
    if (!set || (set & (set - 1))) nexus_error("expected list of (single) states");
    int state = 0;
    while (!(set & (1u << state))) ++state;
    states.push_back(state);
  }
  NexusUsertype& type = nexus_usertypes[nexus_usertype_count];
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) type.costs[i][j] = i == j ? 0 : 1;
  for (long long i = 0; i < n; ++i)
    for (long long j = 0; j < n; ++j) {
      int c = nonblank();
      int32_t cost = 0;
      if (c == 'i') {
        cost = nexus_impossible_cost;
      } else if (c == '-' || c == '.') {  // "." as other programs write the diagonal
        cost = 0;
      } else {
        unread(c);
        long long v = 0;
        if (!read_number(&v) || v < 0 || v > nexus_impossible_cost) nexus_error("expected cost");
        cost = static_cast<int32_t>(v);
      }
      if (i != j) type.costs[states[static_cast<size_t>(i)]][states[static_cast<size_t>(j)]] = cost;
    }
  std::snprintf(type.name, sizeof type.name, "%s", name.c_str());
  type.defined = 1;
  ++nexus_usertype_count;
  skip_to_semicolon();
}

// A command word of the top level or of an ASSUMPTIONS block; true when it
// was one of the assumptions commands.
bool assumption_command(const std::string& w, bool in_block) {
  if (prefix_of(w, "delete")) {
    delete_taxa(true);
  } else if (prefix_of(w, "undelete")) {
    delete_taxa(false);
  } else if (prefix_of(w, "ctype")) {
    set_ctype();
  } else if (prefix_of(w, "exclude")) {
    include_chars(true);
  } else if (prefix_of(w, "include")) {
    include_chars(false);
  } else if (prefix_of(w, "weights")) {
    set_weights();
  } else if (in_block && lower(w) == "usertype") {
    define_usertype();
  } else {
    return false;
  }
  return true;
}

bool block_end(const std::string& w) { return prefix_of(w, "endblock") || w.size() <= 2; }

// OPTIONS of an ASSUMPTIONS block: a default type other than unordered
// (DEFTYPE=ORD) would change every character, and is named as skipped.
void read_options() {
  for (;;) {
    int c = nonblank();
    if (c == ';' || c == end_of_file) return;
    unread(c);
    const std::string w = lower(word());
    if (w.empty()) {
      get();
      continue;
    }
    const std::string value = format_value();
    if (w == "deftype" && !value.empty() && !prefix_of(value, "unordered")) note_skipped("OPTIONS DEFTYPE=" + upper(value));
  }
}

void read_assumptions_block() {
  skip_to_semicolon();
  for (;;) {
    int c = nonblank();
    if (c == end_of_file) return;
    if (c == ';') continue;
    unread(c);
    std::string w = word();
    if (w.empty()) {
      get();
      continue;
    }
    if (block_end(w)) {
      skip_to_semicolon();
      return;
    }
    if (!assumption_command(w, true)) {
      const std::string lw = lower(w);
      for (const char* held : {"typeset", "wtset", "exset", "charset", "taxset", "ancstates", "charpartition",
                               "taxpartition"})
        if (lw == held) note_skipped(upper(w));
      if (lw == "options") {
        read_options();
        continue;
      }
      skip_to_semicolon();
    }
  }
}

void skip_block(const std::string& name, bool say = true) {
  if (say) out_words("  ... Skipping", name.c_str(), "block ...");
  skip_to_semicolon();
  for (;;) {
    int c = nonblank();
    if (c == end_of_file) return;
    unread(c);
    std::string w = word();
    if (w.empty()) {
      get();
      continue;
    }
    if (prefix_of(w, "endblock")) {
      skip_to_semicolon();
      return;
    }
    skip_to_semicolon();
  }
}

// ---- TREES block ----

constexpr size_t max_tag_length = 64;

// One tree after its "=": the parent vector (node count at ntax).
// The taxon of a name in a tree or a translation table: the name as written,
// else with the blanks and the "-", "/" and "+" that matrix names cannot hold
// (a quoted 'Homo sapiens' of the matrix is the taxon Homo_sapiens); -1 for
// none.
int taxon_named(const std::string& name) {
  for (int t = 0; t < ntax; ++t)
    if (name == taxon_names[t]) return t;
  std::string fitted = name;
  for (char& ch : fitted)
    if (ch == ' ' || ch == '-' || ch == '/' || ch == '+') ch = '_';
  for (int t = 0; t < ntax; ++t)
    if (fitted == taxon_names[t]) return t;
  return -1;
}

std::vector<int> read_one_tree(const std::vector<int>& translation, std::vector<std::string>* tags) {
  int c = nonblank();
  if (c != '(') nexus_error("a tree must begin with \"(\"");
  unread(c);
  std::vector<int> parent(static_cast<size_t>(node_slots) + 1, 0);
  std::vector<char> placed(static_cast<size_t>(ntax), 0);
  std::vector<int> stack{ntax};
  std::vector<int> children(static_cast<size_t>(node_slots) + 1, 0);
  int next_node = ntax + 1;
  std::vector<std::string> labels(static_cast<size_t>(node_slots) + 1);
  bool labelled = false;
  // The label after a node (a support value, a name or, after ":", a branch
  // length) becomes the node's tag.
  auto skip_label = [&](int node) {
    int d = get();
    while (d == ' ' || d == '\t' || d == '\r' || d == '\n') d = get();
    if (d == ':') {
      d = nonblank();
    }
    std::string label;
    if (d == '\'') {
      // A quoted label: any characters, a quote written twice.
      unread(d);
      label = word();
      if (label.size() > max_tag_length) label.resize(max_tag_length);
      d = get();
    }
    while (d != end_of_file && d > ' ' && d != '(' && d != ')' && d != ',' && d != ';' && d != ':' &&
           label.size() < max_tag_length) {
      label += static_cast<char>(d);
      d = get();
    }
    if (!label.empty()) {
      if (label[0] == '.') label = std::string(1, '0').append(label);
      labels[static_cast<size_t>(node)] = label;
      labelled = true;
    }
    if (d == ':') {  // a branch length after a label
      d = nonblank();
      while (d != end_of_file && d > ' ' && d != '(' && d != ')' && d != ',' && d != ';') d = get();
    }
    unread(d);
  };
  for (;;) {
    c = nonblank();
    if (c == end_of_file) nexus_error("end of file inside a tree");
    if (c == '(') {
      if (next_node > node_slots) err_abort("Sorry, couldn't read tree (unbalanced parents.)");
      const int node = next_node++;
      parent[static_cast<size_t>(node)] = stack.back();
      ++children[static_cast<size_t>(stack.back())];
      stack.push_back(node);
    } else if (c == ')') {
      if (stack.size() == 1) err_abort("Too many trailing parentheses in tread");
      const int closed = stack.back();
      stack.pop_back();
      skip_label(closed);
    } else if (c == ',') {
      continue;
    } else if (c == ';') {
      break;
    } else {
      if (stack.size() == 1) err_abort("Too many trailing parentheses in tread");
      unread(c);
      int taxon = -1;
      if (c >= '0' && c <= '9') {
        long long k = 0;
        read_number(&k);
        if (k < 1 || k > ntax) err_printf("No taxon %lli", k);
        taxon = translation[static_cast<size_t>(k)];
      } else {
        std::string name;
        if (c == '\'') {
          name = word();  // a quoted name: any characters, a quote written twice
        } else {
          int d = get();
          while (d != end_of_file && (std::isalnum(d) || d == '_' || d == '.' || d == '@' || d == '?')) {
            name += static_cast<char>(d);
            d = get();
          }
          unread(d);
        }
        if (name.empty()) err_abort("Expected taxon name");
        if (static_cast<int>(name.size()) >= name_length) name.resize(static_cast<size_t>(name_length - 1));
        taxon = taxon_named(name);
        if (taxon < 0) err_abort("Unidentified taxon name:", name.c_str());
      }
      if (placed[static_cast<size_t>(taxon)]) err_abort("Taxon", taxon_names[taxon], "repeated");
      placed[static_cast<size_t>(taxon)] = 1;
      parent[static_cast<size_t>(taxon)] = stack.back();
      ++children[static_cast<size_t>(stack.back())];
      skip_label(taxon);
    }
  }
  if (stack.size() != 1) err_abort("Sorry, couldn't read tree (unbalanced parents.)");
  // The outer parentheses are the root's: its first child holds the tree.
  if (next_node == ntax + 1) err_abort("Sorry, couldn't read tree (unbalanced parents.)");
  // Node ntax + 1 is the outer clade; it becomes the root.
  const int outer = ntax + 1;
  if (children[static_cast<size_t>(ntax)] != 1) err_abort("Sorry, couldn't read tree (unbalanced parents.)");
  for (int v = 0; v < next_node; ++v)
    if (v != ntax && v != outer && parent[static_cast<size_t>(v)] == outer && (v >= ntax || placed[static_cast<size_t>(v)]))
      parent[static_cast<size_t>(v)] = ntax;
  children[static_cast<size_t>(ntax)] = children[static_cast<size_t>(outer)];
  labels[static_cast<size_t>(ntax)] = labels[static_cast<size_t>(outer)];
  labels[static_cast<size_t>(outer)].clear();
  // Drop the outer node: move the last node into its place.
  const int last = next_node - 1;
  if (last != outer) {
    parent[static_cast<size_t>(outer)] = parent[static_cast<size_t>(last)];
    children[static_cast<size_t>(outer)] = children[static_cast<size_t>(last)];
    labels[static_cast<size_t>(outer)] = labels[static_cast<size_t>(last)];
    labels[static_cast<size_t>(last)].clear();
    for (int v = 0; v < last; ++v)
      if ((v >= ntax || placed[static_cast<size_t>(v)]) && v != ntax && parent[static_cast<size_t>(v)] == last)
        parent[static_cast<size_t>(v)] = outer;
  }
  next_node = last;
  for (int v = ntax; v < next_node; ++v)
    if (children[static_cast<size_t>(v)] < 2) err_abort("Sorry, couldn't read tree (unbalanced parents.)");
  if (absincl_on) {
    bool missing = false;
    for (int t = 0; t < ntax; ++t) missing |= !placed[static_cast<size_t>(t)];
    if (missing && next_node < node_slots) {
      const int base = next_node++;
      for (int v = 0; v < base; ++v)
        if (v != ntax && v != base && (v >= ntax || placed[static_cast<size_t>(v)]) && parent[static_cast<size_t>(v)] == ntax)
          parent[static_cast<size_t>(v)] = base;
      parent[static_cast<size_t>(base)] = ntax;
      for (int t = 0; t < ntax; ++t)
        if (!placed[static_cast<size_t>(t)]) parent[static_cast<size_t>(t)] = ntax;
    }
  }
  parent[static_cast<size_t>(ntax)] = next_node;
  std::vector<int> origin(static_cast<size_t>(node_slots) + 1);
  for (size_t v = 0; v < origin.size(); ++v) origin[v] = static_cast<int>(v);
  renumber_nodes_by_taxa(parent.data(), origin.data());
  tags->clear();
  if (labelled) {
    const int n = parent[static_cast<size_t>(ntax)];
    tags->assign(static_cast<size_t>(n), std::string());
    for (int v = 0; v < n; ++v) (*tags)[static_cast<size_t>(v)] = labels[static_cast<size_t>(origin[static_cast<size_t>(v)])];
  }
  return parent;
}


void read_trees_block() {
  need_data("reading trees");
  skip_to_semicolon();
  nexus_trees_reading = 1;
  std::vector<int> translation(static_cast<size_t>(ntax) + 1);
  for (int k = 1; k <= ntax; ++k) translation[static_cast<size_t>(k)] = k - 1;
  const int first = ntrees;
  // A block that fails stores none of its trees.
  struct TreesReset {
    int exceptions = std::uncaught_exceptions();
    int first;
    ~TreesReset() {
      if (std::uncaught_exceptions() > exceptions && ntrees > first) ntrees = first;
    }
  } trees_reset{std::uncaught_exceptions(), first};
  for (;;) {
    std::string w = word();
    if (w.empty()) {
      int c = get();
      if (c == ';') continue;
      break;
    }
    if (prefix_of(w, "endblock")) {
      skip_to_semicolon();
      break;
    }
    const std::string lw = lower(w);
    if (lw == "translate") {
      // Checked whole before it replaces the identity.
      std::vector<int> table = translation;
      for (;;) {
        long long k = 0;
        int c = nonblank();
        if (c == ';') break;
        unread(c);
        if (!read_number(&k)) nexus_error("expected taxon name in translation table");
        if (k < 1 || k > ntax) nexus_errorf("no taxon number %lli", k);
        std::string name = word();
        if (!name.empty() && name.back() == ',') name.pop_back();
        if (name.empty()) nexus_error("expected taxon name in translation table");
        const int taxon = taxon_named(name);
        if (taxon < 0) nexus_errorf("unrecognized name in translation table (%s)", name.c_str());
        table[static_cast<size_t>(k)] = taxon;
        c = nonblank();
        if (c == ';') break;
        if (c != ',') unread(c);
      }
      translation = table;
    } else if (lw == "tree" || lw == "utree") {
      room_for_read_trees(1);
      std::string name = word();
      (void)name;
      int c = get();
      while (c != '=' && c != end_of_file) c = get();
      if (c == end_of_file) nexus_error("expected '=' after after tree name");
      std::vector<std::string> tags;
      std::vector<int> tree = read_one_tree(translation, &tags);
      const int slot = append_tree(nullptr, 0);
      std::memcpy(tree_buffer[slot], tree.data(), sizeof(int) * static_cast<size_t>(node_slots));
      if (!tags.empty()) store_tree_tags(tree.data(), tags);
    } else {
      skip_to_semicolon();
    }
  }
  nexus_trees_reading = 0;
  out_printf("Read %i trees (%i-%i) from NEXUS file", ntrees - first, first, ntrees - 1);
  out_string(" \n");
  out_flush();
  if (tree_group_auto && ntrees > first) {
    std::string group = path_basename(input_name());
    if (group.size() > 4 && group[group.size() - 4] == '.') group.resize(group.size() - 4);
    if (static_cast<int>(group.size()) >= name_length) group.resize(static_cast<size_t>(name_length - 1));
    fill_auto_tree_group(group.c_str(), first, ntrees);
  }
}

// A TAXA block: only its number of taxa is taken (the names come with the
// matrix).
void read_taxa_block() {
  skip_to_semicolon();
  for (;;) {
    std::string w = lower(word());
    if (w.empty()) {
      if (get() == end_of_file) return;
      continue;
    }
    if (prefix_of(w, "endblock")) {
      skip_to_semicolon();
      return;
    }
    if (w == "dimensions") {
      for (;;) {
        int c = nonblank();
        if (c == ';' || c == end_of_file) break;
        unread(c);
        std::string k = lower(word());
        if (k.empty()) {
          get();
          continue;
        }
        if (k == "ntax") {
          expect_equals("ntax");
          long long v = 0;
          if (!read_number(&v) || v < 4 || v > max_taxa_count) nexus_error("expected number of taxa (4 or more)");
          taxa_block_ntax = v;
        }
      }
    } else {
      skip_to_semicolon();
    }
  }
}

// Names, once, the commands and blocks holding data that were passed over,
// and how the state labels are carried over.
void say_skipped() {
  if (file_notes.skipped.empty()) return;
  std::string names;
  for (const std::string& name : file_notes.skipped) names += (names.empty() ? "" : ", ") + name;
  file_notes.skipped.clear();
  out_string("Not read from this file (skipped): ");
  out_string(names.c_str());
  out_string("\n");
  if (file_notes.state_labels) {
    file_notes.state_labels = false;
    // A blank in a file name is typed as "^".
    std::string path = input_name();
    std::replace(path.begin(), path.end(), ' ', '^');
    out_string("To carry the CHARSTATELABELS over as character and state names: cnames | - ");
    out_string(path.c_str());
    out_string(" names.qor; proc names.qor;\n");
  }
}

void store_pending_settings() {
  if (!nexus_settings_pending) return;
  nexus_settings_pending = 0;
  cmd_ckeep();
}

// The NEXUS file whose "begin qor" block the command loop is reading: its
// input level, stream and name (depth -1: none).
struct CommandBlock {
  int depth = -1;
  FILE* stream = nullptr;
  std::string name;
} command_block;

bool in_command_block() {
  return command_block.depth >= 0 && command_block.depth == input_depth() && command_block.stream == input_file() &&
         command_block.name == input_name();
}

// A "begin qor" block may itself read a NEXUS file: what the reader keeps of
// the file around it waits here and comes back when the inner file closes,
// so that the outer block's "end" and the rest of the outer file are read
// as before.
struct OuterFile {
  long long taxa_ntax;
  FileNotes notes;
  CommandBlock block;
};
std::vector<OuterFile> outer_files;

// Back at the file whose command block read the file just closed.
void resume_outer_file() {
  // Files given up by an error since (their input levels are gone) stay gone.
  while (!outer_files.empty() && outer_files.back().block.depth > input_depth()) outer_files.pop_back();
  if (outer_files.empty()) return;
  const OuterFile& outer = outer_files.back();
  if (outer.block.depth != input_depth() || outer.block.stream != input_file() || outer.block.name != input_name())
    return;
  taxa_block_ntax = outer.taxa_ntax;
  file_notes = outer.notes;
  command_block = outer.block;
  outer_files.pop_back();
}

// The next characters of the file, not read: the rest of the level's line
// buffer and, where it ends, the bytes that follow in the file.
std::string peek_ahead(size_t n) {
  std::string ahead;
  // The macro reader has a cursor of its own only inside an expansion.
  const char* cursor = macros_on ? macro_hooks.cursor() : nullptr;
  if (!cursor) cursor = input_cursor();
  for (const char* p = cursor; *p && ahead.size() < n; ++p) ahead += *p;
  FILE* f = input_file();
  if (ahead.size() < n && !input_level_finished() && f) {
    const long position = std::ftell(f);
    if (position >= 0) {
      char more[16];
      const size_t got = std::fread(more, 1, std::min(n - ahead.size(), sizeof more), f);
      ahead.append(more, got);
      std::fseek(f, position, SEEK_SET);
    }
  }
  return ahead;
}

// After the "end" of a command block: true when what follows is NEXUS (a
// comment or another block) or nothing; the blanks and ";" before it are
// read. Otherwise the "end" closed something of the commands (an "if").
bool nexus_follows() {
  for (;;) {
    if (input_level_finished()) return true;
    int c = input_getc();
    if (c <= ' ' || c == ';') continue;
    input_ungetc();
    if (c == '[') return true;
    break;
  }
  const std::string ahead = lower(peek_ahead(6));
  return ahead.compare(0, 5, "begin") == 0 && (ahead.size() == 5 || !std::isalpha(static_cast<unsigned char>(ahead[5])));
}

// Reads the top level of the NEXUS file from the current position up to its
// end or up to a "begin qor" block.
void read_nexus_top_level() {
  // Quotes, "$", "#" and "%" are NEXUS text here, not macro expansions: the
  // file reads the same with macros on or off. A "begin qor" block is read
  // by the command loop, with macros as they are set.
  RawMacroReading raw;
  at_end = false;
  struct ModeReset {
    ~ModeReset() {
      nexus_reading = 0;
      nexus_trees_reading = 0;
      at_end = false;
    }
  } mode_reset;
  nexus_reading = 1;
  for (;;) {
    int c = get();
    while (c != end_of_file && !std::isalpha(c)) c = get();
    if (c == end_of_file) break;
    std::string w;
    while (c != end_of_file && (std::isalpha(c) || c == '_')) {
      w += static_cast<char>(std::tolower(c));
      c = get();
    }
    unread(c);
    if (assumption_command(w, false)) continue;
    if (w != "begin") continue;
    const std::string block_name = word();
    std::string block = lower(block_name);
    if (block == "data" || block == "characters") {
      // One data set at a time: a second matrix (Mesquite writes one per
      // CHARACTERS block, linked to its TAXA block by TITLE and LINK) stops
      // the file before it is read, the first one staying loaded.
      if (file_notes.matrices > 0)
        nexus_errorf("a second matrix (%s block) is not read: one matrix per file, the first one is kept",
                     upper(block_name).c_str());
      skip_to_semicolon();
      read_data_block();
    } else if (block == "taxa") {
      if (++file_notes.taxa_blocks > 1)
        nexus_error("a second TAXA block (several sets of taxa, linked by TITLE and LINK) is not read (the data set in memory is kept)");
      read_taxa_block();
    } else if (block == "qor") {
      skip_to_semicolon();
      say_skipped();
      store_pending_settings();
      out_string("Leaving NEXUS mode, parsing QOR commands...\n");
      command_block = CommandBlock{input_depth(), input_file(), input_name()};
      return;
    } else if (block == "trees") {
      read_trees_block();
    } else if (prefix_of(block, "assumptions")) {
      read_assumptions_block();
    } else if (prefix_of(block, "paup")) {
      skip_block(block);
    } else if (!block.empty()) {
      // Other programs' command blocks aside, what such a block holds is
      // data this reader does not take. Either is passed over whole: its
      // words are no commands of this file (an "in" of a NOTES text read
      // as "include").
      if (block != "mrbayes" && block != "mesquite" && block != "mesquitecharmodels" && block != "figtree")
        note_skipped(upper(block_name) + " block");
      skip_block(block, false);
    }
  }
  say_skipped();
  store_pending_settings();
  out_string("Closing NEXUS file\n");
  out_flush();
  pop_input_file();  // the file is done: the level below goes on
  resume_outer_file();
  if (input_is_console()) set_prompt("qor*");
}

}  // namespace

void read_nexus_file_impl() {
  // Read from the command block of a file still open below.
  if (command_block.depth >= 0 && command_block.depth < input_depth())
    outer_files.push_back({taxa_block_ntax, file_notes, command_block});
  taxa_block_ntax = 0;
  file_notes = FileNotes{};
  command_block = CommandBlock{};
  out_words("Reading file", input_name(), "as NEXUS");
  nexus_settings_pending = 0;
  read_nexus_top_level();
}

bool nexus_command_block_end(const char* word) {
  if (!in_command_block()) return false;
  if (std::strcmp(word, "end") != 0 && std::strcmp(word, "endblock") != 0) return false;
  if (!nexus_follows()) return true;  // as the "end" of an "if": nothing to do
  command_block = CommandBlock{};
  current_command = "procedure";
  read_nexus_top_level();
  return true;
}
