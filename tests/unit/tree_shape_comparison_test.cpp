// shpcomp against brute force: on small random trees the best cost over
// every relabelling (the outgroup kept) is worked out by exact small-parsimony
// counts of each tree's groups on the other, and the command's search must
// reach it. Also: the search never loses the starting cost, and without
// "=" the stored trees stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "tree_text.h"

namespace {

// Tree arrays are indexed by int node numbers, so the cast to size_t is kept in one place.
size_t at(int i) { return static_cast<size_t>(i); }

// Fewest changes of a binary character on a tree (exact, polytomies allowed).
int changes(const std::vector<int>& tree, const std::vector<int>& state, int taxa) {
  const int n = tree[at(taxa)];
  std::vector<std::array<int, 2>> cost(at(n), {0, 0});
  std::vector<int> depth(at(n), 0);
  for (int v = 0; v < n; ++v)
    for (int u = v; u != taxa; u = tree[at(u)]) ++depth[at(v)];
  std::vector<int> order(at(n));
  std::iota(order.begin(), order.end(), 0);
  // Deepest nodes come first, so a node's costs are complete before they are added to its parent.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return depth[at(a)] > depth[at(b)]; });
  // 1000 stands for an impossible state at a tip; it exceeds any count of changes on trees this
  // small.
  for (int t = 0; t < taxa; ++t) cost[at(t)] = {state[at(t)] ? 1000 : 0, state[at(t)] ? 0 : 1000};
  for (int v : order) {
    if (v == taxa) continue;
    const int p = tree[at(v)];
    // A child keeps the parent's state for free or changes it for 1. Two tips with states 0 and 1
    // give {0,1000} and {1000,0}, so their parent gets {1,1}.
    for (int s = 0; s < 2; ++s) cost[at(p)][at(s)] += std::min(cost[at(v)][at(s)], cost[at(v)][at(1 - s)] + 1);
  }
  return std::min(cost[at(taxa)][0], cost[at(taxa)][1]);
}

std::vector<std::vector<int>> groups_of(const std::vector<int>& tree, int taxa) {
  std::vector<std::vector<int>> groups;
  // Starts above the root, whose group would hold all taxa and tell nothing.
  for (int v = taxa + 1; v < tree[at(taxa)]; ++v) {
    std::vector<int> state(at(taxa), 0);
    for (int t = 0; t < taxa; ++t)
      for (int u = tree[at(t)]; u != taxa; u = tree[at(u)])
        if (u == v) state[at(t)] = 1;
    groups.push_back(state);
  }
  return groups;
}

// A group also present on the other tree needs one change and adds 0; one needing 2 changes adds
// 1. Summing both directions makes the cost symmetric.
int shape_cost(const std::vector<int>& x, const std::vector<int>& y, int taxa) {
  int total = 0;
  for (const auto& g : groups_of(x, taxa)) total += std::max(0, changes(y, g, taxa) - 1);
  for (const auto& g : groups_of(y, taxa)) total += std::max(0, changes(x, g, taxa) - 1);
  return total;
}

int best_relabelled_cost(const std::vector<int>& x, const std::vector<int>& y, int taxa) {
  std::vector<int> perm(at(taxa));
  std::iota(perm.begin(), perm.end(), 0);
  int best = 1 << 30;
  do {
    std::vector<int> relabelled = y;
    // Tip perm[t] takes the place tip t had in y; internal nodes and the count in slot taxa stay
    // unchanged.
    for (int t = 0; t < taxa; ++t) relabelled[at(perm[at(t)])] = y[at(t)];
    best = std::min(best, shape_cost(x, relabelled, taxa));
  } while (std::next_permutation(perm.begin() + 1, perm.end()));
  return best;
}

int reported_cost(const std::string& out) {
  const size_t at_cost = out.find("Best final cost ");
  // No real cost is negative, so a missing report fails the comparison with the brute-force
  // result.
  if (at_cost == std::string::npos) return -1;
  return std::stoi(out.substr(at_cost + 16));
}

class ShapeComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override { default_tree_settings(); }
  void load(int taxa) {
    std::string text = "xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " " + std::to_string(t % 2);
    text += "; collapse notemp;";
    run_without_echo(text);
    // A failed assertion leaves only this helper, not the calling test.
    ASSERT_EQ(ntax, taxa);
  }
};

TEST_F(ShapeComparisonTest, SearchReachesTheBestRelabellingAndKeepsTheTrees) {
  std::mt19937 rng(5);
  bool some_shapes_differ = false;
  for (int round = 0; round < 12; ++round) {
    const int taxa = 6 + round % 2;
    load(taxa);
    const std::vector<int> x = random_binary_tree(rng, taxa, node_slots);
    const std::vector<int> y = random_binary_tree(rng, taxa, node_slots);
    run_without_echo("tread " + tree_shape(x.data()) + " * " + tree_shape(y.data()) + ";");
    ASSERT_EQ(ntrees, 2);
    // Copied from the buffer, so later checks use the node numbers as stored, not those of the
    // generated arrays.
    const std::vector<int> x_before(tree_buffer[0], tree_buffer[0] + node_slots);
    const std::vector<int> y_before(tree_buffer[1], tree_buffer[1] + node_slots);
    const int start = shape_cost(x_before, y_before, taxa);
    const int best = best_relabelled_cost(x_before, y_before, taxa);
    some_shapes_differ |= best > 0;
    const std::string out = run_without_echo("shpcomp 0 1;");
    const int cost = reported_cost(out);
    EXPECT_EQ(cost, best) << out << " round " << round;
    EXPECT_LE(cost, start);
    EXPECT_EQ(std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots), x_before);
    EXPECT_EQ(std::vector<int>(tree_buffer[1], tree_buffer[1] + node_slots), y_before);
    // With "=" the written trees have the reported cost and their shapes.
    run_without_echo("shpcomp = 0 1;");
    const std::vector<int> x_after(tree_buffer[0], tree_buffer[0] + node_slots);
    const std::vector<int> y_after(tree_buffer[1], tree_buffer[1] + node_slots);
    EXPECT_EQ(shape_cost(x_after, y_after, taxa), best);
    EXPECT_EQ(x_after[0], x_before[0]);
    EXPECT_EQ(tree_buffer[0][0], ntax);  // the outgroup stays a child of the root
    EXPECT_EQ(tree_buffer[1][0], ntax);
  }
  // If every pair had the same shape, each optimum would be 0 and the search would hardly be
  // tested.
  EXPECT_TRUE(some_shapes_differ);
}

}  // namespace
