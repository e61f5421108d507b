#include "data/kept_data_set.h"
#include "data/landmark_block_readers.h"
#include "data/matrix_reader.h"
#include "data/data_status.h"
#include "data/matrix_writer.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/alphabets.h"
#include "data/cell_edits.h"
#include "data/continuous.h"
#include "data/data_change_hooks.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/resampling_marks.h"
#include "data/simulated_data.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "data/link_tables.h"
#include "data/weighting_state.h"

namespace {

// Largest counts: node numbers (2 x ntax - 1) and character numbers are ints.
constexpr long long max_taxa_count = INT_MAX / 2;
constexpr long long max_char_count = INT_MAX;

// Values of rescaled continuous characters while they are collected.
constexpr double value_missing_low = -2e9;
constexpr double value_missing_high = 2e9;

constexpr uint32_t cont_inapplicable_cell = 0xFFFE0000u;

// The gap warning is given once after the program starts.
bool gap_warning_given = false;

// State of one read.
struct Reader {
  bool blocks = false;
  int block = 0;          // number of the block being read (1 for the first); 0 without blocks
  int first_char = 0;     // first character of the block
  int width = -1;         // characters per row of the block; -1 until its first row ends
  int taxa_in_block = 0;  // taxa that got a row in this block
  int names_defined = 0;  // taxa named so far (blocks)
  int rows_read = 0;      // complete rows of a plain matrix
  bool verbose = false, trimtail = false, trimhead = false, match = false;
  bool match_table_built = false;
  int* table_before_match = nullptr;            // the table that the one of `match` replaced
  unsigned char* low_after_match_table = nullptr;
  int landmark_dims = 0;
  bool landmarks = false;
  bool long_names_warned = false, symbols_warned = false, rescale_warned = false;
  unsigned char* high_mark = nullptr;
  uint16_t* name_lengths = nullptr;
  std::vector<unsigned char> in_block;  // per taxon: has a row in this block
  std::vector<int> block_taxa;          // the taxa with a row in this block
  std::unordered_map<std::string, int> name_index;  // compared part of a name -> taxon
  std::vector<std::string> compared_names;           // taxon -> compared part of its name
  // The name of the row being read as it was given, cleaned but not cut:
  // rows of later blocks are matched by it, so that taxa whose names are
  // alike only once cut keep their own rows.
  std::string whole_name;
  std::vector<int> marked;              // the taxa the current row stands for
  // The type of every character as settled so far (a compact copy of the
  // records' char_type, read cell by cell).
  std::vector<unsigned char> char_types;
  // Continuous characters being rescaled: ntax values each (empty: not).
  std::vector<std::vector<double>> lows, highs;
  bool rescale_pending = false;
  bool rescaled_any = false;
  // Block names while reading (high end of the arena); entry 0 is "all".
  char** block_name_array = nullptr;
  int block_name_size = 0;
};

Reader rd;

bool sequence_data() { return data_type == type_dna || data_type == type_protein; }

const char* taxon_name(int t) { return taxon_names && taxon_names[t] ? taxon_names[t] : ""; }

// Skips blanks but not line ends; returns the next other character (read).
int next_inline() {
  int c;
  do c = input_getc();
  while (c <= 32 && c != '\n');
  return c;
}

// Skips characters below "!" except the character with code 4; returns the
// next other character (read).
int next_nonblank_keep4() {
  int c;
  do c = input_getc();
  while (c <= 32 && c != 4);
  return c;
}

// The title in single quotes, echoed as it is read.
void read_title() {
  if (macro_hooks.peek_nonblank() != '\'') return;  // the quote is not a macro reference
  struct LiteralQuotes {
    LiteralQuotes() { macro_literal_quotes = 1; }
    ~LiteralQuotes() { macro_literal_quotes = 0; }
  } literal;
  out_char(input_getc());
  for (;;) {
    int c = input_getc();
    if (input_at_eof()) {
      out_endline();
      err_abort("Input ended inside the title of the matrix (missing closing quote)");
    }
    if (c != '\r') {
      if (output_length > output_line_size - 8) out_flush();
      out_char(c);
    }
    if (c == '\'') break;
  }
  out_endline();
}

// The word of a taxon name, cut and cleaned by the format's rules, into the
// token.
void read_taxon_word() {
  int length = read_word();
  rd.whole_name = token;
  for (char& ch : rd.whole_name)
    if (ch == '-' || ch == '/' || ch == '+') ch = '_';
  if (length >= name_length) {
    token[name_length - 1] = 0;
    length = name_length - 1;
    if (!rd.long_names_warned) {
      rd.long_names_warned = true;
      warn_user("Taxon names over", int_text(name_length), "letters will be truncated");
    }
  }
  int symbol = 0;
  for (int i = length - 1; i >= 0; --i) {
    char& ch = token[i];
    if (ch == '-' || ch == '/' || ch == '+') {
      if (!symbol) symbol = ch;
      ch = '_';
    }
  }
  if (symbol && !rd.symbols_warned) {
    rd.symbols_warned = true;
    warn_printf("Symbol '%c' in taxon names will be changed to '_' (=underscore).", symbol);
  }
}

void copy_name(int t, const char* name) {
  std::strncpy(taxon_names[t], name, static_cast<size_t>(name_length) - 1);
  taxon_names[t][name_length - 1] = 0;
}

// ---- Cells ----------------------------------------------------------------

// Step 1 of a discrete cell: numeric data make the character numeric, other
// data check the symbol against the character's type.
void set_char_type(int ch, unsigned char type) {
  char_records[ch].char_type = type;
  if (static_cast<size_t>(ch) < rd.char_types.size()) rd.char_types[static_cast<size_t>(ch)] = type;
}

void settle_type(int symbol, int taxon, int ch) {
  if (data_type == type_numeric) {
    set_char_type(ch, type_numeric);
    types_read |= type_numeric;
  } else {
    check_cell_type(symbol, taxon, ch);
  }
}

[[noreturn]] void alien_symbol(int symbol, int taxon, int ch) {
  err_printf("Found alien symbol for taxon %i (%s), char. %i (block %i): '%c'", taxon, taxon_name(taxon), ch,
             rd.block, symbol);
}

// The state set of a discrete cell whose first symbol c has been read.
uint32_t read_discrete_cell(int c, int taxon, int ch) {
  settle_type(c, taxon, ch);
  if (sequence_data()) {
    if (c == '.') {
      if (!rd.blocks && taxon == 0) err_abort("The match symbol ('.') cannot be used for taxon 0");
      return get_cell(0, ch);
    }
    if (c == '-') {
      if (gaps_as_missing)
        c = data_type == type_dna ? 'N' : '*';
      else
        note_gaps_as_state();
    }
  }
  if (c != '[') {
    uint32_t states = symbol_table[static_cast<unsigned char>(c)];
    if (!states) alien_symbol(c, taxon, ch);
    return states;
  }
  uint32_t states = 0;
  for (;;) {
    int s = next_nonblank();
    if (input_at_eof())
      err_printf("Input ended inside a polymorphic cell (taxon %i (%s), char. %i)", taxon, taxon_name(taxon), ch);
    if (s == ']') break;
    if (cell_width != 2) settle_type(s, taxon, ch);
    check_polymorphic_symbol(s, taxon, ch);
    states |= symbol_table[static_cast<unsigned char>(s)];
  }
  if (!states)
    err_printf("Empty polymorphic cell for taxon %i (%s), char. %i (block %i)", taxon, taxon_name(taxon), ch,
               rd.block);
  return states;
}

// The common cells, read straight from the current input line while the
// plain character reader is installed: a symbol with a state set that needs
// nothing more than storing (no bracket, match symbol or gap, and a type
// already settled). Stops at anything else, at the end of the line buffer
// or at character `end`, and returns the next character; the general path
// takes over from there. Line ends count as blanks in plain matrices only.
template <class Cell>
int fast_cells_of(int t, int ch, int end, bool plain) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input_cursor());
  Cell* row = reinterpret_cast<Cell*>(matrix_rows[t]);
  unsigned char* types = rd.char_types.data();
  const bool numeric = data_type == type_numeric;
  const bool sequence = sequence_data();
  const int first = ch;
  int lines = 0;
  while (ch < end) {
    const unsigned c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || (plain && c == '\n')) {
      lines += c == '\n';
      ++p;
      continue;
    }
    const uint32_t states = symbol_table[c];
    if (!states || (sequence && (c == '.' || c == '-'))) break;
    const unsigned char type = types[ch];
    if (numeric) {
      if (type != type_numeric) set_char_type(ch, type_numeric);
    } else if (c != '?' && c != '*') {
      const bool digit = c - '0' < 10u;
      if (digit ? type != type_numeric : (type == 0 || type == type_numeric)) break;
    }
    row[ch++] = static_cast<Cell>(states);
    ++p;
  }
  if (numeric && ch > first) types_read |= type_numeric;
  current_input_level().line_number += lines;
  set_input_cursor(const_cast<char*>(reinterpret_cast<const char*>(p)));
  return ch;
}

int fast_cells(int t, int ch, int end, bool plain) {
  if (input_getc != read_char || ch >= end) return ch;
  switch (cell_width) {
    case 1: return fast_cells_of<uint8_t>(t, ch, end, plain);
    case 2: return fast_cells_of<uint16_t>(t, ch, end, plain);
    default: return fast_cells_of<uint32_t>(t, ch, end, plain);
  }
}

// Thousandths of a value, truncated. The small addition keeps values such
// as 2.3, whose binary form lies just below, at their decimal thousandths.
uint32_t thousandths(double v) { return static_cast<uint32_t>(v * 1000.0 + 1e-6); }

[[noreturn]] void expecting_real(int taxon, int ch, int found) {
  err_printf("Taxon %i (%s), char. %i (block %i): expecting real number; found '%c'", taxon, taxon_name(taxon), ch,
             rd.block, found);
}

// The number after "-", "/" or a plus-minus sign of a range: blanks may come
// first, line ends may not.
double read_range_end(int taxon, int ch) {
  int c = next_inline();
  if (!((c >= '0' && c <= '9') || c == '.')) expecting_real(taxon, ch, c);
  input_ungetc();
  return read_real();
}

// The scale records of all characters, when continuous data begin.
void ensure_scale_records() {
  if (scale_records) return;
  scale_records = ram_new<ScaleRecord>(static_cast<size_t>(nchar));
  for (int c = 0; c < nchar; ++c) scale_records[c] = ScaleRecord{};
}

// Starts collecting the values of a character that must be rescaled: its
// cells read so far become values.
void start_rescaling(int ch) {
  ensure_scale_records();
  if (rd.lows.empty()) {
    rd.lows.resize(static_cast<size_t>(nchar));
    rd.highs.resize(static_cast<size_t>(nchar));
  }
  std::vector<double>& low = rd.lows[static_cast<size_t>(ch)];
  std::vector<double>& high = rd.highs[static_cast<size_t>(ch)];
  low.assign(static_cast<size_t>(ntax), value_missing_low);
  high.assign(static_cast<size_t>(ntax), value_missing_high);
  // In blocks every cell was preset missing; a plain matrix has its rows up
  // to the current one.
  const int rows = rd.blocks ? ntax : rd.rows_read;
  for (int t = 0; t < rows; ++t) {
    uint32_t cell = get_cell(t, ch);
    uint32_t lo = cont_low(cell), hi = cont_high(cell);
    if (hi == cont_missing_high) continue;
    if (hi == cont_inapplicable_high) {
      low[static_cast<size_t>(t)] = 0;
      continue;
    }
    low[static_cast<size_t>(t)] = lo;
    high[static_cast<size_t>(t)] = hi;
  }
  rd.rescale_pending = true;
  rd.rescaled_any = true;
}

bool rescaling(int ch) { return !rd.lows.empty() && !rd.lows[static_cast<size_t>(ch)].empty(); }

void store_values(int taxon, int ch, double low, double high) {
  rd.lows[static_cast<size_t>(ch)][static_cast<size_t>(taxon)] = low;
  rd.highs[static_cast<size_t>(ch)][static_cast<size_t>(taxon)] = high;
}

// A continuous cell whose first character c has been read.
void read_continuous_cell(int c, int taxon, int ch) {
  CharRecord& record = char_records[ch];
  set_char_type(ch, type_continuous);
  record.is_continuous = 1;
  record.additive = 1;
  types_read |= type_continuous;
  if (c == '?' || c == '*') {
    if (rescaling(ch))
      store_values(taxon, ch, c == '?' ? value_missing_low : 0.0, value_missing_high);
    else
      set_cell(taxon, ch, c == '?' ? cont_missing_cell : cont_inapplicable_cell);
    return;
  }
  input_ungetc();
  double low = read_real();
  if (low < 0) expecting_real(taxon, ch, input_getc());
  double high = low;
  int d = next_inline();
  if (d == '-') {
    high = read_range_end(taxon, ch);
  } else if (d == '/' || d == 0xB1 || d == 0xF1) {
    double deviation = read_range_end(taxon, ch);
    high = low + deviation;
    low -= deviation;
    if (low < 0) low = 0;
  } else {
    input_ungetc();
  }
  if (low > high) std::swap(low, high);
  if (low > 65.0 || high > 65.0 || rescaling(ch)) {
    if (!rd.rescale_warned) {
      rd.rescale_warned = true;
      warn_printf(
          "Taxon %i (%s), char. %i (block %i): continuous characters with\nmaximum beyond 65.000 will be rescaled to "
          "fit the 0-65 range",
          taxon, taxon_name(taxon), ch, rd.block);
    }
    if (!rescaling(ch)) start_rescaling(ch);
    store_values(taxon, ch, low * 1000.0, high * 1000.0);
    return;
  }
  set_cell(taxon, ch, cont_cell(thousandths(low), thousandths(high)));
}

void finish_pending_scales(int count) {
  if (!rd.rescale_pending) return;
  std::vector<double*> lows(static_cast<size_t>(nchar), nullptr), highs(static_cast<size_t>(nchar), nullptr);
  for (int c = 0; c < nchar; ++c)
    if (rescaling(c)) {
      lows[static_cast<size_t>(c)] = rd.lows[static_cast<size_t>(c)].data();
      highs[static_cast<size_t>(c)] = rd.highs[static_cast<size_t>(c)].data();
    }
  finish_continuous_scales(count, lows.data(), highs.data());
  rd.lows.clear();
  rd.highs.clear();
  rd.rescale_pending = false;
}

// ---- Block headers --------------------------------------------------------

void add_block_name(const char* name) {
  const int b = rd.block;
  if (!rd.block_name_array) {
    rd.block_name_array = grow_name_array(nullptr, 0, 4);
    rd.block_name_size = 4;
    rd.block_name_array[0] = const_cast<char*>("all");
  }
  if (b >= rd.block_name_size) {
    rd.block_name_array = grow_name_array(rd.block_name_array, rd.block_name_size, b + 4);
    rd.block_name_size = b + 4;
  }
  size_t n = std::strlen(name) + 1;
  if (ram_free_bytes() < n + 8) err_abort("Sorry, not enough memory to store matrix and block names");
  char* copy = static_cast<char*>(ram_alloc_top(n));
  std::memcpy(copy, name, n);
  rd.block_name_array[b] = copy;
}

// The missing mask of the full cell width, kept for DNA blocks.
uint32_t saved_missing_mask = 0;

void read_block_header() {
  static const char* const words[] = {"dna",     "landmark", "continuous", "proteins", "numeric", "verbose",
                                      "gaps",    "nogaps",   "trimtail",   "trimhead", "match"};
  for (;;) {
    int c = peek_nonblank();
    if (c == ']') {
      input_getc();
      break;
    }
    if (c == '/') {
      input_getc();
      int n = read_word();
      bool closes = n > 0 && token[n - 1] == ']';
      if (closes) token[--n] = 0;
      if (n == 0) err_abort("Expected block name after slash");
      add_block_name(token);
      if (closes) break;
      continue;
    }
    if (read_name() == 0) err_abort("Expected format (dna, prot, contin, num) or closing bracket");
    int word = -1;
    for (int i = 0; i < static_cast<int>(sizeof words / sizeof words[0]); ++i)
      if (prefix_match_nocase(token, words[i]) == 0) {
        word = i;
        break;
      }
    switch (word) {
      case 0: {  // dna: the DNA table of 1-byte cells, the full-width missing mask
        data_type = type_dna;
        const int width = cell_width;
        cell_width = 1;
        build_symbol_table();
        cell_width = width;
        missing_mask = saved_missing_mask;
        symbol_table[static_cast<unsigned char>('?')] = saved_missing_mask;
        missing_test_mask = saved_missing_mask >> 1;
        break;
      }
      case 1: {  // landmark 2d / 3d
        long long dims = read_int();
        int d = next_nonblank();
        if ((dims != 2 && dims != 3) || (d != 'd' && d != 'D')) err_abort("Landmark data must be 2D or 3D");
        data_type = type_landmark;
        rd.landmark_dims = static_cast<int>(dims);
        rd.landmarks = true;
        break;
      }
      case 2:
        if (cell_width != 4) err_abort("To read data as continuous, must set nstates to 32 before reading matrix");
        if (rd.block > 1 && data_type != type_continuous) err_abort("Continuous characters must precede all other ones!");
        data_type = type_continuous;
        ensure_scale_records();
        break;
      case 3:
        if (cell_width != 4) err_abort("To read data as protein, must set nstates to 32 before reading matrix");
        data_type = type_protein;
        build_symbol_table();
        break;
      case 4:
        data_type = type_numeric;
        build_symbol_table();
        break;
      case 5: rd.verbose = true; break;
      case 6: gaps_as_missing = 0; break;
      case 7: gaps_as_missing = 1; break;
      case 8: rd.trimtail = true; break;
      case 9: rd.trimhead = true; break;
      case 10: {
        rd.match = true;
        int d = peek_nonblank();
        if (d >= '0' && d <= '9') name_match_threshold = read_real();
        break;
      }
      default: err_abort("Unrecognized string in format command:", token);
    }
  }
  // A block after continuous ones that is not continuous ends their rescaling.
  if (data_type != type_continuous) finish_pending_scales(rd.first_char);
}

// ---- Rows in blocks -------------------------------------------------------

// Finds the taxa that the name in the token stands for (into rd.marked),
// defining a new taxon when none.
void find_block_taxa() {
  rd.marked.clear();
  std::string name = token;
  // The part of the whole name that rows are matched by.
  name_compare_length(rd.whole_name.c_str());
  const std::string key = rd.whole_name.substr(0, static_cast<size_t>(name_significant_length));
  name_compare_length(name.c_str());
  const int length = name_significant_length;
  const bool abbreviated = name_abbreviated != 0;
  if (rd.match) {
    if (!rd.match_table_built) {
      rd.table_before_match = name_match_table;
      alloc_name_match_table(name_length, name_length);
      rd.low_after_match_table = ram_low_mark();
      rd.match_table_built = true;
    }
    // The names as written are compared, not as cut: two long names alike
    // up to the cut are two taxa. A taxon of the very name (case aside) is
    // that taxon; only without one are similar names asked about, so that
    // a name is never taken for a similar one defined after its own.
    for (int t = rd.names_defined - 1; t >= 0; --t)
      if (compare_nocase(key.c_str(), rd.compared_names[static_cast<size_t>(t)].c_str()) == 0) {
        rd.marked.push_back(t);
        break;
      }
    for (int t = rd.names_defined - 1; t >= 0 && rd.marked.empty(); --t)
      if (ask_same_taxon(key, rd.compared_names[static_cast<size_t>(t)]) == 0) rd.marked.push_back(t);
  } else if (abbreviated) {
    for (int t = rd.names_defined - 1; t >= 0; --t) {
      int n = length < rd.name_lengths[t] ? length : rd.name_lengths[t];
      if (std::memcmp(name.data(), taxon_names[t], static_cast<size_t>(n)) == 0) rd.marked.push_back(t);
    }
  } else {
    auto found = rd.name_index.find(key);
    if (found != rd.name_index.end()) rd.marked.push_back(found->second);
  }
  for (int t : rd.marked)
    if (rd.in_block[static_cast<size_t>(t)]) {
      char first[64];
      std::snprintf(first, sizeof first, "Error reading block %i:", rd.block);
      err_abort(first, "each taxon can appear only once -", name, "appears twice");
    }
  if (!rd.marked.empty()) return;
  if (rd.names_defined == ntax) {
    char first[64];
    std::snprintf(first, sizeof first, "Error reading block %i:", rd.block);
    out_words(first, name.c_str(), "?");
    err_abort("All taxon names already defined");
  }
  const int t = rd.names_defined++;
  copy_name(t, name.c_str());
  rd.name_lengths[t] = static_cast<uint16_t>(length);
  rd.name_index.emplace(key, t);
  rd.compared_names.push_back(key);
  rd.marked.push_back(t);
}

[[noreturn]] void row_width_error(bool few, const char* name) {
  char first[64];
  std::snprintf(first, sizeof first, "Error reading block %i: too", rd.block);
  err_abort(first, few ? " few" : " many", "chars. for", name);
}

// One row of a block: the name, then cells up to the line end.
void read_block_row() {
  read_taxon_word();
  if (rd.taxa_in_block >= ntax)
    err_abort("Error reading block", int_text(rd.block), ": can't have more than", int_text(ntax), "taxa in a block");
  find_block_taxa();
  const int t = rd.marked.front();
  char text[64];
  std::snprintf(text, sizeof text, "Reading block %i", rd.block);
  progress_update(rd.taxa_in_block, ntax, text);
  int ch = rd.first_char;
  const bool discrete = data_type != type_continuous && data_type != type_landmark;
  for (;;) {
    if (discrete) ch = fast_cells(t, ch, rd.width >= 0 ? rd.first_char + rd.width : nchar, false);
    int c = next_inline();
    if (c == '\n') break;
    if (ch >= nchar) {
      char first[128];
      std::snprintf(first, sizeof first, "Error reading block %i, taxon %s: too many characters", rd.block,
                    taxon_name(t));
      err_abort(first, "\n   char.", int_text(nchar - 1), "(last char.) should be followed by newline");
    }
    if (rd.width >= 0 && ch - rd.first_char >= rd.width) row_width_error(false, taxon_name(t));
    if (data_type == type_continuous) {
      read_continuous_cell(c, t, ch);
      ++ch;
    } else if (data_type == type_landmark) {
      input_ungetc();
      int next = read_landmark_row(ch, rd.landmark_dims, t, rd.width < 0 ? 1 : 0);
      if (next > nchar) err_abort("Too many landmark configurations (number of characters set too low?)");
      ch = next;
    } else {
      set_cell(t, ch, read_discrete_cell(c, t, ch));
      ++ch;
    }
  }
  const int count = ch - rd.first_char;
  if (rd.width < 0) rd.width = count;
  else if (count != rd.width) row_width_error(count < rd.width, taxon_name(t));
  // An abbreviated name stands for every taxon it marked.
  for (size_t i = 1; i < rd.marked.size(); ++i) {
    const int other = rd.marked[i];
    for (int k = rd.first_char; k < ch; ++k) {
      set_cell(other, k, get_cell(t, k));
      if (rescaling(k))
        store_values(other, k, rd.lows[static_cast<size_t>(k)][static_cast<size_t>(t)],
                     rd.highs[static_cast<size_t>(k)][static_cast<size_t>(t)]);
    }
  }
  for (int m : rd.marked) {
    rd.in_block[static_cast<size_t>(m)] = 1;
    rd.block_taxa.push_back(m);
    ++rd.taxa_in_block;
  }
}

// Trailing (tail) or leading gaps of the block's rows become missing.
void trim_gaps(bool tail) {
  const uint32_t gap = data_type == type_dna ? dna_gap_state : protein_gap_state;
  const int first = rd.first_char, end = rd.first_char + rd.width;
  for (int t : rd.block_taxa) {
    if (tail) {
      for (int k = end - 1; k >= first && get_cell(t, k) == gap; --k) set_cell(t, k, missing_mask);
    } else {
      for (int k = first; k < end && get_cell(t, k) == gap; ++k) set_cell(t, k, missing_mask);
    }
  }
}

void end_block() {
  if (rd.width < 0) rd.width = 0;
  if (rd.verbose) {
    progress_end();
    out_printf("\nBlock %i: %i taxa (%i total), %i characters (%i total)", rd.block, rd.taxa_in_block,
               rd.names_defined, rd.width, rd.first_char + rd.width);
    out_newline();
  }
  if (sequence_data() && !gaps_as_missing) {
    if (rd.trimtail) trim_gaps(true);
    if (rd.trimhead) trim_gaps(false);
  }
  rd.verbose = rd.trimtail = rd.trimhead = rd.match = false;
}

// The rows of a matrix in blocks, from the first row of the first block (its
// header has been read) to the closing ";".
void read_blocks() {
  for (;;) {
    if (data_type == type_continuous) ensure_scale_records();
    int c = next_nonblank_keep4();
    while (c != '&' && c != 4 && c != ';') {
      input_ungetc();
      read_block_row();
      c = next_nonblank_keep4();
    }
    end_block();
    const int end = rd.first_char + rd.width;
    for (int k = rd.first_char; k < end; ++k) char_records[k].block_number = rd.block;
    rd.first_char = end;
    for (int t : rd.block_taxa) rd.in_block[static_cast<size_t>(t)] = 0;
    rd.block_taxa.clear();
    rd.taxa_in_block = 0;
    rd.width = -1;
    if (c == ';') return;
    ++rd.block;
    if (peek_nonblank() == '[') {
      input_getc();
      read_block_header();
    }
  }
}

// ---- Plain matrices -------------------------------------------------------

void read_plain_rows() {
  for (int r = 0; r < ntax; ++r) {
    read_taxon_word();
    // Rows without cells end only at the next name: a matrix that ends
    // before its last taxon would leave taxa without names.
    if (nchar == 0 && token[0] == 0) err_printf("Only %i taxon names given for %i taxa", r, ntax);
    copy_name(r, token);
    progress_update(r, ntax, "Reading matrix");
    if (data_type == type_landmark) {
      int next = read_landmark_row(0, rd.landmark_dims, r, r == 0 ? 1 : 0);
      if (next > nchar) err_abort("Too many landmark configurations (number of characters set too low?)");
      // Every row holds the configurations of the first.
      if (r == 0) rd.width = next;
      else if (next != rd.width) row_width_error(next < rd.width, taxon_name(r));
    } else if (data_type == type_continuous) {
      for (int ch = 0; ch < nchar; ++ch) read_continuous_cell(next_nonblank(), r, ch);
    } else {
      for (int ch = fast_cells(r, 0, nchar, true); ch < nchar; ch = fast_cells(r, ch, nchar, true)) {
        set_cell(r, ch, read_discrete_cell(next_nonblank(), r, ch));
        ++ch;
      }
    }
    rd.rows_read = r + 1;
  }
}

// ---- The end of the matrix -------------------------------------------------

int leading_continuous() {
  int n = 0;
  while (n < nchar && char_records[n].is_continuous) ++n;
  return n;
}

void store_block_names() {
  if (!rd.block_name_array) return;
  if (rd.landmarks) err_abort("Sorry, if data matrix contains landmarks, blocks cannot be named data matrix");
  const int count = rd.block;
  size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(char*) + 16;
  for (int b = 1; b <= count && b < rd.block_name_size; ++b)
    if (rd.block_name_array[b]) bytes += std::strlen(rd.block_name_array[b]) + 4;
  if (ram_free_bytes() < bytes + 8) err_abort("Sorry, not enough memory to store matrix and block names");
  block_names = ram_new_zero<char*>(static_cast<size_t>(count) + 1);
  for (int b = 0; b <= count; ++b) {
    const char* name = b == 0 ? "all" : b < rd.block_name_size ? rd.block_name_array[b] : nullptr;
    if (!name) continue;
    size_t n = std::strlen(name) + 1;
    block_names[b] = static_cast<char*>(ram_alloc(n));
    std::memcpy(block_names[b], name, n);
  }
  block_names_given = 1;
}

void fewer_names_defined() {
  if (warn_dialogs) out_newline();
  char declared[32];
  std::snprintf(declared, sizeof declared, "%i,", ntax);
  std::string count = std::to_string(rd.names_defined);
  warn_user("Number of taxa set to", declared, "but only", count, "taxon names defined.\nNumber of taxa will be re-set to",
            count);
  if (rd.names_defined < 4)
    err_printf("Only %i taxon names defined: a data set needs 4 or more taxa", rd.names_defined);
  const int old_slots = node_slots;
  ntax = rd.names_defined;
  node_slots = 2 * ntax - 1;
  node_slots_less_one = 2 * ntax - 2;
  // The rows beyond the taxa now number internal nodes.
  for (int i = ntax; i < old_slots; ++i) {
    taxon_names[i] = nullptr;
    matrix_rows[i] = nullptr;
  }
}

void fewer_chars_read() {
  if (warn_dialogs) out_newline();
  const int count = rd.first_char;
  char which[96];
  if (nchar - count == 1)
    std::snprintf(which, sizeof which, "%i, but character %i", nchar, count);
  else
    std::snprintf(which, sizeof which, "%i, but characters %i-%i", nchar, count, nchar - 1);
  warn_user("Number of characters set to", which, "undefined\nNumber of chars. will be re-set to", std::to_string(count));
  nchar = count;
}

void report_mixed_types() {
  if (std::popcount(static_cast<unsigned>(types_read)) < 2) return;
  static const struct {
    unsigned char type;
    const char* name;
  } kinds[] = {{type_numeric, "numeric"},
               {type_dna, "DNA"},
               {type_protein, "proteins"},
               {type_continuous, "continuous"},
               {type_landmark, "landmark"}};
  std::string text = "Data were read as mixed types: ";
  int left = std::popcount(static_cast<unsigned>(types_read));
  bool first = true;
  for (const auto& kind : kinds) {
    if (!(types_read & kind.type)) continue;
    if (!first) text += ", ";
    if (--left == 0 && !first) text += "and ";
    text += kind.name;
    first = false;
  }
  out_string(text.c_str());
  out_endline();
}

void finish_matrix() {
  finish_pending_scales(nchar);
  // The similarity table of `match` is given back when nothing was taken
  // after it; otherwise it stays with the data.
  if (rd.match_table_built) {
    if (ram_low_mark() == rd.low_after_match_table) free_name_match_table();
    else name_match_table = rd.table_before_match;
  }
  rd.match_table_built = false;
  if (!rd.rescaled_any && nchar > 0 && char_records[0].is_continuous) ensure_scale_records();
  char_links = alloc_link_tables(nchar);
  store_block_names();
  if (rd.blocks && !rd.landmarks) ram_release_top(rd.high_mark);

  // A character that met no symbol of its type takes the type of the one
  // before; the first, and one that follows continuous or landmark
  // characters (whose cells are not of their kind), become numeric.
  for (int c = 0; c < nchar; ++c) {
    CharRecord& record = char_records[c];
    if (record.char_type != 0) continue;
    const unsigned char before = c > 0 ? char_records[c - 1].char_type : 0;
    if (before == 0 || before == type_continuous || before == type_landmark) {
      record.char_type = type_numeric;
      types_read |= type_numeric;
    } else {
      record.char_type = before;
    }
  }

  if (rd.blocks) {
    if (rd.names_defined < ntax) fewer_names_defined();
    if (rd.first_char < nchar) fewer_chars_read();
    const int leading = leading_continuous();
    for (int c = 0; c < leading; ++c)
      for (int t = 0; t < ntax; ++t)
        if (get_cell(t, c) == missing_mask) set_cell(t, c, cont_missing_cell);
  }
  report_mixed_types();
  set_state_alphabets();
  block_count = rd.blocks ? rd.block : 0;
  progress_end();
  finish_landmark_reading();
}


// Every cell of every terminal row set to `value`.
void fill_cells(uint32_t value) {
  if (ntax == 0 || nchar == 0) return;
  for (int c = 0; c < nchar; ++c) set_cell(0, c, value);
  const size_t bytes = static_cast<size_t>(nchar) * static_cast<size_t>(cell_width);
  for (int t = 1; t < ntax; ++t) std::memcpy(matrix_rows[t], matrix_rows[0], bytes);
}

// The data editor's new matrix: every cell missing, names "Taxon%i".
void make_new_matrix(int continuous) {
  if (continuous > 0 && cell_width != 4)
    err_abort("To read data as continuous, must set nstates to 32 before reading matrix");
  fill_cells(missing_mask);
  for (int t = 0; t < ntax; ++t) std::snprintf(taxon_names[t], static_cast<size_t>(name_length), "Taxon%i", t);
  for (int c = 0; c < continuous && c < nchar; ++c) {
    CharRecord& record = char_records[c];
    record.char_type = type_continuous;
    record.is_continuous = 1;
    record.additive = 1;
    types_read |= type_continuous;
    for (int t = 0; t < ntax; ++t) set_cell(t, c, cont_missing_cell);
  }
  if (continuous > 0) ensure_scale_records();
}

long long checked_count(long long n, long long maximum, const char* what) {
  if (n > maximum) err_printf("Too many %s (max. %lli)", what, maximum);
  return n;
}

}  // namespace

int name_compare_length(const char* name) {
  const int length = static_cast<int>(std::strlen(name));
  name_abbreviated = 0;
  name_significant_length = length;
  for (int i = 0; i < length; ++i) {
    if (name[i] == '.' && name[i + 1] == '.' && name[i + 2] == '.') {
      name_abbreviated = 1;
      name_significant_length = i;
      break;
    }
    if (name[i] == '_' && name[i + 1] == '_' && name[i + 2] == '_' && name[i + 3] == '_') {
      name_significant_length = i;
      break;
    }
  }
  return length;
}

bool settle_symbol_type(int symbol, unsigned char& type, const char* taxon, int ch) {
  if (symbol == '*' || symbol == '?' || symbol == '[' || symbol == ']') return false;
  if (symbol == '-' && sequence_data()) return false;
  const bool digit = symbol >= '0' && symbol <= '9';
  if (type == 0) {
    type = digit ? static_cast<unsigned char>(type_numeric) : data_type;
    return true;
  }
  if (type == type_numeric && !digit)
    err_abort("Taxon", taxon, "- ch.", int_text(ch), "was alphanumeric for previous taxa!");
  if (type != type_numeric && digit)
    err_abort("Taxon", taxon, "- ch.", int_text(ch), "was non-alphanumeric for previous taxa!");
  return false;
}

void check_cell_type(int symbol, int taxon, int ch) {
  unsigned char type = char_records[ch].char_type;
  if (!settle_symbol_type(symbol, type, taxon_name(taxon), ch)) return;
  set_char_type(ch, type);
  types_read |= type;
}

void note_gaps_as_state() {
  if (gap_warning_given) return;
  gap_warning_given = true;
  warn_user("Gaps will be read as an additional state\nTo read gaps as missing entries, change data format");
}

void check_polymorphic_symbol(int symbol, int taxon, int ch) {
  if (symbol != ']' && symbol_table[static_cast<unsigned char>(symbol)] == 0)
    err_printf("Unexpected state reading char. %i for taxon %s: %c\n", ch, taxon_name(taxon), symbol);
}

void finish_continuous_scales(int count, double* const* low_values, double* const* high_values) {
  for (int c = 0; c < nchar; ++c) scale_records[c] = ScaleRecord{};
  for (int c = 0; c < count && c < nchar; ++c) {
    if (!char_records[c].is_continuous || !low_values[c]) continue;
    const double* low = low_values[c];
    const double* high = high_values[c];
    double lo = 0, hi = 0;
    bool any = false;
    for (int t = 0; t < ntax; ++t) {
      if (low[t] <= value_missing_low || high[t] >= value_missing_high) continue;
      if (!any || low[t] < lo) lo = low[t];
      if (!any || high[t] > hi) hi = high[t];
      any = true;
    }
    // All values equal (or none known): nothing to stretch.
    const double factor = any && hi > lo ? cont_scale_span / (hi - lo) : 1.0;
    scale_records[c].factor = factor;
    scale_records[c].offset = any ? lo * 0.001 : 0.0;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell;
      if (high[t] >= value_missing_high)
        cell = low[t] <= value_missing_low ? cont_missing_cell : cont_inapplicable_cell;
      else
        cell = cont_cell(static_cast<uint32_t>(0.5 + factor * (low[t] - lo)),
                         static_cast<uint32_t>(0.5 + factor * (high[t] - lo)));
      set_cell(t, c, cell);
    }
  }
}

char** grow_name_array(char** names, int old_size, int new_size) {
  const size_t bytes = static_cast<size_t>(new_size) * sizeof(char*);
  if (ram_free_bytes() < bytes + 16) err_abort("Sorry, not enough memory to store matrix and block names");
  char** grown = reinterpret_cast<char**>(ram_rows_top(static_cast<size_t>(new_size), 0, 1));
  for (int i = 0; i < new_size; ++i) grown[i] = i < old_size && names ? names[i] : nullptr;
  return grown;
}

void read_matrix(int chars, int taxa, int continuous, int width) {
  forbid_in_resampling();
  const bool text_read = chars == 0 && taxa == 0 && continuous == 0;
  // Matrices made instead of read: random ("/") or simulated on a tree ("+").
  int made = 0;
  ModelTreePlan plan;
  long long random_chars = 0, random_taxa = 0, random_states = 2;
  if (text_read) {
    int mode = macro_hooks.peek_nonblank();  // unexpanded: a title may follow
    switch (mode) {
      case '*':
      case '-':
      case '[':
      case '!':
      case ':':
        input_getc();
        write_matrix(mode, nullptr);
        return;
      case '=':
        input_getc();
        edit_cells();
        return;
      case '<':
      case '>':
      case '&':
        input_getc();
        simulate_into_matrix(mode);
        return;
      case '/':
        // Title and counts are read while the old data set is still there,
        // so that a bad count leaves it.
        input_getc();
        made = mode;
        read_title();
        random_chars = read_int();
        if (random_chars < 0) err_abort("Must specify number of characters");
        checked_count(random_chars, max_char_count, "characters");
        random_taxa = read_int();
        if (random_taxa < 4) err_abort("Must specify number of taxa (4 or more)");
        checked_count(random_taxa, max_taxa_count, "taxa");
        random_states = read_int();
        if (random_states < 0) random_states = 2;
        if (random_chars > 0 && random_states > 8 * cell_width)
          err_abort("With current settings, can have", int_text(8 * cell_width), "states at the most");
        break;
      case '+':
        input_getc();
        made = mode;
        plan = read_model_tree_plan();
        break;
      default: break;
    }
  }
  if (break_on) break_on = 2;

  if (data_loaded()) {
    warn_user("Data from:\n\n      ", data_title, "\n\nwill be replaced with data from:\n\n      ", input_name(), "\n");
    shell_hooks.warn_unsaved_data("reading new data set");
  }
  // From here on the previous data set is torn down; a failure puts it back
  // (or leaves none when none was loaded). The settings of block headers
  // belong to the matrix that carries them: a matrix that fails to read
  // leaves the ones before it.
  KeepDataSetOnFailure old_data_set;
  struct FailureReset {
    int exceptions = std::uncaught_exceptions();
    unsigned char kept_type = data_type;
    unsigned char kept_gaps = gaps_as_missing;
    double kept_threshold = name_match_threshold;
    ~FailureReset() {
      if (std::uncaught_exceptions() <= exceptions) return;
      macro_literal_quotes = 0;
      if (rd.match_table_built) name_match_table = rd.table_before_match;
      rd = Reader{};
      if (data_loaded_lock) return;  // the data set was complete
      data_type = kept_type;
      gaps_as_missing = kept_gaps;
      name_match_threshold = kept_threshold;
      build_symbol_table();
      forget_partial_data_set();
    }
  } failure_reset;
  if (made == '+') {
    cell_width = plan.states > 16 ? 4 : plan.states > 8 ? 2 : 1;
    max_states = 8 * cell_width;
    if (data_type == type_continuous) data_type = type_numeric;
  }
  if (!text_read && width > 0) {
    cell_width = width;
    max_states = 8 * cell_width;
    data_type = 0;
  }
  begin_new_data_set();
  rd = Reader{};
  if ((data_type == type_continuous || data_type == type_protein) && cell_width != 4) data_type = type_numeric;
  // Landmarks come only in a block that names them, with their dimensions:
  // a matrix read after one starts as numbers, not as landmarks.
  if (data_type == type_landmark) data_type = type_numeric;
  build_symbol_table();
  saved_missing_mask = missing_mask;
  run_after_cell_width_set();

  long long nc = chars, nt = taxa;
  if (made == '+') {
    nc = plan.chars;
    nt = plan.taxa;
  } else if (made == '/') {
    nc = random_chars;
    nt = random_taxa;
  } else if (text_read) {
    read_title();
    nc = read_int();
    if (nc < 0) err_abort("Must specify number of characters");
    checked_count(nc, max_char_count, "characters");
    nt = read_int();
    if (nt < 4) err_abort("Must specify number of taxa (4 or more)");
    checked_count(nt, max_taxa_count, "taxa");
    if (replaying_actions && (nc > batch_max_chars || nt > batch_max_taxa))
      err_abort("Cannot read matrix.  Maximum number of \nchars. and taxa was set to", int_text(batch_max_chars), "and",
                int_text(batch_max_taxa));
  } else if (nt < 4 || nc < 0) {
    err_abort("Must specify number of taxa (4 or more)");
  }
  nchar = static_cast<int>(nc);
  ntax = static_cast<int>(nt);
  node_slots = 2 * ntax - 1;
  node_slots_less_one = 2 * ntax - 2;

  const size_t estimate = estimate_data_memory();
  old_data_set.make_room_for(estimate);

  rd.high_mark = ram_high_mark();
  allocate_data_set();
  reset_new_data_records();
  rd.char_types.assign(static_cast<size_t>(nchar), 0);

  if (made == '/') {
    fill_random_matrix(static_cast<int>(random_states));
  } else if (made == '+') {
    simulate_model_matrix(plan);
  } else if (text_read) {
    int c = next_nonblank_keep4();
    if (c == '&' || c == 4) {
      rd.blocks = true;
      rd.block = 1;
      rd.name_lengths = static_cast<uint16_t*>(ram_alloc_top(static_cast<size_t>(ntax) * sizeof(uint16_t)));
      rd.in_block.assign(static_cast<size_t>(ntax), 0);
      rd.name_index.reserve(static_cast<size_t>(ntax) * 2);
      rd.compared_names.reserve(static_cast<size_t>(ntax));
      for (int t = 0; t < ntax; ++t) taxon_names[t][0] = 0;
      if (peek_nonblank() == '[') {
        input_getc();
        read_block_header();
      }
      fill_cells(symbol_table[static_cast<unsigned char>('?')]);
      read_blocks();
    } else {
      input_ungetc();
      if (data_type == type_continuous) ensure_scale_records();
      read_plain_rows();
    }
  } else {
    make_new_matrix(continuous);
  }

  finish_matrix();
  if (made == '/')
    std::snprintf(data_title, sizeof data_title, "Random Data (%lli states)", random_states);
  else if (made == '+' && plan.threshold > 0 && plan.lengths.empty())
    std::snprintf(data_title, sizeof data_title, "Data, p(stasis)=%.2f", plan.stasis_percent);
  else if (made == '+')
    std::snprintf(data_title, sizeof data_title, "%s", "Data (jukes-cantor)");
  else if (text_read)
    std::snprintf(data_title, sizeof data_title, "%s", input_name());
  else
    std::snprintf(data_title, sizeof data_title, "%s", "New Matrix");
  complete_data_set();
  if (made == '+') store_model_tree(plan);
  rd = Reader{};
}

void cmd_xread() { read_matrix(0, 0, 0); }
