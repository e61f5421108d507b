// Wagner trees while complexes weighted by individual implied weights take
// part: each insertion is priced with the complexes' join estimate, and the
// tree reported carries its given-tree score. On eight taxa every binary
// tree is scored by the given-tree routine as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "links/iiw_estimates.h"
#include "links/iiw_settings.h"
#include "search/bbreak.h"
#include "search/iiw_wagner.h"
#include "search/search_state.h"
#include "buffer_scores.h"
#include "iiw_test_support.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

class IiwWagner : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    stop_state = 0;
  }
  void TearDown() override {
    clear_iiw_clip_context();
    reset_search_state();
    // Tests that pack data by hand do not clear the mark of a search.
    iiw_in_effect = 0;
    run_without_echo("hold 100; kimp-;");
    reset_individual_weighting();
  }
};

// Character 0 decides whether 1 and 2 apply (state 0) or not (state 1);
// the three make one complex weighted individually; 3 to 5 are plain.
std::string matrix(const std::vector<std::string>& rows) {
  std::string m = "mxram 200; report-; xlinks=5; xread 6 8 ";
  for (size_t t = 0; t < rows.size(); ++t) {
    m += 't';
    m += std::to_string(t);
    m += ' ';
    m += rows[t];
    m += ' ';
  }
  return m + "; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; kimp / 0 1 2; ";
}

std::vector<std::string> random_rows(std::mt19937& rng) {
  std::vector<std::string> rows;
  for (int t = 0; t < 8; ++t) {
    const bool on = t < 2 || rng() % 3 != 0;
    std::string r = on ? "0" : "1";
    for (int c = 1; c <= 2; ++c) r += on ? static_cast<char>('0' + rng() % 2) : '-';
    for (int c = 3; c <= 5; ++c) r += static_cast<char>('0' + rng() % 2);
    rows.push_back(r);
  }
  return rows;
}

double best_of_all_trees(const std::string& data) {
  const std::string out = run_without_echo(data + "hold 20000; alltrees;");
  EXPECT_EQ(ntrees, 10395) << out;
  const std::vector<double> all = given_scores();
  return *std::min_element(all.begin(), all.end());
}

// Wagner trees alone (no swapping), with and without random insertion
// points and under a constraint: every tree kept carries the score
// reported, which is never below the best of all trees.
TEST_F(IiwWagner, WagnerTreesCarryTheirExactScores) {
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string data = matrix(random_rows(rng));
    const double best = best_of_all_trees(data);
    for (const char* search : {"mult=replic 10 wagner;", "mult=replic 6 wagner ias;", "mult=replic 4 wagner sas;",
                               "force +[ 1 2 ]; constrain=; mult=replic 6 wagner; constrain-; force-;"}) {
      SCOPED_TRACE(search);
      const std::string out = run_without_echo(data + "hold 100; " + search);
      ASSERT_FALSE(contains(out, "Sorry")) << out;
      ASSERT_GT(ntrees, 0) << out;
      const double reported = best_score_printed(out);
      EXPECT_GE(reported, best - 1e-9) << out;
      for (double s : given_scores()) EXPECT_NEAR(s, reported, 1e-6) << out;
    }
  }
}

// Only the complex is informative: taxa 0 to 3 have its dependents
// applicable and split 0 1 | 2 3 by both, taxa 4 to 7 have them
// inapplicable. Every other character is constant, so a builder blind to
// the complex places taxa by ties alone (its best of 20 trees was 0.25);
// priced with the complex, the builds reach the best score.
TEST_F(IiwWagner, TheComplexDecidesThePlacements) {
  const std::string data = matrix({"000000", "000000", "011000", "011000", "1--000", "1--000", "1--000", "1--000"});
  const double best = best_of_all_trees(data);
  const std::string out = run_without_echo(data + "hold 100; mult=replic 20 wagner;");
  ASSERT_FALSE(contains(out, "Sorry")) << out;
  EXPECT_NEAR(best_score_printed(out), best, 1e-6) << out;
  for (double s : given_scores()) EXPECT_NEAR(s, best, 1e-6) << out;
}

// The last taxon of a build, with every other character constant: the
// partial tree is 0 1 2 3 | 4 5 6 (built by the builder's own steps), and
// taxon 7 belongs with 4 5 6 by the complex, applicable or not. The branch
// chosen must be one of those where the complete tree scores least.
TEST_F(IiwWagner, TheLastTaxonGoesWhereTheComplexWantsIt) {
  // The rows of taxon 0 and of 4 to 7 (1 to 3 are 000000).
  const char* cases[][2] = {{"1--000", "011000"}, {"000000", "1--000"}};
  for (const auto& [first, last] : cases) {
    SCOPED_TRACE(last);
    std::vector<std::string> rows(8, "000000");
    rows[0] = first;
    for (int t = 4; t < 8; ++t) rows[static_cast<size_t>(t)] = last;
    default_search_settings();
    outgroup = 0;
    const std::string out = run_without_echo(matrix(rows));
    ASSERT_FALSE(contains(out, "rror")) << out;
    ntrees = 0;
    feed_input(";");
    guarded_call([] { prepare_search(cmd_bbreak, ';'); });
    ASSERT_EQ(search_running, 1);
    ASSERT_NE(iiw_in_effect, 0);
    for (int t = 0; t < 8; ++t) ASSERT_EQ(packed_to_full[t], t);

    const int root = packed_ntax;
    std::vector<int> tree(static_cast<size_t>(node_slots) + 2, 0);
    work_tree = tree.data();
    build_wagner_start(0, 1, 4);
    // (0 ((1 (2 3)) (4 (5 6)))): each taxon on the branch above a node.
    const int steps[][2] = {{2, 1}, {3, 2}, {5, 4}, {6, 5}};
    for (const auto& [taxon, target] : steps) {
      tree[static_cast<size_t>(taxon)] = tree[static_cast<size_t>(root)];
      join_subtree(taxon, target);
      ++tree[static_cast<size_t>(root)];
      if (kimp_on) iw_add_packed_steps(taxon, target);
      update_path_sets(taxon, -1);
    }
    refresh_iiw_wagner_sets(tree.data(), 6);

    // The exact score of the complete tree for each branch of taxon 7.
    std::vector<double> exact(static_cast<size_t>(node_slots), -1.0);
    const int n = tree[static_cast<size_t>(root)];
    double least = 1e9;
    for (int v = 1; v < n; ++v) {
      if (v == root || v == 7) continue;
      std::vector<int> full = tree;
      full[static_cast<size_t>(n)] = full[static_cast<size_t>(v)];
      full[static_cast<size_t>(v)] = n;
      full[7] = n;
      full[static_cast<size_t>(root)] = n + 1;
      exact[static_cast<size_t>(v)] = iiw_score_packed(full.data(), -1, false);
      least = std::min(least, exact[static_cast<size_t>(v)]);
    }
    ASSERT_GT(*std::max_element(exact.begin(), exact.end()), least + 0.1) << "the complex must decide";
    tree[7] = tree[static_cast<size_t>(root)];
    for (int draw = 0; draw < 6; ++draw) {
      const int e = best_iiw_insertion_branch(7, nullptr);
      ASSERT_GE(e, 1);
      EXPECT_NEAR(exact[static_cast<size_t>(e)], least, 1e-9) << "branch above " << e;
    }
    tree[7] = 0;
    reset_search_state();
  }
}

}  // namespace
