// The combined search: the search levels against values worked out by hand,
// the settings a data read sets, the option words and their refusals, and
// runs on a published matrix whose trees score as the full scorer says, the
// same for the same seed, with the soft stops that keep the best trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/drift.h"
#include "search/mult.h"
#include "search/ratchet.h"
#include "search/sectors.h"
#include "search/tree_fusing.h"
#include "search/xmult.h"
#include "test_fixtures.h"

namespace {

// The settings are globals that outlive a test, so the fixture resets them before and after each
// one. A test that adds a global setting to its commands should have it restored here too, or
// later tests will start from the changed value.
class Xmult : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    kimp_on = 0;
    subopt = rsubopt = 0.0;
    status_every_secs = status_every_reps = status_every_trees = 0;
    xmult_settings = XmultSettings{};
    sector_settings = SectorSettings{};
    fuse_settings = FuseSettings{};
  }
  void TearDown() override {
    xmult_settings = XmultSettings{};
    sector_settings = SectorSettings{};
    fuse_settings = FuseSettings{};
    // The command texts begin with "report-;", so reporting is switched on again here.
    report_on = 1;
    timeout = 0;
    // The tests of the time limit and of the escape key stop a search on the way; clearing the
    // state keeps such a stop from reaching the next test.
    stop_state = 0;
    // A search that stabilizes the consensus leaves the collapsing rule at TBR, as its test
    // checks.
    set_collapse_rule(collapse_min_length);
  }
  // Reads the data before the commands run. The order matters because a data read sets the search
  // level and its settings again, so options given before it would be lost.
  std::string run_on(const std::string& file, const std::string& commands) {
    return run_without_echo("report-; proc " + data_path(file) + "; " + commands);
  }
};

// One expected outcome of search_level_params: the number of taxa and the level are the input, the
// other fields the settings it must produce. selfactor is the factor as it is printed, which is
// 100 minus the stored selection divisor.
struct LevelRow {
  double taxa, level;
  int minsize, maxsize, global, dglobal, selfactor, replications, drift, fuse;
};

// Worked out by hand from the level formulas (the first rows), and the edge
// cases of the drift and fusing steps.
TEST_F(Xmult, LevelsSetTheSectorAndSearchSettings) {
  const std::vector<LevelRow> rows = {
      {50, 1.5, 25, 25, 2, 10, 43, 5, 0, 3},     {100, 0, 45, 45, 2, 10, 0, 4, 0, 3},
      {100, 1.5, 45, 45, 2, 10, 43, 5, 0, 3},    {200, 3, 45, 63, 3, 10, 60, 7, 4, 3},
      {500, 1.5, 45, 50, 8, 10, 43, 5, 0, 3},    {1000, 6, 45, 446, 17, 20, 75, 10, 12, 6},
      {5000, 10, 45, 2500, 83, 100, 84, 14, 36, 10}, {100, 10, 45, 50, 2, 10, 84, 14, 36, 10},
  };
  for (const LevelRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.taxa) + " taxa, level " + std::to_string(r.level));
    search_level_params(r.level, r.taxa);
    const SectorSettings& ss = sector_settings;
    EXPECT_EQ(ss.minsize, r.minsize);
    EXPECT_EQ(ss.maxsize, r.maxsize);
    EXPECT_EQ(ss.global, r.global);
    EXPECT_EQ(ss.dglobal, r.dglobal);
    // The setting is stored the other way round: at level 3 the row expects a factor of 60, which
    // is a stored divisor of 40.
    EXPECT_EQ(100 - ss.selection_divisor, r.selfactor);
    EXPECT_EQ(ss.increase, 75);
    EXPECT_EQ(xmult_settings.replications, r.replications);
    EXPECT_EQ(xmult_settings.drift, r.drift);
    EXPECT_EQ(xmult_settings.fuse, r.fuse);
    EXPECT_EQ(xmult_settings.xmix, 1);
    EXPECT_EQ(xmult_settings.autoconst, 1);
    EXPECT_EQ(xmult_settings.ratchet, 0);
    EXPECT_EQ(xmult_settings.level, r.level);
  }
  // Values on both sides of the steps: level 2 still gives no drifting, 2.1 gives 4 cycles, 5.5
  // stays at 4 and 6 gives 12.
  const std::vector<std::pair<double, int>> drift = {{2, 0}, {2.1, 4}, {5.5, 4}, {6, 12}};
  for (auto [level, cycles] : drift) {
    search_level_params(level, 100);
    EXPECT_EQ(xmult_settings.drift, cycles) << level;
  }
  // Level 3.9 must still give 3 rounds, so the fraction of a level does not round the number up.
  const std::vector<std::pair<double, int>> fuse = {{3, 3}, {3.9, 3}, {4, 4}};
  for (auto [level, rounds] : fuse) {
    search_level_params(level, 100);
    EXPECT_EQ(xmult_settings.fuse, rounds) << level;
  }
}

// Every data read sets level 1.5 and the substitutions of the ratchet and
// drift (an eighth of the taxa, 20 below 10, at most 200); no target.
TEST_F(Xmult, DataReadSetsTheDefaultLevel) {
  // Both scores are set to real values first, so that finding -1 afterwards shows that the read
  // cleared them.
  xmult_settings.targetscore = 100;
  xmult_settings.giveupscore = 50;
  auto read_taxa = [](int n) {
    std::string text = "report-; xread 2 " + std::to_string(n) + "\n";
    for (int t = 0; t < n; ++t) text.append("t").append(std::to_string(t)).append(t % 2 ? " 01\n" : " 10\n");
    run_without_echo(text + ";");
  };
  read_taxa(120);
  // 120 / 8 = 15, inside the limits, so the eighth is used as it is.
  EXPECT_EQ(ratchet_settings.numsubs, 15);
  EXPECT_EQ(drift_settings.numsubs, 15);
  EXPECT_EQ(xmult_settings.level, 1.5);
  EXPECT_EQ(xmult_settings.replications, 5);
  EXPECT_EQ(xmult_settings.targetscore, -1.0);
  EXPECT_EQ(xmult_settings.giveupscore, -1.0);
  EXPECT_EQ(sector_settings.maxsize, 45);
  read_taxa(40);
  // 40 / 8 = 5 is below 10, so 20 is used instead.
  EXPECT_EQ(ratchet_settings.numsubs, 20);
  EXPECT_EQ(drift_settings.numsubs, 20);
  EXPECT_EQ(sector_settings.maxsize, 20);
  read_taxa(2000);
  // 2000 / 8 = 250 is cut to the upper limit of 200.
  EXPECT_EQ(ratchet_settings.numsubs, 200);
  EXPECT_EQ(drift_settings.numsubs, 200);
  EXPECT_EQ(sector_settings.dglobal, 40);
}

// The re-check during a search, worked out by hand for 200 taxa at level 3
// (sectors 45-63, selection divisor 40, 7 replications, 4 drift cycles, 3
// fusing rounds).
TEST_F(Xmult, ReCheckScalesTheSettingsOrStepsTheLevel) {
  std::string text = "report-; xread 2 200\n";
  for (int t = 0; t < 200; ++t) text.append("t").append(std::to_string(t)).append(t % 2 ? " 01\n" : " 10\n");
  run_without_echo(text + ";");
  // The data read has just set level 1.5, so level 3 has to be set after it.
  search_level_params(3, 200);
  // Extra cycles within (period / 2, period] change nothing.
  adjust_search_level(3, 4, 1);
  EXPECT_EQ(sector_settings.maxsize, 63);
  EXPECT_EQ(xmult_settings.replications, 7);
  // Too many extra cycles: r = 6 / 4, taken as 1.25.
  xmult_settings.verbose = 1;
  // Declared outside the block because the capture ends with the block, while the text is still
  // checked further down.
  std::string out;
  {
    OutputCapture capture;
    adjust_search_level(6, 4, 1);
    out = capture.str();
  }
  // 63 * 1.25 = 78.75, expected as 79.
  EXPECT_EQ(sector_settings.maxsize, 79);
  EXPECT_EQ(sector_settings.minsize, 45);
  // The stored divisor goes down as the search gets harder: 40 / 1.25 = 32, and 100 - 32 = 68.
  EXPECT_EQ(100 - sector_settings.selection_divisor, 68);
  EXPECT_EQ(sector_settings.global, 3);
  EXPECT_EQ(xmult_settings.replications, 8);
  EXPECT_EQ(xmult_settings.fuse, 4);
  EXPECT_EQ(xmult_settings.drift, 6);
  EXPECT_TRUE(contains(out, "\n\n   Increasing search level (")) << out;
  // The report has to show the settings after the change, so its numbers are the ones checked
  // above: 8 replications, sizes 45-79, factor 68, 6 drift rounds and 4 fusing rounds.
  EXPECT_TRUE(contains(out, "   Using 8 initial replications\n   Random sectors of sizes 45-79 (with factor 68)\n"
                            "   Doing 6 rounds of drifting\n   4 rounds of fusing\n\n"))
      << out;
  // Additive steps: too few extra cycles lower the level by the step.
  xmult_settings.verbose = 0;
  xmult_settings.level_step_additive = 1;
  xmult_settings.level_step = 0.5;
  // The scaling above changed the settings, so level 3 is set afresh before the additive step is
  // tried.
  search_level_params(3, 200);
  // No extra cycles is below half the period of 4, so the level goes down one step: 3 - 0.5 = 2.5.
  adjust_search_level(0, 4, 1);
  EXPECT_EQ(xmult_settings.level, 2.5);
  EXPECT_EQ(xmult_settings.replications, 6);
}

// The form "xmult:" sets options without starting a search, so each case can look at the globals
// right after its command. The cases share those globals and run in order: "noc" is tried after
// "c" has set the flag.
TEST_F(Xmult, OptionWordsByPrefixAndNegation) {
  run_on("zanol2014.qor", "");
  struct Case {
    const char* options;
    // A plain function pointer is enough because the conditions capture nothing and read the
    // global settings.
    bool (*holds)();
  };
  // Short words are told apart by their length and by what follows: "c" is css but "con" is
  // consense, and after "hy" the text "x2.5" is a factor while "xss" is an option of its own. The
  // size 37 for "level 3" depends on the matrix read above; "level 10 100" names its own number of
  // taxa and gets 50.
  const std::vector<Case> cases = {
      {"con 3", [] { return xmult_settings.consense == 3; }},
      {"c", [] { return xmult_settings.css == 1; }},
      {"noc", [] { return xmult_settings.css == 0; }},
      {"d", [] { return xmult_settings.dumpfuse == 1; }},
      {"h 7", [] { return xmult_settings.hfuse == 7; }},
      {"x", [] { return xmult_settings.xss == 1; }},
      {"r", [] { return xmult_settings.rss == 1; }},
      {"nor", [] { return xmult_settings.rss == 0; }},
      {"hy x2.5", [] { return xmult_settings.hybrid == 1 && xmult_settings.hybrid_factor == 2.5; }},
      {"hy xss", [] { return xmult_settings.hybrid == 1 && xmult_settings.xss == 1; }},
      {"picktype", [] { return xmult_settings.picktype == 1 && xmult_settings.pickfactor == 1.5; }},
      {"picktype 3", [] { return xmult_settings.pickfactor == 3; }},
      {"chklevel +0.25 3",
       [] {
         // The signed number is the step and makes it additive, and the number after it is the
         // count of hits: "+0.25 3" gives step 0.25 and chklevel 3. The next case, "-4", has no
         // separate step, so 4 is the count and the additive flag must be cleared again.
         return xmult_settings.chklevel == 3 && xmult_settings.level_step_additive == 1 &&
                xmult_settings.level_step == 0.25;
       }},
      {"chklevel -4", [] { return xmult_settings.chklevel == 4 && xmult_settings.level_step_additive == 0; }},
      {"nochklevel", [] { return xmult_settings.chklevel == 0; }},
      {"targetscore 1300", [] { return xmult_settings.targetscore == 1300; }},
      {"notarget", [] { return xmult_settings.targetscore == -1.0; }},
      {"noconfactor 20", [] { return xmult_settings.confactor == 20; }},
      {"level 3", [] { return xmult_settings.replications == 7 && sector_settings.maxsize == 37; }},
      {"level 10 100", [] { return xmult_settings.replications == 14 && sector_settings.maxsize == 50; }},
      {"cas 5", [] { return mult_settings.selected_kind == selected_closest && mult_settings.selected_lookahead == 5; }},
      {"ras", [] { return mult_settings.selected_lookahead == 0 && mult_settings.informative_lookahead == 0; }},
  };
  for (const Case& c : cases) {
    const std::string out = run_without_echo(std::string("xmult: ") + c.options + ";");
    EXPECT_TRUE(c.holds()) << c.options << ": " << out;
  }
  // pcoord is read and ignored with a note.
  EXPECT_TRUE(contains(run_without_echo("xmult: p 2:3*&;"), "N.B.: option \"pcoord\" is invalid in this context"));
}

// A refused command must leave the tree buffer untouched, so one tree is stored first and compared
// after every case.
TEST_F(Xmult, RefusalsStopBeforeTheSearch) {
  run_on("zanol2014.qor", "keep 0; hold 100; mult 1=wagner noratchet nodrift;");
  const std::vector<int> tree = stored(0);
  struct Case {
    const char* command;
    const char* message;
  };
  // The cases with "xmult:" are refused while an option is read. Those with "xmult=" have options
  // that are valid one by one but not together, so they spell out the "no" forms that keep another
  // refusal from coming first.
  const std::vector<Case> cases = {
      {"xmult x;", "Wrong search argument: x"},
      {"xmult: level;", "Give search level"},
      {"xmult: level -1;", "Give search level"},
      {"xmult: level 10.5;", "Can't set search level to 10.50 (level must be 0-10)"},
      {"xmult: level 3 0;", "Give number of taxa for search level (4 or more)"},
      {"xmult: chklevel +2 3;", "Change of level"},
      {"xmult: chklevel 11;", "Give number of hits to re-check search level"},
      {"xmult: autoconst 5;", "Give mix level (1=after wagner, 2=spr, 3=tbr)"},
      {"xmult: fuse 101;", "Give number of fuses to do (1-100)"},
      {"xmult: gfuse 1;", "Give number of hits to do global fusing (2-100)"},
      {"xmult: hfuse 4;", "Give number of hits to do global hybridization (5-100)"},
      {"xmult: hybrid x0.5;", "Factor for extra initial builds under hybridization must be 1 or more"},
      {"xmult: consense 0;", "Give number of times to stabilize consensus"},
      {"xmult: conmax 4;", "Give max. consensus hits (5-100)"},
      {"xmult: confactor 9;", "Give consensus factor (10-100)"},
      {"xmult: conbase 0;", "Give base for consensus calculations (1-100)"},
      {"xmult: hits 0;", "Give number of hits to do"},
      {"xmult: nohits;", "Unidentified string in search options: nohits"},
      {"xmult: nohold;", "Unidentified string in search options: nohold"},
      {"xmult: hold 0;", "Give number of trees to save per replication"},
      {"xmult: picktype 150;", "Give proportion of exchanges (0-100)"},
      {"xmult: replications;", "Give initial number of replications"},
      {"xmult: bogus;", "Unidentified string in search options: bogus"},
      {"xmult= targetscore 1000 nofuse nohybrid nopicktype;", "To search for a target score, must use fusing or hybridization"},
      {"xmult= keepall filter 3;", "Options \"filter\" and \"keep\" are not valid together; use one or the other"},
      {"xmult= nokeepall filter 2 retouch 2;", "Number for \"filter\" must be larger than for \"retouch\""},
      {"xmult= noretouch nofilter noautoconst css;", "Constraint-based sectorial searches require tree constraints"},
  };
  for (const Case& c : cases) {
    const std::string out = run_without_echo(c.command);
    // The message must open the output, which shows that no search report was printed before it.
    EXPECT_TRUE(starts_with(out, c.message)) << c.command << ": " << out;
    // Fatal on purpose: the next line reads tree 0, and the remaining cases compare against it.
    ASSERT_EQ(ntrees, 1) << c.command;
    EXPECT_EQ(stored(0), tree) << c.command;
  }
}

// The best score of each run among the trees left, as the full scorer
// gives it, and the reported best.
double check_trees_score_as_reported(const std::string& out) {
  const size_t at = out.find("Best score: ");
  EXPECT_NE(at, std::string::npos) << out;
  // The function returns a value, so the fatal ASSERT macros cannot be used in it. It leaves by
  // hand with -1, which no caller can take for a real score.
  if (at == std::string::npos) return -1;
  // "Best score: " has 12 characters, so the number starts at at + 12.
  const double best = std::stod(out.substr(at + 12));
  EXPECT_GE(ntrees, 1);
  // Must come before the scoring loop, which scores the trees with the data now in memory.
  prepare_optimization();
  double lowest = 1e18;
  for (int t = 0; t < ntrees; ++t) {
    const double s = score_tree_by_chars(tree_buffer[t]);
    // Compared exactly, without a tolerance: the score kept with each tree has to be the very
    // value that the full scorer gives.
    EXPECT_EQ(s, tree_slot_records[t].score) << t;
    lowest = std::min(lowest, s);
  }
  EXPECT_EQ(lowest, best) << out;
  return best;
}

// Runs of several kinds: every tree left scores as the full scorer says, the
// trees are the group "vorntek_sch", and the same seed gives the same trees.
TEST_F(Xmult, RunsKeepScoresAndRepeatWithTheSeed) {
  const char* runs[] = {
      "xmult=level 0 hits 2;",
      "xmult=level 1 hits 2 noupdate drift 1 xss;",
      "tfuse: hybridize 100 nohybridize; xmult=level 0 nofuse hybrid hold 1 ratchet 2 nomultiply;",
      "tfuse: hybridize 100 nohybridize; xmult=level 0 picktype keepall gfuse 2 hits 2 noupdate;",
      "xmult=level 0 retouch 1 filter 2 nodumpfuse;",
  };
  for (const char* command : runs) {
    SCOPED_TRACE(command);
    // Everything that could differ between two runs is set again: the options, the data, the tree
    // buffer and the seed. Without the reset of the options, those of the previous command in the
    // list would carry over.
    auto run = [&]() {
      xmult_settings = XmultSettings{};
      return run_on("zanol2014.qor", std::string("keep 0; hold 2500; rseed 7; ") + command);
    };
    const std::string out = run();
    EXPECT_TRUE(contains(out, "Completed search.")) << out;
    // A full buffer would drop trees, so the run must fit in the 2500 places held.
    EXPECT_FALSE(contains(out, "No space to store more trees")) << out;
    check_trees_score_as_reported(out);
    // tree_group_next is the place after the newest group and may have wrapped to 0. With next 5
    // the newest is 4; with next 0 and a count of 32 it is 31.
    const int g = tree_group_next == 0 ? tree_group_count - 1 : tree_group_next - 1;
    EXPECT_STREQ(tree_group_names[g], "vorntek_sch");
    // Membership is one bit per group in words of 32: group 37 is bit 5 of word 1.
    for (int t = 0; t < ntrees; ++t) EXPECT_NE(tree_groups[t][g / 32] & (1u << (g % 32)), 0u) << t;
    // The trees are copied out because the second run begins with "keep 0" and refills the buffer.
    std::vector<std::vector<int>> first;
    for (int t = 0; t < ntrees; ++t) first.push_back(stored(t));
    run();
    std::vector<std::vector<int>> second;
    for (int t = 0; t < ntrees; ++t) second.push_back(stored(t));
    EXPECT_EQ(second, first);
  }
}

// Without update every pass is a hit; with update the improving pass counts
// as the first of the hits.
TEST_F(Xmult, HitsCountThePasses) {
  const std::string out = run_on("zanol2014.qor", "keep 0; hold 1000; rseed 2; xmult=level 0 hits 3 noupdate;");
  EXPECT_TRUE(contains(out, "No target score defined.  Best score hit 3 times.")) << out;
  EXPECT_EQ(xmult_settings.hit_count, 3);
  EXPECT_EQ(numhits, 3);
  const std::string updated = run_on("zanol2014.qor", "keep 0; hold 1000; rseed 2; xmult=level 0 hits 2;");
  EXPECT_TRUE(contains(updated, "hit 2 times.")) << updated;
  // The target returns to its value before the command.
  EXPECT_EQ(xmult_settings.targetscore, -1.0);
  // The give-up score stops the ratchet and drift of this search only.
  const std::string given_up =
      run_on("zanol2014.qor", "keep 0; hold 1000; rseed 2; xmult=level 0 giveupscore 1300 drift 1;");
  EXPECT_TRUE(contains(given_up, "Completed search.")) << given_up;
  // The score given for this search must not stay behind in the drift and ratchet settings, where
  // later commands would meet it, while the option of xmult itself keeps its 1300.
  EXPECT_EQ(drift_settings.findscore, 0);
  EXPECT_EQ(ratchet_settings.findscore, 0);
  EXPECT_EQ(xmult_settings.giveupscore, 1300);
}

// The consensus of the stable checks is saved as the last tree.
TEST_F(Xmult, ConsensusStabilityEndsTheSearch) {
  const std::string out =
      run_on("vinther2008.qor", "keep 0; hold 1000; rseed 3; xmult=level 0 consense 2 conbase 2 conmax 5;");
  EXPECT_TRUE(contains(out, "To stabilize consensus, tree collapsing will be re-set to TBR")) << out;
  // The newline ties the match to the start of a line, so the earlier message about stabilizing
  // the consensus is not taken for the result.
  const size_t at = out.find("\nConsensus (");
  ASSERT_NE(at, std::string::npos) << out;
  // Trees are numbered from 0, so the last one is ntrees - 1.
  EXPECT_TRUE(contains(out.substr(at), "stabilized 2 times) saved as tree " + std::to_string(ntrees - 1))) << out;
  EXPECT_EQ(get_collapse_rule(), collapse_tbr);
  // Taxa listed after "/" are left out of the consensus of the test: with
  // the unstable ones out, the consensus keeps at least as many groups.
  const size_t nodes_at = out.find("(", at + 2);
  // Reads the number right after the bracket; stoi stops at the first character that is not a
  // digit.
  const int nodes = std::stoi(out.substr(nodes_at + 1));
  const std::string pruned =
      run_on("vinther2008.qor",
             "keep 0; hold 1000; rseed 3; xmult=level 0 consense 2 conbase 2 conmax 5 / Canadia Lepidocoleus;");
  const size_t pruned_at = pruned.find("\nConsensus (");
  ASSERT_NE(pruned_at, std::string::npos) << pruned;
  // Two nodes fewer are still accepted, with two taxa left out: if the first run gave 20, the
  // second passes with 18 or more.
  EXPECT_GE(std::stoi(pruned.substr(pruned.find("(", pruned_at + 2) + 1)), nodes - 2) << pruned;
}

TEST_F(Xmult, TimeOutStopsSoftlyAndKeepsTheBestTrees) {
  // With level 10 and 1000 hits asked for, the time limit is meant to end the search first. The
  // limit is taken off again in the same text.
  const std::string out = run_on("zanol2014.qor", "keep 0; hold 1000; timeout 1; xmult=level 10 hits 1000; timeout 0;");
  EXPECT_TRUE(contains(out, "Interrupting search (time is out!)")) << out;
  EXPECT_TRUE(contains(out, "Search was interrupted...")) << out;
  const double best = check_trees_score_as_reported(out);
  // The helper returns -1 when no best score was printed, so this fails in that case too.
  EXPECT_GT(best, 0);
  EXPECT_LT(best, 1400);
}

TEST_F(Xmult, EscStopsSoftlyAndKeepsTheTrees) {
  // The trees already stored stay when the search is stopped at once.
  run_on("vinther2008.qor", "keep 0; hold 100; mult=rep 2 hold 1;");
  const int before = ntrees;
  ASSERT_GE(before, 1);
  // The key is queued before the command starts, so the search finds it waiting at its first look
  // at the events.
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  // No data are read here, unlike in run_on, so the search starts with the trees stored above.
  const std::string out = run_without_echo("xmult=level 0;");
  EXPECT_TRUE(contains(out, "Search was interrupted...")) << out;
  EXPECT_GE(ntrees, 1);
  check_trees_score_as_reported(out);
}

}  // namespace
