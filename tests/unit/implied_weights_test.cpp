// Implied weighting: the weighting table, per-character concavities and fit
// tables, user weighting functions and the options of `kimp`.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "interp/settings.h"
#include "test_support.h"
#include "weights/implied_weights.h"

namespace {

class ImpliedWeights : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    kval = 3.0;
    kimp_on = 0;
    xkimp_on = 0;
    aw_on = 0;
    user_wt_function = 0;
    individual_concavities = 0;
    missing_factor = 0.5;
    max_missing_proportion = 5.0;
    use_equivalent_k = 0;
    float_precision = 2;
  }
};

// Ten taxa, two binary characters; the second has four missing entries.
constexpr const char* ten_taxa =
    "xread 3 10 t0 00? t1 00? t2 00? t3 00? t4 01? t5 11? t6 1?? t7 1?? t8 1?? t9 1?1;";

// Fourteen taxa, read with implied weighting on: room for a user function of
// up to (3 x 14) / 4 = 10 extra steps.
constexpr const char* fourteen_taxa =
    "kimp=; xread 1 14 a 0 b 0 c 0 d 0 e 0 f 0 g 0 h 1 i 1 j 1 k 1 l 1 m 1 n 1;";

TEST_F(ImpliedWeights, TableHoldsDistortionsWithTheFloorOfTheTaxa) {
  run_commands(ten_taxa);
  ASSERT_EQ(ntax, 10);
  EXPECT_EQ(user_wt_values, nullptr);  // read with implied weighting off
  kval = 3.0;
  const int n = build_weighting_table(1);
  EXPECT_EQ(n, 5);  // (10 + 1) / 2: no user storage
  EXPECT_EQ(weighting_table_size, 5);
  EXPECT_DOUBLE_EQ(weighting_table[0], 0.0);
  EXPECT_DOUBLE_EQ(weighting_table[1], 1.0 / 4.0);
  for (int h = 1; h <= n; ++h) EXPECT_DOUBLE_EQ(weighting_table[h], h / (3.0 + h)) << h;
  // Beyond the table the standard curve goes on.
  EXPECT_DOUBLE_EQ(char_distortion(0, 9), 9 / 12.0);
  EXPECT_DOUBLE_EQ(char_distortion(0, 0), 0.0);

  run_commands(fourteen_taxa);
  ASSERT_NE(user_wt_values, nullptr);
  EXPECT_EQ(build_weighting_table(1), 10);  // (3 x 14) / 4 with user storage
  EXPECT_EQ(build_weighting_table(0), 7);   // (14 + 1) / 2
  // Inside a sectorial search the size of the whole data set is kept.
  weighting_table_size = 20;
  seclevel = 1;
  const int inside = build_weighting_table(0);
  seclevel = 0;
  EXPECT_EQ(inside, 20);
  EXPECT_DOUBLE_EQ(weighting_table[20], 20 / 23.0);
}

TEST_F(ImpliedWeights, ConcavitiesFromMissingEntries) {
  run_commands(("kimp=; " + std::string(ten_taxa)).c_str());
  ASSERT_NE(char_concavity, nullptr);
  kval = 4.0;
  setup_char_concavities(1);
  EXPECT_DOUBLE_EQ(char_concavity[0], 4.0);              // nothing missing: r = 1
  EXPECT_DOUBLE_EQ(char_concavity[1], 0.75 * 4.0);       // 6 / (6 + 0.5 x 4)
  EXPECT_DOUBLE_EQ(char_concavity[2], 4.0 / 5.0);        // 1 / (1 + 0.5 x 9) < 1/5: raised to 1/M
  max_missing_proportion = 20;
  setup_char_concavities(1);
  EXPECT_DOUBLE_EQ(char_concavity[2], 4.0 / 5.5);
  missing_factor = 0;  // extrapolation off: nothing is touched
  char_concavity[1] = 9;
  setup_char_concavities(1);
  EXPECT_DOUBLE_EQ(char_concavity[1], 9.0);
}

TEST_F(ImpliedWeights, EquivalentConcavity) {
  EXPECT_DOUBLE_EQ(equivalent_concavity(3.0, 1.0), 3.0);
  EXPECT_DOUBLE_EQ(mean_weight_difference(3.0, 3.0, 1.0), 0.0);
  for (double x : {0.5, 2.0, 5.0}) {
    const double k = equivalent_concavity(3.0, x);
    EXPECT_GT(k, 0);
    // More homoplasy assumed: a stronger (smaller) concavity, and the costs
    // match on average.
    if (x > 1) EXPECT_LT(k, 3.0);
    else EXPECT_GT(k, 3.0);
    EXPECT_LT(std::fabs(mean_weight_difference(k, 3.0, x)), 1.0) << x;
  }
  run_commands(fourteen_taxa);
  user_wt_function = 1;
  EXPECT_DOUBLE_EQ(equivalent_concavity(3.0, 2.0), 1.5);
}

TEST_F(ImpliedWeights, CharacterFitTables) {
  run_commands(("kimp=; " + std::string(ten_taxa)).c_str());
  kval = 3.0;
  char_concavity[0] = -1;
  char_concavity[1] = 1.5;
  const int max0 = char_records[0].max_steps;
  double* t = nullptr;
  int size = build_char_fit_table(&t, 0, nullptr);
  ASSERT_EQ(size, max0 + 1);
  for (int h = 1; h < size; ++h) EXPECT_DOUBLE_EQ(t[h], h / (3.0 + h));
  size = build_char_fit_table(&t, 1, nullptr);
  ASSERT_GE(size, 2);
  EXPECT_DOUBLE_EQ(t[1], 1 / 4.0);  // the first step costs as under kval
  for (int h = 2; h < size; ++h) EXPECT_DOUBLE_EQ(t[h], (2.5 / 4.0) * h / (1.5 + h));
  double* d = nullptr;
  size = build_char_fit_table(&t, 1, &d, 3);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(t[i], 0.0);
  EXPECT_DOUBLE_EQ(d[3], 1 / 4.0);  // the cost of the first extra step
  for (int i = 1; i < size; ++i) EXPECT_DOUBLE_EQ(d[i - 1], t[i] - t[i - 1]);
  // Concavities of their own are in force only under extended implied
  // weighting.
  individual_concavities = 1;
  EXPECT_DOUBLE_EQ(char_distortion(1, 3), 3 / 6.0);
  xkimp_on = 1;
  EXPECT_DOUBLE_EQ(char_distortion(1, 1), 0.25);
  EXPECT_DOUBLE_EQ(char_distortion(1, 3), (2.5 / 4.0) * 3 / 4.5);
  xkimp_on = 0;
  individual_concavities = 0;
  // Inactive characters have no table.
  char_records[2].active = 0;
  EXPECT_EQ(build_char_fit_table(&t, 2, nullptr), 0);
  EXPECT_EQ(t, nullptr);
}

TEST_F(ImpliedWeights, UserWeightingFunction) {
  std::string out = run_commands((std::string(fourteen_taxa) + " kimp [ 2 1;").c_str());
  EXPECT_NE(out.find("Data can have up to 9 extra-steps; only 2 values defined\n"
                     "Values for 3-9 extra steps will be set as for 2 extra steps"),
            std::string::npos)
      << out;
  ASSERT_EQ(user_wt_function, 1);
  // W = 2, 1, 1, ...; U cumulated and scaled so that U[1] = 1.
  EXPECT_DOUBLE_EQ(user_wt_values[0], 0.0);
  EXPECT_DOUBLE_EQ(user_wt_values[1], 1.0);
  EXPECT_DOUBLE_EQ(user_wt_values[2], 1.5);
  EXPECT_DOUBLE_EQ(user_wt_values[5], 3.0);
  EXPECT_EQ(build_weighting_table(1), 10);
  EXPECT_DOUBLE_EQ(weighting_table[4], 2.5);
  EXPECT_DOUBLE_EQ(char_distortion(0, 3), 2.0);

  // A linear function: no downweighting.
  run_commands((std::string(fourteen_taxa) + " kimp [ 1 1 1 1 1 1 1 1 1 1 1 1;").c_str());
  for (int h = 0; h <= 10; ++h) EXPECT_DOUBLE_EQ(user_wt_values[h], h);

  // The listing of relative weights.
  out = run_commands("tables =; kimp [;");
  EXPECT_NE(out.find("Relative implied weights (user defined)"), std::string::npos) << out;

  // Refusals leave the function in force.
  out = run_commands("kimp [ 1 -1;");
  EXPECT_NE(out.find("Value of weight must be >= 0 (weighting function unchanged)"), std::string::npos) << out;
  EXPECT_EQ(user_wt_function, 1);
  EXPECT_DOUBLE_EQ(user_wt_values[3], 3.0);
  out = run_commands("kimp [ 0 1;");
  EXPECT_NE(out.find("weighting function unchanged"), std::string::npos) << out;
  EXPECT_DOUBLE_EQ(user_wt_values[3], 3.0);

  // Fits are refused with a user function; "kimp ]" drops it.
  out = run_commands("tread (a b (c d));  scores *;");
  EXPECT_NE(out.find("With user weighting functions, cannot do fits"), std::string::npos) << out;
  run_commands("kimp ];");
  EXPECT_EQ(user_wt_function, 0);

  // New data drop the function with a note.
  run_commands("kimp [ 1 1;");
  ASSERT_EQ(user_wt_function, 1);
  out = run_commands(fourteen_taxa);
  EXPECT_NE(out.find("\n\nNote: weighting function re-set to default (k=3.00000)\n"), std::string::npos) << out;
  EXPECT_EQ(user_wt_function, 0);

  // Data read with implied weighting off keep no storage for a function.
  out = run_commands("kimp-; xread 1 4 a 0 b 0 c 1 d 1; kimp [ 1 1;");
  EXPECT_NE(out.find("To define a user weighting function, data must be read with implied weighting ON"),
            std::string::npos)
      << out;
  EXPECT_EQ(user_wt_function, 0);
}

TEST_F(ImpliedWeights, StrengthOptionsAndRanges) {
  struct Case {
    const char* commands;
    const char* expected;  // a part of the output
    double k;
    int on;
  };
  const Case cases[] = {
      {"kimp = 1000;", "Implied Weighting is ON", 1000, 1},
      {"kimp = 1000.5;", "Weighting strength must be less than 1000", 3, 0},
      {"kimp = 0;", "Weighting strength must be more than 0", 3, 0},
      {"kimp : 0;", "Weighting strength must be more than 0", 3, 0},
      {"kimp = 5;", "Implied Weighting is ON", 5, 1},
      {"kimp =;", "Implied Weighting is ON", 3, 1},
      {"kimp : 5;", "Weighting strength is 5.00000", 5, 0},
      {"kimp = 5; kimp -;", "Implied Weighting is OFF", 5, 0},
      {"kimp < 2 1;", "Concavity set to 2.000000 (1 steps of homoplasy downweighted 2.000 times)", 2, 0},
      {"kimp < 1.0001 1;",
       "Note: Concavity for requested range is too high;\n      will set concavity to 1000 (maximum)\n", 1000, 0},
      {"kimp < 1000000 1;", "Concavity for requested range is too small;\nwill set concavity to 10e-6 (minimum)\n",
       0.00001, 0},
      {"kimp < 1 1;", "Expected maximum weight range (larger than 1).\n", 3, 0},
      {"kimp < 0.5 1;", "If you _really_ want weights increasing with homoplasy,\nYou can define a user-weighting function",
       3, 0},
      {"kimp <;", "Expected maximum weight range (larger than 1).", 3, 0},
      {"kimp < 2;", "Must read data before setting range of weights from data", 3, 0},
      {"kimp |;", "Cannot report value of first step of homoplasy without data", 3, 0},
  };
  for (const Case& c : cases) {
    reset();
    discard_data();
    const std::string out = run_commands(c.commands);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.commands << "\n" << out;
    EXPECT_DOUBLE_EQ(kval, c.k) << c.commands;
    EXPECT_EQ(kimp_on, c.on) << c.commands;
  }
}

TEST_F(ImpliedWeights, StatusAndAbsoluteCosts) {
  std::string out = run_commands("kimp;");
  EXPECT_NE(out.find("Implied weighting is OFF\nExtended implied weighting is "), std::string::npos) << out;
  out = run_commands((std::string(fourteen_taxa) + " kimp :2; kimp;").c_str());
  EXPECT_NE(out.find("Implied weighting is ON\nExtended implied weighting is OFF\nWeighting strength is 2.00000\n"),
            std::string::npos)
      << out;
  // k = 2: T[1] = 1/3, T[2] - T[1] = 1/2 - 1/3, T[0] = 0.
  out = run_commands("tables /4; kimp |; kimp |2; kimp |0; kimp |10;");
  EXPECT_NE(out.find("Absolute cost of first step of homoplasy: 0.3333\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Absolute cost of 2 steps of homoplasy: 0.1667\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Absolute cost of 0 steps of homoplasy: 0.0000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Maximum expected homoplasy is 10"), std::string::npos) << out;
  // Without individual concavities there is one function for all.
  out = run_commands("kimp &; kimp & 0;");
  EXPECT_NE(out.find("Using a single weighting function for all characters"), std::string::npos) << out;
  out = run_commands("kimp / 0;");
  EXPECT_NE(out.find("The type of implied weights for character complexes\ncan only be defined after reading data\n"
                     "with character dependences enabled"),
            std::string::npos)
      << out;
  out = run_commands("kimp + 3;");
  EXPECT_NE(out.find("Auto-weighted optimization is ON\nWeighting strength is 3.00000"), std::string::npos) << out;
  EXPECT_EQ(aw_on, 1);
  EXPECT_NE(run_commands("kimp;").find("Auto-weighted optimization is ON"), std::string::npos);
  run_commands("kimp -;");
  EXPECT_EQ(aw_on, 0);
}

TEST_F(ImpliedWeights, ConcavityListingWithIndividualConcavities) {
  run_commands(("kimp=; " + std::string(ten_taxa)).c_str());
  xkimp_on = 1;
  individual_concavities = 1;
  kval = 4.0;
  std::string out = run_commands("tables =; kimp &;");
  EXPECT_NE(out.find("Character concavities (base: 4.00000)"), std::string::npos) << out;
  EXPECT_NE(out.find("3.00"), std::string::npos) << out;  // 0.75 x 4 for the second character
  out = run_commands("kimp & 0;");
  EXPECT_NE(out.find("Relative cost of adding a step for different numbers of extra-steps"), std::string::npos) << out;
  EXPECT_NE(out.find("For char. 0 (k=4.00000)"), std::string::npos) << out;
  xkimp_on = 0;
  individual_concavities = 0;
}

}  // namespace
