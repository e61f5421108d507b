#include "search/minima_search.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "data/outgroup.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "search/duplicate_trees.h"
#include "search/mult.h"
#include "search/search_state.h"
#include "data/tree_buffer.h"
#include "weights/minmax_steps.h"
#include "weights/costs.h"

namespace {

// User minima count only for Sankoff characters whose costs are not a tree
// of unit steps (those minima are exact).
bool takes_user_values(const CharRecord& r) { return is_sankoff_char(r) && !r.costs_form_tree; }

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

