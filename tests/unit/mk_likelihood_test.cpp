// The Mk likelihood of trees with given branch lengths, checked against a
// brute-force sum over every assignment of states to the internal nodes,
// with transition probabilities from the exponential of the rate matrix
// (a Taylor series computed here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "lik/mk_model.h"
#include "mk_reference.h"
#include "test_fixtures.h"

namespace {

using namespace mk_reference;

struct Fixture {
  std::string matrix;  // xread text
  std::string tree;    // tread text
  std::vector<double> lengths;
};

class MkLikelihood : public ::testing::Test {
 protected:
  void SetUp() override { lik_settings = LikSettings(); }
  void TearDown() override {
    lik_settings = LikSettings();
    run_without_echo("lset sprior equal;");
  }
  // Loads the matrix and the tree, sets the lengths and returns -ln L.
  double evaluate(const Fixture& f) {
    run_without_echo(f.matrix + "\ntread " + f.tree + ";\n");
    EXPECT_GE(ntrees, 1);
    prepare_mk_model();
    bind_mk_tree(tree_buffer[0], 0);
    tree.assign(tree_buffer[0], tree_buffer[0] + node_slots);
    for (size_t v = 0; v < f.lengths.size(); ++v) mk_tree.branch_lengths[v] = f.lengths[v];
    return mk_evaluate_tree();
  }
  std::vector<int> tree;
};

// Five taxa; characters of 2 to 5 states with polymorphic and missing cells.
const char* five_taxa =
    "xread 6 5\n"
    "a 0 0 0 [01] 4 0\n"
    "b 1 1 2 3 ? 0\n"
    "c 1 2 1 [02] 1 1\n"
    "d 0 ? 3 1 2 1\n"
    "e 0 1 4 2 3 [01]\n;";

TEST_F(MkLikelihood, EqualPriorsMatchBruteForce) {
  // Node numbers: terminals 0-4, root 5, internal 6-8.
  const std::vector<Fixture> cases = {
      {five_taxa, "(a (b (c (d e))))", {0.1, 0.25, 0.05, 0.4, 0.3, 0, 0.2, 0.15, 0.6}},
      {five_taxa, "((a b) (c (d e)))", {0.7, 0.01, 0.3, 0.02, 1.5, 0, 0.3, 0.1, 0.05}},
      {five_taxa, "((a c) ((b e) d))", {0.2, 2.5, 0.0, 0.3, 0.1, 0, 0.4, 0.2, 0.9}},
  };
  for (const Fixture& f : cases) {
    const double score = evaluate(f);
    double expected = 0;
    for (int c = 0; c < nchar; ++c) {
      const int k = static_cast<int>(char_records[c].nstates);
      const std::vector<double> pi(usize(k), 1.0 / k);
      const double l = brute_force_likelihood(tree, cells_of(c, k), f.lengths, pi, k);
      expected -= std::log(l);
      EXPECT_NEAR(char_records[c].fit, -std::log(l), 1e-9) << f.tree << " character " << c;
    }
    EXPECT_NEAR(score, expected, 1e-9) << f.tree;
    // Every branch gives the same likelihood once the up pass is done.
    for (int v = 0; v < tree[ntax]; ++v) {
      if (v == ntax || tree[usize(v)] == ntax) continue;
      EXPECT_NEAR(mk_branch_loglik(v), expected, 1e-9) << f.tree << " branch " << v;
    }
    mk_down_root_up();
    EXPECT_NEAR(-mk_root_loglik_up(), expected, 1e-9);
  }
}

TEST_F(MkLikelihood, GlobalStateSpaceAndPriorsMatchBruteForce) {
  const Fixture f{five_taxa, "((a b) (c (d e)))", {0.7, 0.01, 0.3, 0.02, 1.5, 0, 0.3, 0.1, 0.05}};
  // A global space of 6 states: every character is a 6-state character.
  lik_settings.gstatespace = 6;
  double score = evaluate(f);
  double expected = 0;
  for (int c = 0; c < nchar; ++c)
    expected -= std::log(brute_force_likelihood(tree, cells_of(c, 6), f.lengths, std::vector<double>(6, 1.0 / 6), 6));
  EXPECT_NEAR(score, expected, 1e-9);

  // User priors on character 2 (5 states), equal priors on the others; the
  // branch scale comes from the largest state count (5).
  lik_settings.gstatespace = 0;
  run_without_echo(std::string(five_taxa) + "\nlset sprior user 2 0.1, 0.2, 0.3, 0.15, 0.25;");
  ASSERT_EQ(lik_settings.sprior, sprior_user);
  score = evaluate({"", f.tree, f.lengths});
  expected = 0;
  for (int c = 0; c < nchar; ++c) {
    const int k = static_cast<int>(char_records[c].nstates);
    std::vector<double> pi(usize(k), 1.0 / k);
    if (c == 2) pi = {0.1, 0.2, 0.3, 0.15, 0.25};
    expected -= std::log(brute_force_likelihood(tree, cells_of(c, k), f.lengths, pi, 5));
  }
  EXPECT_NEAR(score, expected, 1e-9);
}

// Empirical priors: the share of each state among the cells that are not
// missing (a polymorphic cell counts for each of its states, so the shares
// need not sum to 1).
TEST_F(MkLikelihood, EmpiricalPriorsMatchBruteForce) {
  run_without_echo("xread 1 4\na 0\nb 1\nc [01]\nd ?\n;\nlset sprior empirical;");
  prepare_mk_model();
  EXPECT_NEAR(mk_model.state_priors[0], 2.0 / 3, 1e-15);
  EXPECT_NEAR(mk_model.state_priors[1], 2.0 / 3, 1e-15);

  // Shares summing to 1 make the model F81: e^(tQ) of its rate matrix.
  const char* data = "xread 2 4\na 0 2\nb 1 0\nc 2 1\nd ? 0\n;";
  const Fixture f{data, "((a b) (c d))", {0.3, 0.2, 0.5, 0.1, 0, 0.4, 0.25}};
  run_without_echo(std::string(data) + "\nlset sprior empirical;");
  const double score = evaluate({"", f.tree, f.lengths});
  const std::vector<double> pi = {3.0 / 7, 2.0 / 7, 2.0 / 7};
  double expected = 0;
  for (int c = 0; c < nchar; ++c) expected -= std::log(brute_force_likelihood(tree, cells_of(c, 3), f.lengths, pi, 3));
  EXPECT_NEAR(score, expected, 1e-9);
}

// A global state space smaller than a character's state count is refused.
TEST_F(MkLikelihood, GlobalStateSpaceTooSmall) {
  run_without_echo("xread 1 4\na 0\nb 1\nc 2\nd 3\n;\nlset gstatespace 3;");
  OutputCapture capture;
  EXPECT_EQ(guarded_call(+[] { prepare_mk_model(); }), 0);
  EXPECT_TRUE(contains(capture.str(),
                       "Sorry, user-defined morphospace must be greater\nthan or equal to maximum matrix state (4)"))
      << capture.str();
}

// Under the ascertainment correction each character's likelihood is divided
// by the probability that the character varies.
TEST_F(MkLikelihood, AscertainmentCorrection) {
  const char* variable = "xread 3 4\na 0 1 2\nb 1 1 0\nc 0 0 1\nd 1 0 [12]\n;";
  const Fixture f{variable, "((a b) (c d))", {0.3, 0.2, 0.5, 0.1, 0, 0.4, 0.25}};
  for (int gstate : {0, 3}) {
    lik_settings.gstatespace = gstate;
    lik_settings.mkv = 1;
    const double score = evaluate(f);
    EXPECT_EQ(mk_model.mkv_mode, gstate ? 1 : 2);
    double expected = 0;
    for (int c = 0; c < nchar; ++c) {
      const int k = gstate ? 3 : static_cast<int>(char_records[c].nstates);
      const std::vector<double> pi(usize(k), 1.0 / k);
      double invariant = 0;
      for (int s = 0; s < k; ++s)
        invariant +=
            brute_force_likelihood(tree, std::vector<uint32_t>(usize(ntax), uint32_t{1} << s), f.lengths, pi, k);
      expected -= std::log(brute_force_likelihood(tree, cells_of(c, k), f.lengths, pi, k) / (1 - invariant));
    }
    EXPECT_NEAR(score, expected, 1e-9) << "gstatespace " << gstate;
  }
  // One invariant character turns the correction off.
  lik_settings.gstatespace = 0;
  evaluate({"xread 2 4\na 0 1\nb 1 1\nc 0 1\nd 1 1\n;", f.tree, f.lengths});
  EXPECT_EQ(mk_model.mkv_mode, 0);
}

TEST_F(MkLikelihood, EdgeCases) {
  // Two states: P(same) = 1/2 + 1/2 e^(-2t); one state: the identity.
  double same, change;
  mk_equal_probs(0.3, 2, &same, &change);
  EXPECT_NEAR(same, 0.5 + 0.5 * std::exp(-0.6), 1e-15);
  EXPECT_NEAR(change, 0.5 - 0.5 * std::exp(-0.6), 1e-15);
  mk_equal_probs(0.3, 1, &same, &change);
  EXPECT_EQ(same, 1.0);
  EXPECT_EQ(change, 0.0);
  // A zero length is taken as 1e-9.
  mk_equal_probs(0.0, 4, &same, &change);
  EXPECT_NEAR(change, (1 - std::exp(-1e-9 * 4 / 3)) / 4, 1e-20);
  EXPECT_GT(change, 0.0);

  // Exchanging the lengths of the two root branches changes nothing.
  const double a = evaluate({five_taxa, "((a b) (c (d e)))", {0.7, 0.01, 0.3, 0.02, 1.5, 0, 0.3, 0.1, 0.05}});
  const double b = evaluate({five_taxa, "((a b) (c (d e)))", {0.7, 0.01, 0.3, 0.02, 1.5, 0, 0.1, 0.3, 0.05}});
  EXPECT_NEAR(a, b, 1e-12);

  // An all-missing character is left out without being made inactive.
  const double with_missing = evaluate({"xread 2 4\na 0 ?\nb 1 ?\nc 0 ?\nd 1 ?\n;", "((a b) (c d))", {0.3, 0.2, 0.5, 0.1, 0, 0.4, 0.25}});
  EXPECT_EQ(char_records[1].active, 1);
  const double without = evaluate({"xread 1 4\na 0\nb 1\nc 0\nd 1\n;", "((a b) (c d))", {0.3, 0.2, 0.5, 0.1, 0, 0.4, 0.25}});
  EXPECT_NEAR(with_missing, without, 1e-12);
}

// 500 terminals on a comb with long terminal branches: the likelihood of
// one five-state character (about 5^-500) falls far below the smallest
// double, yet the score is finite and near 500 ln 5.
TEST_F(MkLikelihood, LargeTreesDoNotUnderflow) {
  const int n = 500;
  std::ostringstream text;
  text << "xread 1 " << n << "\n";
  for (int t = 0; t < n; ++t) text << "t" << t << " " << t % 5 << "\n";
  text << ";\ntread (";
  for (int t = 0; t < n; ++t) text << "t" << t << (t + 1 < n ? " (" : "");
  text << std::string(usize(n), ')') << ";\n";
  run_without_echo(text.str());
  ASSERT_EQ(ntrees, 1);
  prepare_mk_model();
  bind_mk_tree(tree_buffer[0], 0);
  // Internal branches of length 0 (1e-9), terminal branches of 3: each
  // terminal is close to independent of the rest, with probability ~1/5.
  for (int v = 0; v < ntax; ++v) mk_tree.branch_lengths[usize(v)] = 3.0;
  const double score = mk_evaluate_tree();
  EXPECT_LT(score, 1e10);
  EXPECT_NEAR(score, n * std::log(5.0), 1.0);
}

}  // namespace
