// The score reports: the switches that `length` and `fit` force for one
// command come back however the command ends, and the total fit is summed
// from the per-character distortions.
#include <gtest/gtest.h>

#include <string>

#include "data/dataset.h"
#include "data/weighting_state.h"
#include "interp/settings.h"
#include "landmarks/landmark_data.h"
#include "test_support.h"
#include "trees/tree_scores.h"
#include "weights/implied_weights.h"

namespace {

constexpr const char* five_taxa =
    "xread 5 5 A 00000 B 00110 C 10100 D 11110 E 11021; tread (A B (C (D E)))*(A E (B (C D)));";

class TreeScores : public ::testing::Test {
 protected:
  void SetUp() override {
    kval = 3.0;
    kimp_on = 0;
    xkimp_on = 0;
    user_wt_function = 0;
  }
  void TearDown() override { kimp_on = 0; }
};

TEST_F(TreeScores, SwitchesComeBackAfterRefusals) {
  run_commands(five_taxa);
  std::string out = run_commands("fit & |;");
  EXPECT_NE(out.find("You have to choose either \"&\" or \"|\""), std::string::npos) << out;
  EXPECT_EQ(kimp_on, 0);
  out = run_commands("kimp=; length ! *;");
  EXPECT_NE(out.find("Cannot do \"soft\" polytomies with \"*\""), std::string::npos) << out;
  EXPECT_EQ(kimp_on, 1);
  // And after a normal run.
  out = run_commands("length;");
  EXPECT_NE(out.find("Tree lengths"), std::string::npos) << out;
  EXPECT_EQ(kimp_on, 1);
  run_commands("kimp-; fit;");
  EXPECT_EQ(kimp_on, 0);
}

TEST_F(TreeScores, RefusedWithoutTrees) {
  run_commands("xread 2 4 a 00 b 01 c 10 d 11;");
  for (const char* c : {"scores;", "length;", "fit;", "cscores;"}) {
    const std::string out = run_commands(c);
    EXPECT_NE(out.find("Tree(s) are required"), std::string::npos) << c << "\n" << out;
  }
  // The array option needs no trees.
  scores_input_array = 7;
  run_commands("scores :-;");
  EXPECT_EQ(scores_input_array, -1);
}

TEST_F(TreeScores, TotalFitIsTheWeightedSumOverInformativeCharacters) {
  run_commands(five_taxa);
  // Distortions as the scorer leaves them; character 4 is uninformative.
  const double distortion[5] = {0.25, 0.0, 0.5, 0.2, 0.0};
  for (int j = 0; j < 5; ++j) {
    char_records[j].fit = distortion[j];
    char_records[j].weight = j == 2 ? 3 : 1;
  }
  ASSERT_NE(char_records[4].min_steps, 0);
  char_records[4].max_steps = char_records[4].min_steps;
  char_records[1].active = 0;
  const double total = prepare_fit_scores();
  EXPECT_DOUBLE_EQ(total, 0.75 + 3 * 0.5 + 0.8);
  EXPECT_DOUBLE_EQ(char_records[0].fit, 0.75);
  EXPECT_DOUBLE_EQ(char_records[1].fit, 0.0);  // inactive: untouched
  EXPECT_DOUBLE_EQ(char_records[4].fit, 1.0);
  char_records[1].active = 1;
  char_records[2].weight = 1;
  // Fits cannot be had under extended weighting or with landmarks.
  OutputCapture capture;
  xkimp_on = 1;
  EXPECT_THROW(prepare_fit_scores(), CommandAbort);
  xkimp_on = 0;
  EXPECT_NE(capture.str().find("Sorry, cannot calculate fit with extended implied weighting"), std::string::npos)
      << capture.str();
  landmark_chars_used = 1;
  EXPECT_THROW(prepare_fit_scores(), CommandAbort);
  landmark_chars_used = 0;
  EXPECT_NE(capture.str().find("Sorry, cannot calculate fit with active landmark characters"), std::string::npos)
      << capture.str();
}

}  // namespace
