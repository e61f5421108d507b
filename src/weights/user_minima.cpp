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
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "links/complexes.h"
#include "search/duplicate_trees.h"
#include "search/mult.h"
#include "trees/minmax_steps.h"
#include "weights/costs.h"

namespace {

bool is_discrete(const CharRecord& r) { return !r.is_continuous && r.char_type != type_landmark; }
// User minima and maximum states count only for Sankoff characters whose
// costs are not a tree of unit steps (those minima are exact).
bool takes_user_values(const CharRecord& r) { return is_sankoff_char(r) && !r.costs_form_tree; }

void release_locks() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  minmax_valid = 0;
}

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
  if (value != user_max_applied) {
    user_max_applied = value;
    bool marked = false;
    for (int c = 0; c < nchar; ++c) {
      CharRecord& r = char_records[c];
      if (takes_user_values(r) && is_discrete(r)) {
        r.minmax_dirty = 1;
        marked = true;
      }
    }
    if (marked) {
      release_locks();
      compute_minmax_steps();
    }
  }
  if (report_on) {
    out_string("User-defined maximum state for Sankoff characters");
    out_string(value ? " applied, when defined\n" : " not in effect\n");
    out_flush();
  }
}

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
  if (max_links > 0) partition_complexes();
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
    m = 31 - std::countl_zero(set);
  }
  if (m < 0) err_abort("Give maximum state for sankoff characters");
  if (m > 31) err_printf("Cannot define maximum as %lld (maximum must be 0-31)", m);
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
    if (takes_user_values(r) && static_cast<double>(m) != r.user_max_state) r.minmax_dirty = 1;
    r.user_max_state = static_cast<double>(m);
  }
  if (report_on) out_printf("Setting user maximum state to %lld for %i discrete chars.\n", m, count);
  user_max_applied = 1;
  release_locks();
  compute_minmax_steps();
}

// The table of user minima, or "list = v list = v ...".
void user_minima(signed char* flags) {
  compute_minmax_steps();
  if (peek_nonblank() == ';') {
    std::vector<int> values(static_cast<size_t>(nchar), table_none);
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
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
    pairs.emplace_back(std::vector<signed char>(flags, flags + nchar), static_cast<int>(v));
  }
  bool changed = false;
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
      if (!takes_user_values(r) || v == 0) continue;
      r.min_steps = v;
      if (v >= r.max_steps) {
        warn_uninformative(c, r.max_steps, v);
        r.informative = 0;
        r.min_steps = r.max_steps;
      }
    }
  }
  if (changed) {
    int defined = 0;
    for (int c = 0; c < nchar; ++c)
      if (is_sankoff_char(char_records[c]) && char_records[c].user_min_steps != 0) ++defined;
    out_printf("User-minimum defined for %i sankoff char(s)\n", defined);
  }
}

}  // namespace

void shift_trees(int k) {
  if (k == 0 || !tree_buffer) return;
  const size_t bytes = sizeof(int) * static_cast<size_t>(node_slots);
  if (k > 0) {
    for (int i = ntrees - 1; i >= 0; --i)
      if (i + k < maxtrees) std::memmove(tree_buffer[i + k], tree_buffer[i], bytes);
  } else {
    for (int i = 0; i < ntrees; ++i)
      if (i - k < maxtrees) std::memmove(tree_buffer[i], tree_buffer[i - k], bytes);
  }
}

namespace {

// What the searches for the minima change, put back however the command
// ends: the weighting, the reports and the silence, the collapse rule, the
// mult settings, the activity of characters and taxa, and the stored trees
// (kept aside while the searches use the buffer).
struct MinimaSearchScope {
  unsigned char kimp_before = kimp_on;
  int report_before = report_on;
  unsigned char silent_before = silent_flags;
  int rule_before = get_collapse_rule();
  MultSettings mult_before = mult_settings;
  std::vector<unsigned char> chars_active;
  std::vector<unsigned char> taxa_active;
  int stored = ntrees;
  std::vector<int> trees;
  std::vector<uint32_t> groups;
  int pending_char = -1;  // the character whose search runs, and its minimum before
  int pending_minimum = 0;

  MinimaSearchScope() {
    for (int c = 0; c < nchar; ++c) chars_active.push_back(char_records[c].active);
    taxa_active.assign(taxon_active, taxon_active + ntax);
    const size_t S = static_cast<size_t>(node_slots), W = static_cast<size_t>(tree_group_words);
    trees.resize(static_cast<size_t>(stored) * S);
    for (int t = 0; t < stored; ++t) std::memcpy(&trees[t * S], tree_buffer[t], S * sizeof(int));
    if (tree_groups) {
      groups.resize(static_cast<size_t>(stored) * W);
      for (int t = 0; t < stored; ++t) std::memcpy(&groups[t * W], tree_groups[t], W * sizeof(uint32_t));
    }
  }
  ~MinimaSearchScope() {
    if (pending_char >= 0) char_records[pending_char].user_min_steps = pending_minimum;
    search_running = 0;
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    for (int c = 0; c < nchar; ++c) char_records[c].active = chars_active[static_cast<size_t>(c)];
    std::memcpy(taxon_active, taxa_active.data(), taxa_active.size());
    mult_settings = mult_before;
    const size_t S = static_cast<size_t>(node_slots), W = static_cast<size_t>(tree_group_words);
    for (int t = 0; t < stored; ++t) {
      std::memcpy(tree_buffer[t], &trees[t * S], S * sizeof(int));
      if (tree_groups) std::memcpy(tree_groups[t], &groups[t * W], W * sizeof(uint32_t));
    }
    if (tree_groups)
      for (int t = stored; t < maxtrees; ++t) std::memset(tree_groups[t], 0, W * sizeof(uint32_t));
    ntrees = stored;
    kimp_on = kimp_before;
    report_on = report_before;
    silent_flags = silent_before;
    set_collapse_rule(rule_before);
    set_search_collapse();
    progress_end();
    minmax_valid = 0;
  }
};

// Leaves active only one taxon of each set of taxa with the same cell in
// character c (the outgroup and taxa with missing cells always stay): equal
// taxa change nothing in the least length. Four taxa at least stay active,
// so that the search can run.
void keep_distinct_taxa(int c) {
  std::vector<int> dropped;
  int counted = 0;
  for (int t = 0; t < ntax; ++t) {
    if (!taxon_active[t] || t == outgroup) continue;
    ++counted;
    const uint32_t cell = get_cell(t, c);
    if (cell == missing_mask) continue;
    for (int u = t + 1; u < ntax; ++u)
      if (taxon_active[u] && u != outgroup && get_cell(u, c) == cell) {
        taxon_active[u] = 0;
        dropped.push_back(u);
      }
  }
  // The taxa made inactive come back in the order the visit dropped them.
  size_t next = 0;
  if (counted < 4 && next < dropped.size()) taxon_active[dropped[next++]] = 1;
  int active = 0;
  for (int t = 0; t < ntax; ++t) active += taxon_active[t] ? 1 : 0;
  while (active < 4 && next < dropped.size()) {
    taxon_active[dropped[next++]] = 1;
    ++active;
  }
}

// The searches, one per active Sankoff character; returns their number.
int search_minima() {
  MinimaSearchScope scope;
  ntrees = 0;
  ram_unlock_if_held(&opt_lock);
  if (!search_lock) {
    setup_search_data(0, 1);
    ram_unlock_if_held(&search_lock);
  }
  kimp_on = 0;
  if (get_collapse_rule() > 0) set_collapse_rule(0);
  set_search_collapse();
  int n = 0;
  for (int c = 0; c < nchar; ++c)
    if (is_sankoff_char(char_records[c]) && char_records[c].active) ++n;
  for (int c = 0; c < nchar; ++c) char_records[c].active = 0;
  report_on = 0;
  silent_flags = 7;
  int done = 0;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (!is_sankoff_char(r) || !scope.chars_active[static_cast<size_t>(c)]) continue;
    scope.pending_char = c;
    scope.pending_minimum = r.user_min_steps;
    // A minimum of 1 keeps the character informative in the packing.
    r.user_min_steps = 1;
    r.active = 1;
    ntrees = 0;
    progress_update(done++, n, "Checking");
    keep_distinct_taxa(c);
    setup_search_data(1, 1);
    ram_lock(&search_lock);
    run_search_commands("mult 1=ho1 tbr ; ");
    if (ntrees < 1) err_abort("Internal error: no tree found setting Sankoff minima");
    std::vector<int> tree(tree_buffer[0], tree_buffer[0] + node_slots + 1);
    pack_tree(tree.data());
    r.user_min_steps = static_cast<int>(score_tree(tree.data(), 1));
    scope.pending_char = -1;
    search_running = 0;
    std::memcpy(taxon_active, scope.taxa_active.data(), scope.taxa_active.size());
    r.active = 0;
    ram_unlock_if_held(&search_lock);
  }
  // The new minima replace the computed ones when the steps are next needed.
  for (int c = 0; c < nchar; ++c)
    if (takes_user_values(char_records[c])) char_records[c].minmax_dirty = 1;
  return n;
}

}  // namespace

void set_minima_by_search() {
  if (maxtrees < 5) err_abort("To set Sankoff minima with searches must set maxtrees to 5 or more");
  const int n = search_minima();
  out_printf("Calculated minimum steps for %i Sankoff characters\n", n);
}

void cmd_usminmax() {
  forbid_in_resampling();
  need_data("setting user minima");
  release_locks();
  signed char* flags = static_cast<signed char*>(ram_alloc_zero(static_cast<size_t>(nchar > 0 ? nchar : 1)));
  int c = next_nonblank();
  switch (c) {
    case '[':
    case ']': switch_user_max(c == '[' ? 1 : 0); return;
    case '!': set_minima_by_search(); return;
    case '*': write_user_minima(); return;
    case '+': user_max_states(flags); return;
    default: input_ungetc(); user_minima(flags); return;
  }
}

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
  if (menu_scope && peek_nonblank() == '-') {
    next_nonblank();
    for (int c = 0; c < nchar; ++c)
      if (flags[c] > 0) flags[c] = -1;
  }
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (flags[c] > 0) {
      if (!r.outgroup_ancestral) r.minmax_dirty = 1;
      r.outgroup_ancestral = 1;
    } else if (flags[c] < 0) {
      if (r.outgroup_ancestral) r.minmax_dirty = 1;
      r.outgroup_ancestral = 0;
    }
  }
  release_locks();
}
