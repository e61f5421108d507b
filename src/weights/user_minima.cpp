/*
 * Keeps the user minimum, the user maximum state and the outgroup-as-ancestor flag of each
 * character in char_records. A handler reads a character list into a zeroed flag array, edits the
 * listed records, sets minmax_dirty where the step range may change and lets go of the search and
 * optimisation locks. The usminmax forms then refresh the range with update_minmax_cache() or
 * write min_steps themselves, while ancstates leaves that to a later update. Values can be stored
 * for characters that do not use them now; takes_user_values() decides whether they count.
 */
#include "weights/user_minima.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/command_loop.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "data/link_tables.h"
#include "weights/costs.h"
#include "weights/weighting_command_hooks.h"

namespace {

bool is_discrete(const CharRecord& r) { return !r.is_continuous && r.char_type != type_landmark; }
// User minima and maximum states count only for Sankoff characters whose
// costs are not a tree of unit steps (those minima are exact).
bool takes_user_values(const CharRecord& r) { return is_sankoff_char(r) && !r.costs_form_tree; }

// Clears minmax_valid as well as the locks, so a caller that wants fresh ranges calls this first
// and update_minmax_cache() after it.
void release_locks() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  minmax_valid = 0;
}

// The values must hold nchar entries; table_none and table_cross stand in for characters without a
// number. A title longer than the shared table_title buffer is cut.
void print_char_table(const char* title, const std::vector<int>& values) {
  std::snprintf(table_title, table_title_size, "%s", title);
  print_int_table(0, nchar, values.data());
}

void warn_uninformative(int c, int max_steps, long long v) {
  warn_printf("Maximum possible steps for char. %i is %i; a user minimum of %lld (or more) makes it \"uninformative\"",
              c, max_steps, v);
}

// "[" and "]": the user maximum states in force or not.
void switch_user_max(unsigned char value) {
  // Asking for the state already in force marks nothing and just reports it.
  if (value != user_max_applied) {
    user_max_applied = value;
    bool marked = false;
    for (int c = 0; c < nchar; ++c) {
      CharRecord& r = char_records[c];
      if (takes_user_values(r) && is_discrete(r)) {
        // Characters that ignore user values keep their range, so they are not marked; if none is
        // marked the update is skipped.
        r.minmax_dirty = 1;
        marked = true;
      }
    }
    if (marked) {
      release_locks();
      update_minmax_cache();
    }
  }
  if (report_on) {
    out_string("User-defined maximum state for Sankoff characters");
    out_string(value ? " applied, when defined\n" : " not in effect\n");
    out_flush();
  }
}

// Writes pairs such as "3 =5", the form user_minima() reads. Sankoff characters without a minimum
// are written with 0, which clears any value held when the text is read back.
void write_user_minima() {
  out_string("usmin \n   ");
  int items = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!is_sankoff_char(char_records[c])) continue;
    if (items > 0 && items % 10 == 0) out_string("\n   ");
    out_printf("%3i =%-3i ", c, char_records[c].user_min_steps);
    ++items;
  }
  if (items % 10 != 9) out_newline();
  out_string(";\n");
  out_flush();
}

// "+": the table of user maximum states, or "+M list".
void user_max_states(signed char* flags) {
  // Brings char_complex up to date for the refusal further down. The regrouping does nothing while
  // locks are held, and cmd_usminmax() has released them by now.
  if (max_links > 0) weighting_command_hooks.partition_complexes();
  int c = next_nonblank();
  if (c == ';') {
    input_ungetc();
    if (!user_max_applied) {
      out_string("User-defined maximum state not in effect for any character\n");
      out_flush();
      return;
    }
    std::vector<int> values(static_cast<size_t>(nchar), table_none);
    for (int ch = 0; ch < nchar; ++ch) {
      const CharRecord& r = char_records[ch];
      if (is_sankoff_char(r) && is_discrete(r) && r.user_max_state > 0) values[ch] = static_cast<int>(r.user_max_state);
    }
    print_char_table("Sankoff characters with user-defined maximum state", values);
    out_newline();
    return;
  }
  long long m;
  if (is_digit(c)) {
    input_ungetc();
    m = read_int();
  } else {
    uint32_t set = c > 0 && c < 256 ? symbol_table[static_cast<unsigned char>(c)] : 0;
    if (!set) err_printf("Unexpected symbol reading maximum state: '%c'", c > 0 ? c : ' ');
    // A symbol may stand for several states, and the highest one is taken: a set of states 1 and 2
    // is binary 110, with 29 leading zeros, so m is 31 - 29 = 2. An empty set was refused above,
    // as it would give -1.
    m = 31 - std::countl_zero(set);
  }
  if (m < 0) err_abort("Give maximum state for sankoff characters");
  if (m > 31) err_printf("Cannot define maximum as %lld (maximum must be 0-31)", m);
  // A cell has one bit per state, so one byte holds states 0-7 and two bytes hold 0-15.
  if ((m > 7 && cell_width == 1) || (m > 15 && cell_width <= 2))
    err_printf("Cannot set maximum to %lld (number of states is %i)", m, max_states);
  parse_list(flags, nchar, "character", char_names);
  // Refused before anything changes.
  for (int ch = 0; ch < nchar; ++ch)
    if (flags[ch] > 0 && is_discrete(char_records[ch]) && ncomplexes > 0 && char_complex && char_complex[ch] >= 0)
      err_abort("Cannot change user maximum states after defining links!");
  int count = 0;
  for (int ch = 0; ch < nchar; ++ch) {
    CharRecord& r = char_records[ch];
    if (flags[ch] <= 0 || !is_discrete(r)) continue;
    ++count;
    // The value is stored for every listed discrete character, but the range is marked only where
    // the value counts and differs from the old one.
    if (takes_user_values(r) && static_cast<double>(m) != r.user_max_state) r.minmax_dirty = 1;
    r.user_max_state = static_cast<double>(m);
  }
  if (report_on) out_printf("Setting user maximum state to %lld for %i discrete chars.\n", m, count);
  // Giving a maximum also puts the maxima in force, as "[" does.
  user_max_applied = 1;
  release_locks();
  update_minmax_cache();
}

// The table of user minima, or "list = v list = v ...".
void user_minima(signed char* flags) {
  // The comparison of a new minimum with max_steps below needs current ranges.
  update_minmax_cache();
  if (peek_nonblank() == ';') {
    std::vector<int> values(static_cast<size_t>(nchar), table_none);
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      // A cross marks a Sankoff character without a user minimum; other characters keep
      // table_none.
      if (is_sankoff_char(r)) values[c] = r.user_min_steps ? r.user_min_steps : table_cross;
    }
    print_char_table("Sankoff characters with user defined minimum", values);
    return;
  }
  // Every pair is read before any is applied, so that a bad pair changes
  // nothing.
  std::vector<std::pair<std::vector<signed char>, int>> pairs;
  while (peek_nonblank() != ';') {
    if (parse_list(flags, nchar, "character", char_names) == 0)
      err_abort("Must specify character(s) (or end with semicolon)");
    if (next_nonblank() != '=') err_abort("Character list must be followed by \"=\"");
    long long v = read_int();
    if (v < 0 || v > 0x7fffffffLL) err_abort("Must specify value of user minimum after \"=\"");
    // The flags are copied because the same buffer takes the next list.
    pairs.emplace_back(std::vector<signed char>(flags, flags + nchar), static_cast<int>(v));
  }
  bool changed = false;
  // Pairs are applied in the order read, so with "3 = 4 3 = 6" character 3 ends with 6.
  for (const auto& [listed, v] : pairs) {
    for (int c = 0; c < nchar; ++c) {
      if (listed[c] <= 0) continue;
      CharRecord& r = char_records[c];
      if (v != r.user_min_steps) {
        changed = true;
        if (takes_user_values(r)) {
          release_locks();
          r.minmax_dirty = 1;
        }
      }
      r.user_min_steps = v;
      // Zero means no user minimum: min_steps is not overwritten here, and the dirty mark leaves
      // it to be computed again.
      if (!takes_user_values(r) || v == 0) continue;
      r.min_steps = v;
      // The minimum may not pass the maximum. With max_steps 5 and a value of 7, min_steps becomes
      // 5, leaving no room for extra steps, while user_min_steps keeps the 7.
      if (v >= r.max_steps) {
        warn_uninformative(c, r.max_steps, v);
        r.informative = 0;
        r.min_steps = r.max_steps;
      }
    }
  }
  // The count covers all Sankoff characters with a minimum, not just those listed now.
  if (changed) {
    int defined = 0;
    for (int c = 0; c < nchar; ++c)
      if (is_sankoff_char(char_records[c]) && char_records[c].user_min_steps != 0) ++defined;
    out_printf("User-minimum defined for %i sankoff char(s)\n", defined);
  }
}

}  // namespace

// One character picks the form. Anything else starts a list or is the ";", so it is put back for
// user_minima() to read.
void cmd_usminmax() {
  forbid_in_resampling();
  need_data("setting user minima");
  release_locks();
  signed char* flags = static_cast<signed char*>(ram_alloc_zero(static_cast<size_t>(nchar > 0 ? nchar : 1)));
  int c = next_nonblank();
  switch (c) {
    case '[':
    case ']': switch_user_max(c == '[' ? 1 : 0); return;
    case '!': weighting_command_hooks.set_minima_by_search(); return;
    case '*': write_user_minima(); return;
    case '+': user_max_states(flags); return;
    default: input_ungetc(); user_minima(flags); return;
  }
}

// Numbers written are positions among the characters visited: with mode '-' and only characters 0
// and 2 active, they come out as 0 and 1. save_costs_zel selects the second form, which names only
// the characters with the flag set and writes nothing if there are none.
void list_ancstates(int mode) {
  int visited = 0, items = 0;
  if (!save_costs_zel) {
    out_string("Ancstates");
    out_newline();
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      if (mode == '-' && !r.active) continue;
      out_printf(" %c%-6i", r.outgroup_ancestral ? '+' : '-', visited++);
      if (++items % 10 == 0) out_newline();
    }
    if (items % 10 != 0) out_newline();
    out_string(";");
    out_newline();
    return;
  }
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (mode == '-' && !r.active) continue;
    const int number = visited++;
    if (!r.outgroup_ancestral) continue;
    if (items == 0) {
      out_string(" cost ");
      out_newline();
    }
    out_printf("[%-4i ", number);
    if (++items % 10 == 0) out_newline();
  }
  if (items == 0) return;
  if (items % 10 != 0) out_newline();
  out_string("(");
  out_newline();
  out_string(";");
  out_newline();
}

void cmd_ancstates() {
  // Peeked before parse_list() consumes the input, because the listing needs it when no character
  // is named.
  const int mode = peek_nonblank();
  mark_setting_command();
  forbid_in_resampling();
  need_data("setting ancestral states");
  signed char* flags = static_cast<signed char*>(ram_alloc_zero(static_cast<size_t>(nchar > 0 ? nchar : 1)));
  const int named = parse_list(flags, nchar, "character", char_names);
  if (named == 0) {
    list_ancstates(mode);
    return;
  }
  // A "-" after the list turns setting into clearing: positive flags become negative, and the loop
  // below reads those as "remove".
  if (menu_scope && peek_nonblank() == '-') {
    next_nonblank();
    for (int c = 0; c < nchar; ++c)
      if (flags[c] > 0) flags[c] = -1;
  }
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (flags[c] > 0) {
      // Marked only on a real change, so repeating a setting costs no recomputation.
      if (!r.outgroup_ancestral) r.minmax_dirty = 1;
      r.outgroup_ancestral = 1;
    } else if (flags[c] < 0) {
      if (r.outgroup_ancestral) r.minmax_dirty = 1;
      r.outgroup_ancestral = 0;
    }
  }
  release_locks();
}
