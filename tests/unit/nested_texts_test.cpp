/*
 * Command texts that run inside another command are tested here: how they end, what they print,
 * which ones are refused and what state they leave behind. The routines are started through a
 * guarded call that turns an abort into a result of 0 and captures the output. After a run,
 * finished or aborted, the input depth must be back at 0, or later commands would read from a
 * stale level.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp/interp_commands.h"
#include "interp/nested_texts.h"
#include "test_support.h"

namespace {

// Runs routine as the handler of an outer command, as the command loop would.
std::string run_guarded(void (*routine)(), int* result = nullptr) {
  OutputCapture capture;
  int ok = guarded_call(routine);
  if (result) *result = ok;
  return capture.str();
}

// The guarded call takes a plain function pointer, so the lambdas cannot capture anything. Texts
// that vary reach them through this variable.
const char* search_text = nullptr;

}  // namespace

TEST(NestedTexts, SearchCommandsRunSilentlyWithAbbreviations) {
  feed_input("");
  literal_quotes = 0;
  ascii_conversions = 0;
  // The \1 byte ends the text, so the quote behind it is not reached.
  search_text = "lq =; lq [;\1 quote never;";
  std::string out = run_guarded([] { run_search_commands(search_text); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(literal_quotes, 1);
  EXPECT_EQ(ascii_conversions, 1);
  ascii_conversions = 0;
  EXPECT_EQ(input_depth(), 0);
  EXPECT_EQ(nested_analysis, 0);
  literal_quotes = 0;
}

TEST(NestedTexts, TheLimitIs4127Characters) {
  feed_input("");
  static std::string text;
  text = "quote x;";
  // Eight characters of command and 4119 blanks make exactly 4127, the longest text accepted.
  text.append(4127 - text.size(), ' ');
  ASSERT_EQ(text.size(), 4127u);
  search_text = text.c_str();
  int ok = 0;
  run_guarded([] { run_search_commands(search_text); }, &ok);
  EXPECT_EQ(ok, 1);

  text.push_back(' ');
  // The pointer is fetched again because push_back may have moved the string's buffer.
  search_text = text.c_str();
  std::string out = run_guarded([] { run_search_commands(search_text); }, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(out.rfind("Sorry, instructions are too long (4128 bytes; max. is 4127) \n", 0), 0u) << out;
}

TEST(NestedTexts, AFullStackIsRefused) {
  feed_input("");
  // Fill the stack with text levels up to the last one.
  while (input_depth() < max_input_files) {
    push_text_level("filler", "", 0);
    enter_text_level();
  }
  int ok = 1;
  // All levels are taken, so the text cannot get one of its own and the outer command fails.
  std::string out = run_guarded([] { run_resample_commands("quote x;\1"); }, &ok);
  EXPECT_EQ(ok, 0);
  std::string expected = "Can't run \"resample\" or \"qnelsen\" with ";
  expected += std::to_string(max_input_files);
  expected += " open files\nYou may increase \"mxproc\" and try again";
  EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
  // Clears away the filler levels for the tests that follow.
  make_bottom_level("");
}

TEST(NestedTexts, AnUnknownWordIsAnErrorOfTheOuterCommand) {
  feed_input("");
  int ok = 1;
  std::string out = run_guarded([] { run_search_commands("lquote -; nosuchcommand;\1"); }, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_NE(out.find("Unknown command: nosuchcommand"), std::string::npos) << out;
  EXPECT_EQ(input_depth(), 0);
  EXPECT_EQ(nested_analysis, 0);
}

TEST(NestedTexts, IteratorTextsPrintNormallyAndEndAtAKillWord) {
  feed_input("");
  // The word killrecs ends the run before the second quote, so "first" is all that is printed.
  static const char text[] = "\2quote first; killrecs; quote never;\1";
  iterator_texts[0] = text;
  iterator_depth = 0;
  std::string out = run_guarded([] { run_stored_commands(2); });
  EXPECT_EQ(out, "first\n");
  EXPECT_EQ(iterator_depth, 0);
  EXPECT_EQ(input_depth(), 0);
  iterator_texts[0] = nullptr;
}

TEST(NestedTexts, ATextWithoutItsEndingByteStillEnds) {
  feed_input("");
  // There is neither a semicolon nor a \1 here; the end of the string closes both the command and
  // the text.
  iterator_texts[0] = "quote only";
  std::string out = run_guarded([] { run_stored_commands(2); });
  EXPECT_EQ(out, "only\n");
  EXPECT_EQ(input_depth(), 0);
  iterator_texts[0] = nullptr;
}

TEST(NestedTexts, TextCommandsRunAfterTheCallingCommand) {
  init_interpreter();
  make_bottom_level("quote second;");
  // This queues the text above the bottom level without running it. Nothing is printed until the
  // loop below steps through the commands, first the new text and then the rest of the bottom one.
  run_text_commands("quote first;");
  echo_on = 0;
  OutputCapture capture;
  // Set by hand to start the loop, which relies on a step clearing it once the input has run out.
  interpreter_running = 1;
  while (interpreter_running) guarded_call(command_step);
  EXPECT_EQ(capture.str(), "first\nsecond\n");
}
