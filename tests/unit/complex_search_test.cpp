// Searches with complexes of linked characters: on matrices small enough to
// score every tree, each search finds the least score over all trees (found
// by exhaustive enumeration with the scorer of given trees), reports it,
// and keeps only trees of that score.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "complex_matrices.h"
#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "links/link_tables.h"
#include "search/mult.h"
#include "search/search_state.h"
#include "search/tree_buffer.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last "Best score" or "best score" figure of a report, or -1.
double reported_best(const std::string& out) {
  const size_t at = out.rfind("est score");
  if (at == std::string::npos) return -1.0;
  const size_t number = out.find_first_of("-0123456789", at);
  if (number == std::string::npos) return -1.0;
  try {
    return std::stod(out.substr(number));
  } catch (...) {
    return -1.0;
  }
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
  for (const char* search : {"mult=rep 3;", "mult=rep 1; bbreak;", "xmult;", "mult=rep 1; ratchet;",
                             "mult=rep 1; sectsch;", "mult=rep 4; tfuse;"}) {
    SCOPED_TRACE(std::string(search) + (implied ? " under implied weighting" : ""));
    const std::string out = run_without_echo(std::string("report-; hold 50; rseed 7; ") + search);
    EXPECT_FALSE(contains(out, "Internal error")) << out;
    EXPECT_FALSE(contains(out, "Sorry")) << out;
    ASSERT_GE(ntrees, 1) << out;
    const double best = reported_best(out);
    EXPECT_NEAR(best, least, implied ? 5e-6 : 1e-9) << out;
    prepare_optimization();
    for (int t = 0; t < ntrees; ++t) EXPECT_NEAR(score_tree_by_chars(tree_buffer[t]), least, 1e-8) << "tree " << t;
  }
  if (implied) return;
  // The implicit enumeration finds every tree of the least length.
  const std::string out = run_without_echo("report-; hold 1000; ienum;");
  EXPECT_NE(out.find("score " + std::to_string(static_cast<int>(least)) + "."), std::string::npos) << out;
  prepare_optimization();
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), least) << "tree " << t;
}

TEST_F(ComplexSearch, EverySearchFindsTheLeastLengthOfAllTrees) {
  check_searches(41, {{2, 2, false, 1}, {3, 1, true, 1}, {2, 1, false, 1}}, 2, false, "");
  check_searches(42, {{2, 2, true, 2}, {2, 1, false, 1}}, 3, true, "");
  // More combinations than the 32 states of the engine's sets.
  compact_recoding = 0;
  check_searches(44, {{2, 4, false, 1}, {2, 1, true, 1}}, 2, true, "");
  EXPECT_GT(complexes[0].ncombinations, 32);
}

TEST_F(ComplexSearch, EverySearchFindsTheBestFitUnderImpliedWeighting) {
  check_searches(43, {{2, 2, false, 1}, {3, 1, true, 2}, {2, 1, false, 1}}, 2, false, "kimp=; ");
}

}  // namespace
