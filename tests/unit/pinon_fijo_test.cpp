// Pinon fijo: its options and refusals, and runs on a published matrix whose
// trees score as the full scorer says, never worse than the tree given, the
// same for the same seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "search/pinon_fijo.h"
#include "search/sectors.h"
#include "search/tree_fusing.h"
#include "perturbation_fixture.h"
#include "test_fixtures.h"

namespace {

class PinonFijo : public PerturbationTest {
 protected:
  void SetUp() override {
    PerturbationTest::SetUp();
    pinon_settings = PinonSettings{};
  }
  void TearDown() override {
    PerturbationTest::TearDown();
    pinon_settings = PinonSettings{};
    sector_settings.slack = 0;
  }
};

TEST_F(PinonFijo, RefusalsLeaveTheSettingsAndTrees) {
  run_on("zanol2014.qor", "keep 0; hold 50; mult 1=wagner noratchet nodrift; pfijo: numsels 4 drift 2;");
  const PinonSettings before = pinon_settings;
  const std::vector<int> tree = stored(0);
  struct Case {
    const char* command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"pfijo x;", "Wrong argument for pinon fijo: x"},
      {"pfijo 3;", "Tree"},
      {"pfijo: numsels 0;", "Set number of selections to 1 - 99999"},
      {"pfijo: numsels 100000;", "Set number of selections to 1 - 99999"},
      {"pfijo: chunksize 9;", "Expected chunk size (10-37)"},
      {"pfijo: chunksize 38;", "Expected chunk size (10-37)"},
      {"pfijo: autofuse;", "Must give number of cycles between autofuses (0=none)"},
      {"pfijo: drift;", "Expected number of drift cycles"},
      {"pfijo: slack 101;", "Extra memory must be a number between 0 and 100"},
      {"pfijo: phtus 0;", "Give constant for prob. of basal htu's ( 0 < K <= 100)"},
      {"pfijo: phtus 100.5;", "Give constant for prob. of basal htu's ( 0 < K <= 100)"},
      {"pfijo: blah;", "Unidentified string in sectorial search options: blah"},
      {"pfijo= slack 20;", "Memory slack for sectors can't be changed with '=' --use ':' instead"},
  };
  for (const Case& c : cases) {
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(starts_with(out, c.message)) << c.command << ": " << out;
    EXPECT_TRUE(pinon_settings == before) << c.command;
    EXPECT_EQ(sector_settings.slack, 0) << c.command;
    ASSERT_EQ(ntrees, 1) << c.command;
    EXPECT_EQ(stored(0), tree) << c.command;
  }
  run_without_echo("pfijo: slack 20;");
  EXPECT_EQ(sector_settings.slack, 20);
  // Prefixes: "n" is nogoback, "nok" nokeepall, "nu" numsels.
  run_without_echo("pfijo: goback nok nu 7;");
  EXPECT_EQ(pinon_settings.goback, 1);
  EXPECT_EQ(pinon_settings.keepall, 0);
  EXPECT_EQ(pinon_settings.numsels, 7);
  run_without_echo("pfijo: n;");
  EXPECT_EQ(pinon_settings.goback, 0);
  // Too few taxa for chunks of 10.
  const std::string small = run_without_echo(std::string(nested_matrix) + scrambled_tree + "pfijo;");
  EXPECT_TRUE(contains(small, "Can't divide tree in chunks of less than 10 nodes")) << small;
  ASSERT_EQ(ntrees, 1);
}

TEST_F(PinonFijo, SettingsReportCountsTheHtuProbabilities) {
  run_on("zanol2014.qor", "");
  EXPECT_TRUE(contains(run_without_echo("pfijo:;"), "in 50-taxon subtree: 0, 0, 0, 0%)"));
  run_without_echo("pfijo: phtus 100;");
  const std::string k100 = run_without_echo("pfijo=;");
  EXPECT_TRUE(contains(k100, "Constant for HTU probability is 100.00 (approximmate")) << k100;
  EXPECT_TRUE(contains(k100, "in 50-taxon subtree: 100, 0, 0, 0%)")) << k100;
  run_without_echo("pfijo: phtus 50 autofuse 3 goback;");
  const std::string k50 = run_without_echo("pfijo:;");
  EXPECT_TRUE(contains(k50, "Auto-fusing results every 3 cycles\n     * If new tree is worse, go back to previous tree"))
      << k50;
}

// Every tree left in the buffer scores as the full scorer says; the tree
// processed is never longer than the one given; the same seed gives the
// same trees. Plain, going back, and auto-fusing runs on one tree or all.
TEST_F(PinonFijo, RunsKeepScoresAndNeverLengthen) {
  const char* runs[] = {"pfijo: chunksize 20 numsels 2 drift 1; pfijo 0;",
                        "pfijo: chunksize 15 numsels 3 drift 1 goback; pfijo;",
                        "pfijo: chunksize 20 numsels 4 drift 0 autofuse 2 2 nokeepall; pfijo;"};
  for (const char* commands : runs) {
    SCOPED_TRACE(commands);
    auto run = [&]() {
      pinon_settings = PinonSettings{};
      return run_on("zanol2014.qor",
                    std::string("keep 0; hold 100; rseed 3; mult 2=wagner noratchet nodrift; ") + commands);
    };
    run_on("zanol2014.qor", "keep 0; hold 100; rseed 3; mult 2=wagner noratchet nodrift;");
    prepare_optimization();
    const double given = score_tree_by_chars(tree_buffer[0]);
    fuse_round = -1;
    const std::string out = run();
    const size_t at = out.find("Pinon Fijo, best score: ");
    ASSERT_NE(at, std::string::npos) << out;
    const double best = std::stod(out.substr(at + 24));
    ASSERT_GE(ntrees, 1);
    prepare_optimization();
    double lowest = 1e9;
    for (int t = 0; t < ntrees; ++t) {
      const double s = score_tree_by_chars(tree_buffer[t]);
      EXPECT_EQ(s, tree_slot_records[t].score) << t;
      lowest = std::min(lowest, s);
    }
    EXPECT_EQ(lowest, best) << out;
    EXPECT_LE(best, given);
    // Without goback the tree processed ends as the best tree of its run.
    if (!pinon_settings.goback) {
      EXPECT_EQ(score_tree_by_chars(tree_buffer[0]), best);
    }
    if (pinon_settings.autofuse) {
      EXPECT_GE(fuse_round, 1);
    }
    const auto first = all_trees();
    run();
    EXPECT_EQ(all_trees(), first);
  }
}

// Every selection stores trees and each division needs 8 free slots: a run
// that fills the buffer stops with its note and keeps what it found (it was
// abandoned with an error, the trees it had worked on left as given); a
// command that starts without 8 free slots is refused before any work.
TEST_F(PinonFijo, FullBufferStopsTheRunAndKeepsItsTrees) {
  run_on("zanol2014.qor", "keep 0; hold 8; rseed 3; mult 1=wagner noratchet nodrift;");
  ASSERT_EQ(ntrees, 1);
  const auto given = all_trees();
  const std::string refused = run_without_echo("pfijo;");
  EXPECT_TRUE(starts_with(refused, "Must increase max. trees to 9 or more")) << refused;
  EXPECT_EQ(all_trees(), given);

  run_on("zanol2014.qor", "keep 0; hold 12; rseed 3; mult 1=wagner noratchet nodrift;");
  ASSERT_EQ(ntrees, 1);
  prepare_optimization();
  const double before = score_tree_by_chars(tree_buffer[0]);
  const int errors = abandoned_commands;
  const std::string out = run_without_echo("pfijo: chunksize 20 numsels 30 drift 2 keepall; pfijo 0;");
  EXPECT_EQ(abandoned_commands, errors) << out;
  EXPECT_TRUE(contains(out, "To continue pinon fijo, increase max. trees to")) << out;
  EXPECT_FALSE(contains(out, "Must increase")) << out;
  EXPECT_TRUE(contains(out, "Pinon Fijo, best score: ")) << out;
  EXPECT_GT(ntrees, 1);
  EXPECT_LE(ntrees, maxtrees);
  prepare_optimization();
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), tree_slot_records[t].score) << t;
  EXPECT_LE(score_tree_by_chars(tree_buffer[0]), before);
}

}  // namespace
