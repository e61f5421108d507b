// Searches with complexes of linked characters. Every search keeps trees of
// one score, the score that the scorer of given trees gives them, and
// reports it; the trees of the swappers cannot be improved by one more
// rearrangement (checked by scoring every rearrangement in full); on
// matrices small enough to score every tree (by exhaustive enumeration with
// the scorer of given trees) no search goes below the least score and the
// implicit enumeration finds it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "complex_matrices.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "search/mult.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last score a report gives ("Best score", "best score" or "trees of
// score"), or -1.
double reported_best(const std::string& out) {
  size_t at = std::string::npos;
  for (const char* label : {"est score", "trees of score"}) {
    const size_t found = out.rfind(label);
    if (found != std::string::npos && (at == std::string::npos || found > at)) at = found;
  }
  if (at == std::string::npos) return -1.0;
  const size_t number = out.find_first_of("-0123456789", at);
  if (number == std::string::npos) return -1.0;
  try {
    return std::stod(out.substr(number));
  } catch (...) {
    return -1.0;
  }
}

// The least full score of the trees that one rearrangement of a tree (a
// clade, with its own rooting, moved to another branch of the rest) makes.
// The searches keep the rooting of clades when costs are asymmetric, as
// those of complexes with inapplicable members are: a swapper's trees are
// at least this good, or some move was priced wrongly.
double best_rearrangement(const int* tree) {
  const int root = ntax, nodes = 2 * ntax - 1;
  std::vector<int> t(tree, tree + node_slots + 1);
  auto in_clade = [&](int n, int top) {
    for (; n != root; n = t[static_cast<size_t>(n)])
      if (n == top) return true;
    return n == top;
  };
  double least = 1e300;
  for (int clade = 1; clade < nodes; ++clade) {
    if (clade == root) continue;
    const int stem = t[static_cast<size_t>(clade)];
    if (stem == root) continue;
    int sister = -1;
    for (int n = 0; n < nodes; ++n)
      if (n != clade && n != root && t[static_cast<size_t>(n)] == stem) sister = n;
    for (int target = 1; target < nodes; ++target) {
      if (target == root || target == stem || target == sister || in_clade(target, clade)) continue;
      std::vector<int> w = t;
      w[static_cast<size_t>(sister)] = t[static_cast<size_t>(stem)];
      w[static_cast<size_t>(stem)] = w[static_cast<size_t>(target)];
      w[static_cast<size_t>(target)] = stem;
      least = std::min(least, score_tree_by_chars(w.data()));
    }
  }
  return least;
}

// The same over every rooting of the moved clade as well (TBR): its root
// taken onto the branch above any node of the clade, the old root dropped.
double best_tbr_rearrangement(const int* tree) {
  const int root = ntax, nodes = 2 * ntax - 1;
  const std::vector<int> t(tree, tree + node_slots + 1);
  auto in_clade = [&](const std::vector<int>& w, int n, int top) {
    for (; n != root; n = w[static_cast<size_t>(n)])
      if (n == top) return true;
    return n == top;
  };
  double least = 1e300;
  for (int clade = ntax + 1; clade < nodes; ++clade) {
    const int stem = t[static_cast<size_t>(clade)];
    if (stem == root) continue;
    int sister = -1;
    for (int n = 0; n < nodes; ++n)
      if (n != clade && n != root && t[static_cast<size_t>(n)] == stem) sister = n;
    for (int q = 0; q < nodes; ++q) {
      if (q == clade || q == root || !in_clade(t, q, clade) || t[static_cast<size_t>(q)] == clade) continue;
      // The clade rooted on the branch above q.
      std::vector<int> r = t;
      std::vector<int> path;
      for (int x = q; x != clade; x = r[static_cast<size_t>(x)]) path.push_back(x);
      const int pk = path.back();
      int other = -1;
      for (int x = 0; x < nodes; ++x)
        if (x != pk && x != root && t[static_cast<size_t>(x)] == clade) other = x;
      r[static_cast<size_t>(path[0])] = clade;
      r[static_cast<size_t>(path[1])] = clade;
      for (size_t i = 1; i + 1 < path.size(); ++i) r[static_cast<size_t>(path[i + 1])] = path[i];
      r[static_cast<size_t>(other)] = pk;
      for (int target = 1; target < nodes; ++target) {
        if (target == root || target == stem || in_clade(t, target, clade)) continue;
        // At the sister the clade stays where it was, rooted anew.
        std::vector<int> w = r;
        if (target != sister) {
          w[static_cast<size_t>(sister)] = t[static_cast<size_t>(stem)];
          w[static_cast<size_t>(stem)] = w[static_cast<size_t>(target)];
          w[static_cast<size_t>(target)] = stem;
        }
        least = std::min(least, score_tree_by_chars(w.data()));
      }
    }
  }
  return least;
}

// Every binary tree rooted on taxon 0, built by adding taxa 2, 3, ... on
// every branch but that of taxon 0 (which gives the same unrooted tree as
// the branch of its sister); returns the least score.
double least_score_of_all_trees() {
  prepare_optimization();
  std::vector<int> tree(static_cast<size_t>(node_slots) + 1, 0);
  const int root = ntax;
  tree[static_cast<size_t>(root)] = 2 * ntax - 1;
  tree[0] = root;
  tree[1] = root;
  double least = 1e300;
  long trees = 0;
  auto add = [&](auto&& self, int taxon) -> void {
    if (taxon == ntax) {
      ++trees;
      least = std::min(least, score_tree_by_chars(tree.data()));
      return;
    }
    const int stem = ntax + taxon - 1;  // the internal nodes in order of use
    for (int target = 1; target < stem; ++target) {
      if (target == root || (target < ntax && target >= taxon)) continue;
      tree[static_cast<size_t>(stem)] = tree[static_cast<size_t>(target)];
      tree[static_cast<size_t>(target)] = stem;
      tree[static_cast<size_t>(taxon)] = stem;
      self(self, taxon + 1);
      tree[static_cast<size_t>(target)] = tree[static_cast<size_t>(stem)];
      tree[static_cast<size_t>(taxon)] = 0;
      tree[static_cast<size_t>(stem)] = 0;
    }
  };
  add(add, 2);
  long unrooted = 1;  // (2n - 5)!! for n taxa
  for (int k = 3; k <= 2 * ntax - 5; k += 2) unrooted *= k;
  EXPECT_EQ(trees, unrooted);
  return least;
}

class ComplexSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    default_search_settings();
    status_every_secs = status_every_reps = status_every_trees = 0;
    discard_data();
    max_links = 0;
  }
  void TearDown() override {
    run_without_echo("kimp-; hold 100;");
    kimp_on = 0;
    mult_settings = MultSettings{};
    report_on = 1;
    timeout = 0;
    stop_state = 0;
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    discard_data();
    // Links are fixed while data are loaded: the next data set starts
    // without them.
    max_links = 0;
    compact_recoding = 1;
  }
};

// What every search leaves: no error, trees of one score, the score that
// the scorer of given trees gives them, reported as such, never below the
// least of all trees; the trees of a swapper are local optima of its
// rearrangements. Returns the score of the trees.
double check_search_result(const std::string& out, bool implied, double least, bool swapper,
                           bool tbr_optimum = false) {
  const double tolerance = implied ? 5e-6 : 1e-9;
  EXPECT_FALSE(contains(out, "Internal error")) << out;
  EXPECT_FALSE(contains(out, "Sorry")) << out;
  EXPECT_FALSE(contains(out, "rror")) << out;
  EXPECT_GE(ntrees, 1) << out;
  if (ntrees < 1) return -1;
  prepare_optimization();
  double best = 1e300, worst = -1e300;
  for (int t = 0; t < ntrees; ++t) {
    const double full = score_tree_by_chars(tree_buffer[t]);
    best = std::min(best, full);
    worst = std::max(worst, full);
    EXPECT_NEAR(tree_slot_records[t].score, full, tolerance) << "tree " << t;
  }
  EXPECT_NEAR(best, worst, tolerance) << "trees of different scores kept";
  EXPECT_GE(best, least - tolerance);
  const double reported = reported_best(out);
  EXPECT_NEAR(reported, best, implied ? 5e-6 : 1e-9) << out;
  if (swapper) {
    for (int t = 0; t < ntrees && t < (ntax > 10 ? 1 : 5); ++t)
      EXPECT_GE(best_rearrangement(tree_buffer[t]), best - tolerance) << "tree " << t << " can be improved";
  }
  // Asymmetric costs included, TBR tries every rooting of a clade.
  if (tbr_optimum) {
    for (int t = 0; t < ntrees && t < 3; ++t)
      EXPECT_GE(best_tbr_rearrangement(tree_buffer[t]), best - tolerance)
          << "tree " << t << " can be improved by rerooting a clade";
  }
  return best;
}

void check_searches(uint32_t seed, const std::vector<ComplexSpec>& specs, int plain, bool rooted,
                    const std::string& weighting) {
  std::mt19937 rng(seed);
  const int taxa = 8;
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  discard_data();
  max_links = 0;
  run_without_echo(weighting + complex_matrix(rng, taxa, specs, plain, rooted));
  ASSERT_EQ(ntax, taxa) << "the matrix was not read";
  const double least = least_score_of_all_trees();
  ASSERT_EQ(ncomplexes, static_cast<int>(specs.size()));
  const bool implied = kimp_on != 0;
  // (The options of mult stay set: every mult names its swapper.)
  for (const char* search : {"mult=rep 3 tbr;", "mult=rep 1 tbr; bbreak;", "mult=rep 1 wagner; bbreak=spr;", "xmult;",
                             "mult=rep 1 tbr; ratchet;", "mult=rep 1 tbr; drift=iter 3;", "mult=rep 1 tbr; sectsch;",
                             "mult=rep 4 tbr; tfuse;"}) {
    SCOPED_TRACE(std::string(search) + (implied ? " under implied weighting" : ""));
    const std::string out = run_without_echo(std::string("report-; keep 0; hold 50; rseed 7; ") + search);
    const bool tbr_last = std::string(search) == "mult=rep 3 tbr;" || std::string(search) == "mult=rep 1 tbr; bbreak;";
    check_search_result(out, implied, least, std::string(search).find("tfuse") == std::string::npos, tbr_last);
  }
  if (implied) {
    // Exact searches are not done under implied weighting with links.
    const std::string out = run_without_echo("report-; ienum;");
    EXPECT_TRUE(contains(out, "When character links or inapplicable characters are in effect,\nexact searches under "
                              "implied weights are not available"))
        << out;
    EXPECT_EQ(ntax, taxa);
    EXPECT_GE(ntrees, 1) << "the trees were lost";
    return;
  }
  // The implicit enumeration finds every tree of the least length.
  const std::string out = run_without_echo("report-; hold 1000; ienum;");
  EXPECT_NE(out.find("score " + std::to_string(static_cast<int>(least)) + "."), std::string::npos) << out;
  prepare_optimization();
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), least) << "tree " << t;
}

TEST_F(ComplexSearch, EverySearchScoresItsTreesAndTheEnumerationFindsTheLeastLength) {
  check_searches(41, {{2, 2, false, 1}, {3, 1, true, 1}, {2, 1, false, 1}}, 2, false, "");
  check_searches(42, {{2, 2, true, 2}, {2, 1, false, 1}}, 3, true, "");
  // More combinations than the 32 states of the engine's sets.
  compact_recoding = 0;
  check_searches(44, {{2, 4, false, 1}, {2, 1, true, 1}}, 2, true, "");
  EXPECT_GT(complexes[0].ncombinations, 32);
}

// Matrices of every shape the generator makes (nested dependents, weights,
// roots bound to the outgroup, complexes beyond the engine's 32-state sets,
// implied weighting).
TEST_F(ComplexSearch, EverySearchScoresItsTreesOverManyMatrices) {
  for (uint32_t seed = 100; seed < 112; ++seed) {
    SCOPED_TRACE(seed);
    compact_recoding = seed % 3 != 0;
    const ComplexSpec first{2 + static_cast<int>(seed % 2), 2, seed % 4 == 0, 1 + static_cast<int>(seed % 3)};
    check_searches(seed, {first, {2, 3, false, 1}}, 2, seed % 2 == 0, seed % 5 == 0 ? "kimp=; " : "");
  }
}

// Data too large to score every tree: each search, started from the trees
// of the one before, reports the score that the scorer of given trees
// gives its trees, keeps only trees of that score, and never ends worse
// than it started. Sectors of 6 to 14 taxa are packed with the complexes.
void check_reported_scores(uint32_t seed, const std::string& weighting) {
  std::mt19937 rng(seed);
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  discard_data();
  max_links = 0;
  run_without_echo(weighting + complex_matrix(rng, 26,
                                              {{2, 2, false, 1}, {3, 2, true, 2}, {2, 1, false, 1}, {2, 3, false, 1}},
                                              4, seed % 2 == 0));
  ASSERT_EQ(ntax, 26) << "the matrix was not read";
  prepare_optimization();
  ASSERT_EQ(ncomplexes, 4);
  const bool implied = kimp_on != 0;
  double previous = 1e300;
  for (const char* search :
       {"mult=rep 2 wagner hold 3;", "bbreak=spr;", "bbreak=tbr;", "mult=rep 2 spr hold 5;", "mult=rep 3 tbr hold 5;",
        "drift=iter 4;", "ratchet=iter 4;", "mult=rep 2 tbr ratchet hold 3;", "mult=rep 2 tbr noratchet drift hold 3;",
        "sectsch=rss minsize 6 maxsize 14;", "sectsch=rss minsize 10 maxsize 20 drift 3 fuse 2;",
        "mult=rep 4 tbr nodrift hold 2; tfuse;", "xmult=hits 2 level 1;", "sectsch: noxbuffer; xmult=hits 1 level 3 rss noxss ratchet 3 drift 3;"}) {
    SCOPED_TRACE(std::string(search) + (implied ? " under implied weighting" : ""));
    const bool fresh = std::string(search).find("mult=") != std::string::npos;
    const std::string out = run_without_echo(std::string("report-; hold 60; rseed 3; ") + (fresh ? "keep 0; " : "") + search);
    const bool swapper = std::string(search).find("tfuse") == std::string::npos &&
                         std::string(search).find("wagner") == std::string::npos;
    const double best = check_search_result(out, implied, -1e300, swapper);
    if (!fresh) {
      EXPECT_LE(best, previous + 1e-9) << "the search ended worse than it started";
    }
    previous = best;
  }
  // Exclusive sectors cannot take the asymmetric costs of complexes with
  // inapplicable members: refused, trees and data kept.
  const int kept = ntrees;
  for (const char* search : {"sectsch=xss 2-3+1;", "xmult=hits 1 level 1 xss;"}) {
    SCOPED_TRACE(search);
    const std::string out = run_without_echo(std::string("report-; ") + search);
    EXPECT_TRUE(contains(out, "Can't run the XSS option with character links that imply asymmetric costs")) << out;
    EXPECT_EQ(ntrees, kept);
    EXPECT_EQ(ntax, 26);
  }
  run_without_echo("xmult: noxss; sectsch: rss xbuffer;");
  // Wagner trees with clusters cannot take complexes.
  const std::string out = run_without_echo("report-; mult=rep 1 wcluster 5;");
  EXPECT_TRUE(contains(out, "When character links or inapplicable characters are in effect,\nWagner trees with "
                            "clusters are not available"))
      << out;
  EXPECT_EQ(ntrees, kept);
  run_without_echo("mult: nowcluster;");
}

TEST_F(ComplexSearch, EverySearchReportsTheScoreOfItsTrees) {
  check_reported_scores(51, "");
  check_reported_scores(52, "");
  check_reported_scores(53, "kimp=; ");
}

TEST_F(ComplexSearch, EverySearchScoresItsTreesUnderImpliedWeighting) {
  check_searches(43, {{2, 2, false, 1}, {3, 1, true, 2}, {2, 1, false, 1}}, 2, false, "kimp=; ");
}

// With a relative suboptimality TBR prices every rooting of a clade too (the
// fit differences then count each rooting's change of length): suboptimal
// trees are kept at the scores the scorer of given trees gives them, within
// the absolute limit, and the swapper's own check of every move it takes
// finds no wrong price.
TEST_F(ComplexSearch, RelativeSuboptimalityKeepsTreesAtTheirScores) {
  for (const char* weighting : {"", "kimp=; "}) {
    SCOPED_TRACE(weighting);
    std::mt19937 rng(47);
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    discard_data();
    max_links = 0;
    run_without_echo(weighting + complex_matrix(rng, 10, {{2, 2, false, 1}, {3, 1, true, 2}}, 3, false));
    ASSERT_EQ(ntax, 10) << "the matrix was not read";
    const double limit = kimp_on ? 0.5 : 3.0;
    const std::string out =
        run_without_echo("report-; keep 0; hold 300; rseed 7; subopt " + std::to_string(limit) +
                         " x 0.6; mult=rep 1 tbr; bbreak=tbr mulpars; drift=iter 3;");
    EXPECT_FALSE(contains(out, "OOpps")) << out;
    EXPECT_FALSE(contains(out, "rror")) << out;
    ASSERT_GE(ntrees, 2) << "no suboptimal tree was kept: the case shows nothing";
    prepare_optimization();
    double best = 1e300;
    std::vector<double> full;
    for (int t = 0; t < ntrees; ++t) {
      full.push_back(score_tree_by_chars(tree_buffer[t]));
      best = std::min(best, full.back());
      EXPECT_NEAR(tree_slot_records[t].score, full.back(), 5e-6) << "tree " << t;
    }
    for (int t = 0; t < ntrees; ++t) EXPECT_LE(full[static_cast<size_t>(t)], best + limit + 5e-6) << "tree " << t;
    run_without_echo("subopt 0 x 0;");
  }
}

}  // namespace
