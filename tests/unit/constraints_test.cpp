// Topological constraints judged on trees: the step counting of the
// constraint characters against a brute-force count over every assignment of
// states to the internal nodes, the constraint tree against the clades of
// the tree, and condensing that keeps what the constraints need.
#include "trees/constraints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "interp/tree_vectors.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "tree_text.h"

namespace {

constexpr int taxa = 7;

class Constraints : public ::testing::Test {
 protected:
  void SetUp() override {
    run_without_echo("xread 1 7 a 0 b 0 c 0 d 1 e 1 f 1 g 1;");
    ASSERT_EQ(ntax, taxa);
  }
  void TearDown() override { run_without_echo("xwipe;"); }
};

// The fewest changes of a two-state character (1 outside, 2 inside, 3
// either) over all assignments of states to the internal nodes of the tree
// (polytomies as stars); absent taxa take no part.
int brute_force_steps(const std::vector<int>& tree, const std::vector<int>& codes) {
  const int n = tree[static_cast<size_t>(ntax)];
  std::vector<int> internal;
  for (int v = ntax; v < n; ++v) internal.push_back(v);
  int best = 1 << 30;
  for (unsigned pick = 0; pick < (1u << internal.size()); ++pick) {
    std::vector<int> state(static_cast<size_t>(n), 0);
    for (size_t i = 0; i < internal.size(); ++i) state[static_cast<size_t>(internal[i])] = (pick >> i) & 1u ? 2 : 1;
    int changes = 0;
    for (int v = 0; v < n; ++v) {
      if (v == ntax || (v < ntax && tree[static_cast<size_t>(v)] == 0)) continue;
      const int parent_state = state[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      if (v < ntax) changes += (codes[static_cast<size_t>(v)] & parent_state) == 0;
      else changes += state[static_cast<size_t>(v)] != parent_state;
    }
    best = std::min(best, changes);
  }
  return best;
}

// The terminal sets of the clades of a tree (internal nodes but the root).
std::set<std::vector<int>> clades(const std::vector<int>& tree) {
  std::set<std::vector<int>> out;
  const int n = tree[static_cast<size_t>(ntax)];
  for (int v = ntax + 1; v < n; ++v) {
    std::vector<int> members;
    for (int x = 0; x < ntax; ++x) {
      if (tree[static_cast<size_t>(x)] == 0) continue;
      int a = x;
      while (a != ntax && a != v) a = tree[static_cast<size_t>(a)];
      if (a == v) members.push_back(x);
    }
    out.insert(members);
  }
  return out;
}

std::string group_text(const std::vector<int>& codes) {
  std::string inside = "[", floating;
  for (int x = 0; x < ntax; ++x) {
    if (codes[static_cast<size_t>(x)] == 2) inside += std::to_string(x) + " ";
    if (codes[static_cast<size_t>(x)] == 3) floating += std::to_string(x) + " ";
  }
  if (!floating.empty()) inside += "(" + floating + ")";
  return inside + "]";
}

// A random tree of the data set's numbering: binary, then some internal
// nodes collapsed, then (sometimes) some taxa pruned.
std::vector<int> random_tree(std::mt19937& rng) {
  std::vector<int> tree = random_binary_tree(rng, ntax, node_slots);
  tree.resize(static_cast<size_t>(node_slots));
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  for (int v = ntax + 1; v < tree[static_cast<size_t>(ntax)]; ++v) marks[static_cast<size_t>(v)] = rng() % 3 == 0;
  collapse_marked_nodes(tree.data(), marks.data());
  if (rng() % 2) {
    std::vector<signed char> pruned(static_cast<size_t>(node_slots) + 1, 0);
    for (int x = 0; x < ntax; ++x) pruned[static_cast<size_t>(x)] = rng() % 4 == 0;
    int kept = 0;
    for (int x = 0; x < ntax; ++x) kept += pruned[static_cast<size_t>(x)] == 0;
    if (kept >= 3) reduce_tree(tree.data(), pruned.data());
  }
  return tree;
}

TEST_F(Constraints, GroupsAreJudgedByTheirStepsOnEveryKindOfTree) {
  std::mt19937 rng(20261231);
  int fulfilling = 0, violating = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::vector<int>> positive, negative;
    const int p = 1 + static_cast<int>(rng() % 18);  // past one word of 16 groups now and then
    const int q = static_cast<int>(rng() % 3);
    while (static_cast<int>(positive.size()) < p) {
      // force refuses groups of fewer than two taxa.
      std::vector<int> codes(static_cast<size_t>(ntax));
      int in = 0;
      for (int& c : codes) {
        c = rng() % 5 == 0 ? 3 : 1 + static_cast<int>(rng() % 2);
        in += c == 2;
      }
      if (in >= 2) positive.push_back(codes);
    }
    while (static_cast<int>(negative.size()) < q) {
      std::vector<int> codes(static_cast<size_t>(ntax));
      int in = 0, out = 0;
      for (int& c : codes) {
        c = rng() % 6 == 0 ? 3 : 1 + static_cast<int>(rng() % 2);
        in += c == 2;
        out += c == 1;
      }
      if (in >= 2 && out >= 2) negative.push_back(codes);
    }
    std::string text = "force +";
    for (const auto& g : positive) text += group_text(g);
    if (!negative.empty()) text += " -";
    for (const auto& g : negative) text += group_text(g);
    run_without_echo(text + ";");
    ASSERT_NE(constraint_lock, 0) << text;
    ASSERT_EQ(constraint_set.positive_count, p);

    for (int k = 0; k < 20; ++k) {
      std::vector<int> tree = random_tree(rng);
      int violated = 0;
      for (const auto& g : positive) violated += brute_force_steps(tree, g) > 1;
      for (const auto& g : negative) {
        bool in = false, out = false;
        for (int x = 0; x < ntax; ++x) {
          if (tree[static_cast<size_t>(x)] == 0) continue;
          in |= g[static_cast<size_t>(x)] == 2;
          out |= g[static_cast<size_t>(x)] == 1;
        }
        violated += in && out && brute_force_steps(tree, g) < 2;
      }
      EXPECT_EQ(count_constraint_violations(tree.data()), violated) << text << "\n" << tree_shape(tree.data());
      EXPECT_EQ(check_tree_constraints(tree.data()), violated == 0 ? 1 : 0);
      (violated ? violating : fulfilling) += 1;
    }
  }
  // Both outcomes were seen.
  EXPECT_GT(fulfilling, 20);
  EXPECT_GT(violating, 20);
}

TEST_F(Constraints, TheConstraintTreeNeedsEachOfItsGroups) {
  std::mt19937 rng(7);
  int fulfilling = 0, violating = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<int> constraint = random_tree(rng);
    bool complete = true;
    for (int x = 0; x < ntax; ++x) complete &= constraint[static_cast<size_t>(x)] != 0;
    if (!complete) continue;
    run_without_echo("force = " + tree_shape(constraint.data()) + ";");
    ASSERT_NE(constraint_lock, 0);
    const std::set<std::vector<int>> needed = clades(constraint);
    for (int k = 0; k < 30; ++k) {
      std::vector<int> tree = random_binary_tree(rng, ntax, node_slots);
      tree.resize(static_cast<size_t>(node_slots));
      const std::set<std::vector<int>> have = clades(tree);
      bool all = std::includes(have.begin(), have.end(), needed.begin(), needed.end());
      EXPECT_EQ(check_tree_constraints(tree.data()), all ? 1 : 0) << tree_shape(constraint.data()) << " on "
                                                                  << tree_shape(tree.data());
      (all ? fulfilling : violating) += 1;
    }
  }
  EXPECT_GT(fulfilling, 5);
  EXPECT_GT(violating, 5);
}

// Every branch of a tree that fulfils the constraints is offered for
// collapsing; the tree condensed still fulfils them.
void expect_condensing_keeps_constraints(std::vector<int>& tree) {
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  for (int v = ntax + 1; v < tree[static_cast<size_t>(ntax)]; ++v) marks[static_cast<size_t>(v)] = 1;
  alloc_constraint_arrays();
  const std::string before = tree_shape(tree.data());
  mark_constrained_nodes(tree.data(), marks.data());
  collapse_marked_nodes(tree.data(), marks.data());
  EXPECT_EQ(check_tree_constraints(tree.data()), 1) << before << " became " << tree_shape(tree.data());
}

TEST_F(Constraints, CondensingKeepsWhatTheConstraintsNeed) {
  std::mt19937 rng(11);
  run_without_echo("force + [0 1] [4 5 6] = (0 1 2 (3 (4 5 6)));");
  int fulfilled = 0;
  for (int k = 0; k < 5000; ++k) {
    std::vector<int> tree = random_binary_tree(rng, ntax, node_slots);
    tree.resize(static_cast<size_t>(node_slots));
    if (!check_tree_constraints(tree.data())) continue;
    ++fulfilled;
    expect_condensing_keeps_constraints(tree);
  }
  EXPECT_GT(fulfilled, 0);
}

// The searches root every tree on the outgroup; a tree rooted elsewhere is
// judged as that tree: each group of the constraint tree must split the
// tree, on either side of the root.
TEST_F(Constraints, AConstraintTreeIsJudgedOnTheTreeRootedOnTheOutgroup) {
  run_without_echo("outgroup 3; force = (d (a b) (c (e f)) g);");
  ASSERT_EQ(outgroup, 3);
  const std::vector<std::vector<int>> groups = {{0, 1}, {2, 4, 5}, {4, 5}};
  std::mt19937 rng(17);
  int fulfilling = 0, rerooted = 0;
  for (int k = 0; k < 20000; ++k) {
    std::vector<int> tree = random_binary_tree(rng, ntax, node_slots);
    tree.resize(static_cast<size_t>(node_slots));
    rerooted += tree[3] != ntax;
    const std::set<std::vector<int>> have = clades(tree);
    int missing = 0;
    for (const std::vector<int>& g : groups) {
      std::vector<int> rest;
      for (int x = 0; x < ntax; ++x)
        if (std::find(g.begin(), g.end(), x) == g.end()) rest.push_back(x);
      missing += !have.count(g) && !have.count(rest);
    }
    ASSERT_EQ(check_tree_constraints(tree.data()), missing == 0 ? 1 : 0) << tree_shape(tree.data());
    ASSERT_EQ(count_constraint_violations(tree.data()), missing) << tree_shape(tree.data());
    if (missing) continue;
    ++fulfilling;
    // Condensing keeps the branches of the groups, wherever the root is.
    expect_condensing_keeps_constraints(tree);
  }
  EXPECT_GT(fulfilling, 20);
  EXPECT_GT(rerooted, 5000);
  outgroup = 0;
}

TEST_F(Constraints, AFailedDefinitionLeavesTheEarlierConstraints) {
  run_without_echo("force + [0 1] - [2 3 4 5];");
  const std::string listing = run_without_echo("force;");
  for (const char* bad : {"force + [0 nosuchtaxon];", "force - [0];", "force - [0 1 2] + [3 4];",
                          "force + [0 1 ;", "force + [0 $];", "force = &5;", "force [ 0;", "force + [0];",
                          "force + [2 3] [4 (5 6)];", "force + [];"}) {
    run_without_echo(bad);
    EXPECT_EQ(run_without_echo("force;"), listing) << bad;
  }
  run_without_echo("force ];");
  EXPECT_EQ(constraint_lock, 0);
  EXPECT_EQ(run_without_echo("force;"), "const - ; \n");
}

}  // namespace
