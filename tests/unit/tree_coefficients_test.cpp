// OSR values against a count of shared and conflicting clades by brute
// force, the group-character coefficients through their frame, and flip
// distances on a hand-worked matrix.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/tree_buffer.h"
#include "test_fixtures.h"
#include "tree_distance_fixture.h"
#include "tree_text.h"
#include "trees/tree_coefficients.h"

namespace {

// The clades of internal nodes other than the root.
std::vector<uint64_t> groups_of(const std::vector<int>& tree) {
  // The root's entry, tree[ntax], serves as the node count, so the range runs from the node after
  // the root to the last one and is empty for an unresolved tree.
  const auto clades = clade_bits(tree);
  return std::vector<uint64_t>(clades.begin() + ntax + 1, clades.begin() + tree[static_cast<size_t>(ntax)]);
}

// A group found in the other tree adds 1, a contradicted one takes 1 away, and one merely absent
// counts only in the divisor v. The sum over both directions is scaled from -1..1 to 0..1. With no
// groups in either tree the result is 0, which avoids dividing by zero.
double brute_force_osr(const std::vector<int>& a, const std::vector<int>& b) {
  const auto ga = groups_of(a), gb = groups_of(b);
  auto count = [](const std::vector<uint64_t>& x, const std::vector<uint64_t>& y, int* conflicts) {
    int shared = 0;
    for (uint64_t g : x) {
      bool found = false, conflict = false;
      for (uint64_t h : y) {
        found = found || g == h;
        // Clades conflict when they overlap and neither contains the other: {b c} and {c d} do, {b
        // c} and {b c d} do not.
        conflict = conflict || ((g & h) && (g & h) != g && (g & h) != h);
      }
      shared += found;
      *conflicts += !found && conflict;
    }
    return shared;
  };
  int m = 0;
  const int w = count(ga, gb, &m) + count(gb, ga, &m);
  const int v = static_cast<int>(ga.size() + gb.size());
  return v < 1 ? 0.0 : 0.5 * (1.0 + double(w - m) / v);
}

// The helper run queues args as input for the listing and returns what was printed; an abort is
// swallowed so the text up to it can still be checked.
class TreeCoefficients : public ::testing::Test {
 protected:
  void SetUp() override { default_tree_settings(); }
  void TearDown() override { run_without_echo("xwipe;"); }
  static std::string run(const char* args, double (*list)(bool)) {
    feed_input(args);
    OutputCapture capture;
    try {
      list(true);
    } catch (const CommandAbort&) {
    }
    return capture.str();
  }
};

TEST_F(TreeCoefficients, OsrByHandAndAgainstBruteForce) {
  run_without_echo("xwipe; xread 1 8 a 0 b 0 c 0 d 0 e 0 f 1 g 1 h 1;");
  run_without_echo("tread (a (b (c (d (e (f (g h)))))))*(a (b (c (d (e (f (g h)))))))*(a b c d e f g h)"
                   "*(a (c (b (d (e (f (g h)))))));");
  std::vector<signed char> none(static_cast<size_t>(node_slots) + 1, 0);
  EXPECT_DOUBLE_EQ(osr_value(0, 1, none.data()), 1.0);
  // The bush has no groups, so the six of tree 0 are neither shared nor contradicted: 0.5 * (1 + 0
  // / 6).
  EXPECT_DOUBLE_EQ(osr_value(0, 2, none.data()), 0.5);
  // (b c ...) against (c b ...): one group each side missing and contradicted.
  EXPECT_DOUBLE_EQ(osr_value(0, 3, none.data()), 0.5 * (1.0 + (10.0 - 2.0) / 12.0));
  const std::string out = run("0 / 1 2;", list_osr_values);
  EXPECT_TRUE(contains(out, "OSR values to tree 0:")) << out;

  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    const auto a = random_tree_with_polytomies(rng, 8, 0.3), b = random_tree_with_polytomies(rng, 8, 0.3);
    // The copies overwrite slots filled by tread above, so the random trees must keep to the same
    // 8 taxa.
    std::memcpy(tree_buffer[0], a.data(), a.size() * sizeof(int));
    std::memcpy(tree_buffer[1], b.data(), b.size() * sizeof(int));
    EXPECT_DOUBLE_EQ(osr_value(0, 1, none.data()), brute_force_osr(a, b)) << round;
    EXPECT_DOUBLE_EQ(osr_value(1, 0, none.data()), osr_value(0, 1, none.data()));
  }
}

TEST_F(TreeCoefficients, GroupCharacterCoefficientsThroughTheFrame) {
  run_without_echo("xwipe; xread 1 6 a 0 b 0 c 0 d 1 e 1 f 1;");
  run_without_echo("tread (a (b (c (d (e f)))))*(a (b (c (d (e f)))))*(a b c d e f);");
  EXPECT_DOUBLE_EQ(distortion_coefficient(tree_buffer[0], tree_buffer[1], nullptr), 1.0);
  // On the bush {e f} needs 2 steps, the most it can take, against 1 on tree 0.
  EXPECT_DOUBLE_EQ(distortion_coefficient(tree_buffer[0], tree_buffer[2], nullptr), 0.0);
  EXPECT_DOUBLE_EQ(symmetric_coefficient(tree_buffer[0], tree_buffer[1], nullptr, false), 1.0);
  std::string out = run("0 / 1 2 /;", [](bool p) { return list_mrp_coefficients(p, false); });
  EXPECT_TRUE(starts_with(out, "Distortion-Coefficients (RI for MRP of reference tree):\n")) << out;
  EXPECT_TRUE(contains(out, "Tree 0 is reference (best 1.000)")) << out;
  out = run("/ / ;", [](bool p) { return list_mrp_coefficients(p, true); });
  EXPECT_TRUE(starts_with(out, "Symmetric-Coefficients (G-S/G-M for both MRPs):\n")) << out;
  EXPECT_TRUE(contains(out, "Similarity to tree 2 (best")) << out;
  feed_input("0 / 0 ;");
  EXPECT_DOUBLE_EQ(list_mrp_coefficients(false, false), 0.0);  // never compared with itself
}

TEST_F(TreeCoefficients, FlipDistances) {
  // Characters: exactly a group; a single 1; one change either way; missing
  // and polymorphic cells; 1s at both ends.
  run_without_echo("xwipe; xread 5 5 a 000?1 b 001[01]0 c 01000 d 10111 e 10111;");
  run_without_echo("tread (a (b (c (d e))));");
  // With -1 for both costs a flip counts 1. Character 2 needs one (b to 0 or c to 1), character 4
  // needs one (a to 0), and the others fit.
  EXPECT_EQ(list_flip_distances(tree_buffer[0], -1, -1), 2);
  // Here 1 to 0 costs 3 and 0 to 1 costs 1: character 2 sets c to 1 for 1, character 4 sets a to 0
  // for 3.
  EXPECT_EQ(list_flip_distances(tree_buffer[0], 3, 1), 4);
  run_without_echo("xwipe; xread 2 4 a 00 b 01 c 12 d 10;");
  run_without_echo("tread (a (b (c d)));");
  OutputCapture capture;
  // State 2 in taxon c makes character 1, counting from 0, non-binary.
  EXPECT_THROW(list_flip_distances(tree_buffer[0], -1, -1), CommandAbort);
  EXPECT_TRUE(contains(capture.str(), "Flip distance is to binary, non-sankoff matrices (char. 1)")) << capture.str();
}

}  // namespace
