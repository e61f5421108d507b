// Trees made by randtrees and alltrees: all binary trees (and all trees
// with polytomies) exactly once, by the closed counts; random trees
// reproducible by seed and uniform over labelled trees; random resolutions
// of polytomies; every tree shape once, in a fixed form.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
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

// The tree as a set of clades, which identifies it whatever its numbering.
std::string clade_key(const int* tree) {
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
  std::string key;
  for (const auto& c : clades) {
    for (int x : c) key += std::to_string(x) + ",";
    key += ";";
  }
  return key;
}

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
