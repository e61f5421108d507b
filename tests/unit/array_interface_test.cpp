// The checks through which commands store lists and matrices into user
// arrays: a subscripted target names a row, the last cell of the store is
// never used, matrices need protected arrays whose rows lie in the store, and
// one-dimensional arguments are checked for kind and size.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "macro/array_interface.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "test_fixtures.h"

namespace {

std::function<void()> pending_call;
void run_pending() { pending_call(); }

// What fn printed, or the error that stopped it ("" when it returned).
std::string refusal_of(std::function<void()> fn) {
  OutputCapture capture;
  pending_call = std::move(fn);
  bool returned = guarded_call(run_pending) != 0;
  return returned ? "" : first_line(capture.str());
}

class ArrayInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    run_without_echo("report-; macro-; macro=; report=;");
    // m: 3 x 4 at 0 (index cells 0-2, rows at 3, 7, 11); v: 5 values at 20;
    // x: a plain cell at 30; tail: the two cells before the last at 997.
    ASSERT_EQ(run_without_echo("var = 0, 3, 4 m 20, 5 v 30 x 997, 2 tail;"), "");
  }
  void TearDown() override {
    run_without_echo("report-; macro-; report=;");
    macro_protection = 2;
  }
  void target(int var, int cell) {
    result_target_var = var;
    result_target_cell = cell;
  }
};

TEST_F(ArrayInterface, ListsGoIntoArraysRowsOrAnyRoomUnderProtectionZero) {
  // m[2] addresses index cell 2, which holds row 2's first cell (11).
  target(0, 2);
  EXPECT_EQ(refusal_of([] { check_result_1d(4, "Test list"); }), "");
  EXPECT_EQ(result_target_var, 2);
  EXPECT_EQ(result_target_cell, 11);
  EXPECT_EQ(array_result_stored, 1);

  struct Case {
    int var, cell, n;
    const char* message;
  };
  const Case cases[] = {
      {20, 20, 5, ""},
      {20, 20, 6, "Test list has 6 values, but array can store only 5 "},
      {30, 30, 1, "Test list requires arrays "},
      {0, 0, 3, "Test list requires 1-dimensional arrays "},
      {997, 997, 2, ""},                                // 997 + 2 = 999: below the 1000 cells
      {998, 998, 2, "Cannot store 2 values in variable "},  // would reach the last cell
  };
  for (const Case& c : cases) {
    target(c.var, c.cell);
    EXPECT_EQ(refusal_of([&] { check_result_1d(c.n, "Test list"); }), c.message) << c.var << " " << c.n;
  }
}

TEST_F(ArrayInterface, MatricesNeedTwoDimensionsAndRowsInsideTheStore) {
  target(0, 0);
  EXPECT_EQ(refusal_of([] { check_result_2d(3, 4, "Test matrix"); }), "");
  EXPECT_EQ(refusal_of([] { check_result_2d(3, 5, "Test matrix"); }),
            "Test matrix uses 3x5 values, array can store only 3x4 ");
  target(20, 20);
  EXPECT_EQ(refusal_of([] { check_result_2d(1, 1, "Test matrix"); }), "Test matrix requires 2-dimensional arrays ");
  // An index cell overwritten to point near the end of the store: row 1
  // would run past the last cell.
  store_cell(1, 998);
  target(0, 0);
  EXPECT_EQ(refusal_of([] { check_result_2d(3, 4, "Test matrix"); }), "Cannot store 12 values in variable ");
  store_cell(1, -3);
  EXPECT_EQ(refusal_of([] { check_result_2d(3, 4, "Test matrix"); }), "Cannot store 12 values in variable ");
  store_cell(1, 7);
  EXPECT_EQ(refusal_of([] { check_result_2d(3, 4, "Test matrix"); }), "");
}

TEST_F(ArrayInterface, ProtectionZeroTakesListsAnywhereButNoMatrix) {
  run_without_echo("report-; macro-; macro prot 0; macro=; report=;");
  target(30, 30);
  EXPECT_EQ(refusal_of([] { check_result_1d(10, "Test list"); }), "");
  EXPECT_EQ(refusal_of([] { check_result_2d(2, 2, "Test matrix"); }),
            "Option is valid only with protection mode 1 or 2 ");
}

TEST_F(ArrayInterface, OneDimensionalArgumentsAreCheckedForKindAndSize) {
  struct Case {
    const char* text;
    int n;
    const char* message;
  };
  const Case cases[] = {
      {"v", 5, ""},
      {"20", 5, ""},
      {"v", 6, "Number of cells in variable doesn't contain enough values "},
      {"m", 1, "Variable is not a 1-dim array "},
      {"x", 1, "Variable is not a 1-dim array "},
      {"1000", 1, "No variable 1000 (only 1000 variables in use) "},
  };
  for (const Case& c : cases) {
    int got = -1;
    std::string text = std::string(c.text) + ";";
    EXPECT_EQ(refusal_of([&] {
                feed_input(text.c_str());
                got = read_1d_var(c.n);
              }),
              c.message)
        << c.text;
    if (!*c.message) {
      EXPECT_EQ(got, 20) << c.text;
    }
  }
}

}  // namespace
