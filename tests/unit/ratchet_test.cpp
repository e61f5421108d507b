// The ratchet and `subopt`: options and their errors, the settings report,
// repeatable runs, trees kept within the suboptimality, the weights and trees
// put back after a stop or an error half-way, and the perturbation swapper.
#include <gtest/gtest.h>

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
#include "weights/implied_weights.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/bbreak.h"
#include "search/drift.h"
#include "search/mult.h"
#include "search/ratchet.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/tree_fusing.h"
#include "perturbation_fixture.h"
#include "search_trees_fixture.h"
#include "test_fixtures.h"
#include "trees/constraints.h"

namespace {

// Compares field by field, so a field left out of this list could change without
// OptionErrorsLeaveTheSettings noticing. The iteration count is not part of RatchetSettings and
// has to be checked on its own through ratchet_iteration_setting.
bool same_settings(const RatchetSettings& a, const RatchetSettings& b) {
  return a.numsubs == b.numsubs && a.equals == b.equals && a.upfactor == b.upfactor &&
         a.downfactor == b.downfactor && a.autoconst == b.autoconst && a.findscore == b.findscore &&
         a.giveup == b.giveup && a.fusefreq == b.fusefreq && a.fuse_rounds == b.fuse_rounds &&
         a.dumpfuse == b.dumpfuse && a.tradrat == b.tradrat;
}

// Returns a copy indexed by character number, so a snapshot taken before a run stays as it was
// while char_records changes. Tests compare it with a later call or write it back entry by entry.
std::vector<uint32_t> weights() {
  std::vector<uint32_t> w;
  for (int c = 0; c < nchar; ++c) w.push_back(char_records[c].weight);
  return w;
}

// The iteration count is a separate global that assigning RatchetSettings{} does not reset, so the
// fixture sets it to 50 on both sides of each test. SettingsReport depends on that 50.
class Ratchet : public PerturbationTest {
 protected:
  void SetUp() override {
    PerturbationTest::SetUp();
    ratchet_iteration_setting = 50;
  }
  void TearDown() override {
    PerturbationTest::TearDown();
    ratchet_iteration_setting = 50;
  }
};

TEST_F(Ratchet, OptionErrorsLeaveTheSettings) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  // The values differ from the defaults (50 iterations, 20 substitutions, up-weighting 4), so an
  // error that reset the settings to their defaults would show as well as one that changed them.
  run_without_echo("ratchet: iter 7 numsubs 11 upfactor 9;");
  const RatchetSettings before = ratchet_settings;
  struct Case {
    const char* command;
    const char* message;
  };
  // The case "numsubs 3 iter 100001" puts a valid option before a bad one: numsubs has to stay 11,
  // so options accepted earlier in a failing command must not stick.
  const std::vector<Case> cases = {
      {"ratchet: giveup;", "Give percentage of full swap to complete"},
      {"ratchet: giveup 101;", "Percentage can't be 101 (must be 0-100)"},
      {"ratchet: iter;", "Give number of rat iterations"},
      {"ratchet: iter 100001;", "Can't do 100001 ratchet iterations (max=100000)"},
      {"ratchet: numsubs 3 iter 100001;", "Can't do 100001 ratchet iterations (max=100000)"},
      {"ratchet: fusefreq 2;", "Give frequency for auto-fusing (3-100, no fusing = 0 )"},
      {"ratchet: fusefreq 5x0;", "Give number of rounds for auto-fusing (1-100)"},
      {"ratchet: findscore;", "Give stopping score (0 = no stop)"},
      {"ratchet: numsubs 1000001;", "Can't do 1000001 ratchet substitutions (max=1000000)"},
      {"ratchet: upfactor;", "Give ratchet up factor"},
      {"ratchet: downfactor;", "Give ratchet down factor"},
      {"ratchet: autoconst;", "Give number of constrained ratchet cycles"},
      {"ratchet: blah;", "Unidentified string in ratchet options: blah"},
      {"ratchet x;", "Wrong argument for ratchet: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(starts_with(out, c.message)) << out;
    EXPECT_TRUE(same_settings(ratchet_settings, before));
    EXPECT_EQ(ratchet_iteration_setting, 7);
  }
  // Accepted words, by prefix and in the order of the table ("n" is nogiveup).
  run_without_echo("ratchet: n tradrat fusefreq 4X7 a 3 fi 12.5;");
  EXPECT_EQ(ratchet_settings.giveup, 0);
  EXPECT_EQ(ratchet_settings.tradrat, 1);
  // The command does not name equals: tradrat switches the equally weighted cycle off, as the
  // second report in SettingsReport also shows.
  EXPECT_EQ(ratchet_settings.equals, 0);
  // "4X7" is split at the x, in either case: 4 is the frequency and 7 the number of rounds.
  EXPECT_EQ(ratchet_settings.fusefreq, 4);
  EXPECT_EQ(ratchet_settings.fuse_rounds, 7);
  EXPECT_EQ(ratchet_settings.autoconst, 3);
  EXPECT_EQ(ratchet_settings.findscore, 12.5);
}

TEST_F(Ratchet, SettingsReport) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  // An empty option list prints the settings and runs nothing, after "=" as after ":". With
  // options, "ratchet=" sets them and searches, while "ratchet:" only sets them.
  EXPECT_EQ(run_without_echo("ratchet=;"),
            "Ratchet settings:\n     * 50 iterations\n     * 20 substitutions (no more than 20 tree-rearrangements\n"
            "       accepted in perturbation phase)\n     * equally weighted cycle: yes\n"
            "     * Probability of up-weighting: 4\n     * Probability of down-weighting: 4\n"
            "     * Autoconstrained cycles: 0\n     * Stopping when 99% of perturbation phase completed\n\n");
  // A fusefreq without the "x" part gives 3 rounds in the report. The line for the stopping score
  // takes the place of the 99% line, and with tradrat the iteration and substitution lines are
  // gone.
  run_without_echo("ratchet: tradrat findscore 20 fusefreq 5;");
  EXPECT_EQ(run_without_echo("ratchet:;"),
            "Ratchet settings:\n     * Doing traditional ratchet\n     * equally weighted cycle: no\n"
            "     * Probability of up-weighting: 4\n     * Probability of down-weighting: 4\n"
            "     * Autoconstrained cycles: 0\n     * Stopping when score 20 found\n"
            "     * Doing 3 rounds of fusing, every 5 iterations\n\n");
}

TEST_F(Ratchet, SuboptSetsAbsoluteAndRelativeValues) {
  // The order matters, since each command starts from the values the one before it left. A
  // relative value of 1.5 is cut to 1.000; "x 0.25" alone keeps the absolute 2.000, and ".5" alone
  // keeps the relative 0.250.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"subopt;", "Suboptimal 0.000 x 0.000\n"},
      {"subopt 2 x 1.5;", "Suboptimal 2.000 x 1.000\n"},
      {"subopt x 0.25;", "Suboptimal 2.000 x 0.250\n"},
      {"subopt .5;", "Suboptimal 0.500 x 0.250\n"},
      {"subopt 3X0;", "Suboptimal 3.000 x 0.000\n"},
  };
  for (const auto& [command, printed] : cases) EXPECT_EQ(run_without_echo(command), printed) << command;
}

TEST_F(Ratchet, ReachesTheOnlyShortestTreeAndReports) {
  const std::string out = run_without_echo(std::string(nested_matrix) + scrambled_tree + "ratchet=iter 4;");
  EXPECT_TRUE(contains(out, "4 ratchet iterations completed.\n")) << out;
  EXPECT_TRUE(contains(out, "Saved 1 trees of score 5.\n")) << out;
  ASSERT_EQ(ntrees, 1);
  // The score is worked out again with the full scorer, so the test does not rest on the score the
  // run itself printed.
  prepare_optimization();
  EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), 5.0);

  // No iterations: the start tree stays.
  const std::string none = run_without_echo(std::string(scrambled_tree) + "ratchet=iter 0;");
  EXPECT_TRUE(contains(none, "0 ratchet iterations completed.\n")) << none;
  ASSERT_EQ(ntrees, 1);
  prepare_optimization();
  // 9 is the length of the scrambled tree as read, so with no iterations not even a first round of
  // swapping may touch it.
  EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), 9.0);

  // A stopping score met by the first search ends the run there.
  const std::string found = run_without_echo(std::string(scrambled_tree) + "ratchet=iter 30 findscore 5;");
  // The iteration in which the stopping score turns up is counted, hence 1 and not 0.
  EXPECT_TRUE(contains(found, "1 ratchet iterations completed.\n")) << found;
}

// Every form of the cycle reaches the one shortest tree from a poor one.
TEST_F(Ratchet, EveryCycleFormReachesTheShortestTree) {
  run_without_echo(nested_matrix);
  for (const char* options : {"autoconst 2", "tradrat", "noequals", "upfactor 0", "downfactor 0 equals",
                              "giveup 50 numsubs 1", "nogiveup numsubs 1000"}) {
    SCOPED_TRACE(options);
    // Options persist from one command to the next. Without this reset "upfactor 0" would carry
    // over into "downfactor 0 equals" and leave only the equally weighted cycle to test.
    ratchet_settings = RatchetSettings{};
    const std::string out = run_without_echo(std::string(scrambled_tree) + "ratchet=iter 6 " + options + ";");
    EXPECT_TRUE(contains(out, "Saved 1 trees of score 5.\n")) << out;
    ASSERT_EQ(ntrees, 1);
    prepare_optimization();
    EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), 5.0);
  }
}

// Under constraints the perturbation and the searches move only between
// trees that hold them.
TEST_F(Ratchet, ConstrainedRunsKeepTheConstraints) {
  // The tree (a (b (c (d (e f))))), the strict optimum of the last test, joins e with f and keeps
  // b away from f. A search that ignored these constraints would be drawn to a tree that breaks
  // them, so the data pull against the constraints.
  run_without_echo(std::string(nested_matrix) + "force + [b f] - [e f]; constrain=;");
  for (const char* options : {"", "autoconst 2", "tradrat"}) {
    SCOPED_TRACE(options);
    ratchet_settings = RatchetSettings{};
    // The start tree already holds the constraints: it has the group (f b), and e is joined with
    // d, not with f. "keep 0" comes first so that trees from the previous pass are not among those
    // checked.
    const std::string out =
        run_without_echo(std::string("keep 0; tread (a ((f b) (c (d e))));") + "ratchet=iter 8 " + options + ";");
    EXPECT_TRUE(contains(out, "Constraints enforced during search.")) << out;
    ASSERT_GE(ntrees, 1);
    for (int t = 0; t < ntrees; ++t) EXPECT_EQ(check_tree_constraints(tree_buffer[t]), 1) << t;
  }
  run_without_echo("constrain -; force ];");
}

TEST_F(Ratchet, AllThreeCyclesOffIsRefusedWithTheTreesKept) {
  run_without_echo(std::string(nested_matrix) + scrambled_tree);
  const std::vector<int> before = stored(0);
  // Each of the three options switches off one kind of cycle. The refusal has to come before the
  // stored tree is touched.
  const std::string out = run_without_echo("ratchet=noequals upfactor 0 downfactor 0;");
  EXPECT_TRUE(starts_with(out, "Ratchet must do at least one of equals, up, or down --all three are off!")) << out;
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(stored(0), before);
}

TEST_F(Ratchet, TheSameSeedGivesTheSameTrees) {
  auto run = [&](int seed) {
    // The seed is set inside the command string, before mult, so both the Wagner tree and the
    // ratchet draw from the same sequence in each run.
    run_on("zanol2014.qor", "hold 50; rseed " + std::to_string(seed) + "; mult 1=wagner; ratchet=iter 6;");
    return all_trees();
  };
  const auto first = run(7);
  // Two empty lists would compare equal, so the repeats prove something only if the first run kept
  // a tree.
  ASSERT_GE(first.size(), 1u);
  EXPECT_EQ(run(7), first);
  EXPECT_EQ(run(7), first);
  run_without_echo("hold 100; rseed 1;");
}

// With fusing the ratchet fuses the trees it stored every few iterations:
// every tree kept scores as the full scorer says and as the run reports,
// none is worse than the start tree, and the same seed gives the same trees.
// The ratchet and drifting, with and without dumpfuse and a suboptimality.
TEST_F(Ratchet, FusingKeepsTreesOfTheReportedScore) {
  // The iteration counts end both on a multiple of the fusing frequency (9 with 3) and between two
  // multiples (10 with 4, 7 and 8 with 3).
  const char* runs[] = {"ratchet=iter 9 fusefreq 3 x 2;", "ratchet=iter 10 fusefreq 4 x 3 nodumpfuse;",
                        "subopt 2; ratchet=iter 7 fusefreq 3;", "drift=iter 9 fusefreq 3 x 2;",
                        "drift=iter 8 fusefreq 3 nodumpfuse;"};
  for (const char* commands : runs) {
    SCOPED_TRACE(commands);
    ratchet_settings = RatchetSettings{};
    drift_settings = DriftSettings{};
    auto run = [&]() {
      // Set to -1 before each run, so that the value of at least 1 checked below must come from
      // fusing in this run and not from an earlier one.
      fuse_round = -1;
      return run_on("zanol2014.qor", std::string("subopt 0; keep 0; hold 300; rseed 5; mult 1=wagner noratchet nodrift; ") + commands);
    };
    // The same commands and seed as in run(), but without the perturbation, to get the score of
    // the tree that run() will start from.
    run_on("zanol2014.qor", "subopt 0; keep 0; hold 300; rseed 5; mult 1=wagner noratchet nodrift;");
    prepare_optimization();
    const double start = score_tree_by_chars(tree_buffer[0]);
    const std::string out = run();
    EXPECT_GE(fuse_round, 1) << out;
    const size_t at = out.find("trees of score ");
    ASSERT_NE(at, std::string::npos) << out;
    // 15 is the length of "trees of score ". std::stod stops at the first character that cannot
    // belong to the number, so a printed range such as "60-63." yields its lower end, 60.
    const double best = std::stod(out.substr(at + 15));
    EXPECT_LE(best, start);
    ASSERT_GE(ntrees, 1);
    prepare_optimization();
    double lowest = 1e9;
    for (int t = 0; t < ntrees; ++t) {
      const double s = score_tree_by_chars(tree_buffer[t]);
      // subopt is read after the run, so the limit is 2 for the entry that sets it and 0 for the
      // others, where each kept tree must have the best score.
      EXPECT_LE(s, best + subopt) << t;
      lowest = std::min(lowest, s);
    }
    // The loop above only bounds the scores from above; this shows that a kept tree really has the
    // reported best score.
    EXPECT_EQ(lowest, best);
    const auto first = all_trees();
    run();
    EXPECT_EQ(all_trees(), first);
    run_without_echo("subopt 0; hold 100;");
  }
  ratchet_settings = RatchetSettings{};
  drift_settings = DriftSettings{};
}

TEST_F(Ratchet, KeptTreesAreWithinTheSuboptimality) {
  const std::string out = run_on("vinther2008.qor", "hold 200; mult 1=wagner; subopt 3; ratchet=iter 6;");
  const size_t at = out.find("trees of score ");
  ASSERT_NE(at, std::string::npos) << out;
  const double best = std::stod(out.substr(at + 15));
  char upper[32];
  // The report gives a range whose upper end is the best score plus the limit. %g drops trailing
  // zeros, so a best score of 60 gives "-63." here.
  std::snprintf(upper, sizeof upper, "-%g.\n", best + 3.0);
  EXPECT_TRUE(contains(out, upper)) << out;
  ASSERT_GE(ntrees, 2) << out;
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

// Under a relative limit near 0 a move to a longer tree has contrary steps
// that no favourable steps outweigh: swapping from the shortest trees keeps
// only trees as short, while without the limit it keeps longer ones too.
// Under equal weights and implied weighting, with SPR and TBR.
TEST_F(Ratchet, ARelativeLimitKeepsOnlyMovesWithinIt) {
  for (const char* weighting : {"kimp-;", "kimp=;"}) {
    for (const char* swapper : {"bbreak=tbr;", "bbreak=spr;"}) {
      for (const double relative : {1.0, 0.000001}) {
        char commands[160];
        // The order matters: "best" runs with subopt 0, so swapping starts from the shortest trees
        // only, and the wider limit is set afterwards. %f prints six decimals, just enough for
        // 0.000001; a smaller value would reach the program as 0.
        std::snprintf(commands, sizeof commands, "%s hold 300; mult 3=tbr; subopt 0; best; subopt 2 x %f; %s",
                      weighting, relative, swapper);
        const std::string out = run_on("vinther2008.qor", commands);
        EXPECT_FALSE(contains(out, "internal error")) << out;
        prepare_optimization();
        double lowest = 1e9, highest = -1e9;
        for (int t = 0; t < ntrees; ++t) {
          const double score = score_tree_by_chars(tree_buffer[t]);
          lowest = std::min(lowest, score);
          highest = std::max(highest, score);
        }
        ASSERT_GT(ntrees, 0) << out;
        // Implied weighting gives fractional scores, so trees counted as equally short are
        // compared with a tolerance and not for equality.
        if (relative < 0.5)
          EXPECT_LT(highest - lowest, 1e-6) << weighting << swapper << out;
        else
          EXPECT_GT(highest - lowest, 0.0) << weighting << swapper << out;
        run_without_echo("subopt 0; kimp-; hold 100;");
      }
    }
  }
}

// An error inside the perturbation (a swapper refusal raised after the
// weights were changed and the data packed with them) and an Esc at the
// first progress report both leave the weights, the trees and the next
// searches as they were.
TEST_F(Ratchet, ErrorOrEscHalfWayPutsBackWeightsAndTrees) {
  // With noequals and downfactor 0 only the up-weighting cycle is left, so no iteration passes
  // with the weights untouched, and a failure to put them back can show.
  run_without_echo(std::string(nested_matrix) + scrambled_tree +
                   "ratchet: noequals upfactor 100 downfactor 0 iter 3;");
  const std::vector<uint32_t> kept_weights = weights();
  const std::vector<int> kept_tree = stored(0);

  // Setting the flag directly provokes the refusal in the swapper. It is cleared right after the
  // command, before any check, so that an assertion that ends the test cannot leave it on.
  aw_on = 1;
  const std::string failed = run_without_echo("ratchet;");
  aw_on = 0;
  EXPECT_TRUE(starts_with(failed, "Sorry, perturbations under auto-weighted optimization are not available")) << failed;
  EXPECT_EQ(weights(), kept_weights);
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(stored(0), kept_tree);
  prepare_optimization();
  // The data are packed anew and must again give 9, the length under the original weights;
  // characters left at a raised weight could push it higher.
  EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), 9.0);

  // The key is queued before the command starts, so it is already waiting when the run first looks
  // for events.
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  const std::string stopped = run_without_echo("ratchet;");
  EXPECT_TRUE(contains(stopped, "Search was interrupted...\n")) << stopped;
  EXPECT_TRUE(contains(stopped, "0 ratchet iterations completed.\n")) << stopped;
  EXPECT_EQ(weights(), kept_weights);
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(stored(0), kept_tree);

  // The next run searches on the real weights.
  const std::string out = run_without_echo("ratchet;");
  // The settings still allow only up-weighting, so a score of 5 also shows that the final search
  // and its report use the original weights.
  EXPECT_TRUE(contains(out, "Saved 1 trees of score 5.\n")) << out;
  EXPECT_EQ(weights(), kept_weights);
}

TEST_F(Ratchet, ReweightingByMode) {
  run_on("zanol2014.qor", "");
  // Both factors are raised from 4 to 50 so that a single pass changes enough characters for the
  // counts below; the fixed seed makes the outcome repeatable.
  ratchet_settings.upfactor = ratchet_settings.downfactor = 50;
  const std::vector<uint32_t> start = weights();
  auto count = [](uint32_t w) {
    int n = 0;
    for (int c = 0; c < nchar; ++c) n += char_records[c].weight == w;
    return n;
  };
  seed_generator(3);
  reweight_characters(0);
  EXPECT_EQ(weights(), start);  // the equally weighted cycle
  reweight_characters(1);
  EXPECT_GT(count(0), 0);
  // The two counts add up to nchar only if mode 1 turns weights of 1 into 0 and nothing else,
  // which relies on data where the characters start at weight 1. Mode 2 likewise turns 1 into 2.
  EXPECT_EQ(count(0) + count(1), nchar);
  // The weights are put back by hand before each further mode, so that its counts show the effect
  // of that mode alone.
  for (int c = 0; c < nchar; ++c) char_records[c].weight = start[static_cast<size_t>(c)];
  reweight_characters(2);
  EXPECT_GT(count(2), 0);
  EXPECT_EQ(count(2) + count(1), nchar);
  // Without up-weighting every mode but the equal one weights down.
  ratchet_settings.upfactor = 0;
  for (int c = 0; c < nchar; ++c) char_records[c].weight = start[static_cast<size_t>(c)];
  reweight_characters(2);
  EXPECT_GT(count(0), 0);
  for (int c = 0; c < nchar; ++c) char_records[c].weight = start[static_cast<size_t>(c)];
}

using search_trees::PackedSearch;

// The perturbation walks over equally good trees: one move allowed makes one
// move of no cost; on the only shortest tree no move exists.
TEST_F(PackedSearch, PerturbationMovesOnlyOverEqualTrees) {
  std::vector<int> tree = read[0];
  // The working copy gets packed_nodes + 2 entries, more than the tree itself fills; the
  // comparison further down therefore covers only the first packed_nodes.
  tree.resize(static_cast<size_t>(packed_nodes) + 2);
  const double start = score_tree(tree.data(), 1);
  seed_generator(5);
  random_seed = -1;
  // The third argument is the number of moves allowed, 1 here and 40 below; the result is the
  // change in score.
  EXPECT_EQ(swap_perturb(tree.data(), 0, 1, 0), 0.0);
  EXPECT_EQ(score_tree(tree.data(), 1), start);
  // An unchanged score would also come from a walk that never moved, so the tree itself has to
  // differ.
  EXPECT_NE(std::vector<int>(tree.begin(), tree.begin() + packed_nodes),
            std::vector<int>(read[0].begin(), read[0].begin() + packed_nodes));
  EXPECT_EQ(perturb_found_none, 0);

  // With many moves allowed the walk stays on the plateau.
  EXPECT_EQ(swap_perturb(tree.data(), 0, 40, 0), 0.0);
  EXPECT_EQ(score_tree(tree.data(), 1), start);
  random_seed = 1;
}

TEST_F(Ratchet, PerturbationFindsNoneOnAStrictOptimum) {
  run_without_echo(std::string(nested_matrix) + "tread (a (b (c (d (e f)))));\n");
  feed_input(";");
  // prepare_search is called directly, outside the command loop, so it runs under guarded_call,
  // which catches an error that unwinds. search_running then tells whether the preparation went
  // through.
  guarded_call([] { prepare_search(cmd_bbreak, ';'); });
  ASSERT_EQ(search_running, 1);
  // Copied only after prepare_search, so that the tree and packed_nodes belong to the same
  // prepared search.
  std::vector<int> tree(tree_buffer[0], tree_buffer[0] + packed_nodes);
  tree.resize(static_cast<size_t>(packed_nodes) + 2);
  const std::vector<int> before = tree;
  random_seed = -1;
  swap_perturb(tree.data(), 0, 40, 0);
  EXPECT_EQ(perturb_found_none, 1);
  // Compares the whole vector, the two extra entries included: a walk that finds no move must
  // leave the caller's tree exactly as it was.
  EXPECT_EQ(tree, before);
  random_seed = 1;
  // The search was opened by hand and no command will close it, so the test has to clear the state
  // itself.
  reset_search_state();
}

}  // namespace
