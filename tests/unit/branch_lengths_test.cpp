// Maximum-likelihood branch lengths under the Mk model: a local optimum,
// the passes and their limits, fixed lengths from arrays and tags.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "lik/branch_lengths.h"
#include "lik/mk_model.h"
#include "mk_reference.h"
#include "test_fixtures.h"

namespace {

const char* six_taxa =
    "xread 12 6\n"
    "a 0 0 0 1 0 2 0 0 1 0 0 3\n"
    "b 0 1 0 1 0 2 1 0 1 1 0 2\n"
    "c 1 1 1 0 0 1 1 2 0 1 1 1\n"
    "d 1 1 1 0 1 1 0 2 0 0 1 0\n"
    "e 1 0 2 0 1 0 0 1 ? 1 [01] 0\n"
    "f 1 0 2 1 1 0 1 1 0 0 1 1\n;\n"
    "tread ((a b) ((c d) (e f)));\n";

class BranchLengths : public ::testing::Test {
 protected:
  void SetUp() override {
    lik_settings = LikSettings();
    report_on = 0;
    random_seed = 1;
    run_without_echo(six_taxa);
    ASSERT_EQ(ntrees, 1);
    prepare_mk_model();
  }
  void TearDown() override {
    lik_settings = LikSettings();
    report_on = 1;
  }
  // -ln L of the bound tree with the current lengths.
  static double score() { return mk_evaluate_tree(); }
};

TEST_F(BranchLengths, OptimumIsLocal) {
  lik_settings.outer_passes = 60;
  lik_settings.ldelta = 1e-9;
  const double best = optimize_branch_lengths(tree_buffer[0], 0);
  EXPECT_NEAR(score(), best, 1e-12);
  std::vector<double> lengths = mk_tree.branch_lengths;
  // The root's two branches count as one: move the whole length to one side.
  const int a = mk_tree.first[usize(ntax)], b = mk_tree.second[usize(ntax)];
  for (int v = 0; v < mk_tree.node_count; ++v) {
    if (v == ntax || v == b) continue;
    for (double factor : {0.8, 0.95, 1.05, 1.25}) {
      mk_tree.branch_lengths = lengths;
      const double root_branch = lengths[usize(a)] + lengths[usize(b)];
      if (v == a) {
        mk_tree.branch_lengths[usize(a)] = root_branch * factor;
        mk_tree.branch_lengths[usize(b)] = 0;
      } else {
        mk_tree.branch_lengths[usize(v)] = lengths[usize(v)] * factor + (factor > 1 ? 1e-4 : 0);
      }
      EXPECT_GE(score(), best - 1e-6) << "branch " << v << " times " << factor;
    }
  }
  // Lengths stay within their limits.
  EXPECT_GT(branch_min, 0.0);
  for (int v = 0; v < mk_tree.node_count; ++v) EXPECT_LE(lengths[usize(v)], 30.0) << v;
}

TEST_F(BranchLengths, NoPassesKeepTheStartingEstimates) {
  lik_settings.outer_passes = 0;
  const double start = optimize_branch_lengths(tree_buffer[0], 0);
  // The same seed gives the same estimates; passes only improve on them.
  lik_settings.outer_passes = 10;
  const double optimised = optimize_branch_lengths(tree_buffer[0], 0);
  EXPECT_LT(optimised, start);
  lik_settings.outer_passes = 0;
  EXPECT_DOUBLE_EQ(optimize_branch_lengths(tree_buffer[0], 0), start);
  // Every starting length is a whole number of changes per unit of weight
  // times a factor in 1/3 .. 3 (unchanged characters count 1/3).
  const double w = mk_model.weight_total;
  for (int v = 0; v < mk_tree.node_count; ++v) {
    if (v == ntax || v == mk_tree.first[usize(ntax)] || v == mk_tree.second[usize(ntax)]) continue;
    EXPECT_GE(mk_tree.branch_lengths[usize(v)], 1.0 / (9 * w) - 1e-15) << v;
    EXPECT_LE(mk_tree.branch_lengths[usize(v)], 3.0 * nchar / w + 1e-15) << v;
  }
}

TEST_F(BranchLengths, ProgressLinesAndPassLimits) {
  report_on = 1;
  lik_settings.speed = 0.1;
  lik_settings.outer_passes = 70;  // indents stop growing at 60 blanks
  lik_settings.ldelta = 1e-300;
  OutputCapture capture;
  optimize_branch_lengths(tree_buffer[0], 0);
  const std::string& text = capture.str();
  EXPECT_TRUE(contains(text, " Pass 1 (0.1000) LN ")) << text;
  EXPECT_TRUE(contains(text, "  Pass 2 (0.0333) LN ")) << text;
  EXPECT_FALSE(contains(text, std::string(61, ' ') + "Pass")) << text;
}

TEST_F(BranchLengths, FixedLengths) {
  // Given lengths: no optimisation.
  std::vector<double> given(usize(node_slots), 0.1);
  given[usize(ntax)] = 0;
  const double fixed = fixed_branch_lengths(tree_buffer[0], 0, -1, given.data());
  for (int v = 0; v < mk_tree.node_count; ++v) {
    if (v != ntax) {
      EXPECT_EQ(mk_tree.branch_lengths[usize(v)], 0.1) << v;
    }
  }
  // One negative entry: only that branch changes, and the score improves.
  given[2] = -1;
  const double one_free = fixed_branch_lengths(tree_buffer[0], 0, -1, given.data());
  EXPECT_LE(one_free, fixed);
  for (int v = 0; v < mk_tree.node_count; ++v) {
    if (v != ntax && v != 2) {
      EXPECT_EQ(mk_tree.branch_lengths[usize(v)], 0.1) << v;
    }
  }
  EXPECT_GT(mk_tree.branch_lengths[2], 0.0);
  EXPECT_NE(mk_tree.branch_lengths[2], 0.1);
}

TEST(BranchLengthTags, NumbersOfTagTexts) {
  const struct {
    const char* text;
    double length;
  } cases[] = {{"1.5e-3", 0.0015}, {"0.25", 0.25}, {".5", 0.5}, {"2e1", 20}, {"3e", 3},
               {"-0.2", 0},        {"abc", 0},     {"", 0}};
  for (const auto& c : cases) EXPECT_NEAR(length_from_tag(c.text), c.length, 1e-15) << c.text;
  EXPECT_NEAR(length_from_q(0.5 + 0.5 * std::exp(-0.7)), 0.7, 1e-12);
}

// A tree with a polytomy, and a fixed-length score without tags, stop the
// command with their messages.
TEST(BranchLengthErrors, PolytomiesAndMissingTags) {
  lik_settings = LikSettings();
  run_without_echo("xread 2 4\na 00\nb 01\nc 11\nd 10\n;\ntread (a b (c d));\n");
  ASSERT_EQ(ntrees, 1);
  prepare_mk_model();
  OutputCapture capture;
  EXPECT_EQ(guarded_call(+[] { optimize_branch_lengths(tree_buffer[0], 3); }), 0);
  EXPECT_TRUE(contains(capture.str(), "Can't evaluate polytomous trees (node 4 of tree 3 is a polytomy)")) << capture.str();
  run_without_echo("tread (a (b (c d)));\n");
  prepare_mk_model();
  OutputCapture again;  // the command run above ended the first capture
  EXPECT_EQ(guarded_call(+[] { fixed_branch_lengths(tree_buffer[0], 0, -1, nullptr); }), 0);
  EXPECT_TRUE(contains(again.str(), "For fixed branch-length likelihood calculations,\nmust give branch lengths as tags"))
      << again.str();
}

}  // namespace

namespace {

// ln L of one character by recursive pruning over the tree vector, with
// transition matrices from the Taylor exponential of the Mk rate matrix.
std::vector<double> pruned(const std::vector<std::vector<int>>& children, const std::vector<double>& lengths, int node,
                           int c, int k) {
  std::vector<double> v(usize(k), 0.0);
  if (node < ntax) {
    const uint32_t cell = get_cell(node, c);
    for (int s = 0; s < k; ++s) v[usize(s)] = cell_is_missing(cell) || ((cell >> s) & 1) ? 1.0 : 0.0;
    return v;
  }
  std::fill(v.begin(), v.end(), 1.0);
  const mk_reference::Matrix q = mk_reference::rate_matrix(std::vector<double>(usize(k), 1.0 / k), k);
  for (int child : children[usize(node)]) {
    const std::vector<double> below = pruned(children, lengths, child, c, k);
    const mk_reference::Matrix p = mk_reference::exponential(q, std::max(lengths[usize(child)], 1e-9));
    for (int i = 0; i < k; ++i) {
      double sum = 0;
      for (int j = 0; j < k; ++j) sum += p[usize(i)][usize(j)] * below[usize(j)];
      v[usize(i)] *= sum;
    }
  }
  return v;
}

TEST(BranchLengthsOnData, VintherBestParsimonyTree) {
  lik_settings = LikSettings();
  report_on = 0;
  random_seed = 1;
  run_without_echo("proc " + data_path("vinther2008.qor") + ";\nmult;\n");
  ASSERT_GE(ntrees, 1);
  prepare_mk_model();
  const double score = optimize_branch_lengths(tree_buffer[0], 0);
  report_on = 1;
  std::vector<double> lengths = mk_tree.branch_lengths;
  const int* tree = tree_buffer[0];
  const int n = tree[ntax];
  // The root's two branches: their sum on one side.
  const int a = mk_tree.first[usize(ntax)], b = mk_tree.second[usize(ntax)];
  lengths[usize(a)] = lengths[usize(a)] + lengths[usize(b)];
  lengths[usize(b)] = 0;
  std::vector<std::vector<int>> children(usize(n));
  for (int v = 0; v < n; ++v)
    if (v != ntax && (v >= ntax || tree[v] != 0)) children[usize(tree[v])].push_back(v);
  double expected = 0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || r.is_continuous) continue;
    const int k = std::max(1, static_cast<int>(r.nstates));
    const std::vector<double> root = pruned(children, lengths, ntax, c, k);
    double l = 0;
    for (double x : root) l += x / k;
    expected -= r.weight * std::log(l);
  }
  EXPECT_NEAR(score, expected, 1e-6);
}

}  // namespace
