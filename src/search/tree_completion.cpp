#include "search/tree_completion.h"

#include "data/dataset.h"
#include "data/outgroup.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_search.h"
#include "engine/child_arrays.h"
#include "search/search_progress.h"
#include "search/wagner.h"

bool complete_trees(int* tree) {
  const int T = packed_ntax;
  const int root = T;
  work_tree = tree;
  if (trees_packed && packed_to_full && packed_to_full[0] != outgroup)
    err_abort("Cannot complete trees with an outgroup other than first taxon");
  if (neg_constraint_words || constraint_tree_on) err_abort("Sorry, cannot complete trees with constraints");
  if (tree[0] != root) err_abort("Cannot complete a tree that lacks the first taxon");
  ensure_wagner_arrays();

  // The taxa in a random order, taxon 0 first.
  int* order = addition_order;
  for (int t = 0; t < T; ++t) order[t] = t;
  shuffle_positions(order + 1, T - 1);

  int present = 0;
  for (int t = 0; t < T; ++t)
    if (tree[t] != 0) ++present;
  // The present taxa hang from present - 1 inner nodes, the root first.
  tree[root] = root + present - 1;
  int first = 1;
  if (present == 1) {
    // Taxon 0 alone: the first taxon added takes the root's other side.
    while (tree[order[first]] != 0) ++first;
    tree[order[first]] = root;
    tree[root] = root + 1;
    ++first;
  }
  // With landmark characters the score also keeps the points of the
  // present tree's inner nodes, which the insertion costs start from.
  score_tree(tree, 3);
  if (present == T) return true;

  // Landmark insertions are costed without the error margin: the margin is
  // back when the completion ends, however it ends.
  struct MarginBack {
    double kept = error_margin;
    ~MarginBack() { error_margin = kept; }
  } margin_back;
  const bool landmarks = landmark_chars_used != 0;
  if (landmarks) {
    error_margin = 0.0;
    start_landmark_insertions();
  }

  // With random insertion the reading order covers the tree's inner nodes
  // below the root.
  int order_length = start_insertion_order(tree[root] - root - 1);
  const InsertionVerdict verdict = constraint_groups_on ? join_allowed : nullptr;
  for (int i = first; i < T; ++i) {
    const int e = order[i];
    if (tree[e] != 0) continue;
    if (i > 150 && i % 25 == 0) {
      report_search_progress(-1.0, 0);
      if (stop_state) return false;
    }
    tree[e] = tree[root];
    int target;
    if (landmarks) {
      refine_wagner_points(tree);
      target = best_landmark_insertion_branch(e, verdict, true);
    } else {
      target = best_insertion_branch(e, verdict, order_length);
    }
    join_subtree(e, target);
    ++tree[root];
    if (kimp_on) iw_add_packed_steps(e, target);
    update_path_sets(e, -1);
    if (landmarks) place_joined_node_points(tree, e);
  }
  // The landmark points placed along the way were estimates: the whole
  // tree is scored again, so its landmark part and points are exact.
  if (landmarks) score_tree(tree, 3);
  return true;
}
