// The swap services: the distance of an SPR move counted on the saved copy
// against a breadth-first count on the clipped tree, and the move report of
// `chkmoves` on hand-made held records.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/search_engine.h"
#include "engine/child_arrays.h"
#include "engine/node_clusters.h"
#include "search/swap_moves.h"
#include "search_trees_fixture.h"

namespace {

using search_trees::PackedSearch;

// Branches between the branch above s and the branch above t once clade v
// and its parent are taken out of tree (1 for branches that meet).
int reference_distance(const std::vector<int>& tree, int root, int v, int s, int t) {
  const int n = static_cast<int>(tree.size());
  std::vector<int> parent = tree;
  const int p = tree[static_cast<size_t>(v)];
  parent[static_cast<size_t>(s)] = tree[static_cast<size_t>(p)];
  std::vector<bool> gone(static_cast<size_t>(n), false);
  gone[static_cast<size_t>(p)] = true;
  for (int x = 0; x < n; ++x)
    for (int y = x;; y = tree[static_cast<size_t>(y)]) {
      if (y == v) gone[static_cast<size_t>(x)] = true;
      if (y == root) break;
    }
  std::vector<std::vector<int>> next(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x)
    if (!gone[static_cast<size_t>(x)] && x != root) {
      next[static_cast<size_t>(x)].push_back(parent[static_cast<size_t>(x)]);
      next[static_cast<size_t>(parent[static_cast<size_t>(x)])].push_back(x);
    }
  auto from = [&](int a) {
    std::vector<int> d(static_cast<size_t>(n), -1);
    std::vector<int> q = {a};
    d[static_cast<size_t>(a)] = 0;
    for (size_t i = 0; i < q.size(); ++i)
      for (int y : next[static_cast<size_t>(q[i])])
        if (d[static_cast<size_t>(y)] < 0) {
          d[static_cast<size_t>(y)] = d[static_cast<size_t>(q[i])] + 1;
          q.push_back(y);
        }
    return d;
  };
  int best = n;
  for (int x : {s, parent[static_cast<size_t>(s)]}) {
    const std::vector<int> d = from(x);
    for (int y : {t, parent[static_cast<size_t>(t)]}) best = std::min(best, d[static_cast<size_t>(y)]);
  }
  return best + 1;
}

TEST_F(PackedSearch, SprMoveDistancesMatchACountOnTheClippedTree) {
  for (const std::vector<int>& start : read) {
    std::vector<int> tree(start.begin(), start.begin() + packed_nodes);
    work_tree = tree.data();
    score_tree(tree.data(), 3);
    save_tree_copy();
    node_depths();
    const int root = packed_ntax;
    int checked = 0;
    for (int v = 0; v < packed_nodes; ++v) {
      if (v == root || tree[static_cast<size_t>(v)] == root) continue;
      const int s = next_sister[v];
      const int p = tree[static_cast<size_t>(v)];
      const std::vector<int> before = tree;
      for (int t = 0; t < packed_nodes; ++t) {
        bool inside = false;
        for (int y = t; y != root; y = before[static_cast<size_t>(y)]) inside = inside || y == v;
        if (inside || t == s || t == p || t == root) continue;
        clip_subtree(v);
        const int d = spr_move_distance(v, s, t);
        join_subtree(v, s);
        EXPECT_EQ(d, reference_distance(before, root, v, s, t)) << "clade " << v << " to " << t;
        EXPECT_EQ(tree, before);
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

TEST_F(PackedSearch, MoveReportCountsMovesAndTheirReach) {
  std::vector<int> tree(read[0].begin(), read[0].begin() + packed_nodes);
  work_tree = tree.data();
  // The held moves keep the tree's score (a shorter one is not counted).
  counted_tree_score = score_tree(tree.data(), 3);
  node_depths();
  std::vector<MoveStats> stats(static_cast<size_t>(packed_nodes));
  move_stats = stats.data();
  // Clade of taxon 5, beside 4: held moves to 3, to the branch of 4 (its own
  // place) and a rejected one.
  const int v = 5, s = next_sister[5];
  std::vector<HeldTreeRecord> records(3);
  records[0].target = 3;
  records[1].target = s;
  records[2].target = -1;
  for (HeldTreeRecord& r : records) r.score = counted_tree_score;
  HeldTreeRecord* kept = held_trees;
  held_trees = records.data();
  const std::vector<int> before = tree;
  clip_subtree(v);
  EXPECT_EQ(report_swap_move(records.data() + 3, nullptr, v, v, s), 0);
  join_subtree(v, s);
  held_trees = kept;
  move_stats = nullptr;
  EXPECT_EQ(tree, before);
  EXPECT_EQ(stats[static_cast<size_t>(v)].moves, 1);
  // 5 beside 3 instead of 4, counted on the whole tree: the path from 5 up
  // to the common ancestor (3 4 5) and down to 3 has three branches, less
  // the one the clade leaves.
  EXPECT_EQ(stats[static_cast<size_t>(v)].max_distance, 2);
  EXPECT_EQ(chkmoves_running, 0);
  EXPECT_EQ(current_record, -1);
}

}  // namespace
