// Likelihood of complexes that hold a set of ambiguous homology, against a
// brute force written here: every alignment of the set is realized by the
// test (the later part's cells moved into the reference part it is aligned
// with, the part's first character a marker, 1 where the taxon is scored
// for the later part and 0 where scored for the reference parts), the
// realized complex's rate matrix is written out from the model (one change
// of one member at a time at its Mk rate; a member that becomes applicable
// takes each state with equal probability), and the likelihood of each
// alignment sums every assignment of combinations to the internal nodes.
// The complex's likelihood is the greatest over the alignments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "lik/complex_likelihood.h"
#include "lik/complex_passes.h"
#include "lik/implied_likelihood.h"
#include "lik/lik_settings.h"
#include "lik/mk_model.h"
#include "links/homology_complexes.h"
#include "links/link_tables.h"
#include "mk_reference.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

using namespace mk_reference;

// Members: character 0 (reference part A), 1 (reference part B) and 2 (the
// later part X, one character: the marker). -1 is inapplicable.
using Combination = std::array<int, 3>;

struct Case {
  const char* name;
  std::vector<std::string> rows;  // per taxon, cells of characters 0 1 2
  bool rule;                      // character 1 inapplicable when character 0 is 1
  int best;                       // the reference part X is best aligned with
};

const std::vector<Case> cases = {
    {"independent members", {"00?", "01?", "10?", "??1", "??1"}, false, 1},
    {"a rule within the reference parts", {"00?", "01?", "1-?", "??1", "??0"}, true, 0},
};

std::string commands(const Case& c) {
  std::string text = "xlinks=5+; xread 3 5\n";
  for (size_t t = 0; t < c.rows.size(); ++t) text += std::string(1, static_cast<char>('a' + t)) + " " + c.rows[t] + "\n";
  text += ";\nxlinks == {A} 0 / {B} 1 = {X} 2 ;\n";
  if (c.rule) text += "xlinks 0:1 < 1 - > ;\n";
  return text + "lset noxbuffer;\ntread (a(b(c(d e))));\n";
}

// The legal combinations, in the test's own order.
std::vector<Combination> legal(bool rule) {
  std::vector<Combination> out;
  for (int a = 0; a < 2; ++a)
    for (int b = -1; b < 2; ++b)
      for (int m = 0; m < 2; ++m) {
        const bool inapplicable = b < 0;
        if (inapplicable != (rule && a == 1)) continue;
        out.push_back({a, b, m});
      }
  return out;
}

// Rates of the model between legal combinations.
Matrix rates(const std::vector<Combination>& all) {
  const size_t n = all.size();
  Matrix q(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const Combination& x = all[i];
      const Combination& y = all[j];
      const bool a = x[0] != y[0], b = x[1] != y[1], m = x[2] != y[2];
      double r = 0;
      if (m && !a && !b) r = 1;                                  // the marker alone
      if (b && !a && !m && x[1] >= 0 && y[1] >= 0) r = 1;        // character 1 alone
      if (a && !m && !b) r = 1;                                  // character 0, 1 not dependent
      if (a && !m && b && y[1] < 0) r = 1;                       // 0 changes, 1 becomes inapplicable
      if (a && !m && b && x[1] < 0) r = 0.5;                     // 0 changes, 1 arises in one of 2 states
      q[i][j] = r;
      q[i][i] -= r;
    }
  return q;
}

std::vector<double> priors(const std::vector<Combination>& all) {
  std::vector<double> p;
  for (const Combination& c : all) p.push_back(0.5 * (c[1] >= 0 ? 0.5 : 1.0) * 0.5);
  return p;
}

// The realized cell of member position m in taxon t, X aligned with the
// reference part `with` (0: A, 1: B). '-' is read as '?': a member is
// inapplicable where the rules make it so.
char realized(const Case& c, int t, int m, int with) {
  const std::string& row = c.rows[usize(t)];
  const bool later = row[0] == '?' && row[1] == '?';
  if (m == 2) return later ? '1' : '0';
  if (!later) return row[usize(m)];
  return m == with ? row[2] : '?';
}

bool fits(char cell, int value) {
  if (cell == '?' || cell == '-') return true;
  return value == cell - '0';
}

std::vector<uint32_t> terminal_sets(const Case& c, const std::vector<Combination>& all, int with) {
  std::vector<uint32_t> sets(usize(ntax), 0);
  for (int t = 0; t < ntax; ++t)
    for (size_t i = 0; i < all.size(); ++i) {
      bool ok = true;
      for (int m = 0; m < 3; ++m) ok = ok && fits(realized(c, t, m, with), all[i][usize(m)]);
      if (ok) sets[usize(t)] |= 1u << i;
    }
  return sets;
}

class HomologyLikelihood : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    lik_settings = LikSettings();
  }
  void TearDown() override {
    lik_settings = LikSettings();
    drop_data();
  }
  // Links are enabled only before a data set is read.
  static void drop_data() {
    release_mk_work();
    clear_complex_likelihood();
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    discard_data();
    max_links = 0;
    allow_homology_sets = 0;
  }
  double evaluate(const std::string& text, const std::vector<double>& lengths) {
    drop_data();
    const std::string said = run_without_echo(text);
    EXPECT_GE(ntrees, 1) << said;
    prepare_mk_model();
    bind_mk_tree(tree_buffer[0], 0);
    tree.assign(tree_buffer[0], tree_buffer[0] + node_slots);
    for (size_t v = 0; v < lengths.size(); ++v) mk_tree.branch_lengths[v] = lengths[v];
    return mk_evaluate_tree();
  }
  // The reference part X is aligned with in combination i of complex 0's
  // likelihood tables.
  static int aligned_with(int i) {
    const HomologyComplex* h = homology_complex(0);
    const int in_record = complex_lik[0].rec_combination[usize(i)];
    const auto& alignment = h->views[usize(combination_alignment_of(0, in_record))].alignment;
    return alignment[1][0] == 0 ? 0 : 1;
  }
  std::vector<int> tree;
};

// The tree (a(b(c(d e)))): terminals 0-4, root 5, then the nodes of (b..),
// (c..) and (d e).
const std::vector<double> lengths = {0.3, 0.2, 0.5, 0.1, 0.7, 0, 0.4, 0.25, 0.15};

TEST_F(HomologyLikelihood, BestAlignmentMatchesBruteForce) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int pade : {0, 1}) {
      lik_settings.use_pade = pade;
      const double score = evaluate(commands(c), lengths);
      ASSERT_EQ(complex_lik.size(), 1u);
      const ComplexLikTables& t = complex_lik[0];
      const std::vector<Combination> all = legal(c.rule);
      const Matrix q = rates(all);
      const std::vector<double> prior = priors(all);
      const int n = tree[usize(ntax)];
      std::vector<Matrix> p(usize(n));
      for (int v = 0; v < n; ++v)
        if (v != ntax) p[usize(v)] = exponential(q, lengths[usize(v)]);
      double best = 0;
      int best_with = -1;
      for (int with : {0, 1}) {
        const double l = enumerate_likelihood(tree, terminal_sets(c, all, with), p, prior);
        if (l > best) best = l, best_with = with;
      }
      const double expected = -std::log(best);
      ASSERT_EQ(t.n, 2 * static_cast<int>(all.size()));
      EXPECT_EQ(best_with, c.best);
      EXPECT_NEAR(score, expected, 1e-9) << "pade " << pade;
      // No change leads from one alignment to another; the priors of all
      // the blocks sum to 1.
      std::vector<double> probabilities(usize(t.n) * usize(t.n));
      fill_complex_transitions(0, 0.6, probabilities.data());
      double prior_sum = 0;
      for (int i = 0; i < t.n; ++i) {
        prior_sum += t.priors[usize(i)];
        for (int j = 0; j < t.n; ++j)
          if (aligned_with(i) != aligned_with(j)) {
            EXPECT_EQ(t.rate(i, j), 0.0);
            EXPECT_EQ(probabilities[usize(i) * usize(t.n) + usize(j)], 0.0);
          }
      }
      EXPECT_NEAR(prior_sum, 1.0, 1e-12);
      // Evaluated across any branch, and from the up pass, the same value.
      for (int v = 0; v < n; ++v) {
        if (v == ntax || tree[usize(v)] == ntax) continue;
        EXPECT_NEAR(mk_branch_loglik(v), expected, 1e-9) << "branch " << v;
      }
      mk_down_root_up();
      EXPECT_NEAR(-mk_root_loglik_up(), expected, 1e-9);
      // The shares mkmap shows: those of the best alignment alone.
      for (int v = ntax + 1; v < n; ++v) {
        std::vector<double> marginals;
        const double l = enumerate_likelihood(tree, terminal_sets(c, all, best_with), p, prior, v, &marginals);
        const std::vector<double> shares = complex_combination_marginals(v, 0);
        for (int i = 0; i < t.n; ++i) {
          const Combination values = {t.value(i, 0), t.value(i, 1), t.value(i, 2)};
          const size_t at = usize(std::find(all.begin(), all.end(), values) - all.begin());
          ASSERT_LT(at, all.size());
          const double want = aligned_with(i) == best_with ? marginals[at] / l : 0.0;
          EXPECT_NEAR(shares[usize(i)], want, 1e-9) << "node " << v << " combination " << i;
        }
      }
    }
  }
}

// Implied likelihood: one branch length on every branch (half of it on
// each root branch), the best alignment's value.
TEST_F(HomologyLikelihood, ImpliedLikelihoodTakesBestAlignment) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    evaluate(commands(c), lengths);
    implik_bind_tree(tree_buffer[0], "imp-lik");
    const std::vector<Combination> all = legal(c.rule);
    const Matrix q = rates(all);
    const int n = tree[usize(ntax)];
    for (double length : {0.05, 0.3, 1.2}) {
      std::vector<Matrix> p(usize(n));
      for (int v = 0; v < n; ++v)
        if (v != ntax) p[usize(v)] = exponential(q, tree[usize(v)] == ntax ? length / 2 : length);
      double best = 0;
      for (int with : {0, 1}) best = std::max(best, enumerate_likelihood(tree, terminal_sets(c, all, with), p, priors(all)));
      EXPECT_NEAR(implik_complex_negloglik(0, length), -std::log(best), 1e-9) << "length " << length;
    }
  }
}

// A complex holds characters of one weight: the marker weighs what its part
// costs, so an arising cost of 5 for A gives it weight 5 next to weight 1.
// The refusal leaves the data and the complex as they were.
TEST_F(HomologyLikelihood, RealizedWeightsMustAgree) {
  const std::string said = run_without_echo(
      "xlinks=5+; xread 3 5 a 00? b 01? c 10? d ??1 e ??1;\nxlinks == {A} [5] 0 / {B} 1 = {X} 2 ;\n"
      "tread (a(b(c(d e))));\nscores & 0;\n");
  EXPECT_TRUE(contains(said, "characters 0 \nand 2 have different weights under an alignment")) << said;
  EXPECT_EQ(nchar, 3);
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(char_records[2].weight, 1u);
  EXPECT_EQ(char_records[2].active, 1);
  EXPECT_TRUE(complex_lik.empty());
}

}  // namespace
