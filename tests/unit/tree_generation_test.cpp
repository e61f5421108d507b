// Trees made by randtrees and alltrees: all binary trees (and all trees
// with polytomies) exactly once, by the closed counts; random trees
// reproducible by seed and uniform over labelled trees; random resolutions
// of polytomies; every tree shape once, in a fixed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "search/random_trees.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "tree_text.h"
#include "trees/tree_shapes.h"

namespace {

// A matrix of n taxa t0 .. t(n-1).
std::string matrix(int n) {
  std::string text = "xread 1 ";
  text += std::to_string(n);
  text += "\n";
  for (int i = 0; i < n; ++i) {
    text += 't';
    text += std::to_string(i);
    text += i % 2 ? " 1\n" : " 0\n";
  }
  text += ";\n";
  return text;
}

// The children of every node (below the node count), absent taxa left out.
std::vector<std::vector<int>> children_of(const int* tree) {
  const int n = tree[ntax];
  std::vector<std::vector<int>> kids(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    kids[static_cast<size_t>(tree[v])].push_back(v);
  }
  return kids;
}

// The taxa below each internal node, sorted.
std::set<std::vector<int>> clades_of(const int* tree) {
  auto kids = children_of(tree);
  std::set<std::vector<int>> clades;
  std::function<std::vector<int>(int)> below = [&](int v) {
    if (v < ntax) return std::vector<int>{v};
    std::vector<int> all;
    for (int c : kids[static_cast<size_t>(v)]) {
      auto part = below(c);
      all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    clades.insert(all);
    return all;
  };
  below(ntax);
  return clades;
}

std::string key_of(const std::set<std::vector<int>>& sets) {
  std::string key;
  for (const auto& c : sets) {
    for (int x : c) key += std::to_string(x) + ",";
    key += ";";
  }
  return key;
}

// The tree as a set of clades, which identifies it whatever its numbering.
std::string clade_key(const int* tree) { return key_of(clades_of(tree)); }

// The shape of a tree with the labels ignored.
std::string shape_key(const int* tree, int v, const std::vector<std::vector<int>>& kids) {
  if (v < ntax) return "x";
  std::vector<std::string> parts;
  for (int c : kids[static_cast<size_t>(v)]) parts.push_back(shape_key(tree, c, kids));
  std::sort(parts.begin(), parts.end());
  std::string key = "(";
  for (const auto& p : parts) key += p;
  return key + ")";
}

// The unrooted tree as its set of splits, each written as the side
// without taxon 0: the same key for every rooting.
std::string split_key(const int* tree) {
  std::set<std::vector<int>> splits;
  for (const std::vector<int>& all : clades_of(tree)) {
    std::vector<int> side;
    if (all.front() == 0) {
      for (int x = 1; x < ntax; ++x)
        if (!std::binary_search(all.begin(), all.end(), x)) side.push_back(x);
    } else {
      side = all;
    }
    if (side.size() > 1 && side.size() + 2 <= static_cast<size_t>(ntax)) splits.insert(side);
  }
  return key_of(splits);
}

// Every internal node in use has exactly two children and the tree has all
// 2n - 1 nodes.
bool fully_binary(const int* tree) {
  if (tree[ntax] != 2 * ntax - 1) return false;
  auto kids = children_of(tree);
  for (int v = ntax; v < tree[ntax]; ++v)
    if (kids[static_cast<size_t>(v)].size() != 2) return false;
  return true;
}

// Chi-square with 104 degrees of freedom (the 105 unrooted binary trees of
// six taxa) stays below 154.4 with probability 0.999.
double chi_square_over_105(const std::map<std::string, int>& counts, int total) {
  const double expected = total / 105.0;
  double chi = 0;
  for (const auto& [key, n] : counts) chi += (n - expected) * (n - expected) / expected;
  return chi + (105 - static_cast<double>(counts.size())) * expected;
}

int max_children(const int* tree) {
  int most = 0;
  for (const auto& k : children_of(tree)) most = std::max(most, static_cast<int>(k.size()));
  return most;
}

class TreeGeneration : public ::testing::Test {
 protected:
  void TearDown() override { run_without_echo("xwipe; rseed 1;"); }
  void read(int taxa) {
    run_without_echo(matrix(taxa) + "hold 3000;");
    ASSERT_EQ(ntax, taxa);
  }
  std::set<std::string> stored_keys() {
    std::set<std::string> keys;
    for (int t = 0; t < ntrees; ++t) keys.insert(clade_key(tree_buffer[t]));
    return keys;
  }
};

TEST_F(TreeGeneration, AlltreesMakesEveryTreeOnce) {
  // Binary trees rooted on the outgroup: (2n - 5)!!; with polytomies, all
  // unrooted trees of n labelled leaves.
  const std::map<int, int> binary = {{4, 3}, {5, 15}, {6, 105}, {7, 945}};
  const std::map<int, int> all = {{4, 4}, {5, 26}, {6, 236}, {7, 2752}};
  for (int n = 4; n <= 7; ++n) {
    read(n);
    std::string out = run_without_echo("alltrees;");
    EXPECT_EQ(ntrees, binary.at(n)) << out;
    EXPECT_EQ(stored_keys().size(), static_cast<size_t>(ntrees));
    for (int t = 0; t < ntrees; ++t) EXPECT_EQ(max_children(tree_buffer[t]), 2);
    EXPECT_NE(out.find("Generated " + std::to_string(binary.at(n)) + " trees"), std::string::npos) << out;
    run_without_echo("alltrees &;");
    EXPECT_EQ(ntrees, all.at(n));
    EXPECT_EQ(stored_keys().size(), static_cast<size_t>(ntrees));
  }
}

TEST_F(TreeGeneration, AlltreesLeavesInactiveTaxaOutAndStopsAtAFullBuffer) {
  read(7);
  run_without_echo("taxcode - 2 5; alltrees;");
  EXPECT_EQ(ntrees, 15);
  for (int t = 0; t < ntrees; ++t) {
    EXPECT_EQ(tree_buffer[t][2], 0);
    EXPECT_EQ(tree_buffer[t][5], 0);
  }
  run_without_echo("taxcode + 2 5; hold 50;");
  std::string out = run_without_echo("alltrees;");
  EXPECT_NE(out.find("Can't continue generating trees ( 50 already in memory )"), std::string::npos) << out;
  EXPECT_EQ(ntrees, 50);
}

TEST_F(TreeGeneration, RandomTreesAreReproducibleAndUniform) {
  read(5);
  run_without_echo("rseed 17; randtrees 30;");
  std::vector<std::string> first;
  for (int t = 0; t < ntrees; ++t) first.push_back(clade_key(tree_buffer[t]));
  run_without_echo("keep 0; rseed 17; randtrees 30;");
  ASSERT_EQ(ntrees, 30);
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(clade_key(tree_buffer[t]), first[static_cast<size_t>(t)]);

  // 15 labelled binary trees: chi-square with 14 degrees of freedom below
  // 36.1 (p = 0.001).
  run_without_echo("keep 0; rseed 5; randtrees 3000;");
  ASSERT_EQ(ntrees, 3000);
  std::map<std::string, int> counts;
  for (int t = 0; t < ntrees; ++t) ++counts[clade_key(tree_buffer[t])];
  EXPECT_EQ(counts.size(), 15u);
  double chi = 0;
  for (const auto& [key, n] : counts) chi += (n - 200.0) * (n - 200.0) / 200.0;
  EXPECT_LT(chi, 36.1);
}

TEST_F(TreeGeneration, PolytomiesFollowTheirProbabilityAndLimit) {
  read(8);
  std::string out = run_without_echo("randtrees 20 100 3;");
  EXPECT_NE(out.find("20 random trees created, p(poly)=100, max. poly=3"), std::string::npos) << out;
  for (int t = 0; t < ntrees; ++t) EXPECT_LE(max_children(tree_buffer[t]), 3);
  run_without_echo("keep 0; randtrees 20 0;");
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(max_children(tree_buffer[t]), 2);
  out = run_without_echo("randtrees 0;");
  EXPECT_NE(out.find("0 random trees created"), std::string::npos) << out;
  for (const char* bad : {"randtrees;", "randtrees 5 101;"}) {
    const int before = ntrees;
    run_without_echo(bad);
    EXPECT_EQ(ntrees, before) << bad;
  }
}

TEST_F(TreeGeneration, RandomResolutionsOfPolytomiesAreBinaryAndUniform) {
  read(5);
  // Stars resolved at random: every binary tree about equally often.
  std::string stars;
  for (int i = 0; i < 1500; ++i) stars += std::string(i ? "*" : "") + "(0 1 2 3 4)";
  run_without_echo("rseed 3; tread " + stars + ";");
  ASSERT_EQ(ntrees, 1500);
  std::string out = run_without_echo("randtrees *;");
  EXPECT_NE(out.find("Dichotomized non-binary trees"), std::string::npos) << out;
  std::map<std::string, int> counts;
  for (int t = 0; t < ntrees; ++t) {
    EXPECT_EQ(max_children(tree_buffer[t]), 2);
    EXPECT_EQ(tree_buffer[t][ntax], 2 * ntax - 1);
    ++counts[clade_key(tree_buffer[t])];
  }
  // The root's polytomy keeps one terminal at the root: every labelled
  // tree rooted on one of the five taxa can come out; all are binary.
  EXPECT_GE(counts.size(), 15u);
  run_without_echo("keep 0;");
  out = run_without_echo("randtrees *;");
  EXPECT_NE(out.find("No trees to dichotomize..."), std::string::npos) << out;
}

// The tree's polytomies resolved once, as `randtrees *` does it.
std::vector<int> resolved(const std::string& text) {
  std::vector<int> tree = tree_from_text(text);
  auto kids = children_of(tree.data());
  std::vector<int> polytomies;
  for (int v = ntax; v < tree[static_cast<size_t>(ntax)]; ++v)
    if (kids[static_cast<size_t>(v)].size() > 2) polytomies.push_back(v);
  resolve_polytomies_at_random(tree.data(), polytomies);
  renumber_internal_nodes(tree.data(), nullptr);
  return tree;
}

TEST_F(TreeGeneration, PolytomiesOfFiveOrMoreResolveIntoBinaryTreesUniformly) {
  // A polytomy of five or more children puts later children above the
  // growing subtree's top; those came out with nodes of one child, and a
  // root of clades only took a node beyond the tree's slots. Each
  // polytomy here resolves into the 105 unrooted binary trees of six taxa
  // (the star through its 945 rooted resolutions, nine to each).
  read(6);
  for (const std::string polytomy : {"(0 (1 2 3 4 5))", "(0 1 2 3 4 5)"}) {
    run_without_echo("rseed 7;");
    seed_random();
    std::map<std::string, int> counts;
    for (int i = 0; i < 2100; ++i) {
      const std::vector<int> tree = resolved(polytomy);
      ASSERT_TRUE(fully_binary(tree.data())) << polytomy << ": " << tree_shape(tree);
      ++counts[split_key(tree.data())];
    }
    EXPECT_EQ(counts.size(), 105u) << polytomy;
    EXPECT_LT(chi_square_over_105(counts, 2100), 154.4) << polytomy;
  }
  // Larger polytomies and roots of clades only, for many seeds.
  read(12);
  for (int seed = 1; seed <= 60; ++seed) {
    run_without_echo("rseed " + std::to_string(seed) + ";");
    seed_random();
    for (const char* polytomy : {"(0 (1 2 3 4 5 6 7 8 9 10 11))", "((0 1) (2 3) (4 5 6 7 8 9 10 11))",
                                 "((0 1) (2 3) (4 5) (6 7) (8 9) (10 11))", "(0 1 2 3 4 5 6 7 8 9 10 11)"}) {
      const std::vector<int> tree = resolved(polytomy);
      ASSERT_TRUE(fully_binary(tree.data())) << "seed " << seed << " " << polytomy << ": " << tree_shape(tree);
    }
  }
  // The stored trees' resolution ends, every tree binary.
  run_without_echo("keep 0; tread ((0 1) (2 3) (4 5 6 7 8 9 10 11)) * (0 1 2 3 4 5 6 7 8 9 10 11); randtrees *;");
  ASSERT_EQ(ntrees, 2);
  for (int t = 0; t < ntrees; ++t) EXPECT_TRUE(fully_binary(tree_buffer[t])) << t;
}

TEST_F(TreeGeneration, RandomResolutionsOfAPolytomousConstraintHoldItAndAreUniform) {
  // Under a constraint tree alone the trees are its uniform random
  // resolutions: binary, holding every group of it, each resolution about
  // equally often. The group of five resolves into 105 rooted trees, the
  // star into the 105 unrooted binary trees of six taxa.
  struct Case {
    int taxa;
    const char* constraint;
    std::vector<int> group;  // a split every tree must have, empty for none
  };
  const Case cases[] = {{7, "(0 6 (1 2 3 4 5))", {1, 2, 3, 4, 5}}, {6, "(0 1 2 3 4 5)", {}}};
  for (const Case& c : cases) {
    read(c.taxa);
    std::string out = run_without_echo(std::string("force = ") + c.constraint + "; constrain =;");
    ASSERT_NE(constraint_lock, 0) << out;
    std::map<std::string, int> counts;
    int total = 0;
    for (int seed = 1; seed <= 105; ++seed) {
      out = run_without_echo("keep 0; rseed " + std::to_string(seed) + "; randtrees 30;");
      ASSERT_EQ(ntrees, 30) << out;
      for (int t = 0; t < ntrees; ++t) {
        const int* tree = tree_buffer[t];
        ASSERT_TRUE(fully_binary(tree)) << c.constraint << " seed " << seed << " tree " << t;
        const std::string key = split_key(tree);
        if (!c.group.empty()) {
          std::string group;
          for (int x : c.group) group += std::to_string(x) + ",";
          EXPECT_NE(key.find(group + ";"), std::string::npos) << c.constraint << " seed " << seed << " tree " << t;
        }
        ++counts[key];
        ++total;
      }
    }
    EXPECT_EQ(counts.size(), 105u) << c.constraint;
    EXPECT_LT(chi_square_over_105(counts, total), 154.4) << c.constraint;
    run_without_echo("constrain -; force -;");
  }
}

TEST_F(TreeGeneration, TreeShapesComeOnceEachInTheirFixedForm) {
  const int counts[] = {0, 1, 1, 1, 2, 3, 6, 11, 23};
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(count_tree_shapes(n), counts[n]);
  EXPECT_EQ(count_tree_shapes(28), 253450711);
  for (int n = 4; n <= 11; ++n) {
    read(n);
    std::string out = run_without_echo("alltrees *;");
    ASSERT_EQ(ntrees, count_tree_shapes(n - 1)) << out;
    std::set<std::string> shapes;
    for (int t = 0; t < ntrees; ++t) {
      const int* tree = tree_buffer[t];
      auto kids = children_of(tree);
      EXPECT_EQ(tree[0], ntax);  // the outgroup at the root
      EXPECT_EQ(kids[static_cast<size_t>(ntax)].size(), 2u);
      EXPECT_EQ(max_children(tree), 2);
      shapes.insert(shape_key(tree, ntax, kids));
    }
    EXPECT_EQ(shapes.size(), static_cast<size_t>(ntrees));
  }
  read(5);
  run_without_echo("alltrees *;");
  ASSERT_EQ(ntrees, 2);
  EXPECT_EQ(clade_key(tree_buffer[0]), clade_key(tree_from_text("(0 (4 (1 (2 3))))").data()));
  EXPECT_EQ(clade_key(tree_buffer[1]), clade_key(tree_from_text("(0 ((4 1) (2 3)))").data()));
  read(12);
  std::string out = run_without_echo("hold 100; alltrees *;");
  EXPECT_EQ(ntrees, 100);
  EXPECT_NE(out.find("Generated 100 tree-shapes (filled tree buffer)"), std::string::npos) << out;
  read(30);
  out = run_without_echo("alltrees *;");
  EXPECT_NE(out.find("Sorry, max. number of taxa is 29!"), std::string::npos) << out;
}

}  // namespace
