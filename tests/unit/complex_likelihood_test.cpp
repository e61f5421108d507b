// Likelihood of character complexes: the log-likelihood of a tree with given
// branch lengths against a brute-force sum over every assignment of
// combinations to the internal nodes, with rate matrices written out here
// from the model (one spontaneous change of one member at its Mk rate; a
// member that becomes applicable takes each of its states with equal
// probability; a forced change takes the allowed state), and the tables'
// own invariants (rows of rates sum to 0, of transition probabilities to 1,
// priors to 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "interp/bits_strings.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "lik/branch_lengths.h"
#include "lik/complex_likelihood.h"
#include "lik/complex_passes.h"
#include "lik/implied_likelihood.h"
#include "links/complexes.h"
#include "lik/mk_model.h"
#include "mk_reference.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

using namespace mk_reference;

class ComplexLikelihood : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    lik_settings = LikSettings();
  }
  void TearDown() override {
    lik_settings = LikSettings();
    release_mk_work();
    clear_complex_likelihood();
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    max_links = 0;
  }
  // Loads the commands, binds tree 0 with the lengths and returns -ln L.
  double evaluate(const std::string& commands, const std::vector<double>& lengths) {
    // Links are enabled before the data are read.
    max_links = 5;
    const std::string said = run_without_echo(commands);
    if (ntrees < 1) ADD_FAILURE() << said;
    EXPECT_GE(ntrees, 1);
    prepare_mk_model();
    bind_mk_tree(tree_buffer[0], 0);
    tree.assign(tree_buffer[0], tree_buffer[0] + node_slots);
    for (size_t v = 0; v < lengths.size(); ++v) mk_tree.branch_lengths[v] = lengths[v];
    return mk_evaluate_tree();
  }
  // The combinations of complex 0 as member values (-1 inapplicable).
  static std::vector<std::vector<int>> combinations() {
    std::vector<std::vector<int>> out;
    const ComplexLikTables& t = complex_lik.at(0);
    for (int i = 0; i < t.n; ++i) {
      std::vector<int> row;
      for (int m = 0; m < t.m; ++m) row.push_back(t.value(i, m));
      out.push_back(row);
    }
    return out;
  }
  // Index of a combination in the program's numbering.
  static int index_of(const std::vector<int>& combination) {
    const std::vector<std::vector<int>> all = combinations();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == combination) return static_cast<int>(i);
    ADD_FAILURE() << "combination missing";
    return 0;
  }
  std::vector<int> tree;
};

// Seven taxa. Character 1 (three states) is inapplicable when character 0
// is in state 0; character 2 is independent.
const char* inapplicable_data =
    "xread 3 7\n"
    "a 0 - 0\n"
    "b 1 0 1\n"
    "c 1 2 0\n"
    "d 0 - 1\n"
    "e 1 1 ?\n"
    "f 1 ? 0\n"
    "g 0 - 1\n;\n"
    "xlinks 0:0 < 1 - > ;\n";

// The tree ((a b) ((c d) (e (f g)))): terminals 0-6, root 7.
const char* seven_tree = "tread ((a b) ((c d) (e (f g))));\n";
const std::vector<double> seven_lengths = {0.2, 0.35, 0.1, 0.6, 0.25, 0.05, 0.4, 0, 0.3, 0.15, 0.2, 0.45, 0.1};
// Lengths for the tree ((a b) (c (d e))).
const std::vector<double> five_lengths = {0.3, 0.2, 0.5, 0.1, 0.7, 0, 0.4, 0.25, 0.15};

TEST_F(ComplexLikelihood, InapplicableDependentMatchesBruteForce) {
  for (int pade : {0, 1}) {
    lik_settings.xbuffer = 0;
    lik_settings.use_pade = pade;
    const double score = evaluate(std::string(inapplicable_data) + seven_tree, seven_lengths);
    ASSERT_EQ(complex_lik.size(), 1u);
    ASSERT_EQ(complex_lik[0].n, 4);
    const int off = index_of({0, -1});
    // The rate matrix of the model, in the program's numbering.
    Matrix q(4, std::vector<double>(4, 0.0));
    for (int z = 0; z < 3; ++z) {
      const int on = index_of({1, z});
      q[usize(off)][usize(on)] = 1.0 / 3;  // a change of 0 (rate 1) and one of the 3 states
      q[usize(on)][usize(off)] = 1.0;
      for (int y = 0; y < 3; ++y)
        if (y != z) q[usize(on)][usize(index_of({1, y}))] = 0.5;  // Mk rate of 3 states
    }
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (i != j) q[usize(i)][usize(i)] -= q[usize(i)][usize(j)];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(complex_lik[0].rate(i, j), q[usize(i)][usize(j)], 1e-12) << i << "," << j;
    std::vector<double> prior(4, 1.0 / 6);
    prior[usize(off)] = 0.5;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(complex_lik[0].priors[usize(i)], prior[usize(i)], 1e-12);

    // The combinations each terminal fits.
    auto one = [&](std::vector<int> c) { return uint32_t{1} << index_of(c); };
    const uint32_t any_on = one({1, 0}) | one({1, 1}) | one({1, 2});
    const std::vector<uint32_t> cells = {one({0, -1}), one({1, 0}), one({1, 2}), one({0, -1}),
                                         one({1, 1}),  any_on,      one({0, -1})};
    const int n = tree[usize(ntax)];
    std::vector<Matrix> p(usize(n));
    for (int v = 0; v < n; ++v)
      if (v != ntax) p[usize(v)] = exponential(q, seven_lengths[usize(v)]);
    const double complex_l = enumerate_likelihood(tree, cells, p, prior);
    const double independent_l =
        brute_force_likelihood(tree, cells_of(2, 2), seven_lengths, std::vector<double>(2, 0.5), 2);
    const double expected = -std::log(complex_l) - std::log(independent_l);
    EXPECT_NEAR(score, expected, 1e-9) << "pade " << pade;
    EXPECT_NEAR(char_records[0].fit, -std::log(complex_l) / 2, 1e-9);
    EXPECT_NEAR(char_records[2].fit, -std::log(independent_l), 1e-9);
    // Every branch gives the same likelihood once the up pass is done.
    for (int v = 0; v < n; ++v) {
      if (v == ntax || tree[usize(v)] == ntax) continue;
      EXPECT_NEAR(mk_branch_loglik(v), expected, 1e-9) << "branch " << v;
    }
    mk_down_root_up();
    EXPECT_NEAR(-mk_root_loglik_up(), expected, 1e-9);
    // The shares mkmap shows for character 1 at every internal node: the
    // brute-force marginals of the combinations, summed by the state of 1
    // ("inapplicable" last).
    for (int v = ntax + 1; v < n; ++v) {
      std::vector<double> by_combination;
      const double l = enumerate_likelihood(tree, cells, p, prior, v, &by_combination);
      std::vector<double> by_state(4, 0.0);
      for (int i = 0; i < 4; ++i) {
        const int value = combinations()[usize(i)][1];
        by_state[value < 0 ? 3 : usize(value)] += by_combination[usize(i)] / l;
      }
      const std::vector<double> joint = complex_combination_marginals(v, 0);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(joint[usize(i)], by_combination[usize(i)] / l, 1e-9) << "node " << v;
      const std::vector<double> shares = complex_member_marginals(v, 1);
      ASSERT_EQ(shares.size(), 4u);
      for (int s = 0; s < 4; ++s) EXPECT_NEAR(shares[usize(s)], by_state[usize(s)], 1e-9) << "node " << v;
    }
  }
}

// Optimised branch lengths of a tree with a complex: no single branch made
// longer or shorter improves the likelihood.
TEST_F(ComplexLikelihood, OptimisedLengthsAreLocalOptimum) {
  lik_settings.xbuffer = 0;
  evaluate(std::string(inapplicable_data) + "tread (a (b ((c d) (e (f g)))));\n", seven_lengths);
  struct Quiet {
    unsigned char kept = report_on;
    Quiet() { report_on = 0; }
    ~Quiet() { report_on = kept; }
  } quiet;
  const double best = optimize_branch_lengths(tree_buffer[0], 0);
  const std::vector<double> lengths = mk_tree.branch_lengths;
  for (int v = 0; v < tree[usize(ntax)]; ++v) {
    if (v == ntax) continue;
    for (double factor : {0.9, 1.1}) {
      mk_tree.branch_lengths = lengths;
      mk_tree.branch_lengths[usize(v)] = std::max(lengths[usize(v)] * factor, 1e-6);
      EXPECT_GE(mk_evaluate_tree(), best - 1e-4) << "branch " << v << " x" << factor;
    }
  }
}

// Implied likelihood of a complex: one branch length t on every branch,
// half of it on each root branch; for complexes of every kind of rule (the
// rates themselves are checked against hand-written ones below).
TEST_F(ComplexLikelihood, ImpliedLikelihoodOfComplex) {
  lik_settings.xbuffer = 0;
  const char* five_tree = "tread ((a b) (c (d e)));\n";
  const std::vector<std::string> cases = {
      std::string(inapplicable_data) + seven_tree,
      std::string("xread 3 5\na 0 1 0\nb 1 0 0\nc 1 1 1\nd 0 0 1\ne 1 0 1\n;\nxlinks 0:1 { 1 0 | 2 1 } ;\n") + five_tree,
      std::string("xread 2 5\na 0 0\nb 0 1\nc 1 0\nd 1 1\ne 0 1\n;\nxlinks 0:1 [-1 1 0 > 1] ;\n") + five_tree,
      std::string("xread 2 5\na 0 0\nb 0 1\nc 1 0\nd 1 1\ne 0 0\n;\nccode /2 0 1 ;\nxlinks * 0 1 / 3 ;\n") +
          five_tree};
  for (const std::string& data : cases) {
    SCOPED_TRACE(data);
    evaluate(data, data == cases[0] ? seven_lengths : five_lengths);
    implik_bind_tree(tree_buffer[0], "imp-lik");
    const ComplexLikTables& t = complex_lik.at(0);
    const int k = t.n;
    Matrix q(usize(k), std::vector<double>(usize(k)));
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) q[usize(i)][usize(j)] = t.rate(i, j);
    std::vector<uint32_t> cells(usize(ntax), 0);
    for (int taxon = 0; taxon < ntax; ++taxon)
      for (int i = 0; i < k; ++i)
        if (combination_fits(complexes[0], i, taxon)) cells[usize(taxon)] |= 1u << i;
    const int n = tree[usize(ntax)];
    for (double length : {0.05, 0.3, 1.2}) {
      std::vector<Matrix> p(usize(n));
      for (int v = 0; v < n; ++v)
        if (v != ntax) p[usize(v)] = exponential(q, tree[usize(v)] == ntax ? length / 2 : length);
      EXPECT_NEAR(implik_complex_negloglik(0, length), -std::log(enumerate_likelihood(tree, cells, p, t.priors)), 1e-9);
    }
    const double best = implik_optimize_complex(0);
    for (double length = 0.01; length < 3; length *= 1.2) EXPECT_GE(implik_complex_negloglik(0, length), best - 1e-6);
  }
}

// Character 1 must be in state 0 while character 0 is in state 1: the
// combinations (0,0), (0,1) and (1,0). Every single change is allowed at
// rate 1 (the forced change of 1 into its only allowed state has
// probability 1), the change (0,1) -> (1,0) included; the priors come from
// the rates (the reachable states are restricted): all 1/3.
TEST_F(ComplexLikelihood, ForcedStateMatchesBruteForce) {
  lik_settings.xbuffer = 0;
  const std::string data =
      "xread 2 5\na 0 0\nb 0 1\nc 1 0\nd 1 0\ne 0 1\n;\nxlinks 0:1 < 1 0 > ;\n"
      "tread ((a b) (c (d e)));\n";
  const std::vector<double> lengths = {0.3, 0.2, 0.5, 0.1, 0.7, 0, 0.4, 0.25, 0.15};
  const double score = evaluate(data, lengths);
  ASSERT_EQ(complex_lik.size(), 1u);
  ASSERT_EQ(complex_lik[0].n, 3);
  Matrix q(3, std::vector<double>(3, 1.0));
  for (int i = 0; i < 3; ++i) q[usize(i)][usize(i)] = -2.0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(complex_lik[0].priors[usize(i)], 1.0 / 3, 1e-9);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(complex_lik[0].rate(i, j), q[usize(i)][usize(j)], 1e-12) << i << "," << j;
  }
  auto one = [&](std::vector<int> c) { return uint32_t{1} << index_of(c); };
  const std::vector<uint32_t> cells = {one({0, 0}), one({0, 1}), one({1, 0}), one({1, 0}), one({0, 1})};
  const int n = tree[usize(ntax)];
  std::vector<Matrix> p(usize(n));
  for (int v = 0; v < n; ++v)
    if (v != ntax) p[usize(v)] = exponential(q, lengths[usize(v)]);
  const double expected = -std::log(enumerate_likelihood(tree, cells, p, std::vector<double>(3, 1.0 / 3)));
  EXPECT_NEAR(score, expected, 1e-9);
}

// Costs given by the user for every member become rates (weight / cost):
// the cycle (0,0) -> (0,1) -> (1,1) -> (1,0) -> (0,0) at rate 1, its
// reverse at 1/3. The rate matrix has complex eigenvalues, so its
// transition matrices come from the Pade approximant.
TEST_F(ComplexLikelihood, UserRatesMatchBruteForce) {
  lik_settings.xbuffer = 0;
  const std::string data =
      "xread 2 5\na 0 0\nb 0 1\nc 1 0\nd 1 1\ne 0 1\n;\n"
      "xlinks: 0 0>0 1 1>0 = 3 0 1>0 1 1>1 = 3 0 1>1 1 0>1 = 3 0 0>1 1 0>0 = 3 ;\n"
      "tread ((a b) (c (d e)));\n";
  const std::vector<double> lengths = {0.3, 0.2, 0.5, 0.1, 0.7, 0, 0.4, 0.25, 0.15};
  const double score = evaluate(data, lengths);
  ASSERT_EQ(complex_lik.size(), 1u);
  ASSERT_EQ(complex_lik[0].n, 4);
  EXPECT_EQ(complex_lik[0].eigen, 0);
  const std::vector<std::vector<int>> cycle = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  Matrix q(4, std::vector<double>(4, 0.0));
  for (int i = 0; i < 4; ++i) {
    const int from = index_of(cycle[usize(i)]);
    q[usize(from)][usize(index_of(cycle[usize((i + 1) % 4)]))] = 1.0;
    q[usize(from)][usize(index_of(cycle[usize((i + 3) % 4)]))] = 1.0 / 3;
    q[usize(from)][usize(from)] = -4.0 / 3;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(complex_lik[0].priors[usize(i)], 0.25, 1e-12);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(complex_lik[0].rate(i, j), q[usize(i)][usize(j)], 1e-12) << i << "," << j;
  }
  auto one = [&](std::vector<int> c) { return uint32_t{1} << index_of(c); };
  const std::vector<uint32_t> cells = {one({0, 0}), one({0, 1}), one({1, 0}), one({1, 1}), one({0, 1})};
  const int n = tree[usize(ntax)];
  std::vector<Matrix> p(usize(n));
  for (int v = 0; v < n; ++v)
    if (v != ntax) p[usize(v)] = exponential(q, lengths[usize(v)]);
  const double expected = -std::log(enumerate_likelihood(tree, cells, p, std::vector<double>(4, 0.25)));
  EXPECT_NEAR(score, expected, 1e-9);
  // The model is not reversible; evaluated across any branch after the up
  // pass, the likelihood of the rooted tree is still the same.
  for (int v = 0; v < n; ++v) {
    if (v == ntax || tree[usize(v)] == ntax) continue;
    EXPECT_NEAR(mk_branch_loglik(v), expected, 1e-9) << "branch " << v;
  }
}

// Two binary members, every combination legal: each prior is 1/4, a single
// change has rate 1 and a double change rate 0.
TEST_F(ComplexLikelihood, IndependentPairAndTableInvariants) {
  lik_settings.xbuffer = 0;
  // Character 2 inapplicable when 0 is inapplicable links 0 and 1 without
  // restricting them (0 is never inapplicable).
  evaluate("xread 3 4\na 0 0 0\nb 0 1 1\nc 1 0 0\nd 1 1 1\n;\nxlinks 0: - < 1 - > ;\n"
           "tread ((a b) (c d));\n",
           {0.3, 0.2, 0.5, 0.1, 0, 0.4, 0.25});
  ASSERT_EQ(complex_lik.size(), 1u);
  const ComplexLikTables& t = complex_lik[0];
  ASSERT_EQ(t.n, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(t.priors[usize(i)], 0.25, 1e-12);
    for (int j = 0; j < 4; ++j) {
      if (i == j) continue;
      int differ = 0;
      for (int m = 0; m < 2; ++m) differ += t.value(i, m) != t.value(j, m);
      EXPECT_NEAR(t.rate(i, j), differ == 1 ? 1.0 : 0.0, 1e-12);
    }
  }
}

// A member counts every state below its highest one, as an unlinked
// character does: character 1 shows states 1 and 2 only, yet the complex of
// two unrestricted members has the likelihood of two independent Mk
// characters of 2 and 3 states.
TEST_F(ComplexLikelihood, UnobservedStatesCountAsForUnlinkedCharacters) {
  lik_settings.xbuffer = 0;
  const std::vector<double> lengths = {0.3, 0.2, 0.5, 0.1, 0.7, 0, 0.4, 0.25, 0.15};
  const double score = evaluate(
      "xread 2 5\na 0 1\nb 0 2\nc 1 1\nd 1 2\ne 0 2\n;\nxlinks 0: - < 1 - > ;\ntread ((a b) (c (d e)));\n", lengths);
  ASSERT_EQ(complex_lik.size(), 1u);
  EXPECT_EQ(complex_lik[0].n, 6);
  for (int i = 0; i < complex_lik[0].n; ++i) EXPECT_NEAR(complex_lik[0].priors[usize(i)], 1.0 / 6, 1e-12);
  const double expected = -std::log(brute_force_likelihood(tree, cells_of(0, 2), lengths, std::vector<double>(2, 0.5), 2)) -
                          std::log(brute_force_likelihood(tree, cells_of(1, 3), lengths, std::vector<double>(3, 1.0 / 3), 3));
  EXPECT_NEAR(score, expected, 1e-9);
}

// User maximum states reach the members: character 1 shows states 0 and 1,
// its user maximum gives it three, and the complex of two unrestricted
// members has the likelihood of two independent Mk characters of 2 and 3
// states. Without user maxima it counts two states again.
TEST_F(ComplexLikelihood, UserMaximumStatesReachMembers) {
  lik_settings.xbuffer = 0;
  report_on = 0;
  const std::string data = "xread 2 5\na 0 1\nb 0 0\nc 1 1\nd 1 0\ne 0 0\n;\n";
  const std::string rest = "xlinks 0: - < 1 - > ;\ntread ((a b) (c (d e)));\n";
  for (int user : {1, 0}) {
    const double score = evaluate(data + (user ? "usminmax + 3 1;\n" : "") + rest, five_lengths);
    ASSERT_EQ(complex_lik.size(), 1u);
    const int k = user ? 3 : 2;
    EXPECT_EQ(complex_lik[0].n, 2 * k);
    const double expected =
        -std::log(brute_force_likelihood(tree, cells_of(0, 2), five_lengths, std::vector<double>(2, 0.5), 2)) -
        std::log(brute_force_likelihood(tree, cells_of(1, k), five_lengths, std::vector<double>(usize(k), 1.0 / k), k));
    EXPECT_NEAR(score, expected, 1e-9) << "user maximum " << user;
    run_without_echo("usminmax ];");
  }
}

// Rows of rates sum to 0, of transition probabilities to 1 (exact, and
// interpolated from the buffer), priors sum to 1; P(0) is the identity.
TEST_F(ComplexLikelihood, TransitionMatrices) {
  for (int buffer : {0, 30}) {
    for (int precision : {0, 1}) {
      lik_settings.xbuffer = buffer;
      lik_settings.xprecision = precision;
      evaluate(std::string(inapplicable_data) + seven_tree, seven_lengths);
      const ComplexLikTables& t = complex_lik[0];
      double prior_sum = 0;
      for (int i = 0; i < t.n; ++i) {
        prior_sum += t.priors[usize(i)];
        double row = 0;
        for (int j = 0; j < t.n; ++j) row += t.rate(i, j);
        EXPECT_NEAR(row, 0.0, 1e-12);
      }
      EXPECT_NEAR(prior_sum, 1.0, 1e-12);
      Matrix q(usize(t.n), std::vector<double>(usize(t.n)));
      for (int i = 0; i < t.n; ++i)
        for (int j = 0; j < t.n; ++j) q[usize(i)][usize(j)] = t.rate(i, j);
      std::vector<double> p(usize(t.n * t.n));
      for (double length : {0.0, 1e-5, 0.013, 0.3, 0.77, 1.5 - 1e-8, 1.5, 1.5001, 4.0}) {
        fill_complex_transitions(0, length, p.data());
        const Matrix exact = exponential(q, length);
        // The grid interpolation is close, not exact.
        const double tolerance = buffer && length <= 1.5 ? 2e-3 : 1e-10;
        for (int i = 0; i < t.n; ++i) {
          double row = 0;
          for (int j = 0; j < t.n; ++j) {
            const double v = p[usize(i * t.n + j)];
            EXPECT_GT(v, 0.0 - (length == 0 && !buffer ? 1e-300 : 0.0));
            EXPECT_NEAR(v, exact[usize(i)][usize(j)], tolerance) << "t " << length << " buffer " << buffer;
            row += v;
          }
          EXPECT_NEAR(row, 1.0, buffer && length < 1.5 ? 1e-6 : 1e-10) << "t " << length;
        }
        if (length == 0 && !buffer) {
          for (int i = 0; i < t.n; ++i) EXPECT_NEAR(p[usize(i * t.n + i)], 1.0, 1e-15);
        }
      }
      // The end of the grid and just below it give the last buffered matrix.
      if (buffer) {
        std::vector<double> a(p.size()), b(p.size());
        fill_complex_transitions(0, 1.5, a.data());
        fill_complex_transitions(0, 1.5 - 1e-8, b.data());
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, t.buffer.back());
      }
    }
  }
  EXPECT_DOUBLE_EQ(buffered_length(0, 30, 1.5), 0.0);
  EXPECT_DOUBLE_EQ(buffered_length(30, 30, 1.5), 1.5);
}

// One transition of a rate matrix written out by hand: member values of
// the two combinations (-1 inapplicable) and the rate.
struct HandRate {
  std::vector<int> from, to;
  double rate;
};

// The rate matrix of complex 0 from hand-written transitions (every other
// off-diagonal rate 0, rows summing to 0), in the program's numbering.
Matrix hand_rates(const std::vector<HandRate>& rates, int (*index)(const std::vector<int>&), int n) {
  Matrix q(usize(n), std::vector<double>(usize(n), 0.0));
  for (const HandRate& r : rates) q[usize(index(r.from))][usize(index(r.to))] = r.rate;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) q[usize(i)][usize(i)] -= q[usize(i)][usize(j)];
  return q;
}

// Checks complex 0 (the only column of the data) against a rate matrix
// written by hand: its rates, its priors (given, or from q), and -ln L of the tree against the sum over every
// assignment of combinations to the internal nodes.
void expect_complex_matches(const Matrix& q, double score, const std::vector<int>& tree, const std::vector<double>& lengths,
                            double tolerance = 1e-9, std::vector<double> prior = {}, double weight = 1) {
  const ComplexLikTables& t = complex_lik.at(0);
  const int n = t.n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(t.rate(i, j), q[usize(i)][usize(j)], 1e-12) << i << " -> " << j;
  // Priors from the rates: row 0 after a long branch (100 with the eigen
  // table, 6 with the Pade approximant), normalised.
  if (prior.empty()) {
    prior = exponential(q, t.eigen ? 100.0 : 6.0)[0];
    double sum = 0;
    for (double v : prior) sum += v;
    for (double& v : prior) v /= sum;
  }
  for (int i = 0; i < n; ++i) EXPECT_NEAR(t.priors[usize(i)], prior[usize(i)], tolerance) << "prior " << i;
  std::vector<uint32_t> cells(usize(ntax), 0);
  for (int taxon = 0; taxon < ntax; ++taxon)
    for (int i = 0; i < n; ++i)
      if (combination_fits(complexes[0], i, taxon)) cells[usize(taxon)] |= 1u << i;
  const int nodes = tree[usize(ntax)];
  std::vector<Matrix> p(usize(nodes));
  for (int v = 0; v < nodes; ++v)
    if (v != ntax) p[usize(v)] = exponential(q, lengths[usize(v)]);
  EXPECT_NEAR(score, -weight * std::log(enumerate_likelihood(tree, cells, p, prior)), tolerance);
}

// "{ }" rules: when character 0 is 1, character 1 must be 0 or character 2
// must be 1. The combinations: all four with 0 in state 0, and (1,0,0),
// (1,0,1), (1,1,1). A change of 0 into the condition from (0,1,0) drags
// one of the subordinates along, each way with probability 1/2 (either
// could satisfy the subordinate text); a subordinate breaking the text
// pushes 0 out of the condition (a forced parent change, rate 1), or the
// other subordinate steps in. Every other single change has rate 1.
TEST_F(ComplexLikelihood, SubordinateGroupMatchesBruteForce) {
  lik_settings.xbuffer = 0;
  const std::string data =
      "xread 3 5\na 0 1 0\nb 1 0 0\nc 1 1 1\nd 0 0 1\ne 1 0 1\n;\nxlinks 0:1 { 1 0 | 2 1 } ;\n"
      "tread ((a b) (c (d e)));\n";
  const std::vector<HandRate> single = {
      {{0, 0, 0}, {0, 0, 1}, 1}, {{0, 0, 1}, {0, 0, 0}, 1}, {{0, 0, 0}, {0, 1, 0}, 1}, {{0, 1, 0}, {0, 0, 0}, 1},
      {{0, 0, 1}, {0, 1, 1}, 1}, {{0, 1, 1}, {0, 0, 1}, 1}, {{0, 1, 0}, {0, 1, 1}, 1}, {{0, 1, 1}, {0, 1, 0}, 1},
      {{0, 0, 0}, {1, 0, 0}, 1}, {{1, 0, 0}, {0, 0, 0}, 1}, {{0, 0, 1}, {1, 0, 1}, 1}, {{1, 0, 1}, {0, 0, 1}, 1},
      {{0, 1, 1}, {1, 1, 1}, 1}, {{1, 1, 1}, {0, 1, 1}, 1}, {{1, 0, 0}, {1, 0, 1}, 1}, {{1, 0, 1}, {1, 0, 0}, 1},
      {{1, 0, 1}, {1, 1, 1}, 1}, {{1, 1, 1}, {1, 0, 1}, 1},
      // 0 enters the condition; one subordinate follows.
      {{0, 1, 0}, {1, 0, 0}, 0.5}, {{0, 1, 0}, {1, 1, 1}, 0.5},
      // A subordinate breaks the text: 0 is forced out.
      {{1, 0, 0}, {0, 1, 0}, 1}, {{1, 1, 1}, {0, 1, 0}, 1}};
  for (int exact : {1, 0}) {
    for (int pade : {1, 0}) {
      lik_settings.xcovary = exact;
      lik_settings.use_pade = pade;
      const double score = evaluate(data, five_lengths);
      ASSERT_EQ(complex_lik.size(), 1u);
      ASSERT_EQ(complex_lik[0].n, 7);
      std::vector<HandRate> rates = single;
      // 1 breaks the text and 2 steps in, the condition holding throughout:
      // no condition is gained in the exact count; taken one character at a
      // time, the text is met through 2 with probability 1/2.
      rates.push_back({{1, 0, 0}, {1, 1, 1}, exact ? 1.0 : 0.5});
      SCOPED_TRACE(exact ? "exact" : "approximate");
      // The eigenvectors of the exact rates are nearly dependent (their
      // table lost 7 digits): the Pade approximant takes over.
      if (exact) {
        EXPECT_EQ(complex_lik[0].eigen, 0);
      }
      expect_complex_matches(hand_rates(rates, index_of, 7), score, tree, five_lengths);
    }
  }
}

// Dynamic links: the change of 1 from 0 to 1 while 0 is 1 is a step
// cheaper (penalty -1, weight 1). Its rate gains the rate of one binary
// change (1 + 1); the double change (0,0) -> (1,1), which the link makes as
// cheap as a single change, gets the rate of one (1). Every other single
// change has rate 1, other double changes 0; no combination is restricted,
// so each prior is 1/4.
TEST_F(ComplexLikelihood, DynamicLinkMatchesBruteForce) {
  lik_settings.xbuffer = 0;
  const double score = evaluate(
      "xread 2 5\na 0 0\nb 0 1\nc 1 0\nd 1 1\ne 0 1\n;\nxlinks 0:1 [-1 1 0 > 1] ;\ntread ((a b) (c (d e)));\n",
      five_lengths);
  ASSERT_EQ(complex_lik.size(), 1u);
  ASSERT_EQ(complex_lik[0].n, 4);
  const std::vector<HandRate> rates = {
      {{0, 0}, {0, 1}, 1}, {{0, 1}, {0, 0}, 1}, {{0, 0}, {1, 0}, 1}, {{1, 0}, {0, 0}, 1}, {{0, 1}, {1, 1}, 1},
      {{1, 1}, {0, 1}, 1}, {{1, 1}, {1, 0}, 1}, {{1, 0}, {1, 1}, 2}, {{0, 0}, {1, 1}, 1}};
  expect_complex_matches(hand_rates(rates, index_of, 4), score, tree, five_lengths, 1e-9,
                         std::vector<double>(4, 0.25));
  const std::vector<std::string>& terms = complex_lik[0].rate_terms;
  EXPECT_EQ(terms[usize(index_of({1, 0}) * 4 + index_of({1, 1}))], " Q(1/2)+f(1.00)");
  EXPECT_EQ(terms[usize(index_of({0, 0}) * 4 + index_of({1, 1}))], "+f(1.00)");
}

// Serial homologs of weight 2 with a limit of 3 joint steps: parsimony
// discounts only the joint changes of both into one state, (0,0) <-> (1,1);
// in likelihood that joint change is one event, at the least of the two
// homologs' rates divided by the limit (1/3). The changes into different
// states, (0,1) <-> (1,0), stay two events (rate 0).
TEST_F(ComplexLikelihood, SerialHomologsMatchBruteForce) {
  lik_settings.xbuffer = 0;
  const double score = evaluate(
      "xread 2 5\na 0 0\nb 0 1\nc 1 0\nd 1 1\ne 0 0\n;\nccode /2 0 1 ;\nxlinks * 0 1 / 3 ;\n"
      "tread ((a b) (c (d e)));\n",
      five_lengths);
  ASSERT_EQ(complex_lik.size(), 1u);
  ASSERT_EQ(complex_lik[0].n, 4);
  const std::vector<HandRate> rates = {
      {{0, 0}, {0, 1}, 1}, {{0, 1}, {0, 0}, 1}, {{0, 0}, {1, 0}, 1}, {{1, 0}, {0, 0}, 1}, {{0, 1}, {1, 1}, 1},
      {{1, 1}, {0, 1}, 1}, {{1, 1}, {1, 0}, 1}, {{1, 0}, {1, 1}, 1}, {{0, 0}, {1, 1}, 1.0 / 3},
      {{1, 1}, {0, 0}, 1.0 / 3}};
  expect_complex_matches(hand_rates(rates, index_of, 4), score, tree, five_lengths, 1e-9,
                         std::vector<double>(4, 0.25), 2);
  EXPECT_EQ(complex_lik[0].rate_terms[usize(index_of({0, 0}) * 4 + index_of({1, 1}))], "+S(0.33)");
}

// A condition comparing two parents (0 ! 1, then 2 must be 0): when 2
// changes to 1 from (0,1,0), one parent must join the other, 0 or 1
// (weight 1/2 each, exact or one character at a time). Both parents moving
// together into a third state are two events: 1 is the partner of 0, and
// (0,1,0) -> (2,2,1) has rate 0.
// Three-state serial homologs of weight 2, limit 3. Nonadditive: the joint
// changes of both into one state (from equal states or not) are one event
// at 0.5 / 3 (the Mk rate of a 3-state change over the limit); changes into
// two states stay two events. Additive: both increasing or both decreasing
// are one event, one up and one down two.
TEST_F(ComplexLikelihood, SerialHomologsOfThreeStates) {
  lik_settings.xbuffer = 0;
  for (int additive : {0, 1}) {
    const double score = evaluate(std::string("xread 2 5\na 0 0\nb 1 2\nc 2 1\nd 2 2\ne 0 1\n;\nccode /2 0 1 ;\n") +
                                      (additive ? "ccode + 0 1 ;\n" : "") + "xlinks * 0 1 / 3 ;\ntread ((a b) (c (d e)));\n",
                                  five_lengths);
    ASSERT_EQ(complex_lik.size(), 1u);
    ASSERT_EQ(complex_lik[0].n, 9);
    std::vector<HandRate> rates;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        for (int u = 0; u < 3; ++u)
          for (int v = 0; v < 3; ++v) {
            if (u == x && v == y) continue;
            if (u == x || v == y) {
              rates.push_back({{x, y}, {u, v}, 0.5});
              continue;
            }
            const bool joint = additive ? (u > x) == (v > y) : u == v;
            if (joint) rates.push_back({{x, y}, {u, v}, 0.5 / 3});
          }
    SCOPED_TRACE(additive ? "additive" : "nonadditive");
    expect_complex_matches(hand_rates(rates, index_of, 9), score, tree, five_lengths, 1e-9,
                           std::vector<double>(9, 1.0 / 9), 2);
  }
}

TEST_F(ComplexLikelihood, ComparedParentsLeaveOneAtATime) {
  lik_settings.xbuffer = 0;
  for (int exact : {1, 0}) {
    lik_settings.xcovary = exact;
    evaluate("xread 3 5\na 0 1 0\nb 1 1 1\nc 2 2 1\nd 1 0 0\ne 2 0 0\n;\nxlinks = 0 ! 1 < 2 0 > ;\n"
             "tread ((a b) (c (d e)));\n",
             five_lengths);
    ASSERT_EQ(complex_lik.size(), 1u);
    ASSERT_EQ(complex_lik[0].n, 12);
    const ComplexLikTables& t = complex_lik[0];
    const int from = index_of({0, 1, 0});
    EXPECT_NEAR(t.rate(from, index_of({1, 1, 1})), 0.5, 1e-12) << "exact " << exact;
    EXPECT_NEAR(t.rate(from, index_of({0, 0, 1})), 0.5, 1e-12) << "exact " << exact;
    EXPECT_EQ(t.rate(from, index_of({2, 2, 1})), 0.0) << "exact " << exact;
    EXPECT_EQ(t.at(index_of({2, 2, 1}), 0).partner, 1);
    EXPECT_EQ(t.at(index_of({2, 2, 1}), 1).partner, 0);
  }
}

// A dependent that cannot start as 1: 2 is inapplicable while 0 = 1, and
// when it arises it takes state 0 (the prior of 0 among the states it can
// start as, 1). Arising in 1 costs parsimony a step more: rate 0. Every
// combination is unrestricted, so the priors are the members' products.
TEST_F(ComplexLikelihood, StartExclusionsMatchBruteForce) {
  lik_settings.xbuffer = 0;
  const double score = evaluate(
      "xread 3 5\na 0 0 -\nb 0 1 0\nc 1 0 1\nd 1 1 -\ne 0 1 0\n;\nxlinks = 0 = 1 < 2 ! 1 > ;\n"
      "tread ((a b) (c (d e)));\n",
      five_lengths);
  ASSERT_EQ(complex_lik.size(), 1u);
  ASSERT_EQ(complex_lik[0].n, 6);
  const std::vector<int> A = {0, 0, -1}, B0 = {0, 1, 0}, B1 = {0, 1, 1}, C0 = {1, 0, 0}, C1 = {1, 0, 1},
                         D = {1, 1, -1};
  const std::vector<HandRate> rates = {{B0, B1, 1}, {B1, B0, 1}, {C0, C1, 1}, {C1, C0, 1}, {B0, A, 1}, {B1, A, 1},
                                       {C0, A, 1},  {C1, A, 1},  {B0, D, 1},  {B1, D, 1},  {C0, D, 1}, {C1, D, 1},
                                       {A, B0, 1},  {A, C0, 1},  {D, B0, 1},  {D, C0, 1}};
  std::vector<double> prior(6, 0.125);
  prior[usize(index_of(A))] = prior[usize(index_of(D))] = 0.25;
  expect_complex_matches(hand_rates(rates, index_of, 6), score, tree, five_lengths, 1e-9, prior);
}

TEST_F(ComplexLikelihood, ConditionWeights) {
  // Failing through either term of an "and" counts 1 each.
  EXPECT_DOUBLE_EQ(weigh_true_condition("(*1&1)"), 0.5);
  // Only switching both terms of an "or" makes it fail.
  EXPECT_DOUBLE_EQ(weigh_true_condition("(*1|*1)"), 1.0);
  // An "and" holds only when both of its false terms switch on.
  EXPECT_DOUBLE_EQ(weigh_false_condition("(*0&*0)"), 1.0);
  // An "or" of three false terms gains through one of them: 1/3.
  EXPECT_NEAR(weigh_false_condition("(*0|0|0)"), 1.0 / 3, 1e-15);
  EXPECT_NEAR(weigh_condition_gain("(0|0|0)", "(1|0|0)"), 1.0 / 3, 1e-15);
  EXPECT_NEAR(weigh_condition_loss("(1&1)", "(0&1)"), 0.5, 1e-15);
  // Switching an unneeded term, or texts of other shapes, weigh 0.
  EXPECT_DOUBLE_EQ(weigh_condition_gain("(0|0)", "(1|1)"), 0.0);
  EXPECT_DOUBLE_EQ(weigh_condition_gain("(0|0)", "(0&1)"), 0.0);
  // More switched terms than may covary.
  EXPECT_DOUBLE_EQ(weigh_condition_gain("(0&0)", "(1&1)", 1), 0.0);
  EXPECT_DOUBLE_EQ(weigh_condition_gain("(0&0)", "(1&1)", 2), 1.0);
  // A term moving against the loss counts among the switched terms: two of
  // them are one too many for D = 1, and with D = 2 the term settles it.
  EXPECT_DOUBLE_EQ(weigh_condition_loss("((0&0)|1)", "((0&1)|0)", 1), 0.0);
  EXPECT_DOUBLE_EQ(weigh_condition_loss("((0&0)|1)", "((0&1)|0)", 2), 1.0);
}

}  // namespace
