// Tree drifting: options and their errors, the settings report, repeatable
// runs, trees kept within the suboptimality, the limits and trees put back
// after a stop or an error half-way, and the drift mode of the
// perturbation swapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_engine.h"
#include "interp/bits_strings.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/bbreak.h"
#include "search/drift.h"
#include "search/ratchet.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "perturbation_fixture.h"
#include "search_trees_fixture.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

bool same_settings(const DriftSettings& a, const DriftSettings& b) {
  return a.iterations == b.iterations && a.numsubs == b.numsubs && a.autoconst == b.autoconst &&
         a.findscore == b.findscore && a.giveup == b.giveup && a.fitdiff == b.fitdiff &&
         a.rfitdiff == b.rfitdiff && a.xfactor == b.xfactor && a.equals == b.equals && a.fusefreq == b.fusefreq &&
         a.fuse_rounds == b.fuse_rounds && a.dumpfuse == b.dumpfuse && a.flat == b.flat && a.rflat == b.rflat &&
         a.flatnumsubs == b.flatnumsubs && a.nopert == b.nopert;
}

class Drift : public PerturbationTest {
 protected:
  void SetUp() override {
    PerturbationTest::SetUp();
    drift_settings = DriftSettings{};
  }
  void TearDown() override {
    PerturbationTest::TearDown();
    drift_settings = DriftSettings{};
    aw_on = 0;
  }
};

TEST_F(Drift, OptionErrorsLeaveTheSettings) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  run_without_echo("drift: iter 7 numsubs 11 xfactor 2;");
  const DriftSettings before = drift_settings;
  struct Case {
    const char* command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"drift: giveup;", "Give percentage of full swap to complete"},
      {"drift: giveup 101;", "Percentage can't be 101 (must be 0-100)"},
      {"drift: xfactor -1;", "Give maximum factor"},
      {"drift: fusefreq 2;", "Give frequency for auto-fusing (3-100, no fusing = 0 )"},
      {"drift: fusefreq 5x0;", "Give number of rounds for auto-fusing (1-100)"},
      {"drift: fitdiff 0;", "Give maximum fit difference"},
      {"drift: rfitdiff 0;", "Give maximum relative fit difference"},
      {"drift: flat;", "Give number of \"flat\" iterations"},
      {"drift: flatnumsubs;", "Give number of drift substitutions"},
      {"drift: flatnumsubs 1000001;", "Can't do 1000001 drift substitutions (max=1000000)"},
      {"drift: rflat -1;", "Give relative fit difference for \"flat\" iterations"},
      {"drift: iter;", "Give number of drift iterations"},
      {"drift: numsubs 3 iter 100001;", "Can't do 100001 drift cycles (max=100000)"},
      {"drift: findscore -2;", "Give stopping score (0 = no stop)"},
      {"drift: numsubs;", "Give number of drift substitutions"},
      {"drift: numsubs 1000001;", "Can't do 1000001 drift substitutions (max=1000000)"},
      {"drift: autoconst;", "Give number of constrained drift cycles"},
      {"drift: blah;", "Unidentified string in drift options: blah"},
      {"drift x;", "Wrong argument for drift: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(starts_with(out, c.message)) << out;
    EXPECT_TRUE(same_settings(drift_settings, before));
  }
  // Accepted words, by prefix and in the order of the table ("f" is
  // fusefreq, "fi" fitdiff, "fl" flat, "n" nofusefreq, "r" rfitdiff).
  run_without_echo("drift: nog f 4X7 nop fi 2.5 r 0.3 fl 5 flatn 9 rfl 0.05 noe a 3 fin 12;");
  EXPECT_EQ(drift_settings.giveup, 0);
  EXPECT_EQ(drift_settings.fusefreq, 4);
  EXPECT_EQ(drift_settings.fuse_rounds, 7);
  EXPECT_EQ(drift_settings.nopert, 1);
  EXPECT_EQ(drift_settings.fitdiff, 2.5);
  EXPECT_EQ(drift_settings.rfitdiff, 0.3);
  EXPECT_EQ(drift_settings.flat, 5);
  EXPECT_EQ(drift_settings.flatnumsubs, 9);
  EXPECT_EQ(drift_settings.rflat, 0.05);
  EXPECT_EQ(drift_settings.equals, 0);
  EXPECT_EQ(drift_settings.autoconst, 3);
  EXPECT_EQ(drift_settings.findscore, 12);
  // nofindscore clears drift's stopping score only.
  ratchet_settings.findscore = 40;
  run_without_echo("drift: nofindscore pert;");
  EXPECT_EQ(drift_settings.findscore, 0);
  EXPECT_EQ(drift_settings.nopert, 0);
  EXPECT_EQ(ratchet_settings.findscore, 40);
  set_stop_scores(17);
  EXPECT_EQ(drift_settings.findscore, 17);
  EXPECT_EQ(ratchet_settings.findscore, 17);
}

TEST_F(Drift, SettingsReport) {
  // Reading data sets the substitutions: an eighth of the taxa, 20 below 10.
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  EXPECT_EQ(run_without_echo("drift=;"),
            "Settings for tree-drifting:\n     * 30 iterations\n     * 20 substitutions (no more than 20 "
            "tree-rearrangements\n       accepted in perturbation phase)\n     * Max. absolute fit diff.: 1\n"
            "     * Max. relative fit diff.: 0.20\n     * Rejection factor for suboptimal trees: 3.00\n"
            "     * Autoconstrained cycles: 0\n     * Stopping when 99% of perturbation phase completed\n\n");
  run_without_echo("drift: flat 5 rflat 0.05 findscore 20 fusefreq 5 nogiveup;");
  EXPECT_EQ(run_without_echo("drift:;"),
            "Settings for tree-drifting:\n     * 30 iterations\n     * 20 substitutions (no more than 20 "
            "tree-rearrangements\n       accepted in perturbation phase)\n     * Max. absolute fit diff.: 1\n"
            "     * Max. relative fit diff.: 0.20\n     * First 5 iterations only accept trees within RFD 0.05\n"
            "       and realize 60 substitutions (instead of 20)\n"
            "     * Rejection factor for suboptimal trees: 3.00\n     * Autoconstrained cycles: 0\n"
            "     * Stopping when score 20 found\n     * Doing 3 dounds of fusing, every 5 iterations\n\n");
  run_without_echo("drift: nopert nofusefreq nofindscore giveup 50;");
  EXPECT_EQ(run_without_echo("drift:;"),
            "Settings for tree-drifting:\n     * 30 iterations\n     * 20 substitutions (no more than 20 "
            "tree-rearrangements\n       accepted in perturbation phase)\n"
            "     * Accepting only optimal trees in perturbation phase (=wander around)\n"
            "     * Autoconstrained cycles: 0\n     * Stopping when 50% of perturbation phase completed\n\n");
}

// Every form of the cycle reaches the one shortest tree from a poor one.
TEST_F(Drift, EveryCycleFormReachesTheShortestTree) {
  run_without_echo(nested_matrix);
  for (const char* options : {"", "noequals", "autoconst 2", "flat 3 rflat 0.05 flatnumsubs 2", "nopert",
                              "giveup 50 numsubs 1", "nogiveup numsubs 1000 xfactor 0"}) {
    SCOPED_TRACE(options);
    drift_settings = DriftSettings{};
    const std::string out = run_without_echo(std::string(scrambled_tree) + "drift=iter 6 " + options + ";");
    EXPECT_TRUE(contains(out, "Saved 1 trees of score 5.\n")) << out;
    ASSERT_EQ(ntrees, 1);
    prepare_optimization();
    EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), 5.0);
  }
  // No iterations: the start tree stays; a stopping score met by the first
  // search ends the run there.
  const std::string none = run_without_echo(std::string(scrambled_tree) + "drift=iter 0;");
  EXPECT_TRUE(contains(none, "0 drift cycles completed.\n")) << none;
  prepare_optimization();
  EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), 9.0);
  const std::string found = run_without_echo(std::string(scrambled_tree) + "drift=iter 30 findscore 5 autoconst 4;");
  EXPECT_TRUE(contains(found, "1 drift cycles completed (autoconstrained).\n")) << found;
}

// Wandering (no perturbation) on the island of the only shortest tree: the
// perturbation finds no move, and the run stops after its second cycle
// with the note.
TEST_F(Drift, WanderingStopsOnASingleTreeIsland) {
  const std::string out = run_without_echo(std::string(nested_matrix) + optimal_tree + "drift=nopert iter 20;");
  EXPECT_TRUE(contains(out, "NOTE: Island has a single tree (no need to continue unperturbated drift)\n")) << out;
  EXPECT_TRUE(contains(out, "2 drift cycles completed.\n")) << out;
  // The same tree with perturbation runs all its cycles.
  const std::string drifting = run_without_echo("drift=pert iter 4;");
  EXPECT_FALSE(contains(drifting, "NOTE: Island")) << drifting;
  EXPECT_TRUE(contains(drifting, "4 drift cycles completed.\n")) << drifting;
}

TEST_F(Drift, TheSameSeedGivesTheSameTrees) {
  for (const char* search : {"mult 1=wagner; drift=iter 6;", "mult=rep 2 wagner drift;"}) {
    SCOPED_TRACE(search);
    auto run = [&](int seed) {
      drift_settings = DriftSettings{};
      drift_settings.iterations = 4;
      const std::string out = run_on("zanol2014.qor", "hold 50; rseed " + std::to_string(seed) + "; " + search);
      EXPECT_FALSE(contains(out, "not built yet")) << out;
      return all_trees();
    };
    const auto first = run(7);
    ASSERT_GE(first.size(), 1u);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
  }
  run_without_echo("hold 100; rseed 1;");
}

TEST_F(Drift, KeptTreesAreWithinTheSuboptimality) {
  const std::string out = run_on("vinther2008.qor", "hold 200; mult 1=wagner; subopt 3; drift=iter 6;");
  const size_t at = out.find("trees of score ");
  ASSERT_NE(at, std::string::npos) << out;
  const double best = std::stod(out.substr(at + 15));
  char upper[32];
  std::snprintf(upper, sizeof upper, "-%g.\n", best + 3.0);
  EXPECT_TRUE(contains(out, upper)) << out;
  ASSERT_GE(ntrees, 2) << out;
  // The drift limits were in force only while perturbing.
  EXPECT_EQ(subopt, 3.0);
  EXPECT_EQ(rsubopt, 0.0);
  prepare_optimization();
  double lowest = 1e9;
  for (int t = 0; t < ntrees; ++t) {
    const double s = score_tree_by_chars(tree_buffer[t]);
    EXPECT_LE(s, best + 3.0) << t;
    lowest = std::min(lowest, s);
  }
  EXPECT_EQ(lowest, best);
  run_without_echo("subopt 0; hold 100;");
}

// An error inside a drift perturbation (after the drift limits were set),
// an error in the search after it, and an Esc at the first progress report
// all leave the limits, the trees and the next searches as they were.
TEST_F(Drift, ErrorOrEscHalfWayPutsBackLimitsAndTrees) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree + "drift: noequals iter 3; subopt 0 x 0.5;");
  const std::vector<int> kept_tree = stored(0);
  auto unchanged = [&] {
    EXPECT_EQ(subopt, 0.0);
    EXPECT_EQ(rsubopt, 0.5);
    ASSERT_EQ(ntrees, 1);
    EXPECT_EQ(stored(0), kept_tree);
    prepare_optimization();
    EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), 9.0);
  };

  // The perturbation refuses auto-weighted swapping at its start; switched
  // on behind the command's back, the refusal comes inside the run.
  struct AutoWeightedAtPerturbation {
    ~AutoWeightedAtPerturbation() { aw_on = 0; }
  } aw_back;
  {
    OutputCapture capture;
    feed_input(";");
    const int failed = guarded_call([] {
      prepare_search(cmd_drift, ';');
      aw_on = 1;
      cmd_drift();
    });
    aw_on = 0;
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(contains(capture.str(), "Sorry, perturbations under auto-weighted optimization are not available")) << capture.str();
  }
  reset_search_state();
  unchanged();

  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  const std::string stopped = run_without_echo("drift;");
  EXPECT_TRUE(contains(stopped, "Search was interrupted...\n")) << stopped;
  EXPECT_TRUE(contains(stopped, "0 drift cycles completed.\n")) << stopped;
  unchanged();

  const std::string out = run_without_echo("drift;");
  EXPECT_TRUE(contains(out, "Saved 1 trees of score 5.\n")) << out;

  // Swapping with a move limit drifts as well, from the scrambled tree.
  run_without_echo(scrambled_tree);
  swap_settings.tbr_move_limit = 1;
  const std::string limited = run_without_echo("drift;");
  swap_settings.tbr_move_limit = 0;
  EXPECT_TRUE(contains(limited, "Saved 1 trees of score 5.\n")) << limited;
  run_without_echo("subopt 0 x 0;");
}

using search_trees::PackedSearch;

// The drift mode on the only shortest tree, where every move costs at
// least one step and takes only contrary steps (a relative fit difference
// of 1): within a fit difference of 1, no relative limit and a wide
// acceptance the one move allowed goes to a tree one step longer; a fit
// difference below a step, or any relative limit, leaves no admissible move.
TEST_F(Drift, DriftModeTakesWorseMovesOnlyWithinItsLimits) {
  run_without_echo(std::string(nested_matrix) + optimal_tree);
  feed_input(";");
  guarded_call([] { prepare_search(cmd_bbreak, ';'); });
  ASSERT_EQ(search_running, 1);
  std::vector<int> start(tree_buffer[0], tree_buffer[0] + packed_nodes);
  start.resize(static_cast<size_t>(packed_nodes) + 2);
  random_seed = -1;
  seed_generator(11);
  struct Case {
    double fitdiff, relative;
    bool moves;
  };
  drift_settings.xfactor = 1000.0;
  for (const Case& c : {Case{1.0, 1.0, true}, Case{0.5, 1.0, false}, Case{1.0, 0.99, false}}) {
    SCOPED_TRACE(c.fitdiff);
    SCOPED_TRACE(c.relative);
    std::vector<int> tree = start;
    subopt = c.fitdiff;
    rsubopt = c.relative;
    swap_perturb(tree.data(), 1, 1, 0);
    EXPECT_EQ(subopt, c.fitdiff);
    EXPECT_EQ(perturb_found_none, 0);
    EXPECT_EQ(score_tree(tree.data(), 1), c.moves ? 6.0 : 5.0);
    EXPECT_EQ(tree != start, c.moves);
  }
  // Without drift no move exists.
  std::vector<int> tree = start;
  swap_perturb(tree.data(), 0, 40, 0);
  EXPECT_EQ(perturb_found_none, 1);
  EXPECT_EQ(tree, start);
  random_seed = 1;
  subopt = rsubopt = 0.0;
  reset_search_state();
}

}  // namespace
