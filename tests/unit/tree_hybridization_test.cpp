// Tree hybridization: runs through tfuse keep trees the full scorer agrees
// with, never worse than the best given, the same for the same seed, and the
// group "hybrid" holds the final list; the manual command stores two hybrids
// and completes them, refuses without room for both, and gives up when the
// trees share no piece; the completion forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/settings.h"
#include "perturbation_fixture.h"
#include "search/search_state.h"
#include "search/tree_fusing.h"
#include "test_fixtures.h"

namespace {

class Hybridization : public PerturbationTest {
 protected:
  void SetUp() override {
    PerturbationTest::SetUp();
    fuse_settings = FuseSettings{};
  }
  void TearDown() override {
    fuse_settings = FuseSettings{};
    run_without_echo("kimp-;");
    PerturbationTest::TearDown();
  }
  void make_trees(const std::string& weighting, int replications) {
    run_on("zanol2014.qor", "rseed 4; hold 200; " + weighting + " sub 30; mult=wagner rep " +
                                std::to_string(replications) + " hold 1; sub 0;");
    ASSERT_GE(ntrees, 2);
  }
  double best_by_full_scorer() {
    prepare_optimization();
    double best = 1e300;
    for (int t = 0; t < ntrees; ++t) best = std::min(best, score_tree_by_chars(tree_buffer[t]));
    return best;
  }
  bool complete(int t) {
    for (int x = 1; x < ntax; ++x)
      if (tree_buffer[t][x] == 0) return false;
    return true;
  }
};

TEST_F(Hybridization, RunsKeepTreesTheFullScorerAgreesWithAndRepeatWithTheSeed) {
  struct Case {
    const char* weighting;
    const char* options;
  };
  const std::vector<Case> cases = {
      {"", "hybridize 15*3/4"},
      {"", "hybridize 10*2/0 noreplace noswap"},
      {"kimp=10;", "hybridize 8*2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.weighting) + " " + c.options);
    std::vector<std::vector<int>> first_run;
    for (int run = 0; run < 2; ++run) {
      fuse_settings = FuseSettings{};
      make_trees(c.weighting, 6);
      const double given = best_by_full_scorer();
      const std::string out = run_without_echo(std::string("rseed 9; tfuse=") + c.options + ";");
      ASSERT_TRUE(contains(out, "rounds of hybridization completed.")) << out;
      const double best = best_by_full_scorer();
      EXPECT_LE(best, given + 1e-9);
      EXPECT_TRUE(contains(out, std::string("best score ") + score_text(best) + ".")) << out;
      for (int t = 0; t < ntrees; ++t) EXPECT_TRUE(complete(t)) << t;
      // The group "hybrid" was named and holds some of the trees.
      bool named = false;
      for (int g = 0; g < tree_group_count; ++g)
        if (std::string(tree_group_names[g]) == "hybrid") named = true;
      EXPECT_TRUE(named);
      if (run == 0) first_run = all_trees();
      else EXPECT_EQ(all_trees(), first_run);
    }
  }
}

TEST_F(Hybridization, ManualCrossStoresTwoCompletedHybrids) {
  make_trees("", 3);
  const int before = ntrees;
  const std::string out = run_without_echo("rseed 2; hybrid 0 1;");
  ASSERT_TRUE(contains(out, "Exchanged piece of ")) << out;
  ASSERT_EQ(ntrees, before + 2);
  prepare_optimization();
  for (int t = before; t < ntrees; ++t) {
    EXPECT_TRUE(complete(t)) << t;
    // The TBR score printed for each is its length.
    EXPECT_TRUE(contains(out, std::string("TBR score ") + score_text(score_tree_by_chars(tree_buffer[t])))) << out;
  }
  // Without completion the hybrid that lost taxa stays incomplete until
  // "+" completes it.
  const std::string bare = run_without_echo("rseed 2; hybrid -0 1;");
  ASSERT_EQ(ntrees, before + 4) << bare;
  for (int t = before + 2; t < ntrees; ++t) {
    const std::string done = run_without_echo("hybrid +" + std::to_string(t) + ";");
    EXPECT_TRUE(contains(done, "Completed tree (score ") || contains(done, "already complete (score ")) << done;
    EXPECT_TRUE(complete(t)) << t;
  }
  EXPECT_TRUE(contains(run_without_echo("hybrid +0;"), "Tree 0 already complete (score "));
}

TEST_F(Hybridization, ManualCrossRefusals) {
  make_trees("", 8);
  ASSERT_GE(ntrees, 3);
  struct Case {
    const char* command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"hybrid 0 1 2;", "You can specify only TWO trees"},
      {"hybrid 0;", "You must specify TWO trees for hybridization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(starts_with(run_without_echo(c.command), c.message));
  }
  // No room for both hybrids: nothing is stored.
  run_without_echo("hold " + std::to_string(ntrees + 1) + ";");
  const int before = ntrees;
  EXPECT_TRUE(starts_with(run_without_echo("hybrid 0 1;"), "Tree buffer is full"));
  EXPECT_EQ(ntrees, before);
  // Trees that share no piece: the search gives up instead of hanging.
  run_without_echo(std::string(nested_matrix) + "hold 10; tread (a (b (c (d (e f))))) * (a b);");
  ASSERT_EQ(ntrees, 2);
  EXPECT_TRUE(starts_with(run_without_echo("hybrid 0 1;"), "Trees 0 and 1 share no piece to exchange"));
  EXPECT_EQ(ntrees, 2);
  // Completion needs the outgroup in the tree.
  run_without_echo("tread (b (c (d (e f))));");
  EXPECT_TRUE(starts_with(run_without_echo("hybrid +2;"),
                          "Tree 2 can't be processed --it doesn't include current outgroup (a)"));
}

// Rebuilding with rounds of hybridization of the trees it keeps: the trees
// saved score as the full scorer says, never worse than the start, and a
// sample that does not fit the buffer is refused.
TEST_F(Hybridization, RebuildHybridizesTheTreesItKeeps) {
  run_on("zanol2014.qor", "rseed 3; hold 60; mult=wagner rep 1 hold 1;");
  ASSERT_EQ(ntrees, 1);
  const double start = best_by_full_scorer();
  fuse_settings.hybrid_count = 30;
  const std::string out = run_without_echo("rebuild=cycles 8 hybrid 2 sample 8;");
  ASSERT_TRUE(contains(out, "Completed 2 rounds of hybridization (16 rebuilding cycles)")) << out;
  const double best = best_by_full_scorer();
  EXPECT_LE(best, start);
  EXPECT_TRUE(contains(out, std::string("best score ") + score_text(best))) << out;
  for (int t = 0; t < ntrees; ++t) EXPECT_TRUE(complete(t)) << t;
  const std::string refused = run_without_echo("keep 0; mult=wagner rep 1 hold 1; rebuild=cycles 8 hybrid 2 sample 59;");
  EXPECT_TRUE(contains(refused, "Can't hybridize with samplesize 59 and space for only 59 additional trees\n")) << refused;
}

// A subset of the trees with rounds that pass on fewer trees than given:
// the trees left out of the final list are dropped, the others are kept as
// they were, and every tree kept is a complete tree the full scorer agrees
// with.
TEST_F(Hybridization, ASubsetEndingWithFewerTreesDropsTheRest) {
  make_trees("", 8);
  ASSERT_GE(ntrees, 5);
  const int given = ntrees;
  const std::vector<int> untouched = stored(1);
  const std::string out = run_without_echo("rseed 5; tfuse 0 2 3 4=hybridize 6*3/2 noswap;");
  ASSERT_TRUE(contains(out, "rounds of hybridization completed.")) << out;
  EXPECT_EQ(stored(1), untouched);
  EXPECT_GE(ntrees, given - 2);
  const double best = best_by_full_scorer();
  EXPECT_TRUE(contains(out, std::string("best score ") + score_text(best) + ".")) << out;
  for (int t = 0; t < ntrees; ++t) EXPECT_TRUE(complete(t)) << t;
}

}  // namespace
