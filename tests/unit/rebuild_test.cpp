// Rebuilding: the options and their errors, the settings report, the number
// of clades a cycle clips, the clipped clades put back on the tree with its
// sets right, and runs that keep trees the full scorer agrees with, never
// worse than the tree they start from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/search_settings.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_engine.h"
#include "interp/bits_strings.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "packed_fixture.h"
#include "perturbation_fixture.h"
#include "platform/platform.h"
#include "search/bbreak.h"
#include "search/rebuild.h"
#include "search/wagner.h"
#include "test_fixtures.h"

namespace {

class Rebuild : public PerturbationTest {
 protected:
  void SetUp() override {
    PerturbationTest::SetUp();
    rebuild_settings = RebuildSettings{};
  }
  void TearDown() override {
    rebuild_settings = RebuildSettings{};
    randomize_insertion = 0;
    PerturbationTest::TearDown();
  }
};

TEST_F(Rebuild, OptionErrorsLeaveTheSettings) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  run_without_echo("rebuild: cycles 7 pclip 30;");
  const RebuildSettings before = rebuild_settings;
  struct Case {
    const char* command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"rebuild x;", "Give rebuild options with \":\" or \"=\";\nor use \"rebuild;\" to run with current settings"},
      {"rebuild: pclip 51;", "Give percentage of taxa to clip (0-50)"},
      {"rebuild: hybrid;", "Give number of rounds of hybridization to do"},
      {"rebuild: reset 0;", "Give number of cycles of no-match to reset rebuild"},
      {"rebuild: reset 3+-1;", "Give score excess to count a cycle as no-match"},
      {"rebuild: findscore -2;", "Give score to give up rebuilding"},
      {"rebuild: sample 1;", "Give number of trees to use for hybridizations (2 or more!)"},
      {"rebuild: psize 101;", "Give max. size of clades to clip (as percentage of tree size, 0-100)"},
      {"rebuild: clip 0;", "Give absolute number of taxa to clip, as range (min-max)"},
      {"rebuild: clip 3-51;", "Give absolute number of taxa to clip, as range (min-max)"},
      {"rebuild: size 51;", "Give absolute size of clade(s) to clip"},
      {"rebuild: cycles 0;", "Give number of cycles of rebuilding"},
      {"rebuild: keep blah;", "Unidentified string in rebuild options: blah"},
      {"rebuild: nocycles;", "Unidentified string in rebuild options: nocycles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(starts_with(out, c.message)) << out;
    EXPECT_TRUE(rebuild_settings == before);
  }
  // Prefixes in the order of the table, "no" forms, a range stored smaller
  // end first, a reset with its excess.
  run_without_echo("rebuild: k noh res 9+2.5 clip 30-10 a s 3 nod noanc cy 12 f 80;");
  const RebuildSettings& r = rebuild_settings;
  EXPECT_EQ(r.keep, 1);
  EXPECT_EQ(r.hybrid, 0);
  EXPECT_EQ(r.reset, 9);
  EXPECT_EQ(r.reset_excess, 2.5);
  EXPECT_EQ(r.clip_min, 10);
  EXPECT_EQ(r.clip_max, 30);
  EXPECT_EQ(r.ancfirst, 0);
  EXPECT_EQ(r.sample, 3);
  EXPECT_EQ(r.dump, 0);
  EXPECT_EQ(r.cycles, 12);
  EXPECT_EQ(r.findscore, 80.0);
  run_without_echo("rebuild: reset noreset nofindscore nokeep psize 30 pclip 10;");
  EXPECT_EQ(r.reset, 0);
  EXPECT_EQ(r.findscore, 0.0);
  EXPECT_EQ(r.keep, 0);
  // A percentage given replaces the absolute size or range given before.
  EXPECT_EQ(r.size, 0);
  EXPECT_EQ(r.psize, 30);
  EXPECT_EQ(r.clip_max, 0);
  EXPECT_EQ(r.pclip, 10);
}

TEST_F(Rebuild, SettingsReport) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  EXPECT_EQ(run_without_echo("rebuild:;"),
            "Settings for tree-rebuilding:\n    * 4000 cycles, clipping 20% of clades (i.e. 2-3 clades), with 1 taxa\n"
            "    * Clipped ancestors re-inserted before their clipped members\n"
            "    * After 500 cycles without matching score, resetting to best tree\n"
            "    * Hybridizing results 6 times, with a sample size of 50\n"
            "    * Keeping only the best trees found by rebuilding\n\n");
  run_without_echo("rebuild: clip 30-10 size 3 nohybrid noreset findscore 3 keep noancfirst cycles 9;");
  EXPECT_EQ(run_without_echo("rebuild:;"),
            "Settings for tree-rebuilding:\n    * 9 cycles, clipping 10-30 clades, with 3 taxa (or less)\n"
            "    * Clipped clades re-inserted in any sequence\n"
            "    * Abandoning search as soon as score 3 found\n"
            "    * Keeping all the trees found by rebuilding\n\n");
  run_without_echo("rebuild: psize 40;");
  EXPECT_TRUE(contains(run_without_echo("rebuild:;"), "clipping 10-30 clades, with 40% of taxa (or less)\n"));
}

TEST_F(Rebuild, CladesToClip) {
  struct Case {
    int pclip, clip_min, clip_max, taxa;
    std::vector<int> possible;
  };
  const std::vector<Case> cases = {
      {20, 0, 0, 100, {17, 20, 23}},
      {20, 0, 0, 8, {2, 4}},        // 8 x 20 % is 1, taken as 2; 2 + 3 is above half
      {50, 0, 0, 8, {2, 4}},        // 4 - 3 is 1, taken as 2; 4 + 3 is above half
      {20, 5, 5, 100, {5}},
      {20, 3, 6, 100, {3, 4, 5, 6}},
      {20, 10, 30, 20, {10}},       // at most half the taxa
  };
  for (const Case& c : cases) {
    rebuild_settings.pclip = c.pclip;
    rebuild_settings.clip_min = c.clip_min;
    rebuild_settings.clip_max = c.clip_max;
    std::vector<int> seen;
    for (int i = 0; i < 200; ++i) {
      const int g = clades_to_clip(c.taxa);
      if (std::find(seen.begin(), seen.end(), g) == seen.end()) seen.push_back(g);
      EXPECT_LE(2 * g, c.taxa);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.possible) << c.pclip << " " << c.clip_min << "-" << c.clip_max << " of " << c.taxa;
  }
}

// A run from a poor tree reaches the one shortest tree and reports.
TEST_F(Rebuild, ReachesTheOnlyShortestTreeAndReports) {
  const std::string out = run_without_echo(std::string(nested_matrix) + scrambled_tree + "rebuild=nohybrid cycles 5;");
  EXPECT_TRUE(contains(out, "5 rebuilding cycles completed\n")) << out;
  EXPECT_TRUE(contains(out, "Saved 1 trees, best score 5\n")) << out;
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(stored(0), [] {
    run_without_echo(std::string(optimal_tree) + "tchoose 0;");
    return stored(0);
  }());
  // A stopping score met by the first cycle ends the run there.
  const std::string found = run_without_echo(std::string(scrambled_tree) + "rebuild=cycles 30 findscore 5;");
  EXPECT_TRUE(contains(found, "1 rebuilding cycles completed\n")) << found;
}

TEST_F(Rebuild, RefusalsKeepTheTrees) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  const std::vector<int> kept = stored(0);
  const std::string hybrid = run_without_echo("rebuild=hybrid 2 sample 999999;");
  EXPECT_TRUE(starts_with(hybrid, "Can't hybridize with samplesize 999999 and space for only ")) << hybrid;
  const std::string constrained = run_without_echo("force + [b d e]; constrain =; rebuild=nohybrid;");
  EXPECT_TRUE(contains(constrained, "Sorry, cannot rebuild trees with constraints")) << constrained;
  run_without_echo("constrain -;");
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(stored(0), kept);
  // An Esc at the first report: the tree given stays, nothing half-built
  // is kept.
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  const std::string stopped = run_without_echo("rebuild=nohybrid;");
  EXPECT_TRUE(contains(stopped, "Search was interrupted...\n")) << stopped;
  EXPECT_TRUE(contains(stopped, "0 rebuilding cycles completed\n")) << stopped;
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(stored(0), kept);
}

// On published data, with every way of choosing and putting back clades:
// the trees kept score as the full scorer says, the best is never worse
// than the tree the run started from, and without keep every tree is
// within the suboptimality of the best.
TEST_F(Rebuild, KeptTreesScoreAsTheFullScorerSaysAndNeverWorseThanTheStart) {
  struct Case {
    const char* options;
    double subopt;
    bool random_insertion;
  };
  const std::vector<Case> cases = {
      {"size 1", 0, false},
      {"psize 30 ancfirst pclip 40", 0, false},
      {"size 5 noancfirst clip 2-6", 2, false},
      {"size 4 reset 3+0", 0, true},
      {"psize 25 keep", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    subopt = c.subopt;
    randomize_insertion = c.random_insertion;
    run_on("vinther2008.qor", "rseed 3; hold 30; mult=wagner rep 1 hold 1;");
    ASSERT_EQ(ntrees, 1);
    prepare_optimization();
    const double start = score_tree_by_chars(tree_buffer[0]);
    const std::string out = run_without_echo(std::string("rebuild=nohybrid cycles 12 ") + c.options + ";");
    ASSERT_FALSE(contains(out, "Internal error")) << out;
    ASSERT_GT(ntrees, 0) << out;
    prepare_optimization();
    double best = 1e300;
    for (int t = 0; t < ntrees; ++t) best = std::min(best, score_tree_by_chars(tree_buffer[t]));
    EXPECT_LE(best, start);
    EXPECT_TRUE(contains(out, std::string("best score ") + score_text(best))) << out;
    if (!contains(c.options, "keep")) {
      for (int t = 0; t < ntrees; ++t) EXPECT_LE(score_tree_by_chars(tree_buffer[t]), best + c.subopt) << t;
    }
  }
}

}  // namespace

namespace {

using namespace packed_fixture;

// Clades clipped off a tree, nested ones among them, and put back one by one
// at their cheapest branches as a cycle does: the sets the insertions leave
// are those of a fresh score of the tree they make, for every field kind.
TEST(RebuildInsertion, CladesPutBackLeaveTheSetsOfAFreshScore) {
  for (int trial = 0; trial < 8; ++trial) {
    HandPacking hp;
    Rng rng(static_cast<uint64_t>(trial + 200));
    hp.ntaxa = 16;
    add_mixed_chars(hp, rng, false, trial % 2 == 1);
    hp.build(0);
    select_engine_callbacks();
    ensure_wagner_arrays();
    std::vector<int> tree = hp.random_tree(rng);
    const int T = 16, root = T;
    work_tree = tree.data();
    score_tree(tree.data(), 3);
    // Clades that are neither the root's children nor taxon 0, clipped in
    // order of decreasing size: ancestors before the clades inside them.
    std::vector<int> tops;
    std::vector<unsigned char> top(static_cast<size_t>(2 * T), 0);
    for (int tries = 0; tries < 40 && tops.size() < 4; ++tries) {
      const int v = 1 + rng.below(2 * T - 2);
      if (v == root || tree[static_cast<size_t>(v)] == root || top[static_cast<size_t>(v)]) continue;
      // Not a detached stem, nor a child of a clipped clade's top.
      const int p = tree[static_cast<size_t>(v)];
      if (p == 0 || top[static_cast<size_t>(p)]) continue;
      clip_subtree(v);
      tree[static_cast<size_t>(p)] = 0;
      top[static_cast<size_t>(v)] = 1;
      tops.push_back(v);
    }
    score_partial_tree(tree.data(), tops.data(), static_cast<int>(tops.size()));
    int order_length = 1;
    for (int c : tops) {
      const int target = best_insertion_branch(c, nullptr, order_length);
      join_subtree(c, target);
      update_path_sets(c, -1);
    }
    const std::vector<bool> in = nodes_in_tree(tree);
    for (int t = 0; t < T; ++t) ASSERT_TRUE(in[static_cast<size_t>(t)]) << "taxon " << t;
    const SetsSnapshot kept = SetsSnapshot::take(in);
    std::vector<int> copy = tree;
    score_tree(copy.data(), 3);
    const SetsSnapshot fresh = SetsSnapshot::take(in);
    for (int n = 0; n < 2 * T - 1; ++n) {
      const size_t i = static_cast<size_t>(n);
      ASSERT_EQ(kept.down[i], fresh.down[i]) << "trial " << trial << " down " << n;
      ASSERT_EQ(kept.final[i], fresh.final[i]) << "trial " << trial << " final " << n;
      ASSERT_EQ(kept.sfinal[i], fresh.sfinal[i]) << "trial " << trial << " sankoff final " << n;
      ASSERT_EQ(kept.cfinal[i], fresh.cfinal[i]) << "trial " << trial << " range final " << n;
      if (n != root) {
        ASSERT_EQ(kept.branch[i], fresh.branch[i]) << "trial " << trial << " branch " << n;
      }
    }
  }
}

// Inside the combined search a replication runs the rebuild cycles asked
// for; the rebuild command's own rounds of hybridization (each repeating the
// cycles and crossing the trees a thousand times) stay with that command
// (the case rebuild_hybrid shows them there).
TEST_F(Rebuild, CombinedSearchRunsOnlyTheCyclesAskedFor) {
  run_without_echo("report-; proc " + data_path("vinther2008.qor") + ";");
  ASSERT_GT(ntax, 20);
  rebuild_hybrid_rounds = -1;
  run_without_echo("rseed 3; xmult = replic 2 rebuild 3 noratchet nodrift nofuse;");
  EXPECT_EQ(rebuild_hybrid_rounds, 0);
  EXPECT_EQ(rebuild_settings.hybrid, 6);
  EXPECT_GT(ntrees, 0);
}

}  // namespace
