// Tree searches with complexes weighted by individual implied weights: on
// eight taxa every binary tree is scored by the routine for given trees,
// and the searches must reach the best of those scores, with every tree
// they keep carrying its given-tree score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "links/iiw_settings.h"
#include "iiw_test_support.h"
#include "buffer_scores.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

class IiwSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    stop_state = 0;
  }
  void TearDown() override {
    run_without_echo("hold 100; kimp-;");
    reset_individual_weighting();
  }
};

// Eight taxa: character 0 decides whether 1 and 2 apply (state 0) or not
// (state 1); characters 3 to 5 are plain.
std::string iiw_matrix(std::mt19937& rng) {
  std::string m = "xlinks=5; xread 6 8 ";
  for (int t = 0; t < 8; ++t) {
    const bool on = t < 2 || rng() % 3 != 0;
    char row[] = "tN 000000 ";
    row[1] = static_cast<char>('0' + t);
    row[3] = on ? '0' : '1';
    for (int c = 1; c <= 2; ++c) row[3 + c] = on ? static_cast<char>('0' + rng() % 2) : '-';
    for (int c = 3; c <= 5; ++c) row[3 + c] = static_cast<char>('0' + rng() % 2);
    m.append(row);
  }
  m += "; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; kimp / 0 1 2; ";
  return m;
}

TEST_F(IiwSearch, SearchesReachTheBestOfAllTrees) {
  for (int seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const std::string data = "mxram 200; report-; " + iiw_matrix(rng);
    std::string out = run_without_echo(data + "hold 20000; alltrees;");
    ASSERT_FALSE(contains(out, "Sorry")) << out;
    ASSERT_EQ(ntrees, 10395) << out;
    const std::vector<double> all = given_scores();
    const double best = *std::min_element(all.begin(), all.end());

    // Each search, and whether it must reach the best score here (the
    // others keep only trees scored as the given-tree routine scores them).
    const std::pair<const char*, bool> searches[] = {
        {"mult=replic 10 spr;", true},         {"mult=replic 10 tbr;", true},
        {"mult=replic 3; bbreak=tbr;", false}, {"mult=replic 3; ratchet=iter 6;", true},
        {"mult=replic 3; drift=iter 6;", true}, {"xmult=hits 3 level 2;", false},
        {"mult=replic 4; tfuse;", false},      {"hold 1; mult=replic 1; hold 100; bbreak=tbr;", false}};
    for (const auto& [search, reaches] : searches) {
      SCOPED_TRACE(search);
      out = run_without_echo(data + "hold 100; " + search);
      ASSERT_FALSE(contains(out, "Sorry")) << out;
      ASSERT_GT(ntrees, 0) << out;
      const double reported = best_score_printed(out);
      const std::vector<double> found = given_scores();
      for (int t = 0; t < ntrees; ++t) EXPECT_NEAR(found[static_cast<size_t>(t)], reported, 1e-6) << out;
      if (reaches) {
        EXPECT_NEAR(reported, best, 1e-6) << out;
      }
    }
  }
}

// Scoring trees outside a search leaves its table of fits behind: a later
// search on the same data must still score as the given-tree routine does.
TEST_F(IiwSearch, SearchAfterScoringGivenTrees) {
  for (int seed = 11; seed <= 13; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    run_without_echo("mxram 200; report-; " + iiw_matrix(rng) + "collapse none; hold 100; mult=replic 3; score;");
    const std::string out = run_without_echo("mult=replic 3;");
    ASSERT_GT(ntrees, 0) << out;
    const double reported = best_score_printed(out);
    for (double s : given_scores()) EXPECT_NEAR(s, reported, 1e-6) << out;
  }
}

// With every informative character in a complex weighted individually, the
// packing holds nothing that supports a branch: a collapse rule must not
// make the optimal trees the search finds one bush.
TEST_F(IiwSearch, ACollapseRuleKeepsTheTreesTheComplexesSupport) {
  std::mt19937 rng(5u);
  std::string data = iiw_matrix(rng);
  for (int t = 0; t < 8; ++t) {
    const std::string name = " t" + std::to_string(t) + " ";
    const size_t at = data.find(name) + name.size() + 3;
    data.replace(at, 3, "000");  // the plain characters constant
  }
  const std::string out = run_without_echo("mxram 200; report-; " + data + "collapse 1; hold 1000; mult=replic 10 tbr;");
  ASSERT_FALSE(contains(out, "Sorry")) << out;
  EXPECT_GT(ntrees, 1) << out;
  const double reported = best_score_printed(out);
  for (double s : given_scores()) EXPECT_NEAR(s, reported, 1e-6) << out;
}

}  // namespace
