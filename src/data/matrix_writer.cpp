#include "data/matrix_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/char_names.h"
#include "data/char_settings.h"
#include "data/continuous.h"
#include "data/cost_hooks.h"
#include "data/dataset.h"
#include "data/landmark_block_writers.h"
#include "data/landmark_tables.h"
#include "data/link_tables.h"
#include "data/tree_scoring_hooks.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"

namespace {

// What one writing selected; shared by write_matrix and write_matrix_rows.
struct Writer {
  bool plain = false;                   // one plain matrix without block headers
  int width = 0;                        // column width (0: none)
  bool mangle = false;                  // "[": random names and order
  std::vector<signed char> row_flags;   // "!": the rows selected (empty: all)
  std::vector<signed char> char_flags;  // "!" "/": the characters selected (empty: all)
  std::vector<signed char> point_flags; // "!" "<" ">": the landmarks selected (empty: all)
  std::vector<unsigned char> written;   // per character: written
  const int* tree = nullptr;            // "!(N)": the tree whose internal nodes are written
  int last_run_written = 0;             // characters written in the last run
};
Writer w;

// A character is written unless the writing left it out (all are when the
// rows are written without write_matrix's selections).
bool char_written(int c) { return w.written.size() != static_cast<size_t>(nchar) || w.written[static_cast<size_t>(c)]; }

// A name as a word of the matrix text: blanks (read from "^") go back to "^".
std::string as_word(const char* name) { return blanks_as_carets(name ? name : ""); }

int landmark_dims_of(int c) {
  const int k = landmark_config_of(c);
  return k >= 0 ? config_dims[k] : 0;
}

const char* type_word(int type) {
  switch (type) {
    case type_continuous: return "cont";
    case type_dna: return "dna";
    case type_protein: return "prot";
    default: return "num";
  }
}

bool identity_scale(int c) {
  if (!scale_records) return true;
  const ScaleRecord& s = scale_records[c];
  return s.factor == 1.0 && s.offset == 0.0 && s.log_factor <= 0.0;
}

// The text of one cell of a discrete character.
void discrete_cell_text(int c, uint32_t cell, std::string& out) {
  const CharRecord& r = char_records[c];
  if (cell == missing_mask) {
    // A "-" reads back as missing only in numeric data.
    out += w.width > 0 && r.char_type == type_numeric ? "-" : "?";
    return;
  }
  if (r.char_type == type_dna && cell < 16 && iupac_letters[cell]) {
    out += iupac_letters[cell];
    return;
  }
  char text[states_text_size];
  states_to_text(c, cell, text);
  if (std::popcount(cell) <= 1 || std::strcmp(text, "-") == 0) {
    out += text;
    return;
  }
  out += '[';
  for (const char* p = text; *p; ++p) out += *p == ',' ? ' ' : *p;
  out += ']';
}

void pad_to_width(std::string& out, size_t start) {
  while (w.width > 0 && out.size() - start < static_cast<size_t>(w.width)) out += ' ';
}

// The highest state of any known cell of the written discrete characters.
int highest_state() {
  int top = -1;
  for (int c = 0; c < nchar; ++c) {
    if (!w.written[static_cast<size_t>(c)] || char_records[c].is_continuous ||
        char_records[c].char_type == type_landmark)
      continue;
    for (int t = 0; t < ntax; ++t) {
      const uint32_t cell = get_cell(t, c);
      if (cell == missing_mask) continue;
      for (int s = 31; s > top; --s)
        if (cell & (1u << s)) {
          top = s;
          break;
        }
    }
  }
  return top;
}

// Whether a written DNA or protein cell among characters first..end-1 holds
// the gap state: such a matrix must say that gaps are a state, since a reader
// left with `nogaps` would take them for missing entries.
bool has_gap_cells(int first, int end, const int* order) {
  for (int p = first; p < end; ++p) {
    const int c = order ? order[p] : p;
    if (!w.written[static_cast<size_t>(c)]) continue;
    const int type = char_records[c].char_type;
    if (char_records[c].is_continuous || (type != type_dna && type != type_protein)) continue;
    const uint32_t gap = type == type_dna ? dna_gap_state : protein_gap_state;
    for (int t = 0; t < ntax; ++t) {
      const uint32_t cell = get_cell(t, c);
      if (cell != missing_mask && (cell & gap)) return true;
    }
  }
  return false;
}

// "!" "/": character lists, each optionally followed (with landmark data)
// by "<" a list of points ">" that chooses those points of its landmark
// characters; the lists go on while "<" follows.
void read_char_and_point_lists() {
  for (;;) {
    std::vector<signed char> group(static_cast<size_t>(nchar) + 1, 0);
    parse_list(group.data(), nchar, "character", char_names);
    for (int i = 0; i < nchar; ++i)
      if (group[static_cast<size_t>(i)] > 0) w.char_flags[static_cast<size_t>(i)] = 1;
    if (config_count == 0 || peek_nonblank() != '<') return;
    input_getc();
    std::vector<char*> names = landmark_block_writers.point_names(group.data());
    int largest = 0;
    for (int i = 0; i < nchar; ++i)
      if (group[static_cast<size_t>(i)] > 0 && landmark_config_of(i) >= 0)
        largest = std::max(largest, config_npoints[char_config[i]]);
    std::vector<signed char> listed(static_cast<size_t>(largest) + 1, 0);
    const bool any_point = parse_list(listed.data(), largest, "point", names.empty() ? nullptr : names.data()) != 0;
    if (next_nonblank() != '>') err_abort("List of landmarks must end with \">\"");
    if (w.point_flags.empty()) w.point_flags.assign(static_cast<size_t>(landmark_count) + 1, 1);
    for (int i = 0; i < nchar; ++i) {
      const int k = landmark_config_of(i);
      if (k < 0 || group[static_cast<size_t>(i)] <= 0) continue;
      for (int p = 0; p < config_npoints[k]; ++p)
        w.point_flags[static_cast<size_t>(config_first_landmark[k] + p)] =
            !any_point || listed[static_cast<size_t>(p)] > 0 ? 1 : 0;
    }
    const int next = peek_nonblank();
    if (next == ';' || next <= 0) return;
  }
}

// Puts every character's type back when a writing that made them numeric
// ends, so that the data set is left as it was.
struct TypeGuard {
  std::vector<unsigned char> kept;
  unsigned char kept_types = types_read;
  bool active = false;
  void numeric() {
    active = true;
    kept.resize(static_cast<size_t>(nchar));
    for (int c = 0; c < nchar; ++c) {
      kept[static_cast<size_t>(c)] = char_records[c].char_type;
      if (!char_records[c].is_continuous && char_records[c].char_type != type_landmark)
        char_records[c].char_type = type_numeric;
    }
    types_read |= type_numeric;
    set_state_alphabets();
  }
  ~TypeGuard() {
    if (!active) return;
    for (int c = 0; c < nchar; ++c) char_records[c].char_type = kept[static_cast<size_t>(c)];
    types_read = kept_types;
  }
};

// Cost lines of the Sankoff characters written, numbered p or by position.
void write_costs(int mode, const std::vector<int>& order) {
  int position = 0;
  for (int c : order) {
    const CharRecord& r = char_records[c];
    const int number = mode == '-' ? position : c;
    ++position;
    if (!r.sankoff || !r.cost_matrix) continue;
    cost_hooks.write_char_costs(c, number);
  }
}

// Sends a text that may be longer than an output line, in pieces.
void out_long(const std::string& text) {
  for (size_t i = 0; i < text.size(); i += 1000) out_printf("%s", text.substr(i, 1000).c_str());
}

}  // namespace

void build_iupac_letters() {
  const unsigned char kept_type = data_type;
  const uint32_t kept_missing = missing_mask, kept_test = missing_test_mask;
  data_type = type_dna;
  build_symbol_table();
  for (int set = 15; set >= 0; --set)
    for (int letter = 'Z'; letter >= 'A'; --letter)
      if (symbol_table[letter] == static_cast<uint32_t>(set) && set != 0) iupac_letters[set] = static_cast<char>(letter);
  data_type = kept_type;
  build_symbol_table();
  missing_mask = kept_missing;
  missing_test_mask = kept_test;
}

void continuous_cell_text(int c, uint32_t cell, char* buffer, int size) {
  const size_t n = static_cast<size_t>(size);
  if (cell == missing_mask) {
    std::snprintf(buffer, n, "   ?    ");
    return;
  }
  const uint32_t low = cont_low(cell), high = cont_high(cell);
  // An inapplicable cell is written as the reader's "*".
  if (high == cont_inapplicable_high) {
    std::snprintf(buffer, n, "   *    ");
    return;
  }
  if (!scale_records || !show_user_scale || identity_scale(c)) {
    if (high == cont_missing_high) std::snprintf(buffer, n, "   ?   ");
    else if (low == high) std::snprintf(buffer, n, " %6.3f", low * 0.001);
    else std::snprintf(buffer, n, " %6.3f-%-6.3f", low * 0.001, high * 0.001);
    return;
  }
  // The user scale, with the three decimals that the stored values carry.
  const int decimals = float_precision > 3 ? float_precision : 3;
  const double a = unscale_continuous(c, low), b = unscale_continuous(c, high);
  if (high == cont_missing_high) std::snprintf(buffer, n, "   ?  ");
  else if (low == high) std::snprintf(buffer, n, " %6.*f", decimals, a);
  else std::snprintf(buffer, n, " %-6.*f-%6.*f", decimals, a, decimals, b);
}

void write_matrix_rows(int type, int first, int end, int mode, const int* order, const char* block_name) {
  if (mode == '!' && !w.char_flags.empty()) {
    bool any = false;
    for (int p = first; p < end && !any; ++p) any = char_written(order ? order[p] : p);
    if (!any) return;
  }
  if (mode != '!' && !w.plain) {
    std::string header = "&[";
    header += type_word(type);
    if (has_gap_cells(first, end, order)) header += " gaps";
    if (block_name && *block_name) header += " /" + as_word(block_name) + " ";
    header += "] ";
    out_printf("%s\n", header.c_str());
  }
  const int rows = w.tree ? tree_node_count(w.tree) : ntax;
  w.last_run_written = 0;
  for (int p = first; p < end; ++p) w.last_run_written += char_written(order ? order[p] : p);
  for (int t = 0; t < rows; ++t) {
    bool take;
    if (t >= ntax) take = w.row_flags.size() < static_cast<size_t>(t + 1) || w.row_flags[static_cast<size_t>(t)] > 0;
    else if (mode == '!') take = w.row_flags.size() < static_cast<size_t>(ntax) || w.row_flags[static_cast<size_t>(t)] > 0;
    else if (mode == '-' || mode == '[') take = taxon_active[t] != 0;
    else take = true;
    if (!take) continue;
    std::string line;
    char name[64];
    if (t >= ntax) {
      std::snprintf(name, sizeof name, "HTU_%-12i ", t);
      line = name;
    } else if (mode == '[') {
      char random_name[11];
      random_name[0] = static_cast<char>('A' + random_below(26));
      for (int i = 1; i < 10; ++i) random_name[i] = static_cast<char>('a' + random_below(26));
      random_name[10] = 0;
      std::snprintf(name, sizeof name, "%-15s ", random_name);
      line = name;
    } else {
      std::string n = as_word(taxon_print_name(t));
      line = n;
      while (line.size() < 16) line += ' ';
      line += ' ';
    }
    for (int p = first; p < end; ++p) {
      const int c = order ? order[p] : p;
      if (!char_written(c)) continue;
      const uint32_t cell = get_cell(t, c);
      const size_t start = line.size();
      if (char_records[c].is_continuous) {
        char text[100];
        continuous_cell_text(c, cell, text, sizeof text);
        line += text;
      } else {
        discrete_cell_text(c, cell, line);
      }
      pad_to_width(line, start);
    }
    if (end == nchar)
      for (int i = 0; i < extra_blank_chars; ++i) line += '?';
    line += " \n";
    out_long(line);
  }
}

namespace {

// The column width: "+" and a number (0-99).
void read_column_width() {
  int c = input_getc();
  if (c == '+') {
    long long n = read_int();
    if (n > 99) err_abort("Column width must be 0-99");
    w.width = n > 0 ? static_cast<int>(n) : 0;
  } else {
    input_ungetc();
  }
}

// Activity is put back after a reconstruction that made every character
// active; the optimisation memory of the tree goes with the writing.
struct TreeRowsGuard {
  std::vector<unsigned char> activity;
  bool used = false;
  ~TreeRowsGuard() {
    if (!used) return;
    for (int i = 0; i < nchar && static_cast<size_t>(i) < activity.size(); ++i)
      char_records[i].active = activity[static_cast<size_t>(i)];
    ram_unlock_if_held(&opt_lock);
  }
};

// The tree whose nodes are written as rows, "(N)", and the list of the
// rows (taxa, or nodes of that tree) written.
void read_tree_and_rows(int mode) {
  int row_count = ntax;
  if (mode == '!' || mode == ':') {
    if (peek_nonblank() == '(') {
      input_getc();
      long long n = read_int();
      check_tree_number(n);
      if (next_nonblank() != ')') err_abort("Expected closing parenthesis after tree number");
      w.tree = tree_buffer[n];
      row_count = node_slots;
    }
    w.row_flags.assign(static_cast<size_t>(row_count), 0);
    if (parse_list(w.row_flags.data(), row_count, "taxon", taxon_names) == 0) w.row_flags.clear();
    else {
      bool any = false;
      for (signed char f : w.row_flags) any = any || f > 0;
      if (!any) w.row_flags.clear();
    }
  }
}

// The states of every character on the tree, reconstructed unless only the
// down-pass is written.
void map_tree_states(int mode, TreeRowsGuard& tree_guard) {
  for (int i = 0; i < nchar; ++i)
    if (max_links > 0 && char_has_link_rules(i))
      err_printf("\nWhen character links or inapplicable characters are in effect,\n%s not available",
                 "mapping/saving downpass states is");
  tree_scoring_hooks.prepare_optimization();
  tree_guard.used = true;
  tree_guard.activity.resize(static_cast<size_t>(nchar));
  for (int i = 0; i < nchar; ++i) {
    tree_guard.activity[static_cast<size_t>(i)] = char_records[i].active;
    char_records[i].active = 1;
  }
  tree_scoring_hooks.score_chars(w.tree);
  if (mode != ':') tree_scoring_hooks.reconstruct_chars(w.tree);
}

// Which characters are written: the active ones with "-", those listed
// after "/" with "!".
void select_written_chars(int mode) {
  // Characters written.
  w.written.assign(static_cast<size_t>(nchar), 1);
  if (mode == '-')
    for (int i = 0; i < nchar; ++i) w.written[static_cast<size_t>(i)] = char_records[i].active;
  if (mode == '!' && peek_nonblank() == '/') {
    input_getc();
    w.char_flags.assign(static_cast<size_t>(nchar), 0);
    read_char_and_point_lists();
    bool any = false;
    for (signed char f : w.char_flags) any = any || f > 0;
    if (!any) w.char_flags.clear();
    for (int i = 0; i < nchar; ++i)
      w.written[static_cast<size_t>(i)] = w.char_flags.empty() || w.char_flags[static_cast<size_t>(i)] > 0;
  }
  // With "-", a landmark character whose points all weigh 0 is left out.
  if (mode == '-')
    for (int i = 0; i < nchar; ++i)
      if (w.written[static_cast<size_t>(i)] && char_records[i].char_type == type_landmark && !landmark_block_writers.char_weighted(i))
        w.written[static_cast<size_t>(i)] = 0;
}

// The end of the run of one type and one block that starts at first.
int char_run_end(int first) {
  int end = first + 1;
  const CharRecord& r = char_records[first];
  while (end < nchar && char_records[end].char_type == r.char_type &&
         char_records[end].block_number == r.block_number && char_records[end].is_continuous == r.is_continuous &&
         (r.char_type != type_landmark || landmark_dims_of(end) == landmark_dims_of(first)))
    ++end;
  return end;
}

// The "nstates" lines and the "xread" of a matrix with a header.
void write_matrix_header() {
  bool continuous = false, protein = false;
  for (int i = 0; i < nchar; ++i) {
    if (!w.written[static_cast<size_t>(i)]) continue;
    continuous = continuous || char_records[i].is_continuous;
    protein = protein || char_records[i].char_type == type_protein;
  }
  const int top = highest_state();
  // Continuous and protein data read only into 4-byte cells.
  const int states = continuous || protein ? 32 : top + 1 < 8 ? 8 : top + 1 < 16 ? 16 : 32;
  if (w.plain && nchar > 0 && char_records[0].is_continuous) {
    out_printf("nstates cont;\n");
  } else if (w.plain && nchar > 0 && char_records[0].char_type == type_dna) {
    out_printf("nstates dna;\n");
    if (has_gap_cells(0, nchar, nullptr)) out_printf("nstates gaps;\n");
  } else if (w.plain && nchar > 0 && char_records[0].char_type == type_protein) {
    out_printf("nstates prot;\n");
    if (has_gap_cells(0, nchar, nullptr)) out_printf("nstates gaps;\n");
  } else {
    if (continuous) out_printf("nstates cont;\n");
    out_words("nstates", int_text(states), ";");
  }
  out_printf("xread 'Data saved from QOR'\n");

}

// The order the characters are written in: their own, or random within
// each run of one type when mangling.
std::vector<int> written_char_order(bool mangle) {
  std::vector<int> order(static_cast<size_t>(nchar));
  for (int i = 0; i < nchar; ++i) order[static_cast<size_t>(i)] = i;
  if (mangle && nchar > 0) {
    // One random order within each run of one type, so that every block
    // keeps cells of its own type.
    random_addition_sequence(nchar, order.data(), -1, nullptr);
    std::vector<int> sorted;
    int i = 0;
    while (i < nchar) {
      int j = i;
      while (j < nchar && char_records[j].char_type == char_records[i].char_type) ++j;
      for (int k : order)
        if (k >= i && k < j) sorted.push_back(k);
      i = j;
    }
    order = sorted;
  }
  return order;
}

// The runs of characters, block by block, and the blank taxa asked for.
void write_char_runs(int mode, int written_mode, bool mangle, const std::vector<int>& order, const char* block_name) {
  int first = 0;
  while (first < nchar) {
    const int end = char_run_end(first);
    const CharRecord& r = char_records[first];
    bool any = false;
    for (int i = first; i < end && !any; ++i) any = w.written[static_cast<size_t>(order[static_cast<size_t>(i)])] != 0;
    if (any || mode != '-') {
      const int type = r.is_continuous ? static_cast<int>(type_continuous) : r.char_type;
      // Without a name from the caller, the block keeps its own name.
      const char* name = block_name;
      if (!name && block_names && r.block_number > 0 && r.block_number <= block_count)
        name = block_names[r.block_number];
      if (type == type_landmark && mangle) err_abort("Sorry, cannot mangle landmark characters");
      if (type == type_landmark)
        landmark_block_writers.write_block(first, end, mode, w.char_flags.empty() ? nullptr : w.char_flags.data(),
                             w.row_flags.empty() ? nullptr : w.row_flags.data(),
                             w.point_flags.empty() ? nullptr : w.point_flags.data(), w.tree);
      else
        write_matrix_rows(type, first, end, written_mode, order.data(), name);
    }
    first = end;
  }
  for (int t = 0; t < extra_blank_taxa; ++t) {
    std::string line;
    char name[40];
    std::snprintf(name, sizeof name, "NewTaxon%-3i      ", t);
    line = name;
    line.append(static_cast<size_t>(w.last_run_written + extra_blank_chars), '?');
    line += " \n";
    out_long(line);
  }
}

// After "*": the settings of the characters written.
void write_char_settings(int mode, bool mangle, const std::vector<int>& order) {
  bool settings = mangle;
  if (peek_nonblank() == '*') {
    input_getc();
    settings = true;
  }
  if (!settings || mode == '$') return;
  if (mode == '*') {
    print_ccode_text();
    std::vector<int> all(static_cast<size_t>(nchar));
    for (int i = 0; i < nchar; ++i) all[static_cast<size_t>(i)] = i;
    write_costs('*', all);
    if (char_names) save_char_names('*');
    return;
  }
  out_words("ccode");
  std::vector<int> active;
  for (int i : order)
    if (w.written[static_cast<size_t>(i)]) active.push_back(i);
  int position = 0;
  for (int i : active) {
    const CharRecord& rec = char_records[i];
    out_printf("%c[/%-2u %-4i ", rec.sankoff ? '(' : rec.additive ? '+' : '-', rec.weight, position);
    ++position;
    if (position % 5 == 0) out_newline();
  }
  if (position % 5 != 0) out_newline();
  out_words(";");
  write_costs('-', active);
  if (!mangle && char_names) save_char_names('!');
}

}  // namespace

void write_matrix(int mode, const char* block_name) {
  need_data("saving");
  struct ResetExtras {
    ~ResetExtras() { extra_blank_taxa = extra_blank_chars = 0; }
  } reset_extras;
  w = Writer{};
  TypeGuard types;
  read_column_width();
  TreeRowsGuard tree_guard;
  read_tree_and_rows(mode);

  if (w.tree) map_tree_states(mode, tree_guard);
  if (mode == ':') mode = '!';

  bool mangle = false;
  if (mode == '[') {
    for (int i = 1; i < nchar; ++i)
      if (char_records[i].block_number != char_records[0].block_number)
        err_abort("Cannot mangle characters in different blocks");
    mangle = true;
    mode = '-';
  }
  w.mangle = mangle;
  if (mode == '-' && !mangle) {
    if (input_getc() == '-') types.numeric();
    else input_ungetc();
  }
  const int written_mode = mangle ? '[' : mode;

  select_written_chars(mode);
  int chars_written = 0;
  for (unsigned char f : w.written) chars_written += f;
  int taxa_written = 0;
  for (int t = 0; t < ntax; ++t) taxa_written += mode == '-' ? taxon_active[t] != 0 : 1;

  // A data set read without blocks whose characters form one run of one
  // type is written as a plain matrix, so that it reads back without blocks.
  const bool header = mode != '!' && mode != '$';
  w.plain = header && block_count == 0 && !block_name && nchar > 0 && char_run_end(0) == nchar;

  if (header) write_matrix_header();
  build_iupac_letters();

  const std::vector<int> order = written_char_order(mangle);

  if (nchar == 0) {
    if (mode == '*' || mode == '-') {
      out_printf("%i %i\n", 0, taxa_written);
      for (int t = 0; t < ntax; ++t)
        if (mode != '-' || taxon_active[t]) out_printf("%s\n", as_word(taxon_print_name(t)).c_str());
    }
    return;
  }

  if (header) {
    out_words(int_text(chars_written + extra_blank_chars), int_text(taxa_written + extra_blank_taxa));
    if (mode == '-' && chars_written == 0)
      for (int t = 0; t < ntax; ++t)
        if (taxon_active[t]) out_words(as_word(taxon_print_name(t)).c_str());
  }

  write_char_runs(mode, written_mode, mangle, order, block_name);

  if (mode == '!') {
    out_newline();
    return;
  }
  // A matrix in blocks always ends with ";".
  if (header || mode == '$') out_words(";");

  write_char_settings(mode, mangle, order);
}
