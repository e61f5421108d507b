// The numeric, statistical and string expression functions against values
// worked out by hand, their refusals (the target cell keeping its value),
// and the lists that randomlist and sortlist store into the target of `set`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "macro/expression_functions.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "test_fixtures.h"

namespace {

// Gives each test the same variables at fixed cells: m in 20 to 31, v in 40 to 44, w from 50, s in
// 60 to 64 and x in 70. The tests rely on these numbers, both in expressions such as "sumval[40
// 2]" and in the messages they expect, so moving a variable means changing those too. Cell 0
// belongs to none of them and takes the results of value_of.
class ExpressionFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Floating point is switched on before the variables are declared, since fractions such as
    // 2.75 have to survive in a cell. The declarations must print nothing; if they do, the ASSERT
    // fails and the test body is not run.
    run_without_echo("report-; macro-; macfloat =; macro=; report=;");
    // m: 3 x 4 holding 1 to 12 row by row; v: 4 1 3 5 2; w: a string cell;
    // s: a list target; x: a plain cell.
    ASSERT_EQ(run_without_echo("var = 20, 3, 4 m 40, 5 v 50 w 60, 5 s 70 x;"
                               "setarray 3,4 m 1 2 3 4 5 6 7 8 9 10 11 12;"
                               "setarray 5 v 4 1 3 5 2;"),
              "");
  }
  // Brings back floating point, which one test turns off, and the seed, so that a later test does
  // not depend on the draws made here.
  void TearDown() override {
    run_without_echo("report-; macro-; macfloat =; report=;");
    macro_seed = 1;
  }
  // The value that `set` stores into cell 0, with what it printed.
  double value_of(const std::string& expression, std::string* printed = nullptr) {
    // The marker shows whether `set` stored anything: after a refusal the cell still holds -12345,
    // which the refusal tests compare with. It is a whole number, so it also survives with
    // floating point off.
    store_cell(0, -12345.0);
    std::string text = run_without_echo("set 0 " + expression + ";");
    if (printed) *printed = text;
    return cell_value(0);
  }
  // Reads n neighbouring cells by number, which is how an array lies in the store: cells(60, 5) is
  // the whole of s.
  std::vector<double> cells(int first, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(cell_value(first + i));
    return out;
  }
};

// One row of the tables below: an expression as typed after "set 0" and the number it has to leave
// in cell 0.
struct ValueCase {
  const char* expression;
  double value;
};

// In combin the number taken comes first, so "combin[2 5]" is 5 x 4 / 2 = 10. Plain numbers given
// to statediff are bit sets: 1 is state 0, 8 is state 3, and 3 and 6 share bit 1. A last argument
// of 1 counts the steps between states, 0 counts any change as one. Empty lists give maxis and
// minis their extreme values instead of an error.
TEST_F(ExpressionFunctions, NumericFunctionsGiveTheirValues) {
  for (const ValueCase& c : std::initializer_list<ValueCase>{
           {"power[2 10]", 1024},
           {"power[-8 3]", -512},
           {"power[9 0.5]", 3},
           {"power[2 -1]", 0.5},
           {"log[1]", 0},
           {"logten[1000]", 3},
           {"logtwo[8]", 3},
           {"exp[0]", 1},
           {"neper", 2.718281828459045},
           {"numbits[7]", 3},
           {"numbits[-1]", 32},  // all 32 bits of the word
           {"numbits[{0 5 29}]", 3},
           {"combin[2 5]", 10},
           {"combin[0 4]", 1},
           {"combin[3 3]", 1},
           {"combin[1 2000000000]", 2e9},
           {"numclads[3]", 1},
           {"numclads[4]", 3},
           {"numclads[5]", 15},
           {"numclads[6]", 105},
           {"statediff[1 8 1]", 3},  // state 0 moves up to state 3
           {"statediff[8 1 1]", 3},  // the smaller set moves, whichever comes first
           {"statediff[1 8 0]", 1},
           {"statediff[3 6 1]", 0},  // they share state 1
           {"statediff[{0} {2} 1]", 2},
           {"maxis[3 -2 7.5 1]", 7.5},
           {"minis[3 -2 7.5]", -2},
           {"maxis[]", -1e251},
           {"minis[ ]", 1e251},
           {"getrandom[5 5]", 5},
           {"power[2 3] + 1", 9},  // a function is one operand
       }) {
    // The printed text is checked as well as the value, so a right result that comes with a
    // warning still fails.
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), c.value) << c.expression << "\n" << printed;
    EXPECT_EQ(printed, "") << c.expression;
  }
  // Large values within a double's range (no partial product overflows).
  EXPECT_NEAR(value_of("combin[200 400]") / 1.0295250013541444e119, 1.0, 1e-12);
  // The result is divided by the expected value to make the tolerance relative; an absolute 1e-12
  // would mean nothing at this size.
  EXPECT_NEAR(value_of("numclads[150]") / 4.2265172478091122e301, 1.0, 1e-12);  // 3 x 5 x ... x 295
  for (int i = 0; i < 50; ++i) {
    // Draws can't be compared with fixed values, so the range and wholeness are tested over 50
    // rounds. The bounds are given larger first and both may be drawn.
    double r = value_of("getrandom[9 2]");
    EXPECT_TRUE(r >= 2 && r <= 9 && r == std::trunc(r)) << r;
    // The widest ranges count their chunks without overflowing.
    r = value_of("getrandom[0 2147483647]");
    EXPECT_TRUE(r >= 0 && r <= 2147483647.0 && r == std::trunc(r)) << r;
    // From 1 the range holds 2147483647 values, the most a signed 32-bit count can take; from 0,
    // as above, it holds one more.
    r = value_of("getrandom[1 2147483647]");
    EXPECT_TRUE(r >= 1 && r <= 2147483647.0 && r == std::trunc(r)) << r;
  }
}

// A plain number after the name limits how many entries are used and "+n" skips n first; for m
// both count rows, so "+2 1" is the third row alone. Positions in intpol start at 0: "intpol[v 2]"
// is the third entry, 3, and row 1 of m is 5 6 7 8, whose position 3 holds 8.
TEST_F(ExpressionFunctions, StatisticsWalkArraysRowsAndShifts) {
  for (const ValueCase& c : std::initializer_list<ValueCase>{
           {"maxval[v]", 5},
           {"minval[v]", 1},
           {"sumval[v]", 15},
           {"meanval[v]", 3},
           {"maxval[v 2]", 4},         // 4 1
           {"sumval[v +2 2]", 8},      // 3 5
           {"sumval[v +2 / 3]", 10},   // 3 5 2
           {"meanval[v +1]", 2.75},    // (1 + 3 + 5 + 2) / 4
           {"maxval[m]", 12},          // every row
           {"maxval[m 2]", 8},         // the first two rows
           {"sumval[m]", 78},
           {"minval[m +1]", 5},
           {"sumval[m +2 1]", 42},     // 9 + 10 + 11 + 12
           {"sumval[40 2]", 5},        // a variable by number
           {"stddev[v]", std::sqrt(2.5)},   // squared deviations 1 4 0 4 1, over 4
           {"stddev[v 2]", std::sqrt(4.5)}, // 4 and 1 around 2.5, over 1
           {"intpol[v 2]", 3},
           {"intpol[m[1] 3]", 8},      // a row of m
       }) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), c.value) << c.expression << "\n" << printed;
    EXPECT_EQ(printed, "") << c.expression;
  }
}

// isinstring gives the place where the match ends, counted from 1, and 0 for no match: "cd" fills
// places 3 and 4 of "abcdef", hence 4. In "aab" the search has to start again at the second "a" to
// find "ab". eqstring ignores case.
TEST_F(ExpressionFunctions, StringFunctionsReadBlankEndedArguments) {
  run_without_echo("set w $abcdefghi;");
  for (const ValueCase& c : std::initializer_list<ValueCase>{
           {"lenstring[ abc ]", 3},
           {"lenstring[abc ]", 3},
           {"eqstring[ Abc aBC ]", 1},
           {"eqstring[ ab abc ]", 0},
           {"isinstring[ abcdef cd ]", 4},
           {"isinstring[ aab ab ]", 3},
           {"isinstring[ abc x ]", 0},
           {"isinstring[ ab abc ]", 0},
           {"stringsim[ abc abc ]", 1},
           {"stringend[w]", 52},  // nine characters: two whole words after cell 50
       }) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), c.value) << c.expression << "\n" << printed;
    EXPECT_EQ(printed, "") << c.expression;
  }
}

// For m, varsize gives the first dimension, 3, and not the 12 cells; a plain cell has size 0
// although it is defined.
TEST_F(ExpressionFunctions, EnvironmentAndVariableFunctionsReportTheState) {
  const std::string existing = data_path("woodmouse.qor");
  for (const ValueCase& c : std::initializer_list<ValueCase>{
           {"yes", 1},
           {"no", 0},
           {"cancel", 2},
           {"protmode", 2},
           {"maxvars", 999},
           {"allvars", 5},  // m v w s x
           {"varsize m", 3},
           {"varsize v + 1", 6},
           {"varsize x", 0},
           {"isdefd[v]", 1},
           {"isdefd[ v ]", 1},
           {"isdefd[vv]", 0},
           {"isdefd[0]", 0},  // a number, not a name
           {"maxtrees", static_cast<double>(maxtrees)},
           {"report", 1},
           {"bittype", static_cast<double>(8 * sizeof(void*))},
           {"isfile no_such_file.qor", 0},
       }) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), c.value) << c.expression << "\n" << printed;
    EXPECT_EQ(printed, "") << c.expression;
  }
  EXPECT_DOUBLE_EQ(value_of("isfile " + existing), 1);
  EXPECT_GE(value_of("cpus"), 1);
  // Exactly one of the two platform flags must be 1, so the sum holds on either system without a
  // conditional test.
  EXPECT_DOUBLE_EQ(value_of("linux") + value_of("windows"), 1);
  std::string printed;
  // isdefd takes a single name, so the second one stands where the bracket is expected.
  EXPECT_DOUBLE_EQ(value_of("isdefd[v w]", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Need closing brackets")) << printed;
  run_without_echo("report-; macro-; macro prot 0; macro=; report=;");
  EXPECT_DOUBLE_EQ(value_of("varsize 0", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Variable \"varsize\" valid only in macro protection mode")) << printed;
  // The protection mode has to be restored here, because TearDown leaves it alone and the table
  // above expects protmode to be 2.
  run_without_echo("report-; macro-; macro prot 2; report=;");
}

// After the two taxa come the costs of a substitution and of a gap. ACGT and ACCT differ in one
// place, so costs 2 and 5 give 2, against 10 for a pair of gaps. ACGT and AGCT differ in two
// places, which gives 2 x 1.
TEST_F(ExpressionFunctions, EditCostsCompareTheSequencesOfTwoTaxa) {
  const std::string loaded = run_without_echo("nstates dna; xread 4 4 w ACGT x ACGT y ACCT z AGCT;");
  ASSERT_TRUE(contains(loaded, "Matrix (4x4")) << loaded;
  for (const ValueCase& c : std::initializer_list<ValueCase>{
           {"editcost[0 1]", 0},        // the same sequence
           {"editcost[0 2]", 1},        // one substitution at cost 1
           {"editcost[0 2 2 5]", 2},    // a substitution cheaper than two gaps of 5
           {"editcost[0 3 1 9 9]", 2},  // two substitutions
       }) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), c.value) << c.expression << "\n" << printed;
  }
  std::string printed;
  // The four taxa are numbered 0 to 3, so 4 is the first number out of range.
  EXPECT_DOUBLE_EQ(value_of("editcost[0 4]", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Taxon")) << printed;
  EXPECT_DOUBLE_EQ(value_of("editcost[0 1 -1]", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Edit costs must be 0 or more")) << printed;
}

TEST_F(ExpressionFunctions, WrongArgumentsAreRefusedAndTheCellKeepsItsValue) {
  struct Case {
    const char* expression;
    const char* message;
  };
  // The limits follow from the layout. v has 5 entries, so a shift of 4 is the largest that leaves
  // one, and a shift of 3 leaves 2, fewer than the 3 asked for. Cells end at 999, so an array
  // starting at 40 has room for 1000 - 40 = 960. Messages are compared as the program spells them,
  // so rewording one there means changing it here.
  const Case cases[] = {
      {"power[0 0]", "Can't calculate power"},
      {"power[-8 0.5]", "Can't calculate power"},
      {"power[2 3", "Need closing brackets"},
      {"maxis[3 4", "Need closing brackets"},
      {"log[0]", "Cannot do natural logarithm of 0"},
      {"logten[-1]", "Cannot do logarithm of -1"},
      {"exp 1", "Expected opening brackets"},
      {"numbits 3", "Need opening brackets"},
      {"combin[5 2]", "Combinatorial: 5 taken from 2 ?"},
      {"numclads[151]", "Cannot calculate number of cladograms for more than 150 taxa!"},
      {"getrandom[-1 3]", "Give number"},
      {"statediff[0 1 1]", "Both numbers must be greater than 0"},
      {"statediff[1 -1 1]", "Usage: statediff[S1 S2 0/1]"},
      {"statediff[-1 1 1]", "Usage: statediff[S1 S2 0/1]"},
      {"maxval[v +5]", "Cannot shift 5 values of variable 40 (v) (only 1-4 are possible)"},
      {"maxval[v +3 3]", "Variable 40 (v) shifted 3 places has only 2 entries left"},
      {"maxval[v 6]", "Variable 40 (v) has only 5 entries"},
      {"maxval[1000]", "No variable 1000"},
      {"stddev[m]", "Expression \"stddev\" takes 1-dim variaable as agument"},
      {"stddev[v 2000]", "Variable 40 can have only 960 values"},
      // Values that are undefined or beyond a double's range.
      {"stddev[v 1]", "Can't divide by zero"},
      {"stddev[v 0]", "Can't divide by zero"},
      {"meanval[v +4 0]", "Can't divide by zero"},
      {"combin[600 1200]", "Number out of range: combin[600 1200]"},
      {"power[10 400]", "Number out of range: power[10 400]"},
      {"power[-10 401]", "Number out of range: power[-10 401]"},
      {"power[0.5 -2000]", "Number out of range: power[0.5 -2000]"},
      {"exp[1000]", "Number out of range: exp[1000]"},
      {"sortlist[v 960]", "Variable 40 can have only 960 values"},
      {"lenstring[abc]", "Need closing brackets"},  // the "]" is the string's fourth character
      {"randomlist[-1]", "Give number"},
      {"intpol[x 1]", "Variable is not a 1-dim array"},
  };
  // Both halves matter: the message shows that the refusal came for the expected reason, the
  // marker that no partial result was stored.
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), -12345.0) << c.expression;
    EXPECT_TRUE(contains(printed, c.message)) << c.expression << "\n" << printed;
  }
  std::string printed;
  run_without_echo("macro-; macfloat -; macro=;");
  // v is declared again under the new setting, so that intpol gets a proper 1-dim array and is
  // refused for the missing floating point, not for its argument.
  run_without_echo("var = 40, 5 v;");
  EXPECT_DOUBLE_EQ(value_of("intpol[v 1]", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Interpolation requires that floating point is enabled!")) << printed;
}

TEST_F(ExpressionFunctions, ListsGoIntoTheTargetOfSet) {
  // 4 1 3 5 2 in ascending order: positions 1 4 2 0 3.
  listsize = 17;
  run_without_echo("set s sortlist[v 5];");
  EXPECT_EQ(cells(60, 5), (std::vector<double>{1, 4, 2, 0, 3}));
  // sortlist leaves listsize alone, unlike randomlist, which sets it to the 5 values checked
  // further down.
  EXPECT_EQ(listsize, 17);

  run_without_echo("set s randomlist[5];");
  // The order is random, so the values are sorted first; what is tested is that each position from
  // 0 to 4 occurs exactly once.
  std::vector<double> order = cells(60, 5);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_DOUBLE_EQ(value_of("listsize"), 5);
  run_without_echo("set s randomlist[5 3];");
  // The second argument, 3, has to be the first value of the list.
  EXPECT_DOUBLE_EQ(cell_value(60), 3);

  // A plain cell cannot take a list; a list longer than the array neither.
  std::string printed = run_without_echo("set x randomlist[3];");
  EXPECT_TRUE(contains(printed, "Randomlist requires arrays")) << printed;
  printed = run_without_echo("set s randomlist[6];");
  EXPECT_TRUE(contains(printed, "Randomlist has 6 values, but array can store only 5")) << printed;
}

}  // namespace
