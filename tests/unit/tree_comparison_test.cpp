// Robinson-Foulds distances checked against split sets counted by brute
// force over random trees with polytomies, pruned taxa and excluded taxa;
// the properties every distance must have (zero for identical trees,
// symmetric, unchanged by relabelling both trees alike); hand-worked
// values; and the tree-list frame (which pairs it measures, its best value
// and its errors).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "interp/tree_vectors.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "tree_text.h"
#include "interp/errors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/rf_distances.h"
#include "trees/tree_comparison.h"

namespace {

using Clade = std::vector<int>;

// The groups of a tree over the kept taxa as sorted taxon lists: rooted,
// every internal node's taxa of 2 to n - 1; unrooted, each split as the
// side without the first kept taxon, of 2 to n - 2 taxa.
std::set<Clade> brute_groups(const int* tree, const std::vector<bool>& kept, bool rooted) {
  const int n = tree[ntax];
  std::vector<std::set<int>> below(static_cast<size_t>(n));
  int total = 0, first = -1;
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0 || !kept[static_cast<size_t>(t)]) continue;
    ++total;
    if (first < 0) first = t;
    for (int v = tree[t]; v != ntax; v = tree[v]) below[static_cast<size_t>(v)].insert(t);
  }
  std::set<Clade> out;
  for (int v = ntax + 1; v < n; ++v) {
    std::set<int> s = below[static_cast<size_t>(v)];
    if (!rooted && s.count(first)) {
      std::set<int> other;
      for (int t = 0; t < ntax; ++t)
        if (tree[t] != 0 && kept[static_cast<size_t>(t)] && !s.count(t)) other.insert(t);
      s = other;
    }
    const int size = static_cast<int>(s.size());
    if (size >= 2 && size <= total - (rooted ? 1 : 2)) out.insert(Clade(s.begin(), s.end()));
  }
  return out;
}

// The distance from its definition: taxa shared by both trees and not
// excluded, groups found in one tree only.
double brute_rf(const int* a, const int* b, const std::vector<signed char>& excluded, bool rooted, bool rescaled) {
  std::vector<bool> kept(static_cast<size_t>(ntax), false);
  int n = 0;
  for (int t = 0; t < ntax; ++t) {
    kept[static_cast<size_t>(t)] = a[t] != 0 && b[t] != 0 && excluded[static_cast<size_t>(t)] <= 0;
    n += kept[static_cast<size_t>(t)];
  }
  if (n < (rooted ? 3 : 4)) return 0.0;
  const std::set<Clade> ga = brute_groups(a, kept, rooted), gb = brute_groups(b, kept, rooted);
  int only = 0;
  for (const Clade& c : ga) only += gb.count(c) == 0;
  for (const Clade& c : gb) only += ga.count(c) == 0;
  const int d = rescaled ? static_cast<int>(ga.size() + gb.size()) : (rooted ? 2 * n - 4 : 2 * n - 6);
  return d == 0 ? 1.0 : static_cast<double>(only) / d;
}

class TreeComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    run_without_echo("xwipe;");
    run_without_echo("xread 1 12 a 0 b 0 c 0 d 0 e 0 f 0 g 1 h 1 i 1 j 1 k 1 l 1;");
    ASSERT_EQ(ntax, 12);
    run_without_echo("collapse none;");
    outgroup = 0;
  }
  void TearDown() override { run_without_echo("xwipe; collapse min 0;"); }

  // A random tree: binary, rerooted at a random node, some groups removed
  // and, with pruning, some taxa other than the outgroup taken out.
  std::vector<int> random_tree(std::mt19937& rng, double collapse_share, double prune_share = 0.0) {
    std::vector<int> tree = random_binary_tree(rng, ntax, node_slots);
    tree.resize(static_cast<size_t>(node_slots) + 1);
    const int node = static_cast<int>(rng() % static_cast<unsigned>(tree[ntax]));
    if (node != ntax) reroot_tree(tree.data(), node, ntax);
    std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int v = ntax + 1; v < tree[ntax]; ++v) marks[static_cast<size_t>(v)] = u(rng) < collapse_share;
    collapse_marked_nodes(tree.data(), marks.data());
    if (prune_share > 0.0) {
      std::vector<signed char> drop(static_cast<size_t>(node_slots) + 1, 0);
      for (int t = 1; t < ntax; ++t) drop[static_cast<size_t>(t)] = u(rng) < prune_share;
      reduce_tree(tree.data(), drop.data());
    }
    return tree;
  }
  std::vector<signed char> no_exclusions() const { return std::vector<signed char>(static_cast<size_t>(node_slots) + 1, 0); }
};

TEST_F(TreeComparison, RobinsonFouldsMatchesSplitSetsCountedByBruteForce) {
  std::mt19937 rng(2718);
  for (int round = 0; round < 300; ++round) {
    const double prune = round % 3 == 2 ? 0.25 : 0.0;
    std::vector<int> a = random_tree(rng, round % 2 ? 0.3 : 0.0, prune);
    std::vector<int> b = round % 5 == 0 ? a : random_tree(rng, round % 4 ? 0.2 : 0.0, prune);
    std::vector<signed char> excluded = no_exclusions();
    if (round % 4 == 3)
      for (int t = 1; t < ntax; ++t) excluded[static_cast<size_t>(t)] = rng() % 5 == 0;
    for (int variant = 0; variant < 4; ++variant) {
      const bool rooted = variant & 1, rescaled = variant & 2;
      SCOPED_TRACE("round " + std::to_string(round) + " variant " + std::to_string(variant));
      const double got = rf_distance(a.data(), b.data(), excluded.data(), rooted, rescaled);
      EXPECT_DOUBLE_EQ(got, brute_rf(a.data(), b.data(), excluded, rooted, rescaled));
      EXPECT_DOUBLE_EQ(got, rf_distance(b.data(), a.data(), excluded.data(), rooted, rescaled));
    }
  }
}

TEST_F(TreeComparison, DistancesAreZeroForIdenticalTreesAndUnchangedByRelabelling) {
  std::mt19937 rng(99);
  for (int round = 0; round < 50; ++round) {
    std::vector<int> a = random_tree(rng, 0.25), b = random_tree(rng, 0.25);
    // The same permutation of the taxa applied to both trees (the outgroup
    // stays, so that the unrooted forms stay defined).
    std::vector<int> perm(static_cast<size_t>(ntax));
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin() + 1, perm.end(), rng);
    auto relabel = [&](const std::vector<int>& t) {
      std::vector<int> r = t;
      for (int x = 0; x < ntax; ++x) r[static_cast<size_t>(perm[static_cast<size_t>(x)])] = t[static_cast<size_t>(x)];
      return r;
    };
    const std::vector<int> ra = relabel(a), rb = relabel(b);
    for (int variant = 0; variant < 4; ++variant) {
      const bool rooted = variant & 1, rescaled = variant & 2;
      const double d = rf_distance(a.data(), b.data(), nullptr, rooted, rescaled);
      EXPECT_DOUBLE_EQ(rf_distance(ra.data(), rb.data(), nullptr, rooted, rescaled), d);
      EXPECT_DOUBLE_EQ(rf_distance(a.data(), a.data(), nullptr, rooted, rescaled), 0.0);
      EXPECT_GE(d, 0.0);
      EXPECT_LE(d, 1.0);
    }
  }
}

TEST_F(TreeComparison, RobinsonFouldsHandValues) {
  // Terminals by number: 0 = a ... 11 = l.
  const std::vector<int> ladder = tree_from_text("(0 (1 (2 (3 (4 (5 (6 (7 (8 (9 (10 11)))))))))))");
  const std::vector<int> bush = tree_from_text("(0 1 2 3 4 5 6 7 8 9 10 11)");
  // A binary tree has 9 splits and 10 groups; a bush none.
  EXPECT_DOUBLE_EQ(rf_distance(ladder.data(), bush.data(), nullptr, false, false), 9.0 / 18.0);
  EXPECT_DOUBLE_EQ(rf_distance(ladder.data(), bush.data(), nullptr, false, true), 1.0);
  EXPECT_DOUBLE_EQ(rf_distance(ladder.data(), bush.data(), nullptr, true, false), 10.0 / 20.0);
  EXPECT_DOUBLE_EQ(rf_distance(bush.data(), bush.data(), nullptr, false, true), 1.0);
  EXPECT_DOUBLE_EQ(rf_distance(bush.data(), bush.data(), nullptr, true, true), 1.0);
  // The same unrooted tree rooted elsewhere: groups differ, splits do not.
  const std::vector<int> moved = tree_from_text("((10 11) (9 (8 (7 (6 (5 (4 (3 (2 (1 0))))))))))");
  EXPECT_DOUBLE_EQ(rf_distance(ladder.data(), moved.data(), nullptr, false, false), 0.0);
  EXPECT_GT(rf_distance(ladder.data(), moved.data(), nullptr, true, false), 0.0);
  // Swapping 10 and 9 changes one split ((9 (10 11)) against (10 (9 11))).
  const std::vector<int> swapped = tree_from_text("(0 (1 (2 (3 (4 (5 (6 (7 (8 (10 (9 11)))))))))))");
  EXPECT_DOUBLE_EQ(rf_distance(ladder.data(), swapped.data(), nullptr, false, false), 2.0 / 18.0);
  // Fewer than four shared taxa, unrooted: 0.
  std::vector<signed char> excluded = no_exclusions();
  for (int t = 3; t < ntax; ++t) excluded[static_cast<size_t>(t)] = 1;
  EXPECT_DOUBLE_EQ(rf_distance(ladder.data(), swapped.data(), excluded.data(), false, false), 0.0);
}

TEST_F(TreeComparison, TaxaInOneTreeOnlyAreLeftOutWithAWarning) {
  run_without_echo("tread (a (b (c (d (e (f (g (h (i (j (k l)))))))))))*(a (b (c (d (e (f (g (h (i (k l))))))))));");
  const std::string out = run_without_echo("tcomp < 0 / 1 ;");
  EXPECT_TRUE(contains(out, "To calculate RF distances, trees must have the same taxa.\ntaxa (e.g. j) present or absent "
                            "in the tree(s) will be ignored."));
  EXPECT_DOUBLE_EQ(rf_distance(tree_buffer[0], tree_buffer[1], nullptr, false, false), 0.0);
  // Excluding an earlier taxon does not hide that j is left out.
  EXPECT_TRUE(contains(run_without_echo("tcomp < 0 / 1 / b;"), "taxa (e.g. j) present or absent"));
  // The outgroup must be in both trees for the unrooted forms.
  const std::string refused = run_without_echo("tcomp < 0 / 1 / a;");
  EXPECT_TRUE(contains(refused, "For unrooted Robinson-Foulds, outgroup (=a) must be included in all trees"));
  EXPECT_FALSE(contains(run_without_echo("tcomp > 0 / 1 / a;"), "outgroup"));
  EXPECT_EQ(ntrees, 2);
}

TEST_F(TreeComparison, FrameMeasuresEachPairOnceAndReturnsTheBestValue) {
  run_without_echo("tread (a b c d e f g h i j k l)*(a b c d e f g h i j k l)*(a b c d e f g h i j k l);");
  TreeLists lists;
  lists.first = {1, 1, 0, 0};
  lists.second = {1, 1, 1, 0};
  lists.excluded.assign(static_cast<size_t>(node_slots) + 1, 0);
  std::vector<std::pair<int, int>> pairs;
  ComparisonStyle style;
  auto measure = [&](int a, int b, const signed char*) {
    pairs.emplace_back(a, b);
    return 10.0 * a + b;
  };
  EXPECT_DOUBLE_EQ(compare_tree_lists(false, lists, style, measure), 1.0);
  EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 0}, {1, 2}}));
  style.largest_is_best = true;
  EXPECT_DOUBLE_EQ(compare_tree_lists(false, lists, style, measure), 12.0);
  // One tree in both lists is compared with itself, unless the measure
  // never compares a tree with itself.
  lists.first = {0, 1, 0, 0};
  lists.second = {0, 1, 0, 0};
  pairs.clear();
  style.largest_is_best = false;
  EXPECT_DOUBLE_EQ(compare_tree_lists(false, lists, style, measure), 11.0);
  style.never_self = true;
  EXPECT_DOUBLE_EQ(compare_tree_lists(false, lists, style, measure), 1000.0);
  EXPECT_EQ(pairs.size(), 1u);
}

TEST_F(TreeComparison, LowMemoryAbsentGroupsMatchTheGroupTable) {
  std::mt19937 rng(4242);
  resize_tree_buffer(10, 0);
  ensure_keep_marks();
  absent_groups_filter = 0;
  for (int round = 0; round < 60; ++round) {
    run_without_echo("tchoose 0;");
    ntrees = 0;
    const std::vector<int> a = random_tree(rng, 0.3), b = round % 3 ? random_tree(rng, 0.2) : a;
    for (const std::vector<int>* t : {&a, &b}) {
      const int slot = append_tree(nullptr, 0);
      std::copy(t->begin(), t->begin() + node_slots, tree_buffer[slot]);
    }
    std::vector<signed char> excluded = no_exclusions();
    if (round % 4 == 1) excluded[static_cast<size_t>(1 + rng() % (ntax - 1))] = 1;
    std::vector<signed char> excluded_copy = excluded;
    std::vector<int> standard(static_cast<size_t>(node_slots) + 1, 0), marks = standard, low = standard;
    fill_ints(node_keep_marks, node_slots + 1, 1);
    groups_absent_from_tree(0, 1, standard.data(), excluded.data(), marks.data());
    groups_absent_low_memory(0, 1, low.data(), excluded_copy.data());
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<signed char> drop = excluded;
    std::vector<int> reduced = standard;
    if (count_ones(excluded.data(), ntax) > 0) reduce_tree(reduced.data(), drop.data());
    EXPECT_EQ(tree_shape(low), tree_shape(reduced));
  }
  // Comparing a tree with itself leaves a bush.
  std::vector<int> low(static_cast<size_t>(node_slots) + 1, 0);
  std::vector<signed char> none = no_exclusions();
  groups_absent_low_memory(0, 0, low.data(), none.data());
  EXPECT_EQ(low[static_cast<size_t>(ntax)], ntax + 1);
  absent_groups_filter = 2;
  EXPECT_THROW(groups_absent_low_memory(0, 1, low.data(), none.data()), CommandAbort);
  absent_groups_filter = 0;
}

TEST_F(TreeComparison, ListErrorsLeaveTheTreesAsTheyWere) {
  run_without_echo("tread (a (b (c (d (e (f (g (h (i (j (k l)))))))))))*(a b c d e f g h i j k l);");
  EXPECT_TRUE(contains(run_without_echo("tcomp < -0 / ;"), "First tree list contains no trees!"));
  EXPECT_TRUE(contains(run_without_echo("tcomp > 0 / -0 ;"), "Second tree list contains no trees!"));
  EXPECT_TRUE(contains(run_without_echo("tcomp 0 ;"), "Two tree numbers required"));
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(ntax, 12);
}

}  // namespace
