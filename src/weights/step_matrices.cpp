// Step matrices: named tables of transformation costs defined once
// (`smatrix =N (name) ...;`) and copied into the cost matrices of any number
// of characters (`smatrix +name list;`), their listing and saving, and the
// banning of unobserved states from Sankoff characters (`smatrix <;`). The
// "&" and "|" forms hand over to the composite characters built from names.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/minmax_cache.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "weights/costs.h"
#include "weights/named_composites.h"
#include "weights/user_minima.h"

void cmd_smatrix();

namespace {

constexpr int slot_count = 32;
// Names hold at most 31 characters and a terminating zero.
constexpr int slot_name_room = static_cast<int>(sizeof(StepMatrix::name)) - 1;

// Reads up to the first blank or ")" (or as many characters as a name may
// hold) and skips the rest up to and including the ")".
std::string read_slot_name() {
  next_nonblank();  // the "("
  int c = next_nonblank();
  std::string name;
  const int room = std::min(slot_name_room, name_length > 0 ? name_length - 1 : slot_name_room);
  while (c > 0 && c != ')' && c > ' ' && static_cast<int>(name.size()) < room) {
    name += static_cast<char>(c);
    c = input_getc();
  }
  while (c > 0 && c != ')' && c != ';') c = input_getc();
  if (c == ';') input_ungetc();
  return name;
}

// "=N (name) definitions": the slot is undefined until its ";" is reached,
// so that a refused definition leaves it undefined.
void define_step_matrix() {
  next_nonblank();
  const long long n = read_int();
  if (n < 0 || n >= slot_count) err_abort("Can't have more than", "32", "step-matrices defined");
  StepMatrix& slot = step_matrices[n];
  if (peek_nonblank() == '(') {
    std::string name = read_slot_name();
    if (name.empty()) name = "StepMatrix_" + std::to_string(n);
    std::snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
  }
  slot.defined = 0;
  for (int i = 0; i < slot_count; ++i)
    for (int j = 0; j < slot_count; ++j) slot.costs[i][j] = i == j ? 0 : 1;
  read_cost_pairs(true, [&slot](const CostPair& p) {
    for (int i = 0; i < slot_count; ++i) {
      if (!(p.from >> i & 1)) continue;
      for (int j = 0; j < slot_count; ++j) {
        if (!(p.to >> j & 1) || i == j) continue;
        slot.costs[i][j] = p.cost;
        if (p.both) slot.costs[j][i] = p.cost;
      }
    }
  });
  slot.defined = 1;
}

// The slot named by the word after "+": a number, or a case-insensitive
// prefix of a slot name (the lowest-numbered match wins, with a warning
// when the prefix is ambiguous).
int find_step_matrix() {
  next_nonblank();  // the "+"
  std::string word;
  int c = input_getc();
  const int room = name_length > 0 ? name_length - 1 : slot_name_room;
  while (c > ' ' && c != ';' && static_cast<int>(word.size()) < room) {
    word += static_cast<char>(c);
    c = input_getc();
  }
  // The ";" stays for the list (and the command loop).
  if (c == ';') input_ungetc();
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
    const long long n = std::strtoll(word.c_str(), nullptr, 10);
    if (n < 0 || n >= slot_count || !step_matrices[n].defined)
      err_printf("No step-matrix number %lli has been defined", n);
    return static_cast<int>(n);
  }
  int found = -1, matches = 0;
  for (int s = slot_count - 1; s >= 0; --s)
    if (!word.empty() && step_matrices[s].name[0] && prefix_match_nocase(word.c_str(), step_matrices[s].name) == 0) {
      found = s;
      ++matches;
    }
  if (found < 0) err_abort(word, "doesn't match any step-matrix name");
  if (matches > 1)
    warn_printf("%s is an ambiguous abbreviation for a step matrix name\n\n  It will be applied to char. %i",
                word.c_str(), found);
  return found;
}

void apply_step_matrix() {
  const int slot = find_step_matrix();
  signed char* flags = static_cast<signed char*>(ram_alloc_zero(static_cast<size_t>(nchar)));
  parse_list(flags, nchar, "character", char_names);
  bool any = false;
  for (int c = 0; c < nchar; ++c) any = any || flags[c] > 0;
  if (!any) err_abort("Must specify character(s) to apply step-matrix");
  const StepMatrix& m = step_matrices[slot];
  const int n = std::min(max_states, slot_count);
  for (int c = nchar - 1; c >= 0; --c) {
    if (flags[c] <= 0) continue;
    CharRecord& r = char_records[c];
    costs_changed();
    // Every character's minimum steps follow the new costs (a character
    // that becomes a Sankoff character later needs them as well).
    r.minmax_dirty = 1;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) r.cost_matrix[i][j] = m.costs[i][j];
    r.costs_form_tree = static_cast<unsigned char>(test_tree_costs(r));
  }
  update_minmax_cache();
}

// One item of a listing: from-state, separator, to-state and cost; states
// above 9 are written with their symbols so that the text reads back.
void list_item(int i, int j, int cost, bool symmetric) {
  if (i > 9)
    out_printf("  %c", cost_state_symbol(-1, i));
  else
    out_printf(" %2i", i);
  out_printf("%c", symmetric ? '/' : '>');
  if (j > 9)
    out_printf("%c ", cost_state_symbol(-1, j));
  else
    out_printf("%-2i", j);
  out_printf(" %-4i", cost);
}

void list_step_matrices(int form) {
  next_nonblank();  // the form character
  int n = 0;
  for (int c = 0; c < nchar; ++c) n = std::max(n, static_cast<int>(char_records[c].nstates));
  n = std::min(n, slot_count);
  for (int s = 0; s < slot_count; ++s) {
    const StepMatrix& m = step_matrices[s];
    if (!m.defined) continue;
    if (form == '*')
      out_printf("smatrix =%i (%s)", s, m.name);
    else
      out_printf("Step-matrix %i (%s): ", s, m.name);
    out_newline();
    out_blanks(4);
    int items = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        const bool symmetric = m.costs[i][j] == m.costs[j][i];
        if (j < i && symmetric) continue;  // written with "/" already
        list_item(i, j, m.costs[i][j], symmetric);
        if (++items % 6 == 0) {
          out_newline();
          out_blanks(4);
        }
      }
    if (form == '*') out_string(";");
    out_newline();
  }
}

// Every change to or from a state that no terminal shows costs 1000. The
// characters are marked so that their minimum steps and their unit-step
// recoding follow the new costs.
void ban_unobserved_states() {
  next_nonblank();  // the "<"
  costs_changed();
  user_max_applied = 0;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (!is_sankoff_char(r)) continue;
    uint32_t observed = 0;
    for (int t = 0; t < ntax; ++t) {
      const uint32_t cell = get_cell(t, c);
      if (cell != missing_mask) observed |= cell;
    }
    r.user_max_state = -1.0;
    const int n = std::min(static_cast<int>(r.nstates), max_states);
    bool banned_any = false;
    for (int s = 0; s < n; ++s) {
      if (observed >> s & 1) continue;
      for (int t = 0; t < n; ++t)
        if (t != s) r.cost_matrix[s][t] = r.cost_matrix[t][s] = 1000;
      if (!report_on) {
        banned_any = true;
        continue;
      }
      if (!banned_any) {
        out_printf("Char. %i", c);
        if (char_names && char_names[c]) out_printf(" (%s)", char_names[c]);
        out_string(" forbidding changes to/from state(s):\n");
      }
      banned_any = true;
      out_printf("    %i", s);
      if (state_names && state_names[c] && s < 32 && state_names[c][s]) out_printf(" (%s)", state_names[c][s]);
      out_newline();
    }
    if (!banned_any) continue;
    if (report_on) out_newline();
    r.minmax_dirty = 1;
    r.costs_form_tree = static_cast<unsigned char>(test_tree_costs(r));
  }
}

}  // namespace

void cmd_smatrix() {
  need_data("reading a step-matrix");
  if (!sankoff_allowed || nchar <= 0 || !char_records[0].cost_matrix)
    err_abort("Sankoff costs have been disabled (use \"cost >;\" to enable)");
  forbid_in_resampling();
  switch (peek_nonblank()) {
    case '=':
      define_step_matrix();
      return;
    case '+':
      apply_step_matrix();
      return;
    case ';':
    case '*':
      list_step_matrices(peek_nonblank());
      return;
    case '<':
      ban_unobserved_states();
      return;
    case '&':
      next_nonblank();
      convert_named_complexes();
      return;
    case '|':
      next_nonblank();
      restore_named_complexes();
      return;
    default:
      err_abort("Must use \"=N (name) costs;\" or \"+name chars.;\"");
  }
}
