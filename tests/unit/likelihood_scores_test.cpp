// The likelihood scores of trees: the implied-likelihood models (one
// probability of change per character or for all, all paths or the single
// path), the Mk scores with optimised and given lengths, the marginal
// shares of states at the nodes, and the Jukes-Cantor likelihood of `lik`.
// Values are checked against sums over every assignment of states to the
// internal nodes, computed here from the models' formulas.
#include <gtest/gtest.h>

#include "interp/arena.h"

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "lik/branch_lengths.h"
#include "lik/implied_likelihood.h"
#include "lik/jc_likelihood.h"
#include "lik/likelihood_scores.h"
#include "lik/mk_model.h"
#include "macro/user_vars.h"
#include "mk_reference.h"
#include "test_fixtures.h"

namespace {

using namespace mk_reference;

// Five taxa. Characters: 0 two states, one step; 1 three states; 2 two
// states, two steps; 3 constant; 4 all missing; 5 states 0 and 2 only (two
// observed states); 6 four states with a polymorphic cell.
const char* five_taxa_matrix =
    "xread 7 5\n"
    "a 0 0 0 1 ? 0 0\n"
    "b 0 1 1 1 ? 2 1\n"
    "c 1 1 1 1 ? 2 2\n"
    "d 1 2 0 1 ? 0 [23]\n"
    "e 1 2 0 1 ? 2 3\n;\n";
const std::string five_taxa = std::string(five_taxa_matrix) + "tread ((a b) (c (d e)));\n";

// The transition matrices of the implied-likelihood model for p: p for no
// change, (1 - p)/(k - 1) for each change, half a branch on the two root
// branches (t = ln((k - 1)/k) - ln(p - 1/k)).
std::vector<Matrix> implied_matrices(const std::vector<int>& tree, double p, int k) {
  const double t = std::log((k - 1.0) / k) - std::log(p - 1.0 / k);
  const double half_p = 1.0 / k + (k - 1.0) / k * std::exp(-t / 2);
  auto matrix = [k](double same) {
    Matrix m(usize(k), std::vector<double>(usize(k), (1 - same) / (k - 1)));
    for (int i = 0; i < k; ++i) m[usize(i)][usize(i)] = same;
    return m;
  };
  std::vector<Matrix> ps(usize(tree[usize(ntax)]));
  for (int v = 0; v < tree[usize(ntax)]; ++v)
    if (v != ntax) ps[usize(v)] = matrix(tree[usize(v)] == ntax ? half_p : p);
  return ps;
}

// Cells over the observed states of c only, in increasing order.
std::vector<uint32_t> observed_cells(int c, int* k) {
  uint32_t observed = 0;
  for (int t = 0; t < ntax; ++t)
    if (!cell_is_missing(get_cell(t, c))) observed |= get_cell(t, c);
  *k = std::popcount(observed);
  std::vector<uint32_t> cells(usize(ntax));
  for (int t = 0; t < ntax; ++t) {
    const uint32_t cell = get_cell(t, c);
    uint32_t mapped = 0;
    int slot = 0;
    for (int s = 0; s < 32; ++s) {
      if (!((observed >> s) & 1)) continue;
      if (cell_is_missing(cell) || ((cell >> s) & 1)) mapped |= uint32_t{1} << slot;
      ++slot;
    }
    cells[usize(t)] = mapped;
  }
  return cells;
}

double implied_negloglik(const std::vector<int>& tree, const std::vector<uint32_t>& cells, double p, int k) {
  return -std::log(enumerate_likelihood(tree, cells, implied_matrices(tree, p, k), std::vector<double>(usize(k), 1.0 / k)));
}

class LikelihoodScores : public ::testing::Test {
 protected:
  void SetUp() override {
    lik_settings = LikSettings();
    report_on = 0;
    random_seed = 1;
    run_without_echo(five_taxa);
    ASSERT_EQ(ntrees, 1);
    tree.assign(tree_buffer[0], tree_buffer[0] + node_slots);
  }
  void TearDown() override {
    lik_settings = LikSettings();
    report_on = 1;
    random_seed = 1;
  }
  std::vector<int> tree;
};

TEST_F(LikelihoodScores, AllPathsAtTheBestProbabilityPerCharacter) {
  prepare_mk_model();
  implik_bind_tree(tree_buffer[0], "imp-lik");
  double total = 0;
  for (int c : {0, 1, 2, 5, 6}) {
    implik_set_char(c, false);
    const double v = implik_optimize_char(c);
    total += v;
    const double p = implik_state.p;
    int k = 0;
    const std::vector<uint32_t> cells = observed_cells(c, &k);
    ASSERT_EQ(implik_state.k, k) << c;
    EXPECT_NEAR(v, implied_negloglik(tree, cells, p, k), 1e-9) << c;
    // A local optimum in p (or p at its bound above 1/k).
    for (double f : {0.99, 1.01}) {
      const double q = std::min(0.9999, p * f);
      if (q * k <= 1) continue;
      EXPECT_GE(implied_negloglik(tree, cells, q, k), v - 1e-7) << c << " at " << q;
    }
    EXPECT_GT(p * k, 1.0);
    EXPECT_LE(p, 0.9999);
  }
  // Constant and missing characters score 0 in a state space per character.
  EXPECT_EQ(score_implik(0), total);
  EXPECT_EQ(char_records[3].fit, 0.0);
  EXPECT_EQ(char_records[4].fit, 0.0);
  EXPECT_NEAR(char_records[1].fit, [&] {
    implik_set_char(1, false);
    return implik_optimize_char(1);
  }(), 1e-12);
}

TEST_F(LikelihoodScores, GlobalStateSpaceAndEmpiricalPriors) {
  // A constant character scores ln K in a global space of K states.
  lik_settings.gstatespace = 5;
  score_implik(0);
  EXPECT_NEAR(char_records[3].fit, std::log(5.0), 1e-12);
  EXPECT_EQ(char_records[4].fit, 0.0);
  for (int c : {0, 1}) {
    prepare_mk_model();
    implik_bind_tree(tree_buffer[0], "imp-lik");
    implik_set_char(c, false);
    const double v = implik_optimize_char(c);
    EXPECT_NEAR(v, implied_negloglik(tree, cells_of(c, 5), implik_state.p, 5), 1e-9) << c;
  }

  // Empirical priors: the frequency-weighted matrix of the length of p,
  // half of it on the root branches, the priors at the root.
  lik_settings.gstatespace = 0;
  lik_settings.sprior = sprior_empirical;
  prepare_mk_model();
  implik_bind_tree(tree_buffer[0], "imp-lik");
  const int K = static_cast<int>(mk_model.global_states);
  ASSERT_EQ(K, 4);
  const std::vector<double> pi(mk_model.state_priors.begin(), mk_model.state_priors.begin() + K);
  for (int c : {1, 6}) {
    implik_set_char(c, false);
    const double v = implik_optimize_char(c);
    const double t = implik_branch_length();
    const double e = std::exp(-t * K / (K - 1.0)), e_half = std::exp(-t / 2 * K / (K - 1.0));
    auto matrix = [&](double x) {
      Matrix m(usize(K), std::vector<double>(usize(K)));
      for (int i = 0; i < K; ++i)
        for (int j = 0; j < K; ++j) m[usize(i)][usize(j)] = pi[usize(j)] * (1 - x) + (i == j ? x : 0.0);
      return m;
    };
    std::vector<Matrix> ps(usize(tree[usize(ntax)]));
    for (int v2 = 0; v2 < tree[usize(ntax)]; ++v2)
      if (v2 != ntax) ps[usize(v2)] = matrix(tree[usize(v2)] == ntax ? e_half : e);
    EXPECT_NEAR(v, -std::log(enumerate_likelihood(tree, cells_of(c, K), ps, pi)), 1e-9) << c;
  }
}

TEST_F(LikelihoodScores, SinglePath) {
  // One step on 5 taxa: p = 6/7 and L = (6/7)^6 (1/7).
  score_simplik(0);
  EXPECT_NEAR(char_records[0].fit, -std::log(std::pow(6.0 / 7, 6) / 7), 1e-12);
  // Three states, two steps: p = 5/7, each change (2/7)/2.
  EXPECT_EQ(char_records[1].steps, 2);
  EXPECT_NEAR(char_records[1].fit, -std::log(std::pow(5.0 / 7, 5) * std::pow(1.0 / 7, 2)), 1e-12);
  EXPECT_EQ(char_records[3].fit, 0.0);
}

TEST_F(LikelihoodScores, CommonProbability) {
  // All paths: one p for every character, k = the largest state count.
  const double r = score_mplik(0);
  const double p = implik_state.p;
  const int K = 4;
  auto sum_at = [&](double q) {
    double s = 0;
    for (int c = 0; c < nchar; ++c) s += implied_negloglik(tree, cells_of(c, K), q, K);
    return s;
  };
  EXPECT_NEAR(r, sum_at(p), 1e-9);
  EXPECT_GE(sum_at(p * 1.01), r - 1e-7);
  EXPECT_GE(sum_at(p * 0.99), r - 1e-7);
  EXPECT_NEAR(branch_min, std::log(3.0 / 4) - std::log(p - 0.25), 1e-12);

  // Single path: p from the mean steps, the missing character counted in n
  // but adding no steps: S = 1 + 2 + 2 + 0 + 0 + 2 + 3 = 10, n = 7, p = 6/7.
  const double s = score_smplik(0);
  const double q = 6.0 / 7, change = (1 - q) / 3;
  double expected = 0;
  for (int c = 0; c < nchar; ++c) {
    const int steps = char_records[c].steps;
    if (steps > 0) expected -= (7 - steps) * std::log(q) + steps * std::log(change);
  }
  EXPECT_EQ(char_records[4].steps, -1);
  EXPECT_NEAR(s, expected, 1e-12);

  // No character to take part: 0, not a division by zero.
  for (int c = 0; c < nchar; ++c) char_records[c].active = 0;
  EXPECT_EQ(score_mplik(0), 0.0);
  EXPECT_EQ(score_smplik(0), 0.0);
  for (int c = 0; c < nchar; ++c) char_records[c].active = 1;
}

TEST_F(LikelihoodScores, Refusals) {
  struct Case {
    const char* setup;
    double (*score)(int);
    const char* message;
  };
  const Case cases[] = {
      {"tread (a (b c) d e);", score_implik, "Only binary, complete trees can be processed with imp-lik"},
      {"tread ((a b) (c d));", score_implik, "Only binary, complete trees can be processed with imp-lik"},
      {"tread ((a b) (c d));", score_mplik, "Only binary, complete trees can be processed with mplik"},
      {"tread (a (b c) d e);", score_mk, "Can't evaluate polytomous trees (node 5 of tree 0 is a polytomy)"},
      {"lset sprior empirical;", score_simplik,
       "Sorry, \"simplik\" option cannot be used together with\nempirical character state frequencies"},
      {"lset sprior empirical;", score_smplik,
       "Sorry, \"smplik\" option cannot be used together with\nempirical character state frequencies"},
      {"ccode + 1;", score_simplik, "Can't do imp-lik for additive characters (char. 1)"},
      {"ccode + 1;", score_mplik, "Can't do mplik for additive characters (char. 1)"},
  };
  static double (*current)(int);
  for (const Case& k : cases) {
    const bool own_tree = contains(k.setup, "tread");
    run_without_echo(std::string(own_tree ? five_taxa_matrix : five_taxa.c_str()) + k.setup + "\n");
    current = k.score;
    OutputCapture capture;
    EXPECT_EQ(guarded_call(+[] { current(0); }), 0) << k.message;
    EXPECT_TRUE(contains(capture.str(), k.message)) << capture.str();
    lik_settings = LikSettings();
  }
}

TEST_F(LikelihoodScores, MkScoresEqualTheirLengthsLikelihood) {
  auto expected_at = [&](const std::vector<double>& lengths) {
    double s = 0;
    for (int c = 0; c < nchar; ++c) {
      if (c == 4) continue;  // all missing
      const int k = std::max(1, static_cast<int>(char_records[c].nstates));
      if (k < 2) continue;
      s -= std::log(brute_force_likelihood(tree, cells_of(c, k), lengths, std::vector<double>(usize(k), 1.0 / k), k));
    }
    return s;
  };
  const double r = score_mk(0);
  EXPECT_NEAR(r, expected_at(mk_tree.branch_lengths), 1e-9);

  // Given lengths are kept; a negative one is optimised.
  std::vector<double> given(usize(node_slots), 0.2);
  given[usize(ntax)] = 0;
  EXPECT_NEAR(score_fixlik(0, -1, given.data()), expected_at(given), 1e-9);
  given[2] = -1;
  const double free_one = score_fixlik(0, -1, given.data());
  EXPECT_GT(mk_tree.branch_lengths[2], 0.0);
  EXPECT_NEAR(free_one, expected_at(mk_tree.branch_lengths), 1e-9);

  // Perturbed starts: the best round's lengths come back and the seed is
  // left as it was.
  lik_settings.perturb_percent = 10;
  lik_settings.perturb_rounds = 3;
  random_seed = 7;
  const double best = score_mk(0);
  EXPECT_EQ(random_seed, 7);
  EXPECT_NEAR(best, expected_at(mk_tree.branch_lengths), 1e-9);
  EXPECT_NEAR(char_records[0].fit, -std::log(brute_force_likelihood(tree, cells_of(0, 2), mk_tree.branch_lengths,
                                                                     {0.5, 0.5}, 2)),
              1e-9);
}

// Marginal shares of the states at the internal nodes against the sums over
// all assignments, with equal priors and with empirical priors (in a global
// space, over cells of one state each, so that the priors sum to 1 and the
// model can be rooted anywhere); the children of the root see the rest of
// the tree across the whole root branch.
TEST_F(LikelihoodScores, NodeMarginals) {
  const std::vector<double> lengths = {0.3, 0.15, 0.5, 0.05, 0.2, 0, 0.4, 0.1, 0.25};
  for (int sprior : {sprior_equal, sprior_empirical}) {
    lik_settings.sprior = sprior;
    lik_settings.gstatespace = sprior == sprior_equal ? 0 : 4;
    char_records[6].active = sprior == sprior_equal;
    prepare_mk_model();
    std::vector<double> given(lengths);
    given.resize(usize(node_slots), 0.0);
    fixed_branch_lengths(tree_buffer[0], 0, -1, given.data());
    for (int c : {1, 2, 6}) {
      if (!char_records[c].active) continue;
      int k = static_cast<int>(char_records[c].nstates);
      std::vector<double> pi(usize(k), 1.0 / k);
      double g = k;
      if (sprior == sprior_empirical) {
        k = 4;
        pi.assign(mk_model.state_priors.begin(), mk_model.state_priors.begin() + k);
        g = k;
      }
      // P(i, j) = pi_j (1 - e) + [i = j] e, e = e^(-t g/(g - 1)).
      std::vector<Matrix> ps(usize(tree[usize(ntax)]));
      for (int v = 0; v < tree[usize(ntax)]; ++v) {
        if (v == ntax) continue;
        const double e = std::exp(-given[usize(v)] * g / (g - 1));
        ps[usize(v)] = Matrix(usize(k), std::vector<double>(usize(k)));
        for (int i = 0; i < k; ++i)
          for (int j = 0; j < k; ++j) ps[usize(v)][usize(i)][usize(j)] = pi[usize(j)] * (1 - e) + (i == j ? e : 0.0);
      }
      for (int n = ntax + 1; n < tree[usize(ntax)]; ++n) {
        std::vector<double> expected;
        const double l = enumerate_likelihood(tree, cells_of(c, k), ps, pi, n, &expected);
        const std::vector<double> shares = mk_node_marginals(n, c);
        ASSERT_EQ(static_cast<int>(shares.size()), k);
        EXPECT_NEAR(char_records[c].fit, -std::log(l), 1e-9);
        for (int i = 0; i < k; ++i)
          EXPECT_NEAR(shares[usize(i)], expected[usize(i)] / l, 1e-9) << "char " << c << " node " << n << " state " << i;
      }
    }
  }
}

// -ln L under Jukes-Cantor (P(i, i) = 1/4 + 3/4 e^-t) of the characters
// listed, states 4 and up counting as missing.
double jc_expected(const std::vector<int>& tree, const std::vector<double>& lengths, const std::vector<int>& chars) {
  std::vector<Matrix> ps(usize(tree[usize(ntax)]));
  for (int v = 0; v < tree[usize(ntax)]; ++v) {
    if (v == ntax) continue;
    const double e = std::exp(-lengths[usize(v)]);
    ps[usize(v)] = Matrix(4, std::vector<double>(4, 0.25 - 0.25 * e));
    for (int i = 0; i < 4; ++i) ps[usize(v)][usize(i)][usize(i)] = 0.25 + 0.75 * e;
  }
  double s = 0;
  for (int c : chars) {
    std::vector<uint32_t> cells(usize(ntax));
    for (int t = 0; t < ntax; ++t) {
      const uint32_t cell = get_cell(t, c);
      cells[usize(t)] = cell_is_missing(cell) || (cell & 0xF) == 0 ? 0xF : cell & 0xF;
    }
    s -= std::log(enumerate_likelihood(tree, cells, ps, std::vector<double>(4, 0.25)));
  }
  return s;
}

double printed_value(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  return at == std::string::npos ? -1 : std::stod(text.substr(at + head.size()));
}

TEST_F(LikelihoodScores, JukesCantor) {
  std::string text = run_without_echo("lik 0 / 1 6;");
  EXPECT_NEAR(printed_value(text, "Ln lik (tree 0) = "), jc_expected(tree, jc_branch_lengths(), {1, 6}), 2e-6) << text;
  text = run_without_echo("lik;");
  EXPECT_NEAR(printed_value(text, "Ln lik (tree 0) = "), jc_expected(tree, jc_branch_lengths(), {0, 1, 2, 3, 4, 5, 6}),
              2e-6)
      << text;
  // Only missing cells: ln 1 = 0, and an initial error of 0.
  text = run_without_echo("lik / 4;");
  EXPECT_TRUE(contains(text, "Ln lik (tree 0) = 0.000000 (initial error = 0.00%)")) << text;
  // One pass with inner passes 3: one attempt per branch; no last line.
  report_on = 1;
  text = run_without_echo("lset passes 3 1;\nlik;");
  EXPECT_TRUE(contains(text, " Pass 1 (1.66667) LN ")) << text;
  EXPECT_FALSE(contains(text, "STABILIZED")) << text;
  lik_settings = LikSettings();
  text = run_without_echo("lik;");
  EXPECT_TRUE(contains(text, "STABILIZED - imprvd = ")) << text;
  // The same seed gives the same value.
  report_on = 0;
  const std::string once = run_without_echo("rseed 3; lik;");
  const std::string twice = run_without_echo("rseed 3; lik;");
  EXPECT_EQ(printed_value(once, "Ln lik (tree 0) = "), printed_value(twice, "Ln lik (tree 0) = "));
  EXPECT_TRUE(contains(once, "Ln lik")) << once;
}

// The vectors of `lik` come from the memory arena for the command: they are
// given back when it ends, and with too little room left the command stops
// with the arena's error, the trees as they were.
TEST_F(LikelihoodScores, JukesCantorVectorsComeFromTheArena) {
  report_on = 0;
  // The first command also prepares the data's optimisation tables.
  const std::string value = run_without_echo("rseed 3; lik;");
  ASSERT_TRUE(contains(value, "Ln lik (tree 0) = ")) << value;
  const size_t in_use = ram_bytes_in_use();
  EXPECT_EQ(run_without_echo("rseed 3; lik;"), value);
  EXPECT_EQ(ram_bytes_in_use(), in_use);
  const std::vector<int> before(tree_buffer[0], tree_buffer[0] + node_slots);
  unsigned char* mark = ram_low_mark();
  ram_alloc(ram_free_bytes() - 64);
  const std::string refused = run_without_echo("lik;");
  ram_release(mark);
  EXPECT_TRUE(contains(refused, "lik - out of ram (change memory settings)")) << refused;
  EXPECT_EQ(std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots), before);
  EXPECT_EQ(run_without_echo("rseed 3; lik;"), value);
}

}  // namespace

namespace {

// While user maximum states are in force a character counts that many
// states, the unobserved ones included, in every likelihood model.
TEST_F(LikelihoodScores, UserMaximumStates) {
  report_on = 0;
  run_without_echo("usminmax + 4 0;");
  ASSERT_EQ(lik_state_count(0), 4);
  std::vector<double> given(usize(node_slots), 0.2);
  given[usize(ntax)] = 0;
  score_fixlik(0, -1, given.data());
  EXPECT_NEAR(char_records[0].fit,
              -std::log(brute_force_likelihood(tree, cells_of(0, 4), given, std::vector<double>(4, 0.25), 4)), 1e-9);
  // The implied likelihood counts the four states too.
  prepare_mk_model();
  implik_bind_tree(tree_buffer[0], "imp-lik");
  implik_set_char(0, false);
  EXPECT_EQ(implik_state.k, 4);
  run_without_echo("usminmax ];");
  EXPECT_EQ(lik_state_count(0), 2);
}

// Fixed lengths read from a user variable, one cell per node, as from an
// array.
TEST_F(LikelihoodScores, FixedLengthsFromVariable) {
  report_on = 0;
  run_without_echo("macro=; var: L[9]; setarray 9 L 0.3 0.15 0.5 0.05 0.2 0 0.4 0.1 0.25;");
  const int v = find_named_var("L");
  ASSERT_GE(v, 0);
  const std::vector<double> lengths = {0.3, 0.15, 0.5, 0.05, 0.2, 0, 0.4, 0.1, 0.25};
  std::vector<double> given(lengths);
  given.resize(usize(node_slots), 0.0);
  const double from_array = score_fixlik(0, -1, given.data());
  EXPECT_EQ(score_fixlik(0, v, nullptr), from_array);
  for (int n = 0; n < 9; ++n) {
    if (n == ntax) continue;
    EXPECT_EQ(mk_tree.branch_lengths[usize(n)], lengths[usize(n)]) << n;
  }
  run_without_echo("macro-;");
}

}  // namespace

namespace {

// A balanced tree text over the taxa first .. last.
void append_balanced_tree(std::string& text, int first, int last) {
  if (first == last) {
    text += 't';
    text += std::to_string(first);
    return;
  }
  const int middle = (first + last) / 2;
  text += '(';
  append_balanced_tree(text, first, middle);
  text += ' ';
  append_balanced_tree(text, middle + 1, last);
  text += ')';
}

// -ln L in long double (no rescaling needed) of character c on the tree
// under a model of k states in which every change has the same
// probability: same(x) is the probability of no change on the branch of x;
// the root prior is 1/k.
long double symmetric_pruning(const int* tree, int c, int k, const std::function<long double(int)>& same) {
  const int nodes = tree[ntax];
  std::vector<std::vector<long double>> below(usize(nodes), std::vector<long double>(usize(k), 1.0L));
  for (int x = 0; x < ntax; ++x)
    for (int s = 0; s < k; ++s) below[usize(x)][usize(s)] = (get_cell(x, c) >> s) & 1 ? 1.0L : 0.0L;
  std::vector<std::vector<int>> children(usize(nodes));
  for (int x = 0; x < nodes; ++x)
    if (x != ntax) children[usize(tree[x])].push_back(x);
  std::vector<int> order = {ntax};
  for (size_t i = 0; i < order.size(); ++i)
    for (int child : children[usize(order[i])])
      if (child > ntax) order.push_back(child);
  for (size_t i = order.size(); i-- > 0;) {
    const int x = order[i];
    for (int child : children[usize(x)]) {
      const long double p = same(child), change = (1 - p) / (k - 1);
      long double sum = 0;
      for (long double y : below[usize(child)]) sum += y;
      for (int s = 0; s < k; ++s) below[usize(x)][usize(s)] *= change * sum + (p - change) * below[usize(child)][usize(s)];
    }
  }
  long double l = 0;
  for (long double y : below[usize(ntax)]) l += y / k;
  return -std::log(l);
}

// On 1500 taxa the likelihood is far below the smallest double: the values
// of the implied likelihood and of the Jukes-Cantor likelihood equal a
// pruning in long double.
TEST(LikelihoodLargeTree, RescaledPartialsMatchLongDouble) {
  lik_settings = LikSettings();
  report_on = 0;
  const int n = 1500;
  std::ostringstream matrix;
  matrix << "xread 2 " << n << "\n";
  for (int i = 0; i < n; ++i) matrix << "t" << i << " " << (i % 3 == 0) << " " << (i * 7) % 3 << "\n";
  matrix << ";\ntread ";
  std::string text = matrix.str();
  append_balanced_tree(text, 0, n - 1);
  text += ";\n";
  run_without_echo(text);
  ASSERT_EQ(ntrees, 1);
  prepare_mk_model();
  implik_bind_tree(tree_buffer[0], "imp-lik");
  const int* tree = tree_buffer[0];
  for (int c = 0; c < 2; ++c) {
    implik_set_char(c, false);
    const double v = implik_optimize_char(c);
    const int k = implik_state.k;
    const long double p = implik_state.p;
    const long double t = std::log((k - 1.0L) / k) - std::log(p - 1.0L / k);
    const long double half_p = 1.0L / k + (k - 1.0L) / k * std::exp(-t / 2);
    const long double expected = symmetric_pruning(tree, c, k, [&](int x) { return tree[x] == ntax ? half_p : p; });
    ASSERT_GT(expected, 800.0L);  // L below the smallest double
    EXPECT_NEAR(v, static_cast<double>(expected), 1e-8 * v) << c;
  }
  const std::string printed = run_without_echo("lik / 1;");
  const std::vector<double>& lengths = jc_branch_lengths();
  const long double expected = symmetric_pruning(
      tree, 1, 4, [&](int x) { return 0.25L + 0.75L * std::exp(-static_cast<long double>(lengths[usize(x)])); });
  EXPECT_NEAR(printed_value(printed, "Ln lik (tree 0) = "), static_cast<double>(expected), 2e-6) << printed;
  report_on = 1;
}

}  // namespace
