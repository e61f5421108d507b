/*
 * Walks the shared tree buffer in a series of passes, each working on what the one before left
 * there. A pass either changes trees in place or flags the failing ones with 0, and the flagged
 * trees are then listed and dropped together. Because dropping trees changes the buffer, each
 * filtering pass builds its own flags from the current ntrees.
 */
#include "search/start_tree_checks.h"

#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/tree_buffer.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "search/search_state.h"
#include "trees/constraints.h"

namespace {

// Lists the trees flagged 0 ("%4i", ten per line), warns (the user may
// abandon the command) and keeps the others.
void discard_listed_trees(const std::vector<signed char>& keep, const char* heading, const char* warning) {
  out_endline();
  out_string(heading);
  int listed = 0;
  for (int t = 0; t < ntrees; ++t) {
    if (keep[static_cast<size_t>(t)] > 0) continue;
    // The separator is written before a number, so the list has no trailing comma: with 12 trees
    // listed, the eleventh finds listed at 10 and starts a new line.
    if (listed) out_string(listed % 10 == 0 ? ",\n" : ", ");
    out_printf("%4i", t);
    ++listed;
  }
  out_newline();
  out_newline();
  warn_user(warning);
  keep_chosen_trees(keep.data());
}

// 1 when every active taxon is in the tree and no inactive one.
bool tree_matches_taxa(const int* tree) {
  for (int t = 0; t < ntax; ++t) {
    bool present = tree[t] != 0;
    // Fails in both directions: an active taxon whose slot is 0, or an inactive one whose slot is
    // filled.
    if (present != (taxon_active[t] != 0)) return false;
  }
  return true;
}

}  // namespace

void check_start_trees() {
  // While resampling is active only the taxon check runs; rooting, constraints and start-tree
  // preparation are skipped.
  if (resampling_active) {
    check_trees_match_taxa();
    return;
  }
  check_tree_rooting();
  if (constraint_lock && constraints_on) check_trees_fulfil_constraints();
  check_trees_match_taxa();
  prepare_all_start_trees();
}

void check_tree_rooting() {
  bool warned = false;
  for (int t = ntrees - 1; t >= 0; --t) {
    int* tree = tree_buffer[t];
    // The outgroup already hangs from the root node, numbered ntax, so the tree needs no change.
    if (tree[outgroup] == ntax) continue;
    if (tree[outgroup] == 0)
      err_printf("Tree %i does not include current outgroup (%s) and cannot be rerooted", t,
                 taxon_print_name(outgroup));
    // One warning covers the whole pass, and it appears only if some tree needs rerooting.
    if (!warned) {
      warn_printf("Pre-existing trees will be rooted on %s (current outgroup)", taxon_print_name(outgroup));
      warned = true;
    }
    reroot_tree(tree, outgroup, ntax);
  }
}

void check_trees_fulfil_constraints() {
  std::vector<signed char> keep(static_cast<size_t>(ntrees) + 1, 1);
  bool any = false;
  for (int t = 0; t < ntrees; ++t)
    if (!check_tree_constraints(tree_buffer[t])) {
      keep[static_cast<size_t>(t)] = 0;
      any = true;
    }
  if (!any) return;
  discard_listed_trees(keep,
                       "Searches require that pre-existing trees fulfill constraints.\nThe following trees don't "
                       "fulfill them:\n",
                       "Trees not fulfilling constraints will be discarded");
}

void check_trees_match_taxa() {
  std::vector<signed char> keep(static_cast<size_t>(ntrees) + 1, 1);
  bool any = false;
  for (int t = 0; t < ntrees; ++t)
    if (!tree_matches_taxa(tree_buffer[t])) {
      keep[static_cast<size_t>(t)] = 0;
      any = true;
    }
  if (!any) return;
  discard_listed_trees(keep,
                       "Searches require that pre-existing trees match active taxa.\nThe following trees don't "
                       "match:\n",
                       "Trees not matching set of active taxa will be discarded");
}

void prepare_all_start_trees() {
  seed_random();
  int changed = 0;
  // Each tree gets its own random number, and the call sees the total returned for the trees
  // before it.
  for (int t = 0; t < ntrees; ++t) changed += prepare_start_trees(tree_buffer[t], next_random(), 0, changed);
}
