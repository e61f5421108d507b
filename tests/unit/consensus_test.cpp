// Consensus trees checked against a reference that counts every clade of
// every input tree by brute force, over random rooted trees with
// polytomies; the low-memory and the group-table algorithms must give the
// same trees. Hand-worked cases cover references, cuts, exclusions,
// unshared taxa, the commands' texts and the state left after errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "engine/child_arrays.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "tree_text.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/resampling.h"
#include "trees/tree_routines.h"

namespace {

using Clade = std::vector<int>;  // sorted taxa

// The clades of a tree (internal nodes other than the root) without the
// excluded taxa, leaving out single taxa and the whole included set.
std::set<Clade> clades_of(const int* tree, const std::vector<signed char>& excluded) {
  const int n = tree[ntax];
  std::vector<std::set<int>> below(static_cast<size_t>(n));
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0 || excluded[static_cast<size_t>(t)] > 0) continue;
    for (int v = tree[t]; v != ntax; v = tree[v]) below[static_cast<size_t>(v)].insert(t);
  }
  int included = 0;
  for (int t = 0; t < ntax; ++t) included += excluded[static_cast<size_t>(t)] <= 0;
  std::set<Clade> out;
  for (int v = ntax + 1; v < n; ++v) {
    const auto& s = below[static_cast<size_t>(v)];
    if (s.size() > 1 && static_cast<int>(s.size()) != included) out.insert(Clade(s.begin(), s.end()));
  }
  return out;
}

// The clade of every internal node but the root, by node.
std::map<int, Clade> node_clades(const int* tree) {
  std::map<int, Clade> out;
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    for (int v = tree[t]; v != ntax; v = tree[v]) out[v].push_back(t);
  }
  return out;
}

bool conflict(const Clade& a, const Clade& b) {
  std::vector<int> common;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
  return !common.empty() && common.size() != a.size() && common.size() != b.size();
}

// Counts of every clade over the selected trees.
std::map<Clade, int> clade_counts(const std::vector<int>& chosen, const std::vector<signed char>& excluded) {
  std::map<Clade, int> counts;
  for (int t : chosen)
    for (const Clade& c : clades_of(tree_buffer[t], excluded)) ++counts[c];
  return counts;
}

std::set<Clade> expected_strict(const std::map<Clade, int>& counts, int s) {
  std::set<Clade> out;
  for (auto& [c, k] : counts)
    if (k == s) out.insert(c);
  return out;
}

std::set<Clade> expected_majority(const std::map<Clade, int>& counts, int s, int cut) {
  std::set<Clade> out;
  for (auto& [c, k] : counts)
    if (k > s * cut / 100) out.insert(c);
  return out;
}

std::map<Clade, int> differences(const std::map<Clade, int>& counts) {
  std::map<Clade, int> diff;
  for (auto& [c, k] : counts) {
    int worst = 0;
    for (auto& [d, j] : counts)
      if (conflict(c, d)) worst = std::max(worst, j);
    diff[c] = k - worst;
  }
  return diff;
}

std::set<Clade> expected_comcomp(const std::map<Clade, int>& counts) {
  std::set<Clade> out;
  for (auto& [c, k] : counts) {
    bool clash = false;
    for (auto& [d, j] : counts) clash |= conflict(c, d);
    if (!clash) out.insert(c);
  }
  return out;
}

// A random rooted tree of all taxa: taxa added one by one to a random
// branch, then some internal nodes removed to make polytomies.
std::vector<int> random_tree(std::mt19937& rng, double collapse_share) {
  std::vector<int> tree(static_cast<size_t>(node_slots), 0);
  std::vector<int> order(static_cast<size_t>(ntax));
  for (int i = 0; i < ntax; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  tree[static_cast<size_t>(order[0])] = ntax;
  tree[static_cast<size_t>(order[1])] = ntax;
  int next = ntax + 1;
  std::vector<int> nodes{order[0], order[1]};
  for (int i = 2; i < ntax; ++i) {
    const int at = nodes[std::uniform_int_distribution<size_t>(0, nodes.size() - 1)(rng)];
    const int joint = next++;
    tree[static_cast<size_t>(joint)] = tree[static_cast<size_t>(at)];
    tree[static_cast<size_t>(at)] = joint;
    tree[static_cast<size_t>(order[static_cast<size_t>(i)])] = joint;
    nodes.push_back(joint);
    nodes.push_back(order[static_cast<size_t>(i)]);
  }
  tree[static_cast<size_t>(ntax)] = next;
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int v = ntax + 1; v < next; ++v) marks[static_cast<size_t>(v)] = u(rng) < collapse_share;
  collapse_marked_nodes(tree.data(), marks.data());
  renumber_internal_nodes(tree.data(), nullptr);
  return tree;
}

// Taxa a..l as a matrix of one character, and the settings the builders
// read put as at start but with trees read as they are.
class Consensus : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    run_without_echo("xwipe;");
    run_without_echo("xread 1 12 a 0 b 0 c 0 d 0 e 0 f 0 g 1 h 1 i 1 j 1 k 1 l 1;");
    ASSERT_EQ(ntax, 12);
    resize_tree_buffer(200, 0);
    saved_collapse_ = temp_collapse;
    temp_collapse = 0;
    ignore_unshared = 1;
    lowmem_consensus = 1;
    consensus_ref_tree = -1;
    ensure_keep_marks();
    fill_ints(node_keep_marks, node_slots + 1, 1);
  }
  void TearDown() override {
    temp_collapse = saved_collapse_;
    lowmem_consensus = 1;
    ignore_unshared = 1;
    majority_threshold = 50;
    freqdif_threshold = 0;
    run_without_echo("xwipe;");
    set_collapse_rule(3);
  }
  void store(const std::vector<int>& tree) {
    const int t = append_tree(nullptr, 0);
    std::memcpy(tree_buffer[t], tree.data(), tree.size() * sizeof(int));
  }
  std::vector<signed char> no_exclusions() const { return std::vector<signed char>(static_cast<size_t>(node_slots) + 1, 0); }
  std::vector<int> strict(std::vector<signed char> excluded, const signed char* selection, int lowmem) {
    lowmem_consensus = lowmem;
    group_table.taxa_excluded = 0;
    std::vector<int> out(static_cast<size_t>(node_slots) + 1, 0);
    make_strict_consensus(tree_buffer, out.data(), ntrees, selection, excluded.data(), 0);
    return out;
  }
  std::vector<int> majority(int cut, int lowmem, std::vector<int>* values = nullptr, int reference = -1,
                            const signed char* selection = nullptr) {
    lowmem_consensus = lowmem;
    consensus_threshold = cut;
    consensus_ref_tree = reference;
    group_table.taxa_excluded = 0;
    std::vector<int> out(static_cast<size_t>(node_slots) + 1, 0), v(static_cast<size_t>(node_slots) + 1, 0);
    std::vector<signed char> excluded = no_exclusions();
    make_majority_consensus(tree_buffer, out.data(), ntrees, selection, excluded.data(), v.data());
    consensus_ref_tree = -1;
    if (values) *values = v;
    return out;
  }
  unsigned char saved_collapse_ = 1;
};

std::vector<int> all_trees() {
  std::vector<int> v;
  for (int i = 0; i < ntrees; ++i) v.push_back(i);
  return v;
}

TEST_F(Consensus, RandomSetsAgreeWithCountingEveryClade) {
  std::mt19937 rng(12345);
  const std::vector<signed char> none = no_exclusions();
  for (int round = 0; round < 40; ++round) {
    ntrees = 0;
    // Sets drawn around a few base trees, so that groups repeat.
    const int bases = 1 + round % 3;
    std::vector<std::vector<int>> pool;
    for (int b = 0; b < bases; ++b) pool.push_back(random_tree(rng, 0.0));
    const int count = 2 + round % 9;
    for (int i = 0; i < count; ++i) {
      if (rng() % 3 == 0) {
        store(random_tree(rng, 0.3));
      } else {
        std::vector<int> t = pool[rng() % pool.size()];
        std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
        for (int v = ntax + 1; v < t[static_cast<size_t>(ntax)]; ++v) marks[static_cast<size_t>(v)] = rng() % 4 == 0;
        collapse_marked_nodes(t.data(), marks.data());
        renumber_internal_nodes(t.data(), nullptr);
        store(t);
      }
    }
    const auto counts = clade_counts(all_trees(), none);
    const int S = ntrees;
    SCOPED_TRACE("round " + std::to_string(round));
    for (int lowmem : {0, 1}) {
      EXPECT_EQ(clades_of(strict(none, nullptr, lowmem).data(), none), expected_strict(counts, S)) << lowmem;
      for (int cut : {50, 75, 100})
        EXPECT_EQ(clades_of(majority(cut, lowmem).data(), none), expected_majority(counts, S, cut)) << lowmem;
    }
    // Identical trees from both algorithms, node for node.
    EXPECT_EQ(tree_entries(strict(none, nullptr, 0).data()), tree_entries(strict(none, nullptr, 1).data()));
    std::vector<int> v0, v1;
    const std::vector<int> m0 = majority(50, 0, &v0), m1 = majority(50, 1, &v1);
    EXPECT_EQ(tree_entries(m0.data()), tree_entries(m1.data()));
    for (int v = ntax + 1; v < m0[static_cast<size_t>(ntax)]; ++v) {
      EXPECT_EQ(v0[static_cast<size_t>(v)], v1[static_cast<size_t>(v)]);
    }
    const auto diff = differences(counts);
    for (int cut : {0, 30}) {
      std::vector<int> out(static_cast<size_t>(node_slots) + 1), values(static_cast<size_t>(node_slots) + 1);
      std::vector<signed char> ex = none;
      consensus_threshold = cut;
      make_freqdif_consensus(tree_buffer, out.data(), ntrees, nullptr, ex.data(), values.data());
      std::set<Clade> want;
      for (auto& [c, d] : diff)
        if (d > S * cut / 100) want.insert(c);
      EXPECT_EQ(clades_of(out.data(), none), want) << "cut " << cut;
      // Each node's value is its group's count less the highest count of a
      // group that conflicts with it.
      for (const auto& [v, clade] : node_clades(out.data())) {
        EXPECT_EQ(values[static_cast<size_t>(v)], diff.at(clade)) << "cut " << cut << " node " << v;
      }
    }
    std::vector<int> out(static_cast<size_t>(node_slots) + 1), values(static_cast<size_t>(node_slots) + 1);
    std::vector<signed char> ex = none;
    make_comcomp_consensus(tree_buffer, out.data(), ntrees, nullptr, ex.data(), values.data());
    EXPECT_EQ(clades_of(out.data(), none), expected_comcomp(counts));
    // Some taxa set aside: groups that differ only by them are one group.
    std::vector<signed char> aside = none;
    for (int k = 0; k < 1 + round % 3; ++k) aside[rng() % static_cast<unsigned>(ntax)] = 1;
    const auto reduced = clade_counts(all_trees(), aside);
    for (int lowmem : {0, 1}) {
      const std::vector<int> sc = strict(aside, nullptr, lowmem);
      EXPECT_EQ(clades_of(sc.data(), aside), expected_strict(reduced, S)) << lowmem;
      for (int t = 0; t < ntax; ++t) {
        if (aside[static_cast<size_t>(t)]) {
          EXPECT_EQ(sc[static_cast<size_t>(t)], 0);
        }
      }
    }
    lowmem_consensus = 0;
    consensus_threshold = 50;
    ex = aside;
    group_table.taxa_excluded = 0;
    make_majority_consensus(tree_buffer, out.data(), ntrees, nullptr, ex.data(), values.data());
    EXPECT_EQ(clades_of(out.data(), aside), expected_majority(reduced, S, 50));
  }
}

// Takes up to three taxa out of the tree (parent 0) and then every node left
// with fewer than two children, as pruning does; a root with one child
// takes that child's children.
void remove_some_taxa(std::vector<int>& t, std::mt19937& rng) {
  for (int k = 0; k < 3; ++k) t[rng() % static_cast<unsigned>(ntax)] = 0;
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<int> children(static_cast<size_t>(node_slots) + 1, 0);
    for (int v = 0; v < t[static_cast<size_t>(ntax)]; ++v)
      if (v != ntax && t[static_cast<size_t>(v)] >= ntax) ++children[static_cast<size_t>(t[static_cast<size_t>(v)])];
    std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
    for (int v = ntax + 1; v < t[static_cast<size_t>(ntax)]; ++v) {
      const bool lone_under_root = t[static_cast<size_t>(v)] == ntax && children[static_cast<size_t>(ntax)] == 1;
      if (children[static_cast<size_t>(v)] < 2 || lone_under_root) marks[static_cast<size_t>(v)] = changed = true;
    }
    if (!changed) break;
    collapse_marked_nodes(t.data(), marks.data());
    renumber_internal_nodes(t.data(), nullptr);
  }
}

// The low-memory majority rule counts groups through fingerprints of their
// clades; with the fingerprints cut to a few bits nearly every group of a
// size collides with every other, and only the exact check of the taxa keeps
// the counts right. Trees with taxa removed (whose roots are then groups of
// their own, smaller than the taxon set) must count as in the group table,
// node for node and count for count.
TEST_F(Consensus, LowMemoryMajorityMatchesTheGroupTableWhenFingerprintsCollide) {
  std::mt19937 rng(991);
  const std::vector<signed char> none = no_exclusions();
  struct Restore {
    ~Restore() { consensus_fingerprint_bits = 64; }
  } restore;
  for (int round = 0; round < 36; ++round) {
    ntrees = 0;
    std::vector<std::vector<int>> pool;
    for (int b = 0; b < 1 + round % 2; ++b) pool.push_back(random_tree(rng, 0.0));
    const bool remove_taxa = round % 3 == 2;
    const int count = 3 + round % 8;
    for (int i = 0; i < count; ++i) {
      std::vector<int> t = rng() % 4 == 0 ? random_tree(rng, 0.3) : pool[rng() % pool.size()];
      std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
      for (int v = ntax + 1; v < t[static_cast<size_t>(ntax)]; ++v) marks[static_cast<size_t>(v)] = rng() % 5 == 0;
      collapse_marked_nodes(t.data(), marks.data());
      renumber_internal_nodes(t.data(), nullptr);
      if (remove_taxa) remove_some_taxa(t, rng);
      store(t);
    }
    const int S = ntrees;
    ignore_unshared = remove_taxa ? 0 : 1;
    SCOPED_TRACE("round " + std::to_string(round));
    for (int reference : {-1, static_cast<int>(rng() % static_cast<unsigned>(S))}) {
      for (int cut : {50, 80}) {
        if (reference >= 0 && cut != 50) continue;
        consensus_fingerprint_bits = 64;
        std::vector<int> want_values;
        const std::vector<int> want = majority(cut, 0, &want_values, reference);
        if (!remove_taxa && reference < 0) {
          EXPECT_EQ(clades_of(want.data(), none), expected_majority(clade_counts(all_trees(), none), S, cut));
        }
        for (int bits : {64, 3, 1, 0}) {
          consensus_fingerprint_bits = bits;
          std::vector<int> got_values;
          const std::vector<int> got = majority(cut, 1, &got_values, reference);
          EXPECT_EQ(tree_entries(got.data()), tree_entries(want.data()))
              << "bits " << bits << " cut " << cut << " reference " << reference;
          for (int v = ntax + 1; v < want[static_cast<size_t>(ntax)]; ++v) {
            EXPECT_EQ(got_values[static_cast<size_t>(v)], want_values[static_cast<size_t>(v)])
                << "bits " << bits << " node " << v << " reference " << reference;
          }
        }
      }
    }
  }
}

TEST_F(Consensus, PackedTaxonCountIsPutBackAfterAnError) {
  const int full = ntax, slots = node_slots;
  trees_packed = 1;
  packed_ntax = 5;
  set_collapse_rule(6);
  try {
    PackedCountGuard guard;
    guard.use_packed_count(1);
    EXPECT_EQ(ntax, 5);
    EXPECT_EQ(node_slots, 9);
    throw CommandAbort{};
  } catch (const CommandAbort&) {
  }
  EXPECT_EQ(ntax, full);
  EXPECT_EQ(node_slots, slots);
  trees_packed = 0;
  packed_ntax = 0;
  set_collapse_rule(3);
}

TEST_F(Consensus, MajorityCountsAreTheNumberOfTreesHoldingEachGroup) {
  std::mt19937 rng(7);
  const std::vector<int> base = random_tree(rng, 0.0);
  for (int i = 0; i < 6; ++i) {
    std::vector<int> t = base;
    std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
    for (int v = ntax + 1; v < t[static_cast<size_t>(ntax)]; ++v) marks[static_cast<size_t>(v)] = rng() % 3 == 0;
    collapse_marked_nodes(t.data(), marks.data());
    renumber_internal_nodes(t.data(), nullptr);
    store(t);
  }
  const auto none = no_exclusions();
  const auto counts = clade_counts(all_trees(), none);
  for (int lowmem : {0, 1}) {
    std::vector<int> values;
    const std::vector<int> out = majority(50, lowmem, &values);
    for (int v = ntax + 1; v < out[static_cast<size_t>(ntax)]; ++v) {
      std::vector<int> one(static_cast<size_t>(node_slots), 0);
      // The clade of node v of the result.
      Clade c;
      for (int t = 0; t < ntax; ++t)
        for (int u = out[static_cast<size_t>(t)]; u != 0; u = u == ntax ? 0 : out[static_cast<size_t>(u)])
          if (u == v) {
            c.push_back(t);
            break;
          }
      EXPECT_EQ(values[static_cast<size_t>(v)], counts.at(c)) << lowmem;
    }
  }
}

TEST_F(Consensus, HandWorkedSets) {
  ntrees = 0;
  // Four trees of a..f (0..5) with g..l in a fixed clade beside them.
  const char* t0 = "(0 (1 ((2 3) (4 5))) (6 7 8 9 10 11))";
  const char* t1 = "(0 (1 (2 (3 (4 5)))) (6 7 8 9 10 11))";
  const char* t2 = "(0 (2 (1 (3 (4 5)))) (6 7 8 9 10 11))";
  for (const char* t : {t0, t1, t2}) store_tree_text(t);
  const auto none = no_exclusions();
  // Strict: (b..f), (e f), (g..l).
  EXPECT_EQ(tree_shape(strict(none, nullptr, 1)), "(0 (1 2 3 (4 5)) (6 7 8 9 10 11))");
  EXPECT_EQ(tree_shape(strict(none, nullptr, 0)), "(0 (1 2 3 (4 5)) (6 7 8 9 10 11))");
  // Majority of 3 at 50: groups in 2 or 3 trees; (d e f) and (c d e f) are in two.
  EXPECT_EQ(tree_shape(majority(50, 0)), "(0 (1 (2 (3 (4 5)))) (6 7 8 9 10 11))");
  // A fourth tree: (c d e f) and (d e f) now in exactly half the trees.
  store_tree_text("(0 (1 2 3 (4 5)) (6 7 8 9 10 11))");
  EXPECT_EQ(tree_shape(majority(50, 0)), "(0 (1 2 3 (4 5)) (6 7 8 9 10 11))");
  EXPECT_EQ(tree_shape(majority(50, 1)), "(0 (1 2 3 (4 5)) (6 7 8 9 10 11))");
  // Reference tree 0 not selected: its groups counted among trees 1-3 only.
  std::vector<signed char> sel = {0, 1, 1, 1};
  for (int lowmem : {0, 1}) {
    std::vector<int> values;
    const std::vector<int> out = majority(50, lowmem, &values, 0, sel.data());
    EXPECT_EQ(tree_shape(out), tree_shape(tree_buffer[0]));
    std::multiset<int> got;
    for (int v = ntax + 1; v < out[static_cast<size_t>(ntax)]; ++v) got.insert(values[static_cast<size_t>(v)]);
    // (b..f) 3, (c d e f) 1, (c d) 0, (e f) 3, (g..l) 3.
    EXPECT_EQ(got, (std::multiset<int>{3, 1, 0, 3, 3})) << lowmem;
  }
}

// tzert X Y: X's groups and Y's groups that none of X's contradicts, each
// group once (a group of both trees was added twice when groups of its
// size came between the copies, giving a node of one child); X onto itself
// is a copy of X.
TEST_F(Consensus, InsertedGroupsEachOnce) {
  ntrees = 0;
  store_tree_text("(0 (1 (2 3 4 5)) (6 7 8 9 10 11))");
  store_tree_text("(0 (1 ((2 3) (4 (5 6)))) (7 8 9 10 11))");
  store_tree_text("(0 (1 2) (3 4) (5 6 7 8 9 10 11))");
  run_without_echo("tzert 0 1; tzert 2 2; tzert 0 0;");
  ASSERT_EQ(ntrees, 6);
  // Tree 0's (b..f), (c..f) and (g..l); of tree 1's groups (c d) and (h..l)
  // fit them, while (b..g), (c..g), (e f g) and (f g) cut (g..l).
  EXPECT_EQ(tree_shape(tree_buffer[3]), "(0 (1 ((2 3) 4 5)) (6 (7 8 9 10 11)))");
  EXPECT_EQ(tree_shape(tree_buffer[4]), tree_shape(tree_buffer[2]));
  EXPECT_EQ(tree_shape(tree_buffer[5]), tree_shape(tree_buffer[0]));
  for (int t = 3; t < ntrees; ++t) {
    std::vector<int> children(static_cast<size_t>(tree_buffer[t][ntax]), 0);
    for (int v = 0; v < tree_buffer[t][ntax]; ++v)
      if (v != ntax && tree_buffer[t][v] > 0) ++children[static_cast<size_t>(tree_buffer[t][v])];
    for (int v = ntax; v < tree_buffer[t][ntax]; ++v) EXPECT_GE(children[static_cast<size_t>(v)], 2) << t << " " << v;
  }
}

TEST_F(Consensus, FrequencyDifferencesAndCombinableComponents) {
  ntrees = 0;
  // Two trees that conflict in every group of a..f: the result is a bush of
  // those taxa.
  store_tree_text("(0 1 2 3 4 5 (6 7 8 9 10 11) )");
  ntrees = 0;
  store_tree_text("(((0 1) 2) (3 (4 5)) 6 7 8 9 10 11)");
  store_tree_text("(((0 3) 4) (1 (2 5)) 6 7 8 9 10 11)");
  std::vector<int> out(static_cast<size_t>(node_slots) + 1), values(static_cast<size_t>(node_slots) + 1);
  std::vector<signed char> ex = no_exclusions();
  consensus_threshold = 0;
  make_freqdif_consensus(tree_buffer, out.data(), ntrees, nullptr, ex.data(), values.data());
  EXPECT_EQ(out[static_cast<size_t>(ntax)], ntax + 1);
  // Combinable components of a tree and a refinement of it: the refinement.
  ntrees = 0;
  store_tree_text("(0 (1 2 3 4) 5 6 7 8 9 10 11)");
  store_tree_text("(0 ((1 2) (3 4)) 5 6 7 8 9 10 11)");
  make_comcomp_consensus(tree_buffer, out.data(), ntrees, nullptr, ex.data(), values.data());
  EXPECT_EQ(tree_shape(out), tree_shape(tree_buffer[1]));
  // The groups of a tree absent from itself: none.
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  groups_absent_from_tree(1, 1, out.data(), ex.data(), marks.data());
  EXPECT_EQ(out[static_cast<size_t>(ntax)], ntax + 1);
  // Absent from tree 0: (1 2) and (3 4), both compatible with it; (1 2 3 4)
  // is in both trees.
  groups_absent_from_tree(1, 0, out.data(), ex.data(), marks.data());
  EXPECT_EQ(tree_shape(out), "(0 (1 2) (3 4) 5 6 7 8 9 10 11)");
  for (int v = ntax + 1; v < out[static_cast<size_t>(ntax)]; ++v) EXPECT_EQ(marks[static_cast<size_t>(v)], 2);
}

TEST_F(Consensus, ExclusionsAndUnsharedTaxa) {
  ntrees = 0;
  // Trees that differ only in where a (0) sits.
  store_tree_text("(0 ((1 2) (3 4)) (5 6 7 8 9 10 11))");
  store_tree_text("(((0 1) 2) (3 4) (5 6 7 8 9 10 11))");
  std::vector<signed char> ex = no_exclusions();
  ex[0] = 1;
  for (int lowmem : {0, 1}) {
    const std::vector<int> out = strict(ex, nullptr, lowmem);
    EXPECT_EQ(out[0], 0) << lowmem;
    EXPECT_EQ(tree_shape(out), "((1 2) (3 4) (5 6 7 8 9 10 11))") << lowmem;
  }
  // A taxon missing from one tree: set aside with unshared taxa ignored,
  // kept (and breaking the groups that hold it) otherwise.
  ntrees = 0;
  store_tree_text("(((0 1) 2) (3 4) (5 6 7 8 9 10 11))");
  std::vector<int> missing = tree_from_text("(((1 2) (3 4)) (5 6 7 8 9 10 11))");
  store(missing);
  for (int lowmem : {0, 1}) {
    ignore_unshared = 1;
    std::vector<int> out = strict(no_exclusions(), nullptr, lowmem);
    EXPECT_EQ(out[0], 0) << lowmem;
    EXPECT_EQ(tree_shape(out), "((1 2) (3 4) (5 6 7 8 9 10 11))") << lowmem;
    ignore_unshared = 0;
    out = strict(no_exclusions(), nullptr, lowmem);
    EXPECT_NE(out[0], 0) << lowmem;
    EXPECT_EQ(tree_shape(out), "(0 1 2 (3 4) (5 6 7 8 9 10 11))") << lowmem;
  }
  // One included taxon left.
  std::vector<signed char> most(static_cast<size_t>(node_slots) + 1, 1);
  most[3] = 0;
  OutputCapture capture;
  EXPECT_THROW(strict(most, nullptr, 0), CommandAbort);
  EXPECT_TRUE(contains(capture.str(), "consensus of 1 taxa?"));
}

TEST_F(Consensus, TreeRoomGrowsToTheNextTen) {
  for (auto [limit, grown] : {std::pair{100, 110}, std::pair{105, 110}}) {
    ntrees = 0;
    ASSERT_TRUE(resize_tree_buffer(limit, 0));
    while (ntrees < limit) store_tree_text("(0 1 2 3 4 5 6 7 8 9 10 11)");
    ensure_tree_room();
    EXPECT_EQ(maxtrees, grown) << limit;
    EXPECT_EQ(ntrees, limit);
  }
}

TEST_F(Consensus, SharedTreeRoutines) {
  ntrees = 0;
  store_tree_text("(0 ((1 2) (3 4)) (5 6 7 8 9 10 11))");
  store_tree_text("((5 6 7 8 9 10 11) (((1 2) 0) (3 4)))");
  const int* a = tree_buffer[0];
  const int* b = tree_buffer[1];
  // (3 4) is a group of both, wherever its node number; (1 2 3 4) is only in a.
  const int n34 = a[3];
  EXPECT_EQ(corresponding_node(a, n34, b), b[3]);
  EXPECT_EQ(corresponding_node(a, a[1], b), b[1]);
  EXPECT_EQ(corresponding_node(a, a[a[1]], b), -1);
  EXPECT_EQ(corresponding_node(a, 4, b), 4);
  EXPECT_EQ(corresponding_node(a, a[ntax] + 3, b), -1);
  std::vector<int> map(static_cast<size_t>(node_slots) + 1);
  print_tree_with_marks(a, b, map.data(), nullptr, 0);
  EXPECT_EQ(map[static_cast<size_t>(b[3])], a[3]);
  EXPECT_EQ(map[static_cast<size_t>(b[0])], -1);
  EXPECT_EQ(map[5], 5);
  {
    // Printed: the nodes of b with their equals in a, "X" where a lacks the
    // group.
    OutputCapture capture;
    print_tree_with_marks(a, b, map.data(), nullptr, 1);
    EXPECT_EQ(map[0], 0);
    EXPECT_TRUE(contains(capture.str(), "X"));
    EXPECT_TRUE(contains(capture.str(), std::to_string(a[3])));
  }
  std::vector<int> counts(static_cast<size_t>(node_slots) + 1), reps(static_cast<size_t>(node_slots) + 1);
  std::vector<signed char> ex = no_exclusions();
  ex[1] = 1;
  count_clade_taxa(a, counts.data(), reps.data(), ex.data());
  EXPECT_EQ(counts[static_cast<size_t>(a[1])], 1);
  EXPECT_EQ(counts[static_cast<size_t>(ntax)], 11);
  EXPECT_EQ(reps[1], -1);
  make_float_format(3);
  EXPECT_STREQ(float_format, "%.3f");
  make_float_format(2);
}

// Commands: texts, saving, refusals and the state an error leaves.
class ConsensusCommands : public ::testing::Test {
 protected:
  void SetUp() override { default_tree_settings(); }
  void TearDown() override {
    run_without_echo("xwipe;");
    set_collapse_rule(3);
    temp_collapse = 1;
    lowmem_consensus = 1;
    lowmem_note_shown = 0;
    ignore_unshared = 1;
    majority_threshold = 50;
    freqdif_threshold = 0;
  }
  std::string run(const std::string& text) {
    return run_without_echo("xwipe; xread 1 6 a 0 b 0 c 0 d 1 e 1 f 1; collapse none;"
                            "tread (a (b ((c d) (e f))))*(a (b (c (d (e f)))))*(a (c (b (d (e f)))));" + text);
  }
};

TEST_F(ConsensusCommands, TitlesSavingAndSettings) {
  std::string out = run("nelsen *;");
  EXPECT_TRUE(contains(out, "Strict consensus of 3 trees (0 taxa excluded) calculated, as tree 3\n"));
  EXPECT_EQ(ntrees, 4);
  EXPECT_EQ(tree_shape(tree_buffer[3]), "(0 (1 2 3 (4 5)))");
  out = run("nelsen <;");
  EXPECT_TRUE(contains(out, "Using low-memory consensus algorithms always\n"));
  EXPECT_EQ(ntrees, 3);
  out = run("nelsen >;");
  EXPECT_TRUE(contains(out, "only when memory is low"));
  EXPECT_EQ(lowmem_consensus, 0);
  out = run("majority *;");
  EXPECT_TRUE(contains(out, "Majority rule tree (from 3 trees, cut 50) calculated as tree 3\n"));
  // (c d e f) and (d e f) are in two of the three trees.
  EXPECT_EQ(tree_shape(tree_buffer[3]), "(0 (1 (2 (3 (4 5)))))");
  out = run("majority (0);");
  EXPECT_TRUE(contains(out, "Frequency of groups from tree 0, in 3 trees\n"));
  EXPECT_TRUE(contains(out, "Frequency values (node numbers refer to tree 0)"));
  EXPECT_EQ(consensus_ref_tree, -1);
  out = run("comcomp;");
  EXPECT_TRUE(contains(out, "Combinable component consensus (from 3 trees) (some trees only = |O|)"));
  out = run("comcomp 0 1;");
  EXPECT_TRUE(contains(out, "|O|"));
  out = run("unshared -; unshared =;");
  EXPECT_TRUE(contains(out, "Ignore unshared taxa is OFF"));
  EXPECT_TRUE(contains(out, "Ignore unshared taxa is ON"));
}

TEST_F(ConsensusCommands, RefusalsLeaveTheStateAsItWas) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"majority =49;", "Cutoff must be 50-100"},
      {"freqdifs =101;", "Cutoff must be 0-100"},
      {"majority [0] *;", "Invalid option for majority"},
      {"majority [7];", "majority [N] requires a tree number"},
      {"majority [1;", "majority - expecting closing bracket or parnthesis"},
      {"majority =;", "majority = must be followed by a number"},
      {"nelsen / a b c d e;", "consensus of 1 taxa?"},
      {"freqdifs [0] 0;", "Can't compare tree with itself"},
      {"collapse rule 4; nelsen;", "Error (nelsen): cannot use rule 4 to collapse during consensus calculation"},
      {"majority [{nosuch}];", "No tree-group named \"nosuch\""},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.text);
    EXPECT_TRUE(contains(out, c.message)) << c.text << "\n" << out;
    EXPECT_EQ(ntrees, 3) << c.text;
    EXPECT_EQ(consensus_ref_tree, -1) << c.text;
    EXPECT_EQ(collapse_excluded_taxa, nullptr) << c.text;
  }
  // A cut read before a refusal stays set.
  run("majority =70 [0] *;");
  EXPECT_EQ(majority_threshold, 70);
}

TEST_F(ConsensusCommands, TemporaryCollapsingNotesAndLowMemoryMajority) {
  // Rule 3 (maximum length 0) with temporary collapsing: the branch of
  // (c d e f) can have no change in this matrix, so that group is absent
  // from every consensus although both stored trees hold it; the trees
  // themselves stay as they were.
  lowmem_consensus = 1;
  std::string out = run_without_echo(
      "xwipe; xread 1 6 a 0 b 1 c 1 d 1 e 0 f 0; collapse rule 3; collapse tempcollapse;"
      "tread (a (b ((c d) (e f))))*(a (b ((c d) (e f)))); nelsen *; majority * 0 1;");
  EXPECT_TRUE(contains(out, "Note: for consensus calculation, trees will be \ntemporarily collapsed "));
  EXPECT_EQ(tree_shape(tree_buffer[0]), "(0 (1 ((2 3) (4 5))))");
  EXPECT_EQ(tree_shape(tree_buffer[2]), "(0 (1 (2 3) (4 5)))");
  // The low-memory majority cannot collapse: the command warns and switches
  // to the group table for good.
  EXPECT_TRUE(contains(out, "Low memory majority rule can't be done with temporary collapsing"));
  EXPECT_EQ(lowmem_consensus, 0);
  EXPECT_EQ(tree_shape(tree_buffer[3]), "(0 (1 (2 3) (4 5)))");
  // Without temporary collapsing the group stays.
  out = run_without_echo("collapse notempcollapse; nelsen * 0 1;");
  EXPECT_EQ(tree_shape(tree_buffer[4]), "(0 (1 ((2 3) (4 5))))");
}

}  // namespace
