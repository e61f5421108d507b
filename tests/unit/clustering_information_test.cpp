// Clustering information distance: the assignment solver against every
// permutation of small matrices, and the distance against its definition
// (mutual information of split pairs in double precision, best matching
// by enumeration) on small random trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "test_fixtures.h"
#include "tree_distance_fixture.h"
#include "tree_text.h"
#include "trees/clustering_information.h"

namespace {

int64_t brute_force_assignment(int size, const std::vector<int64_t>& costs) {
  std::vector<int> p(static_cast<size_t>(size));
  std::iota(p.begin(), p.end(), 0);
  int64_t best = INT64_MAX;
  do {
    int64_t sum = 0;
    for (int i = 0; i < size; ++i) sum += costs[static_cast<size_t>(i * size + p[static_cast<size_t>(i)])];
    best = std::min(best, sum);
  } while (std::next_permutation(p.begin(), p.end()));
  return best;
}

TEST(ClusteringInformation, AssignmentIsOptimalAndConsistent) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const int size = 1 + round % 7;
    // Few distinct values make ties, the hard case of the row reduction.
    const int spread = round % 3 == 0 ? 3 : 1000000000;
    std::uniform_int_distribution<int64_t> value(-spread, spread);
    std::vector<int64_t> costs(static_cast<size_t>(size * size));
    for (auto& c : costs) c = value(rng);
    if (round % 5 == 0) costs[0] = dummy_assignment_cost;
    std::vector<int> row_of_column(static_cast<size_t>(size)), column_of_row(static_cast<size_t>(size));
    std::vector<int64_t> u(static_cast<size_t>(size)), v(static_cast<size_t>(size));
    const int64_t total =
        solve_assignment(size, costs.data(), row_of_column.data(), column_of_row.data(), u.data(), v.data());
    ASSERT_EQ(total, brute_force_assignment(size, costs)) << "round " << round;
    for (int i = 0; i < size; ++i) {
      const int j = column_of_row[static_cast<size_t>(i)];
      ASSERT_EQ(row_of_column[static_cast<size_t>(j)], i);
      // Optimal potentials: no reduced cost below zero, zero on the matching.
      EXPECT_EQ(costs[static_cast<size_t>(i * size + j)] - u[static_cast<size_t>(i)] - v[static_cast<size_t>(j)], 0);
      for (int k = 0; k < size; ++k)
        EXPECT_GE(costs[static_cast<size_t>(i * size + k)] - u[static_cast<size_t>(i)] - v[static_cast<size_t>(k)], 0);
    }
  }
}

// The splits as taxon bit sets: the clades of internal nodes other than
// the root with 1 .. n - 2 taxa, each split once (the two sides of a root
// of two children are one split).
std::vector<uint64_t> splits_of(const std::vector<int>& tree, int n) {
  const auto clades = clade_bits(tree);
  const uint64_t all = (uint64_t{1} << n) - 1;
  std::vector<uint64_t> out;
  for (int v = ntax + 1; v < tree[static_cast<size_t>(ntax)]; ++v) {
    const uint64_t c = clades[static_cast<size_t>(v)];
    const int size = std::popcount(c);
    if (size < 1 || size > n - 2) continue;
    if (std::find(out.begin(), out.end(), all & ~c) != out.end()) continue;
    out.push_back(c);
  }
  return out;
}

double entropy(uint64_t x, int n) {
  double h = 0;
  for (int a : {std::popcount(x), n - std::popcount(x)})
    if (a > 0 && a < n) h -= double(a) / n * std::log2(double(a) / n);
  return h;
}

double mutual_information(uint64_t x, uint64_t y, uint64_t all, int n) {
  double mi = 0;
  for (uint64_t sx : {x, all & ~x})
    for (uint64_t sy : {y, all & ~y}) {
      const double c = std::popcount(sx & sy), r = std::popcount(sx), s = std::popcount(sy);
      if (c > 0) mi += c / n * std::log2(c * n / (r * s));
    }
  return mi;
}

double brute_force_cid(const std::vector<int>& a, const std::vector<int>& b, int n, bool pectinate) {
  const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  auto sa = splits_of(a, n), sb = splits_of(b, n);
  if (sa.size() > sb.size()) std::swap(sa, sb);
  double ha = 0, hb = 0;
  for (auto x : sa) ha += entropy(x, n);
  for (auto y : sb) hb += entropy(y, n);
  // Best matching: every injection of the smaller set into the larger.
  std::vector<int> p(sb.size());
  std::iota(p.begin(), p.end(), 0);
  double best = 0;
  do {
    double sum = 0;
    for (size_t i = 0; i < sa.size(); ++i) sum += mutual_information(sa[i], sb[static_cast<size_t>(p[i])], all, n);
    best = std::max(best, sum);
  } while (std::next_permutation(p.begin(), p.end()));
  double d = ha + hb;
  if (pectinate) {
    d = 0;
    for (int i = 2; i <= n - 2; ++i) d += 2 * entropy((uint64_t{1} << i) - 1, n);
  }
  return d > 0 ? (ha + hb - 2 * best) / d : 0.0;
}

double cid(const std::vector<int>& a, const std::vector<int>& b) {
  int n = 0;
  const auto mask = cid_taxon_mask(a.data(), b.data(), &n);
  return cid_pair(a.data(), b.data(), mask, n);
}

TEST(ClusteringInformation, HandWorkedPairs) {
  ntax = 6;
  node_slots = 11;
  const auto binary = tree_from_text("(0 (1 (2 (3 (4 5)))))"), bush = tree_from_text("(0 1 2 3 4 5)");
  EXPECT_DOUBLE_EQ(cid(binary, bush), 1.0);
  EXPECT_DOUBLE_EQ(cid(bush, bush), 0.0);
  // The same splits in another order and rooting, also rooted between two
  // clades (whose two sides are one split).
  const auto a = tree_from_text("(0 ((1 2) (3 (4 5))))"), b = tree_from_text("(((4 5) 3) 0 (2 1))");
  EXPECT_DOUBLE_EQ(cid(a, b), 0.0);
  const auto c = tree_from_text("((0 (1 2)) (3 (4 5)))");
  EXPECT_DOUBLE_EQ(cid(a, c), 0.0);
  EXPECT_DOUBLE_EQ(cid(c, binary), cid(a, binary));
  cid_normalise_pectinate = 1;
  // A pectinate tree against a bush: all of the pectinate information.
  EXPECT_NEAR(cid(binary, bush), 0.5, 1e-6);
  cid_normalise_pectinate = 0;
  // Three taxa have no split to compare: 0 under both denominators.
  ntax = 3;
  node_slots = 5;
  cid_normalise_pectinate = 1;
  EXPECT_DOUBLE_EQ(cid(tree_from_text("(0 (1 2))"), tree_from_text("(0 1 2)")), 0.0);
  cid_normalise_pectinate = 0;
}

TEST(ClusteringInformation, MatchesItsDefinitionAndIsSymmetricAndLabelFree) {
  std::mt19937 rng(5);
  for (int round = 0; round < 80; ++round) {
    const int taxa = 4 + round % 5;
    const auto a = random_tree_with_polytomies(rng, taxa, 0.25);
    const auto b = random_tree_with_polytomies(rng, taxa, 0.25);
    for (int pectinate : {0, 1}) {
      cid_normalise_pectinate = pectinate;
      const double d = cid(a, b);
      EXPECT_NEAR(d, brute_force_cid(a, b, taxa, pectinate), 1e-5) << "round " << round;
      EXPECT_NEAR(cid(b, a), d, 1e-6);
      EXPECT_DOUBLE_EQ(cid(a, a), 0.0);
      std::vector<int> names(static_cast<size_t>(taxa));
      std::iota(names.begin(), names.end(), 0);
      std::shuffle(names.begin(), names.end(), rng);
      EXPECT_NEAR(cid(relabel_tree(a, names), relabel_tree(b, names)), d, 1e-6);
    }
  }
  cid_normalise_pectinate = 0;
}

TEST(ClusteringInformation, RefusesDifferentTaxonSets) {
  run_without_echo("xwipe; xread 1 5 a 0 b 0 c 0 d 1 e 1;");
  run_without_echo("tread (a (b (c (d e))))*(a (b (c d)))*(a (c (b (d e))));");
  feed_input("0 / 1 2;");
  OutputCapture capture;
  EXPECT_THROW(list_cid_to_trees(), CommandAbort);
  EXPECT_TRUE(contains(capture.str(), "Cluster Info Dist needs identical taxon sets")) << capture.str();
  capture.clear();
  feed_input("0 / 2;");
  list_cid_to_trees();
  EXPECT_TRUE(contains(capture.str(), "Cluster Info Dist's to tree 0:")) << capture.str();
  run_without_echo("xwipe;");
}

}  // namespace
