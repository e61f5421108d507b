/*
 * Measures how far moves of a clipped clade reach, by climbing parent links guided by node_depth.
 * report_swap_move climbs the working tree, while spr_move_distance climbs the copy last made by
 * save_tree_copy. The depths must match the tree being climbed, and both functions return with the
 * clade clipped.
 */
#include "search/swap_moves.h"

#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "engine/search_engine.h"
#include "engine/child_arrays.h"
#include "weights/implied_weights.h"

namespace {

std::vector<int> saved_copy;
// Room for the rounding of fractional scores (implied weights).
constexpr double score_tolerance = 1e-6;

// The common ancestor of a and b in tree, by their depths.
int common_ancestor(const int* tree, int a, int b) {
  while (node_depth[a] > node_depth[b]) a = tree[a];
  while (node_depth[b] > node_depth[a]) b = tree[b];
  while (a != b) {
    a = tree[a];
    b = tree[b];
  }
  return a;
}

}  // namespace

void set_swap_tree(int* tree) { work_tree = tree; }

int report_swap_move(HeldTreeRecord* end, HeldTreeRecord*, int v, int q, int s) {
  // The climbs below start at v through work_tree, so the clade must hang in its old place while
  // they run.
  join_subtree(v, s);
  chkmoves_running = 1;
  struct Back {
    int v;
    ~Back() {
      clip_subtree(v);
      chkmoves_running = 0;
      current_record = -1;
    }
  } back{v};
  for (HeldTreeRecord* r = held_trees; r < end; ++r) {
    if (r->target < 0) continue;
    if (r->score < counted_tree_score - score_tolerance) continue;
    current_record = static_cast<int>(r - held_trees);
    if (rsubopt > 0 && !aw_on && fit_difference_fn && fit_difference_fn(q, r->target) > rsubopt) continue;
    if (swapping_flag && v >= packed_ntax && work_tree[q] != v) {
      const int depth = node_depth[q] - node_depth[v] - 1;
      if (depth > move_stats[q].rooting_depth) move_stats[q].rooting_depth = depth;
    }
    const int t = r->target;
    // Tested after the rooting depth is raised: a clade rerooted in place counts there but is no
    // move.
    if (t == s) continue;
    const int a = common_ancestor(work_tree, v, t);
    const int distance = node_depth[v] + node_depth[t] - 2 * node_depth[a] - 1;
    if (distance > move_stats[v].max_distance) move_stats[v].max_distance = distance;
    ++move_stats[v].moves;
  }
  return 0;
}

void save_tree_copy() { saved_copy.assign(work_tree, work_tree + packed_nodes); }

int spr_move_distance(int v, int s, int t) {
  join_subtree(v, s);
  const int* tree = saved_copy.data();
  int a = v, b = t, count = 0;
  bool through_t = false;
  while (node_depth[a] > node_depth[b]) {
    a = tree[a];
    ++count;
    if (a == t) through_t = true;
  }
  while (node_depth[b] > node_depth[a]) {
    b = tree[b];
    ++count;
  }
  // If t is an ancestor of v, the first climb already ended on it.
  if (!through_t)
    while (a != b) {
      a = tree[a];
      b = tree[b];
      count += 2;
    }
  clip_subtree(v);
  // Leaves out the steps at the junctions: t as v's parent gives 1 - 1 = 0, its sister 2 - 2 = 0,
  // a child of that sister 3 - 2 = 1.
  return through_t ? count - 1 : count - 2;
}
