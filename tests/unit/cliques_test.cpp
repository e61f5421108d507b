// Clique analysis against a brute force: on random binary matrices every
// subset of characters is tried, a subset being a clique when each pair of
// its characters passes the four-gamete test; the trees that `kleex` stores
// must hold exactly the splits of the largest cliques, one tree each.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"

namespace {

using Split = uint32_t;  // the taxa on the side without taxon 0
using SplitSet = std::set<Split>;

Split normalised(Split s, int n) {
  const Split all = (Split{1} << n) - 1;
  return (s & 1) ? all & ~s : s;
}

bool informative(Split s, int n) {
  const int k = __builtin_popcount(s);
  return k > 1 && k < n - 1;
}

// The nontrivial splits of a stored tree.
SplitSet tree_splits(const int* tree, int n) {
  SplitSet out;
  for (int v = n + 1; v < tree[n]; ++v) {
    Split below = 0;
    for (int t = 0; t < n; ++t)
      for (int a = tree[t]; a != n; a = tree[a])
        if (a == v) below |= Split{1} << t;
    if (informative(below, n)) out.insert(normalised(below, n));
  }
  return out;
}

// No four-gamete pattern: some combination of the two states is missing.
bool four_gamete_compatible(Split a, Split b, int n) {
  const Split all = (Split{1} << n) - 1;
  return !((a & b) && (a & ~b & all) && (~a & b & all) && (~a & ~b & all));
}

std::set<SplitSet> brute_force_cliques(const std::vector<Split>& columns, int n) {
  std::vector<Split> cols;
  for (Split c : columns)
    if (informative(c, n)) cols.push_back(c);
  const int m = static_cast<int>(cols.size());
  int best = 0;
  std::set<SplitSet> found;
  for (uint32_t subset = 1; subset < (1u << m); ++subset) {
    bool clique = true;
    for (int i = 0; i < m && clique; ++i)
      for (int j = i + 1; j < m && clique; ++j)
        if ((subset >> i & 1) && (subset >> j & 1)) clique = four_gamete_compatible(cols[i], cols[j], n);
    if (!clique) continue;
    const int size = __builtin_popcount(subset);
    if (size < best) continue;
    if (size > best) found.clear();
    best = size;
    SplitSet splits;
    for (int i = 0; i < m; ++i)
      if (subset >> i & 1) splits.insert(normalised(cols[i], n));
    found.insert(splits);
  }
  return found;
}

std::string matrix_text(const std::vector<Split>& columns, int n) {
  std::string text = "xread " + std::to_string(columns.size()) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t) {
    text += 't';
    text += std::to_string(t) + " ";
    for (Split c : columns) text += (c >> t & 1) ? '1' : '0';
    text += "\n";
  }
  return text + ";\n";
}

TEST(Cliques, TreesHoldTheLargestCliquesOfABruteForce) {
  default_tree_settings();
  uint32_t x = 12345;
  auto draw = [&](int below) {
    x = x * 1103515245u + 12345u;
    return static_cast<int>((x >> 16) % static_cast<uint32_t>(below));
  };
  for (int round = 0; round < 40; ++round) {
    const int n = 4 + draw(5);
    const int m = 2 + draw(10);
    std::vector<Split> columns;
    for (int c = 0; c < m; ++c) {
      Split s = 0;
      for (int t = 0; t < n; ++t)
        if (draw(2)) s |= Split{1} << t;
      // Now and then a column repeated, or repeated with its states swapped.
      if (c > 0 && draw(4) == 0) s = draw(2) ? columns.back() : ((Split{1} << n) - 1) & ~columns.back();
      columns.push_back(s);
    }
    const std::string out = run_without_echo(matrix_text(columns, n) + "kleex;");
    const std::set<SplitSet> expected = brute_force_cliques(columns, n);
    std::set<SplitSet> got;
    for (int i = 0; i < ntrees; ++i) got.insert(tree_splits(tree_buffer[i], n));
    SCOPED_TRACE(matrix_text(columns, n));
    // No split at all: the command stops and the stored trees stay.
    if (expected.empty()) {
      EXPECT_TRUE(contains(out, "No informative characters: no clique trees made")) << out;
      continue;
    }
    EXPECT_TRUE(contains(out, "Saved " + std::to_string(ntrees) + " clique trees")) << out;
    EXPECT_EQ(static_cast<size_t>(ntrees), expected.size());
    EXPECT_EQ(got, expected);
  }
}

TEST(Cliques, RefusalsLeaveTheStoredTrees) {
  default_tree_settings();
  struct Case {
    std::string matrix, message;
  };
  std::vector<Case> cases = {
      {"xread 2 4 a 0? b 10 c 11 d 00;", "Sorry, cliques can be done only for data with no missing entries"},
      {"xread 2 4 a 0[01] b 10 c 11 d 00;", "Sorry, cliques can be done only for data with no missing entries"},
      {"xread 2 4 a 02 b 10 c 11 d 00;", "Bad state for a (taxon 0), position 1"},
      {"xread 1 4 a 0 b 1 c 1 d 0;", "1 is too few active characters -- at least 2 required"},
  };
  std::string wide = "xread 2 1025";
  for (int t = 0; t < 1025; ++t) wide += " t" + std::to_string(t) + (t % 2 ? " 01" : " 10");
  cases.push_back({wide + ";", "1025 is too many active taxa -- at most 1024 allowed"});
  for (const Case& c : cases) {
    const std::string out = run_without_echo(c.matrix + " tread (0 (1 (2 3))); kleex;");
    EXPECT_TRUE(contains(out, c.message)) << c.message << "\n" << out.substr(0, 2000);
    EXPECT_EQ(ntrees, 1) << c.matrix;
  }
}

}  // namespace
