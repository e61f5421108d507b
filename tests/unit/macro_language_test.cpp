// The macro language: the expression evaluator against values worked out by
// hand (no precedence, one accumulator, comparisons and logical operators
// taking only the next operand), the value readers, integer cells, the
// numbering of declared variables, the random numbers, and a long range
// expanded in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "macro/array_ops.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_pool.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "platform/platform.h"
#include "test_fixtures.h"

namespace {

std::function<void()> pending_call;
void run_pending() { pending_call(); }

// Runs fn with the display captured; returned is false when an error
// unwound it.
struct Outcome {
  bool returned;
  std::string printed;
};
Outcome run_captured(std::function<void()> fn) {
  OutputCapture capture;
  pending_call = std::move(fn);
  bool returned = guarded_call(run_pending) != 0;
  return {returned, capture.str()};
}

class MacroLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    run_without_echo("report-; macro-; macfloat =; macro=; report=;");
    // variable 7 is named x; the expression tests store into cell 0
    run_without_echo("var = 7 x;");
  }
  void TearDown() override {
    run_without_echo("report-; macro-; macro *15 1000; macfloat =; report=;");
    // The settings as at start, for the tests that follow.
    set_float_digits(-1);
    macro_seed = 1;
    macro_pool.size = 102400;
    macro_protection = 2;
    macro_reports = 0;
  }

  // The value that `set` stores for the expression, with what it printed.
  double value_of(const std::string& expression, std::string* printed = nullptr) {
    store_cell(0, -12345.0);
    std::string text = run_without_echo("set 0 " + expression + ";");
    if (printed) *printed = text;
    return cell_value(0);
  }
};

TEST_F(MacroLanguage, ExpressionsEvaluateStrictlyLeftToRight) {
  struct Case {
    const char* expression;
    double value;
  };
  const Case cases[] = {
      {"2 + 3 * 4", 20},          // (2 + 3) * 4
      {"2 + (3 * 4)", 14},        // parentheses group
      {"10 - 2 - 3", 5},          //
      {"3 * -(2) + 5", -1},       // a negated parenthesised operand
      {"-3 + 10", 7},             // a leading minus negates the first operand
      {"- 3", -3},                // blanks after the minus
      {"7 / 2", 3.5},             // doubles in double cells
      {"1.5 + 1.25", 2.75},       //
      {"7 & 3", 3},               // bitwise on truncated ints
      {"7.9 | 0", 7},             //
      {"6 ^ 3", 5},               //
      {"{0 2 29}", 536870917},    // bits 0, 2 and 29
      {"-{1}", -2},               //
      {"(1 > 2) || (3 == 3)", 1}, //
      {"!0", 1},                  //
      {"!5", 0},                  //
      {"!0 + !5", 1},             // a negation takes one operand
      {"1 > 0 + 1", 2},           // (1 > 0) + 1
      {"3 > 2 && 1 > 0", 1},      // (((3 > 2) && 1) > 0)
      {"1 > 2 && 1 > 0", 0},      // (((1 > 2) && 1) > 0)
      {"2 > 1 && 0", 0},          //
      {"0 || 0", 0},              //
      {"5 >= 5", 1},              //
      {"4 <= 3", 0},              //
      {"2 != 2", 0},              //
      {"1 < 2", 1},               //
      {"1 > -1", 1},              // a blank after the operator
      {"1 > (-1)", 1},            //
      {"2 == 2.0", 1},            // exact comparison of doubles
      {"x", 7},                   // a name reads as its number
      {"-x", -7},                 //
      {"x + 1", 8},               //
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), c.value) << c.expression << "\n" << printed;
    EXPECT_EQ(printed, "") << c.expression;
  }
}

TEST_F(MacroLanguage, QuotedValuesEnterExpressionsAsText) {
  run_without_echo("set x 2.5;");
  EXPECT_DOUBLE_EQ(value_of("'x' * 2"), 5.0);
  EXPECT_DOUBLE_EQ(value_of("'7' + 'x'"), 5.0);  // 2.5 + 2.5: cell 7 by number is x
  EXPECT_DOUBLE_EQ(value_of("('x' > 2) + ('x' < 2)"), 1.0);
}

TEST_F(MacroLanguage, BadExpressionsAreRefusedAndTheCellKeepsItsValue) {
  struct Case {
    const char* expression;
    const char* message;
  };
  const Case cases[] = {
      {"1 / 0", "Can't divide by zero"},
      {"1 / (2 - 2)", "Can't divide by zero"},
      {"2 + 3)", "Unbalanced ')' in expression"},
      {"(2 + 3", "Unbalanced '(' in expression"},
      {"1 >-1", "Symbol >- is not a logical expression or operator"},
      {"1 = 1", "Symbol =  is not a logical expression or operator"},
      {".5", "Symbol '.' found when expecting number or expression"},
      {"= * 2", "Cannot start expression with *"},
      {"{30}", "Can't store more than 30 bits (0-29) in variables"},
      {"{-2}", "Cannot set negative bits: -2"},
      {"nosuch + 1", "Unrecognized variable: nosuch"},
      {"2 , 3", "Found illegal character in expression: ,"},
      {"1.2.3", "Found illegal character in expression: ."},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), -12345.0) << c.expression;
    EXPECT_TRUE(contains(printed, c.message)) << c.expression << "\n" << printed;
  }
}

// Parentheses and function arguments nest by recursion: a depth past any
// real expression is refused with a message instead of running out of stack
// (100,000 levels overflowed it), and the interpreter goes on.
TEST_F(MacroLanguage, AnExpressionNestedTooDeeplyIsRefused) {
  const auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += open;
    text += inner;
    for (int i = 0; i < n; ++i) text += close;
    return text;
  };
  EXPECT_DOUBLE_EQ(value_of(nested("(", "1", ")", 500)), 1.0);
  EXPECT_DOUBLE_EQ(value_of(nested("exp[", "0", "]", 3)), std::exp(std::exp(1.0)));
  for (const std::string& deep : {nested("(", "1", ")", 100000), nested("1 + (", "1", ")", 100000),
                                  nested("exp[", "0", "]", 100000), nested("!(", "1", ")", 100000)}) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(deep, &printed), -12345.0) << deep.substr(0, 12);
    EXPECT_TRUE(contains(printed, "Expression nested too deeply")) << deep.substr(0, 12);
  }
  EXPECT_DOUBLE_EQ(value_of("(2 + 3) * 4"), 20.0);
}

TEST_F(MacroLanguage, ValueReadersTakeNumbersNamesAndParentheses) {
  struct Case {
    const char* text;
    double value;
    int next;  // the character left unread
  };
  const Case cases[] = {
      {"-3 ", -3, ' '}, {"- 3 ", -3, ' '},      {"-;", -1, 0},  {"{0 2 29} ", 536870917, ' '},
      {"1.2.3", 1.2, '.'}, {"x]", 7, ']'},     {"-x ", -7, ' '}, {"(2 + 3 * 4) ", 20, ' '},
  };
  for (const Case& c : cases) {
    double value = 0;
    int next = 0;
    Outcome out = run_captured([&] {
      feed_input(c.text);
      value = read_value();
      next = c.next ? input_getc() : 0;
    });
    EXPECT_TRUE(out.returned) << c.text << out.printed;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    if (c.next) {
      EXPECT_EQ(next, c.next) << c.text;
    }
  }
  // A name read for its number under a name request is absolute.
  run_captured([] {
    feed_input("x ");
    name_request = 1;
    read_value();
    name_request = 0;
  });
  EXPECT_EQ(number_from_name, 1);

  struct IntCase {
    const char* text;
    int value;
  };
  const IntCase ints[] = {{"(0.5) ", 0}, {"(7/2) ", 3}, {"(-7/2) ", -3}, {"12 ", 12}, {"; ", -1}};
  for (const IntCase& c : ints) {
    int value = 0;
    Outcome out = run_captured([&] {
      feed_input(c.text);
      value = read_int_expr();
    });
    EXPECT_TRUE(out.returned) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  Outcome half = run_captured([] {
    feed_input("0.5 ");
    read_int_expr();
  });
  EXPECT_FALSE(half.returned);
  EXPECT_TRUE(contains(half.printed, "Expected integral number")) << half.printed;
}

TEST_F(MacroLanguage, IntegerCellsTruncateAndWrap) {
  run_without_echo("report-; macro-; macfloat -; macro=; report=; var = 7 x;");
  ASSERT_TRUE(cells_are_integers());
  EXPECT_DOUBLE_EQ(value_of("(7 / 2)"), 3);
  EXPECT_DOUBLE_EQ(value_of("7 / 2"), 3);  // the value 3.5 is stored truncated
  EXPECT_DOUBLE_EQ(value_of("-7 / 2"), -3);
  run_without_echo("set 1 -7; set 1 /= 2; set 2 5; set 2 ++; set 3 2147483647; set 3 ++; set 4 9; set 4 *= 0;");
  EXPECT_DOUBLE_EQ(cell_value(1), -3);  // division toward zero
  EXPECT_DOUBLE_EQ(cell_value(2), 6);
  EXPECT_DOUBLE_EQ(cell_value(3), -2147483648.0);  // 32-bit wrapping, not undefined
  EXPECT_DOUBLE_EQ(cell_value(4), 0);
  std::string printed = run_without_echo("set 4 /= 0;");
  EXPECT_TRUE(contains(printed, "Can't divide by zero")) << printed;
}

TEST_F(MacroLanguage, DeclarationsNumberVariablesAsWrittenOrNextFree) {
  // Next-free numbers start above the highest cell declared so far.
  run_without_echo("var = 9 z; var : a b[3] c; var = 5 hi; var = 2 lo;");
  EXPECT_EQ(find_named_var("a"), 10);
  EXPECT_EQ(find_named_var("b"), 11);  // cells 11 to 13
  EXPECT_EQ(find_named_var("c"), 14);
  // A lower number declared after a higher one stays findable.
  EXPECT_EQ(find_named_var("hi"), 5);
  EXPECT_EQ(find_named_var("lo"), 2);
  run_without_echo("set hi 1; set lo 2; set b[2] 3;");
  EXPECT_DOUBLE_EQ(cell_value(5), 1);
  EXPECT_DOUBLE_EQ(cell_value(2), 2);
  EXPECT_DOUBLE_EQ(cell_value(13), 3);
  // An array that ends exactly at the last cell fits; one more does not.
  std::string fits = run_without_echo("var = 994, 2, 2 last;");
  EXPECT_EQ(fits, "");
  EXPECT_EQ(find_named_var("last"), 994);
  std::string over = run_without_echo("var = 995, 2, 2 over;");
  EXPECT_TRUE(contains(over, "A [2x2] array uses 6 cells (5 of 1000 available)")) << over;
  EXPECT_EQ(find_named_var("over"), -1);
  // The index cells point to the rows: last[1,1] is cell 994 + 2 + 2 + 1.
  run_without_echo("set last[1,1] 42;");
  EXPECT_DOUBLE_EQ(cell_value(999), 42);
}

TEST_F(MacroLanguage, AFalseConditionTypedAtTheConsoleOutsideLoopsStops) {
  Outcome out = run_captured([] {
    feed_input("if (0) quote skipped; end quote after;");
    bottom_input_level().interactive = 1;
    command_step();
  });
  bottom_input_level().interactive = 0;
  EXPECT_TRUE(starts_with(out.printed, "Condition not fullfilled")) << out.printed;
  // In a file (or any text that is not the console) the branch is skipped.
  EXPECT_EQ(run_without_echo("if (0) quote skipped; end quote after;"), "after\n");
}

// A Ctrl-C while a long loop runs stops it at the next pass (the user is
// polled once a second), though every command of the body restarts the
// command clock that a Ctrl-C must be newer than.
TEST_F(MacroLanguage, CtrlCStopsALongLoop) {
  install_interrupt_handler();
  std::thread typist([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::raise(SIGINT);
  });
  const std::string out = run_without_echo("set x 0; loop 1 20000000 set x 'x' + 1; stop");
  typist.join();
  EXPECT_TRUE(contains(out, "User interrupt...")) << out;
  EXPECT_GT(cell_value(7), 0);
  EXPECT_LT(cell_value(7), 20000000);
}

// The same in the body of a swapping iteration, whose commands run
// silently: the stop is told, and the tree's slot keeps the given tree.
TEST_F(MacroLanguage, CtrlCStopsASwappingIterationAndTellsIt) {
  install_interrupt_handler();
  std::string data = "xread 1 600\n";
  for (int t = 0; t < 600; ++t) {
    char row[32];
    std::snprintf(row, sizeof row, "t%d %d\n", t, t % 2);
    data += row;
  }
  run_without_echo(data + "; rseed 5; randtrees 1;");
  const std::vector<int> given = stored(0);
  std::thread typist([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::raise(SIGINT);
  });
  const std::string out =
      run_without_echo("set x 0; sprit 0 set x 'x' + 1; set x 'x' + 0; set x 'x' + 0; set x 'x' + 0; stop");
  typist.join();
  EXPECT_TRUE(contains(out, "User interrupt...")) << out;
  EXPECT_EQ(stored(0), given);
  run_without_echo("xwipe;");
}

TEST_F(MacroLanguage, SeedOneGivesTheFirstRandomValue) {
  macro_seed = 1;
  EXPECT_EQ(macro_random(), 16838);
}

TEST_F(MacroLanguage, WideRandomRangesAreDrawnAsAChunkAndAValueInIt) {
  // 40000 values: 3 chunks of 13333, the rest of 1 widening the last one.
  // From seed 1 the generator gives 16838 (chunk 16838 % 3 = 2) and then
  // 5758 (5758 % 13334 in the widened chunk).
  macro_seed = 1;
  EXPECT_EQ(macro_random_below(40000), 2 * 13333 + 5758);
  macro_seed = 1;
  EXPECT_EQ(macro_random_below(5), 16838 % 5);
  for (int n : {1, 2, 32766, 32767, 40000, 16383 * 5 + 9000, 2000000000}) {
    for (int i = 0; i < 200; ++i) {
      int v = macro_random_below(n);
      ASSERT_TRUE(v >= 0 && v < n) << n << " gave " << v;
    }
  }
}

TEST_F(MacroLanguage, ALongRangeIsExpandedInPiecesAndReadsAsOneList) {
  run_without_echo("report-; macro-; macro *15 4000; macro [300; macro=; report=;");
  ASSERT_EQ(run_without_echo("var = 0, 3000 big; loop 0 2999 set big[#0] #0; stop"), "");
  ASSERT_DOUBLE_EQ(cell_value(2999), 2999);
  std::string expected;
  char number[32];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(number, sizeof number, "%s%f", i ? " " : "", static_cast<double>(i));
    expected += number;
  }
  ASSERT_GT(expected.size(), 3u * 8500u);
  std::string read;
  Outcome out = run_captured([&] {
    feed_input("'big[0-2999]';");
    for (int c = input_getc(); c != ';'; c = input_getc()) read.push_back(static_cast<char>(c));
  });
  EXPECT_TRUE(out.returned) << out.printed;
  // Compared without printing 27000 characters on a failure.
  EXPECT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected) << read.substr(0, 40) << " ... first difference at " << std::mismatch(read.begin(), read.end(), expected.begin(), expected.end()).first - read.begin();
}

TEST_F(MacroLanguage, GetresponseAsksTheWholeTextAndGivesTheAnswer) {
  const struct {
    BoxAnswer answer;
    double value;
  } cases[] = {{BoxAnswer::yes, 1}, {BoxAnswer::no, 0}, {BoxAnswer::cancel, 2}};
  for (const auto& c : cases) {
    clear_box_record();
    queue_box_answer(c.answer);
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of("getresponse[ Keep  these trees? ]", &printed), c.value) << printed;
    ASSERT_EQ(shown_boxes().size(), 1u);
    EXPECT_EQ(shown_boxes()[0].text, " Keep  these trees? ");
    EXPECT_EQ(shown_boxes()[0].title, " ");
    EXPECT_EQ(shown_boxes()[0].buttons, BoxButtons::yes_no_cancel);
  }
  clear_box_record();
  // Without its bracket nothing is asked.
  std::string printed;
  value_of("getresponse 3", &printed);
  EXPECT_NE(printed.find("Need opening brackets"), std::string::npos) << printed;
  EXPECT_TRUE(shown_boxes().empty());
}

}  // namespace
