// Triplet distances: hand-worked pairs, and a brute-force count that reads
// each triplet's resolution from the clades of the trees (a pair is
// together when some clade holds both and not the third).
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "interp/arena.h"
#include "test_fixtures.h"
#include "tree_distance_fixture.h"
#include "tree_text.h"
#include "trees/triplet_distances.h"

namespace {

// 0 unresolved, else the taxon (1 = x, 2 = y, 3 = z) left outside the pair.
int resolution(const std::vector<uint64_t>& clades, int x, int y, int z) {
  const uint64_t bx = uint64_t{1} << x, by = uint64_t{1} << y, bz = uint64_t{1} << z;
  for (uint64_t c : clades) {
    if ((c & bx) && (c & by) && !(c & bz)) return 3;
    if ((c & bx) && (c & bz) && !(c & by)) return 2;
    if ((c & by) && (c & bz) && !(c & bx)) return 1;
  }
  return 0;
}

TripletCounts brute_force_counts(const std::vector<int>& a, const std::vector<int>& b, int root) {
  const auto ca = clade_bits(a), cb = clade_bits(b);
  TripletCounts k;
  for (int x = 0; x < ntax; ++x)
    for (int y = x + 1; y < ntax; ++y)
      for (int z = y + 1; z < ntax; ++z) {
        if (x == root || y == root || z == root) continue;
        const auto absent = [&a](int t) { return a[static_cast<size_t>(t)] == 0; };
        if (absent(x) || absent(y) || absent(z)) continue;
        const int ra = resolution(ca, x, y, z), rb = resolution(cb, x, y, z);
        k.total += 2;
        if (ra == rb) {
          if (ra) k.resolved += 2;
        } else if (!ra || !rb) {
          ++k.resolved, ++k.false_count, ++k.false_count_once;
        } else {
          k.resolved += 2, k.false_count += 2, ++k.false_count_once;
        }
      }
  return k;
}

void expect_counts(const TripletCounts& got, const TripletCounts& want) {
  EXPECT_EQ(got.total, want.total);
  EXPECT_EQ(got.resolved, want.resolved);
  EXPECT_EQ(got.false_count, want.false_count);
  EXPECT_EQ(got.false_count_once, want.false_count_once);
}

TEST(TripletDistances, HandWorkedPairsInEveryMode) {
  ntax = 4;
  node_slots = 7;
  // Rooted on taxon 0: {1, 2, 3} resolved as (1 2) against (1 3).
  const auto a = tree_from_text("(0 ((1 2) 3))"), b = tree_from_text("(0 ((1 3) 2))");
  const TripletCounts k = count_triplets(a.data(), b.data(), 0);
  EXPECT_DOUBLE_EQ(triplet_value(k, 0), 1.0);
  EXPECT_DOUBLE_EQ(triplet_value(k, 1), 1.0);
  EXPECT_DOUBLE_EQ(triplet_value(k, 2), 2.0);
  EXPECT_DOUBLE_EQ(triplet_value(k, 3), 1.0);

  ntax = 6;
  node_slots = 11;
  const auto binary = tree_from_text("(0 (1 (2 (3 (4 5)))))"), bush = tree_from_text("(0 (1 2 3 4 5))");
  const TripletCounts against_bush = count_triplets(binary.data(), bush.data(), 0);
  EXPECT_DOUBLE_EQ(triplet_value(against_bush, 0), 1.0);
  EXPECT_DOUBLE_EQ(triplet_value(against_bush, 1), 0.5);
  EXPECT_DOUBLE_EQ(triplet_value(against_bush, 2), 10.0);  // C(5, 3) triplets
  const TripletCounts same = count_triplets(binary.data(), binary.data(), 0);
  EXPECT_EQ(same.false_count, 0);
  // Two bushes resolve nothing: no division by zero.
  EXPECT_DOUBLE_EQ(triplet_value(count_triplets(bush.data(), bush.data(), 0), 0), 0.0);
}

TEST(TripletDistances, MatchBruteForceAndAreSymmetricAndLabelFree) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const int taxa = 4 + round % 9;
    const auto a = random_tree_with_polytomies(rng, taxa, 0.3);
    const auto b = random_tree_with_polytomies(rng, taxa, 0.3);
    const TripletCounts k = count_triplets(a.data(), b.data(), 0);
    expect_counts(k, brute_force_counts(a, b, 0));
    expect_counts(count_triplets(b.data(), a.data(), 0), k);
    // Relabelling both trees alike (taxon 0 stays the root terminal).
    std::vector<int> names(static_cast<size_t>(taxa));
    std::iota(names.begin(), names.end(), 0);
    std::shuffle(names.begin() + 1, names.end(), rng);
    const auto ra = relabel_tree(a, names), rb = relabel_tree(b, names);
    expect_counts(count_triplets(ra.data(), rb.data(), 0), k);
  }
}

// A rooted tree as text on the given terminals (taxon 0 at the root):
// random joins of two parts, a few of them three, or a pectinate chain.
std::string joined_tree_text(std::mt19937& rng, std::vector<int> taxa, bool pectinate) {
  std::vector<std::string> parts;
  for (int t : taxa) parts.push_back(std::to_string(t));
  while (parts.size() > 1) {
    const size_t take = parts.size() > 2 && rng() % 5 == 0 ? 3 : 2;
    std::string joined = "(";
    for (size_t k = 0; k < take; ++k) {
      const size_t at = pectinate ? parts.size() - 1 : rng() % parts.size();
      joined += (k ? " " : "") + parts[at];
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at));
    }
    parts.push_back(joined + ")");
  }
  return "(0 " + parts[0] + ")";
}

// Larger trees, pectinate and with polytomies, some leaving out taxa 5 and
// 9: the pair-by-pair count against the brute force, and the
// triplet-by-triplet count it falls back on when the arena has no room for
// its table of shared taxa.
TEST(TripletDistances, LargeAndPartialTreesMatchBruteForceOnBothPaths) {
  std::mt19937 rng(11);
  // The brute force reads clades as 64-bit sets: at most 64 taxa.
  for (int round = 0; round < 22; ++round) {
    ntax = 20 + 2 * round;
    node_slots = 2 * ntax - 1;
    std::vector<int> taxa;
    for (int t = 1; t < ntax; ++t)
      if (round % 3 != 1 || (t != 5 && t != 9)) taxa.push_back(t);
    const auto a = tree_from_text(joined_tree_text(rng, taxa, round % 4 == 0));
    const auto b = tree_from_text(joined_tree_text(rng, taxa, round % 6 == 2));
    const TripletCounts want = brute_force_counts(a, b, 0);
    expect_counts(count_triplets(a.data(), b.data(), 0), want);
    ArenaScope full;
    ram_new<unsigned char>(ram_free_bytes() > 4096 ? ram_free_bytes() - 4096 : 0);
    expect_counts(count_triplets(a.data(), b.data(), 0), want);
  }
}

class TripletCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    run_without_echo("xwipe; xread 1 5 a 0 b 0 c 0 d 1 e 1;");
  }
  void TearDown() override { run_without_echo("xwipe;"); }
};

// The printed rows and the refusals at the first offending pair.
TEST_F(TripletCommand, PrintsRowsAndRefusesTreesOnOtherTaxaOrRoots) {
  run_without_echo("tread (a (b (c (d e))))*(a (b (d (c e))))*(a (b (c d)))*(b (a (c (d e))))*((a b) (c (d e)));");
  const auto run = [](const char* args, int mode) {
    triplet_mode = mode;
    feed_input(args);
    OutputCapture capture;
    try {
      list_triplet_distances(true);
    } catch (const CommandAbort&) {
    }
    return capture.str();
  };
  std::string out = run("0 / 1;", 2);
  EXPECT_TRUE(contains(out, "False triplets, between tree 0:")) << out;
  // {c, d, e}: (d e) against (c e); {b, c, d}, {b, c, e}, {b, d, e} agree.
  triplet_mode = 3;
  EXPECT_DOUBLE_EQ(triplet_distance(0, 1), 1.0);
  out = run("0 / 1;", 0);
  EXPECT_TRUE(contains(out, "Triplet distances to tree 0:")) << out;
  EXPECT_TRUE(contains(run("0 / 2;", 0), "Triplet distances need identical taxon sets (trees 0-2)"));
  EXPECT_TRUE(contains(run("0 / 3;", 0), "For triplet distances, trees (0-3) must be rooted identically"));
  EXPECT_TRUE(contains(run("4 / 0;", 0), "For triplet distances, trees (4-0) must be rooted on a terminal taxon"));
  triplet_mode = 0;
  feed_input("0 / 1;");
  EXPECT_DOUBLE_EQ(list_triplet_distances(false), 0.25);  // 2 false of 8 resolved
}

}  // namespace
