// Routines on parent vectors: child lists, counts, canonical numbering,
// rerooting, collapsing, reducing, mapping nodes, random orders, the index
// sort, binomials, the arena blocks that grow in place.
#include "interp/tree_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/solo_character.h"
#include "data/tree_tag_store.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "engine/child_arrays.h"
#include "test_support.h"
#include "tree_text.h"

namespace {

// Points the data-set counts and work arrays at storage of the fixture.
class TreeVectors : public ::testing::Test {
 protected:
  void use_taxa(int n) {
    ntax = n;
    node_slots = 2 * n - 1;
    const size_t S = static_cast<size_t>(node_slots) + 2;
    for (auto* v : {&first_, &sister_, &second_, &counts_, &list_, &scratch_}) v->assign(S, 0);
    first_child = first_.data();
    next_sister = sister_.data();
    second_child = second_.data();
    child_counts = counts_.data();
    node_list = list_.data();
    scratch_tree = scratch_.data();
  }
  void SetUp() override {
    saved_ = {ntax, node_slots};
    feed_input("");
    use_taxa(8);
  }
  void TearDown() override {
    ntax = saved_[0];
    node_slots = saved_[1];
    first_child = next_sister = second_child = child_counts = node_list = scratch_tree = nullptr;
  }

  // The splits of the tree taken as unrooted (each as the side without taxon
  // `anchor`), to compare trees that differ only in their root.
  std::set<std::vector<int>> splits(const std::vector<int>& tree, int anchor) {
    const int n = tree[static_cast<size_t>(ntax)];
    std::set<std::vector<int>> out;
    std::vector<int> present;
    for (int t = 0; t < ntax; ++t)
      if (tree[static_cast<size_t>(t)]) present.push_back(t);
    for (int v = 0; v < n; ++v) {
      if (v == ntax || (v < ntax && !tree[static_cast<size_t>(v)])) continue;
      std::vector<int> below;
      for (int t : present) {
        int u = t;
        while (u != v && u != ntax) u = tree[static_cast<size_t>(u)];
        if (u == v) below.push_back(t);
      }
      if (std::find(below.begin(), below.end(), anchor) != below.end()) {
        std::vector<int> other;
        for (int t : present)
          if (std::find(below.begin(), below.end(), t) == below.end()) other.push_back(t);
        below = other;
      }
      if (below.size() > 1 && below.size() + 1 < present.size()) out.insert(below);
    }
    return out;
  }

  bool canonical(const std::vector<int>& tree) {
    std::vector<int> copy = tree;
    renumber_internal_nodes(copy.data(), nullptr);
    return copy == tree;
  }

  std::vector<int> first_, sister_, second_, counts_, list_, scratch_;
  std::vector<int> saved_;
};

TEST_F(TreeVectors, RenumberingGivesOneVectorPerShapeAndCarriesCompanions) {
  // The same shape with internal nodes numbered in two different ways.
  std::vector<int> a = tree_from_text("((0 1) ((2 3) 4) (5 (6 7)))");
  std::vector<int> b = a;
  // Swap the numbers of two internal nodes by hand.
  const int x = 9, y = 12;
  for (int i = 0; i < node_slots; ++i) {
    if (i == ntax) continue;
    if (b[static_cast<size_t>(i)] == x) b[static_cast<size_t>(i)] = y;
    else if (b[static_cast<size_t>(i)] == y) b[static_cast<size_t>(i)] = x;
  }
  std::swap(b[static_cast<size_t>(x)], b[static_cast<size_t>(y)]);
  ASSERT_NE(a, b);
  ASSERT_EQ(tree_shape(a), tree_shape(b));
  std::vector<int> companion(static_cast<size_t>(node_slots));
  for (int i = 0; i < node_slots; ++i) companion[static_cast<size_t>(i)] = 100 + i;
  std::vector<int> b_companion = companion;
  renumber_internal_nodes(a.data(), nullptr);
  renumber_internal_nodes(b.data(), b_companion.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(b[static_cast<size_t>(ntax)], 14);  // 8 terminals, the root and 5 internal nodes
  // Canonical: walking up from taxon 0 meets the new node 9 first.
  EXPECT_EQ(a[0], ntax + 1);
  // Each companion entry followed its node: in b, old node y is (0 1),
  // which is numbered 9 now.
  EXPECT_EQ(b_companion[9], 100 + y);
  std::multiset<int> values(b_companion.begin(), b_companion.begin() + 14);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(values.count(100 + i), 1u) << i;
  for (int t = 0; t < ntax; ++t) EXPECT_EQ(b_companion[static_cast<size_t>(t)], 100 + t);

  // The 8-byte form carries doubles the same way.
  std::vector<int> c = tree_from_text("((7 6) (5 4 3) (2 (1 0)))");
  std::vector<double> lengths(static_cast<size_t>(node_slots));
  for (int i = 0; i < node_slots; ++i) lengths[static_cast<size_t>(i)] = i + 0.5;
  std::vector<int> old = c;
  renumber_internal_nodes_pairs(c.data(), lengths.data());
  EXPECT_TRUE(canonical(c));
  EXPECT_EQ(tree_shape(c), tree_shape(old));
  // Taxon 0's old parent carried 0.5 + its number; it is now node 9.
  EXPECT_DOUBLE_EQ(lengths[9], old[0] + 0.5);
}

TEST_F(TreeVectors, ChildListsFollowTheHighestTerminalAndNodeListsAreTopDown) {
  std::vector<int> tree = tree_from_text("((0 3) (1 2) 4)");  // root 8; 9 = (0 3), 10 = (1 2)
  int list[16];
  const int count = build_node_lists(list, tree.data());
  EXPECT_EQ(count, 3);
  // Terminals are taken from the last one down: 4 reaches the root first,
  // then 3 (through node 9), then 2 (through node 10).
  EXPECT_EQ(first_child[8], 4);
  EXPECT_EQ(next_sister[4], 9);
  EXPECT_EQ(next_sister[9], 10);
  EXPECT_EQ(next_sister[10], -1);
  EXPECT_EQ(first_child[9], 3);
  EXPECT_EQ(next_sister[3], 0);
  EXPECT_EQ(next_sister[0], -1);
  EXPECT_EQ(first_child[10], 2);
  EXPECT_EQ(first_child[0], -1);
  EXPECT_EQ(list[0], 8);
  EXPECT_EQ(list[1], 9);
  EXPECT_EQ(list[2], 10);
  EXPECT_EQ(child_counts[8], 3);
  EXPECT_EQ(child_counts[9], 2);
  EXPECT_EQ(child_counts[3], 0);
  // Absent taxa (5, 6, 7 here) are in no list.
  for (int t = 5; t < 8; ++t) EXPECT_EQ(first_child[t], -1);
}

TEST_F(TreeVectors, SubtreeAndDescendantListsAndCounts) {
  std::vector<int> tree = tree_from_text("(0 (1 (2 3)) (4 5 6) 7)");  // 9 = (1 (2 3)), 10 = (2 3), 11 = (4 5 6)
  int list[32];
  // Children in increasing number, breadth first.
  int n = collect_subtree(list, tree.data(), 0, 9);
  EXPECT_EQ(std::vector<int>(list, list + n), (std::vector<int>{9, 1, 10, 2, 3}));
  n = collect_subtree(list, tree.data(), ntax, ntax);
  EXPECT_EQ(std::vector<int>(list, list + n), (std::vector<int>{8, 9, 11, 10}));
  // Descendants at or above the bound, along the child lists.
  n = list_descendants(list, tree.data(), ntax, ntax);
  EXPECT_EQ(std::vector<int>(list, list + n), (std::vector<int>{8, 11, 9, 10}));
  n = list_descendants(list, tree.data(), 0, 11);
  EXPECT_EQ(std::vector<int>(list, list + n), (std::vector<int>{11, 6, 5, 4}));

  EXPECT_EQ(count_internal_below(tree.data(), ntax), 3);
  EXPECT_EQ(count_internal_below(tree.data(), 9), 1);
  EXPECT_EQ(count_internal_below(tree.data(), 10), 0);
  EXPECT_EQ(count_internal_below(tree.data(), 3), 0);

  std::vector<int> counts(static_cast<size_t>(node_slots), -7);
  count_children(tree.data(), counts.data());
  EXPECT_EQ(counts[8], 4);
  EXPECT_EQ(counts[9], 2);
  EXPECT_EQ(counts[11], 3);
  EXPECT_EQ(counts[0], -7);  // terminals untouched

  // Unflagged terminals below each node need the node lists first.
  build_node_lists(node_list, tree.data());
  std::vector<signed char> flags(static_cast<size_t>(ntax), 0);
  flags[2] = flags[5] = 1;
  flags[4] = -1;  // not above 0: counts
  std::vector<int> unflagged(static_cast<size_t>(node_slots), 0);
  count_unflagged_below(tree.data(), flags.data(), unflagged.data());
  EXPECT_EQ(unflagged[10], 1);
  EXPECT_EQ(unflagged[9], 2);
  EXPECT_EQ(unflagged[11], 2);
  EXPECT_EQ(unflagged[8], 6);

  // Common ancestor on the scratch tree.
  std::copy(tree.begin(), tree.end(), scratch_tree);
  EXPECT_EQ(common_ancestor(2, 3), 10);
  EXPECT_EQ(common_ancestor(1, 3), 9);
  EXPECT_EQ(common_ancestor(10, 3), 10);
  EXPECT_EQ(common_ancestor(0, 4), ntax);
}

TEST_F(TreeVectors, TerminalCountsAreLinearAndIgnoreAbsentTaxa) {
  // A pectinate tree of 4000 taxa: walking each terminal's path would be
  // quadratic; the counts must still be exact.
  use_taxa(4000);
  std::vector<int> tree(static_cast<size_t>(node_slots), 0);
  // Taxon 0 at the root; node ntax + k holds taxa k .. ntax - 1.
  tree[0] = ntax;
  for (int k = 1; k <= ntax - 2; ++k) {
    tree[static_cast<size_t>(k)] = ntax + k;
    tree[static_cast<size_t>(ntax + k)] = k == 1 ? ntax : ntax + k - 1;
  }
  tree[static_cast<size_t>(ntax - 1)] = 2 * ntax - 2;
  tree[static_cast<size_t>(ntax)] = 2 * ntax - 1;
  tree[5] = 0;  // absent
  std::vector<int> counts(static_cast<size_t>(node_slots), 0);
  count_terminals_below(tree.data(), counts.data());
  EXPECT_EQ(counts[static_cast<size_t>(ntax)], ntax - 1);
  EXPECT_EQ(counts[5], 1);  // an absent terminal still counts itself
  EXPECT_EQ(counts[static_cast<size_t>(2 * ntax - 2)], 2);
  EXPECT_EQ(counts[static_cast<size_t>(ntax + 1)], ntax - 2);
  EXPECT_EQ(counts[static_cast<size_t>(ntax + 4)], ntax - 5);   // holds 4 .. : taxon 5 is absent
  EXPECT_EQ(counts[static_cast<size_t>(ntax + 5)], ntax - 6);
}

TEST_F(TreeVectors, RerootingOnNodesTaxaAndPolytomousRoots) {
  // Already the root's child: unchanged, but rerooted.
  std::vector<int> tree = tree_from_text("(0 (1 (2 3)))");
  renumber_internal_nodes(tree.data(), nullptr);
  std::vector<int> before = tree;
  EXPECT_EQ(reroot_tree(tree.data(), 0, ntax), 1);
  EXPECT_EQ(tree, before);
  // Absent, the root itself, beyond the tree.
  EXPECT_EQ(reroot_tree(tree.data(), 6, ntax), 0);
  EXPECT_EQ(reroot_tree(tree.data(), ntax, ntax), 0);
  EXPECT_EQ(reroot_tree(tree.data(), 12, ntax), 0);
  EXPECT_EQ(tree, before);

  // A taxon deep inside: (0 (1 (2 3))) on 3 gives (3 (2 (1 0))).
  EXPECT_EQ(reroot_tree(tree.data(), 3, ntax), 1);
  EXPECT_EQ(tree_shape(tree), "(((0 1) 2) 3)");
  EXPECT_TRUE(canonical(tree));
  EXPECT_EQ(tree[3], ntax);

  // On an internal node: the clade keeps its contents and hangs from the root.
  std::vector<int> big = tree_from_text("((0 1) ((2 3) 4) (5 (6 7)))");
  const auto unrooted = splits(big, 0);
  const int clade = big[2];  // the node (2 3)
  EXPECT_EQ(reroot_tree(big.data(), clade, ntax), 1);
  EXPECT_TRUE(canonical(big));
  int children = 0, inner = -1;
  for (int i = 0; i < big[static_cast<size_t>(ntax)]; ++i)
    if (i != ntax && big[static_cast<size_t>(i)] == ntax) {
      ++children;
      if (i > ntax && big[2] == i) inner = i;
    }
  EXPECT_EQ(children, 2);  // the polytomous root was made binary first
  EXPECT_NE(inner, -1);    // (2 3) hangs from the root
  EXPECT_EQ(big[2], big[3]);
  // Taken as unrooted, it is the same tree; one node more, for the root.
  EXPECT_EQ(splits(big, 0), unrooted);
  EXPECT_EQ(big[static_cast<size_t>(ntax)], 15);
  EXPECT_EQ(tree_shape(big), "((((0 1) (5 (6 7))) 4) (2 3))");
}

TEST_F(TreeVectors, CollapsingAndReducing) {
  std::vector<int> tree = tree_from_text("((0 1) ((2 3) 4) (5 (6 7)))");  // 9 (0 1), 10 ((2 3) 4), 11 (2 3), 12, 13
  std::vector<int> marks(static_cast<size_t>(node_slots), 0);
  marks[10] = 1;  // ((2 3) 4) collapses into the root
  marks[8] = 1;   // the root never goes
  collapse_marked_nodes(tree.data(), marks.data());
  EXPECT_EQ(tree_shape(tree), "((0 1) (2 3) 4 (5 (6 7)))");
  EXPECT_EQ(tree[static_cast<size_t>(ntax)], 13);
  // Numbered from the last terminal down: 7's parent comes first.
  EXPECT_EQ(tree[7], ntax + 1);

  // Reduce to 0, 2, 3, 6: (0 1) loses a branch, (2 3) stays, 4 and (5 (6 7))
  // shrink to 6.
  std::vector<int> full = tree_from_text("((0 1) ((2 3) 4) (5 (6 7)))");
  std::vector<signed char> exclude(static_cast<size_t>(ntax), 1);
  exclude[0] = exclude[2] = exclude[3] = exclude[6] = 0;
  reduce_tree(full.data(), exclude.data());
  EXPECT_EQ(tree_shape(full), "(0 (2 3) 6)");
  EXPECT_TRUE(canonical(full));
  EXPECT_EQ(full[1], 0);

  // The common ancestor of the kept taxa becomes the root.
  std::vector<int> deep = tree_from_text("(0 (1 ((2 3) (4 5))))");
  std::fill(exclude.begin(), exclude.end(), 1);
  exclude[2] = exclude[3] = exclude[4] = 0;
  reduce_tree(deep.data(), exclude.data());
  EXPECT_EQ(tree_shape(deep), "((2 3) 4)");
  EXPECT_EQ(deep[static_cast<size_t>(ntax)], ntax + 2);

  // Fewer than two kept taxa: refused, and the tree is left as it was.
  std::vector<int> small = tree_from_text("(0 (1 2))");
  std::vector<int> kept = small;
  std::fill(exclude.begin(), exclude.end(), 1);
  exclude[1] = 0;
  OutputCapture out;
  EXPECT_THROW(reduce_tree(small.data(), exclude.data()), CommandAbort);
  EXPECT_NE(out.str().find("Tree must have two or more taxa"), std::string::npos);
  EXPECT_EQ(small, kept);
}

TEST_F(TreeVectors, MappingNodesBetweenTrees) {
  std::vector<int> a = tree_from_text("((0 1) (2 3) (4 5 6 7))");  // 9 (0 1), 10 (2 3), 11 (4 5 6 7)
  std::vector<int> b = tree_from_text("((0 1 2) (3 (4 5)) 6 7)");  // 9 (0 1 2), 10 (3 (4 5)), 11 (4 5)
  EXPECT_EQ(map_node(a.data(), 3, b.data()), 3);
  EXPECT_EQ(map_node(a.data(), 9, b.data()), 0);    // two of the three children of (0 1 2)
  EXPECT_EQ(map_node(a.data(), 10, b.data()), -1);  // splits (3 (4 5)) away from (0 1 2)
  EXPECT_EQ(map_node(a.data(), 11, b.data()), -1);
  EXPECT_EQ(map_node(a.data(), 14, b.data()), 0);   // beyond the tree
  std::vector<int> c = tree_from_text("((0 1) (2 3) (4 (5 6 7)))");
  EXPECT_EQ(map_node(a.data(), 10, c.data()), 10);
  EXPECT_EQ(map_node(a.data(), 11, c.data()), 11);
  EXPECT_EQ(map_node(a.data(), ntax, c.data()), ntax);
}

TEST_F(TreeVectors, ThreeTaxonTreeAndItsChildArrays) {
  make_three_taxon_tree(4, 1, 6);
  EXPECT_EQ(scratch_tree[4], ntax);
  EXPECT_EQ(scratch_tree[1], ntax + 1);
  EXPECT_EQ(scratch_tree[6], ntax + 1);
  EXPECT_EQ(scratch_tree[ntax + 1], ntax);
  EXPECT_EQ(scratch_tree[ntax], ntax + 2);
  EXPECT_EQ(scratch_tree[0], 0);
  EXPECT_EQ(first_child[ntax], 4);
  EXPECT_EQ(second_child[ntax], ntax + 1);
  EXPECT_EQ(next_sister[4], ntax + 1);
  EXPECT_EQ(next_sister[ntax + 1], 4);
  EXPECT_EQ(next_sister[1], 6);
  EXPECT_EQ(next_sister[6], 1);
}

TEST_F(TreeVectors, ChildArraysOfPackedAndFullTrees) {
  // Packed numbering with 5 taxa: root 5.
  const int kept_packed = packed_ntax, kept_nodes = packed_nodes;
  packed_ntax = 5;
  packed_nodes = 9;
  use_taxa(5);
  std::vector<int> tree = tree_from_text("((0 1) (2 (3 4)))");  // 6 (0 1), 7 (2 (3 4)), 8 (3 4)
  build_child_arrays(tree.data());
  EXPECT_EQ(first_child[5], 7);
  EXPECT_EQ(second_child[5], 6);
  EXPECT_EQ(next_sister[6], 7);
  EXPECT_EQ(next_sister[7], 6);
  EXPECT_EQ(first_child[8], 4);
  EXPECT_EQ(second_child[8], 3);
  std::vector<int> counts(9, 1);
  terminal_counts = counts.data();
  int list[9];
  EXPECT_EQ(list_internal_nodes(tree.data(), list), 4);
  EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{5, 7, 6, 8}));
  EXPECT_EQ(counts[5], 5);
  EXPECT_EQ(counts[7], 3);
  EXPECT_EQ(counts[8], 2);
  terminal_counts = nullptr;
  packed_ntax = kept_packed;
  packed_nodes = kept_nodes;

  // The full numbering, with a polytomy: 0 for more than two children.
  use_taxa(5);
  std::vector<int> bush = tree_from_text("((0 1 2) (3 4))");
  EXPECT_EQ(build_child_arrays_partial(bush.data()), 0);
  EXPECT_EQ(first_child[6], 2);
  EXPECT_EQ(next_sister[2], 1);
  EXPECT_EQ(next_sister[1], 0);
  EXPECT_EQ(next_sister[0], -1);
  EXPECT_EQ(second_child[6], 0);
  std::vector<int> binary = tree_from_text("((0 1) (2 (3 4)))");
  EXPECT_EQ(build_child_arrays_partial(binary.data()), 1);
}

TEST_F(TreeVectors, RandomPermutationsAndAdditionSequences) {
  const int kept_seed = random_seed, kept_quick = quick_randomization;
  random_seed = 7;
  std::vector<int> order(5);
  random_permutation(5, order.data(), 0, 3);
  EXPECT_EQ(order[0], 3);
  EXPECT_EQ(std::count(order.begin(), order.end(), 0), 1);
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4}));
  // The same seed gives the same order.
  std::vector<int> again(5);
  random_permutation(5, again.data(), 0, 3);
  EXPECT_EQ(order, again);

  std::vector<signed char> include = {1, 0, 1, 1, 0, 1, -1, 1};
  for (int quick : {0, 1}) {
    quick_randomization = quick;
    std::vector<int> seq(8);
    random_addition_sequence(8, seq.data(), 3, include.data());
    EXPECT_EQ(seq[0], 3) << quick;
    std::vector<int> front(seq.begin(), seq.begin() + 5);
    std::sort(front.begin(), front.end());
    EXPECT_EQ(front, (std::vector<int>{0, 2, 3, 5, 7})) << quick;
    std::vector<int> back(seq.begin() + 5, seq.end());
    // The excluded taxa end the order: increasing when proper, decreasing
    // when quick.
    EXPECT_EQ(back, quick ? (std::vector<int>{6, 4, 1}) : (std::vector<int>{1, 4, 6})) << quick;
  }
  random_seed = kept_seed;
  quick_randomization = kept_quick;
}

// The bucketed selection written out step by step, as the reference order.
std::vector<int> bucketed_reference(const std::vector<double>& v) {
  const int n = static_cast<int>(v.size());
  double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
  std::vector<int> out;
  if (lo == hi) {
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  int b = std::clamp(n / 10000, 2, 100);
  double w = (hi - lo) / b;
  std::vector<char> taken(static_cast<size_t>(n), 0);
  for (double bound = lo; bound <= hi; bound += w) {
    std::vector<int> list;
    for (int i = 0; i < n; ++i)
      if (!taken[static_cast<size_t>(i)] && v[static_cast<size_t>(i)] >= bound && v[static_cast<size_t>(i)] < bound + w)
        list.push_back(i);
    double current = bound;
    for (;;) {
      double larger = 2.1e9;
      bool seen = false;
      for (int k = static_cast<int>(list.size()) - 1; k >= 0; --k) {
        int i = list[static_cast<size_t>(k)];
        if (taken[static_cast<size_t>(i)]) continue;
        if (v[static_cast<size_t>(i)] == current) {
          out.push_back(i);
          taken[static_cast<size_t>(i)] = 1;
        } else if (v[static_cast<size_t>(i)] > current && v[static_cast<size_t>(i)] < larger) {
          larger = v[static_cast<size_t>(i)];
          seen = true;
        }
      }
      if (!seen) break;
      current = larger;
    }
  }
  return out;
}

TEST_F(TreeVectors, IndexSortMatchesTheBucketedSelection) {
  std::vector<int> index(6);
  std::vector<double> same(6, 4.0);
  sort_index_by_double(same.data(), index.data(), 6);
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  std::vector<double> small = {3.0, 1.0, 3.0, 2.0, 1.0, 0.5};
  sort_index_by_double(small.data(), index.data(), 6);
  EXPECT_EQ(index, (std::vector<int>{5, 4, 1, 3, 2, 0}));
  // Many values with ties across bucket bounds.
  std::vector<double> values(30000);
  uint32_t x = 12345;
  for (double& d : values) {
    x = x * 1103515245u + 12345u;
    d = static_cast<double>((x >> 16) % 97) * 0.25;
  }
  std::vector<int> big(values.size());
  sort_index_by_double(values.data(), big.data(), static_cast<int>(values.size()));
  EXPECT_EQ(big, bucketed_reference(values));
}

TEST_F(TreeVectors, Binomials) {
  EXPECT_DOUBLE_EQ(binomial(2, 5), 10.0);
  EXPECT_DOUBLE_EQ(binomial(0, 9), 1.0);
  EXPECT_DOUBLE_EQ(binomial(6, 6), 1.0);
  EXPECT_NEAR(binomial(50, 100) / 1.0089134454556417e29, 1.0, 1e-9);
  EXPECT_NEAR(binomial(200, 400) / 1.0295250013541439e119, 1.0, 1e-12);
  EXPECT_NEAR(binomial(998, 1000), 499500.0, 1e-6);  // the shorter side is multiplied
  EXPECT_TRUE(std::isinf(binomial(600, 1200)));
  EXPECT_EQ(int_abs(-4), 4);
}

TEST_F(TreeVectors, ArenaBlocksGrowAndShrinkInPlace) {
  init_interpreter();
  auto** rows = reinterpret_cast<int**>(ram_rows(3, 4, sizeof(int)));
  unsigned char* mark = reinterpret_cast<unsigned char*>(rows);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) rows[r][c] = 10 * r + c;
  rows = reinterpret_cast<int**>(ram_resize_rows(reinterpret_cast<unsigned char**>(rows), 3, 6, 4, sizeof(int)));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(rows), mark);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rows[r][c], 10 * r + c);
  EXPECT_EQ(rows[5] - rows[0], 20);
  rows = reinterpret_cast<int**>(ram_resize_rows(reinterpret_cast<unsigned char**>(rows), 6, 2, 4, sizeof(int)));
  EXPECT_EQ(rows[1][3], 13);
  EXPECT_EQ(ram_low_mark(), mark + 2 * sizeof(int*) + 2 * 4 * sizeof(int));
  rows = reinterpret_cast<int**>(ram_resize_cols(reinterpret_cast<unsigned char**>(rows), 2, 4, 7, sizeof(int)));
  EXPECT_EQ(rows[0][3], 3);
  EXPECT_EQ(rows[1][0], 10);
  EXPECT_EQ(rows[1][3], 13);
  EXPECT_EQ(rows[1] - rows[0], 7);
  EXPECT_EQ(ram_resize_cols(reinterpret_cast<unsigned char**>(rows), 2, 7, 7, sizeof(int)), nullptr);
  // More rows than the arena holds: the arena's error, and the block as it was.
  OutputCapture out;
  EXPECT_THROW(ram_resize_rows(reinterpret_cast<unsigned char**>(rows), 2, ram_free_bytes(), 7, sizeof(int)),
               CommandAbort);
  EXPECT_EQ(rows[1][3], 13);
  int* block = static_cast<int*>(ram_alloc(8));
  block[1] = 5;
  EXPECT_EQ(ram_extend(block, 2, 10, sizeof(int)), block);
  EXPECT_EQ(ram_low_mark(), reinterpret_cast<unsigned char*>(block + 10));
  EXPECT_EQ(block[1], 5);
  ram_drop_temporaries();
}

TEST_F(TreeVectors, SingledOutCharacterPutsTheActivityBack) {
  std::vector<CharRecord> records(4);
  records[2].active = 0;
  CharRecord* kept_records = char_records;
  const int kept_nchar = nchar;
  char_records = records.data();
  nchar = 4;
  solo_character_on(1);
  char_singled_out = 1;
  EXPECT_EQ(records[0].active, 0);
  EXPECT_EQ(records[1].active, 1);
  EXPECT_EQ(records[3].active, 0);
  solo_character_off();
  EXPECT_EQ(char_singled_out, 0);
  EXPECT_EQ(records[0].active, 1);
  EXPECT_EQ(records[2].active, 0);
  EXPECT_EQ(records[3].active, 1);
  solo_character_off();  // nothing singled out: nothing happens
  EXPECT_EQ(records[2].active, 0);
  char_records = kept_records;
  nchar = kept_nchar;
}

TEST_F(TreeVectors, PruningTheTagTreeKeepsTagsWithTheirGroups) {
  std::vector<int> tree = tree_from_text("((0 1) ((2 3) 4) (5 (6 7)))");  // 9 (0 1), 10, 11 (2 3), 12, 13 (6 7)
  std::vector<std::vector<char>> rows(static_cast<size_t>(node_slots), std::vector<char>(128, 0));
  std::vector<char*> texts;
  for (auto& r : rows) texts.push_back(r.data());
  auto set = [&](int node, const char* s) { std::snprintf(texts[static_cast<size_t>(node)], 128, "%s", s); };
  set(9, "zero-one");
  set(11, "two-three");
  set(13, "six-seven");
  set(2, "taxon2");
  tag_tree = tree.data();
  tag_texts = texts.data();
  std::vector<signed char> marks(static_cast<size_t>(node_slots), 0);
  marks[7] = 1;   // prune taxon 7: (6 7) goes, its tag with it
  marks[10] = 1;  // collapse ((2 3) 4)
  prune_marked_nodes(marks.data());
  EXPECT_EQ(tree_shape(tree), "((0 1) (2 3) 4 (5 6))");
  auto tag_of = [&](const std::string& group) -> std::string {
    for (int i = ntax; i < tree[static_cast<size_t>(ntax)]; ++i) {
      std::vector<int> one(tree.begin(), tree.end());
      // The terminals below node i.
      std::string s;
      for (int t = 0; t < ntax; ++t) {
        int u = t;
        if (!tree[static_cast<size_t>(t)]) continue;
        while (u != i && u != ntax) u = tree[static_cast<size_t>(u)];
        if (u == i) s += std::to_string(t);
      }
      if (s == group) return texts[static_cast<size_t>(i)];
    }
    return "?";
  };
  EXPECT_EQ(tag_of("01"), "zero-one");
  EXPECT_EQ(tag_of("23"), "two-three");
  EXPECT_EQ(tag_of("56"), "");
  EXPECT_STREQ(texts[2], "taxon2");
  tag_tree = nullptr;
  tag_texts = nullptr;
}

}  // namespace
