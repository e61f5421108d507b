/*
 * Sends text through the output calls and compares the exact bytes caught by OutputCapture. Text
 * from out_string waits on a pending line until out_endline, while out_words ends its own line.
 * The number formatters return pointers into scratch storage that is used again in turn. The
 * routing test swaps the global log file for a temporary one, and the last test drives the
 * `screen` command, whose size stays set from one call to the next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "interp/output.h"
#include "test_support.h"

// A text or word longer than the line (a long file name in a message) is
// written whole, never dropped.
TEST(Output, TextLongerThanTheLineIsWrittenWhole) {
  init_interpreter();
  OutputCapture capture;
  const std::string too_long(2049, 'a');
  out_string(too_long.c_str());
  out_endline();
  EXPECT_EQ(capture.str(), too_long + "\n");

  // 2046 bytes and the newline just fill the line.
  const std::string fits(2046, 'b');
  out_string(fits.c_str());
  out_endline();
  EXPECT_EQ(capture.str(), too_long + "\n" + fits + "\n");

  // One byte more than the line holds with its newline: nothing is cut.
  capture.clear();
  const std::string edge(2047, 'c');
  out_string(edge.c_str());
  out_endline();
  EXPECT_EQ(capture.str(), edge + "\n");

  // After text already on the line, a word of several lines' length.
  capture.clear();
  const std::string name = "/" + std::string(5000, 'n') + ".log";
  // out_words closes its line, so the name meets pending text only in the next call, where "Cannot
  // open file " must come out ahead of it.
  out_words("Log file:", name.c_str());
  out_string("Cannot open file ");
  out_string(name.c_str());
  out_endline();
  EXPECT_EQ(capture.str(), "Log file: " + name + " \nCannot open file " + name + "\n");
}

TEST(Output, EndlineSendsNothingForAnEmptyLineAndAddsNoSecondNewline) {
  init_interpreter();
  OutputCapture capture;
  out_endline();
  EXPECT_EQ(capture.str(), "");
  out_string("done\n");
  out_endline();
  EXPECT_EQ(capture.str(), "done\n");
}

TEST(Output, WordsAreFollowedByOneBlankAndStringsEndWithoutNewline) {
  init_interpreter();
  OutputCapture capture;
  out_words("Screen size is", "24", "x", "80");
  // These texts leave nothing pending: the out_endline below adds no newline, so the expected text
  // ends in "c".
  out_strings("a", "b");
  out_printf("%d-%s", 7, "c");
  out_endline();
  EXPECT_EQ(capture.str(), "Screen size is 24 x 80 \nab7-c");
}

// A negative width pads on the right. The width is a minimum, so 1234 in width 1 is not cut, and
// the sign counts: -12 in width 4 gets one blank.
TEST(Output, PaddedIntegers) {
  struct Case {
    int width;
    long long n;
    const char* text;
  } cases[] = {{5, 42, "   42"}, {-5, 42, "42   "}, {1, 1234, "1234"}, {4, -12, " -12"}, {0, 7, "7"}};
  for (const Case& c : cases) EXPECT_STREQ(int_text_padded(c.width, c.n), c.text) << c.width << " " << c.n;
}

TEST(Output, SeveralNumberTextsStayValidWithinOneLine) {
  const char* a = int_text(12);
  const char* b = real_text(6, 2, 3.14159);
  const char* c = int_text(-5);
  EXPECT_STREQ(a, "12");
  EXPECT_STREQ(b, "  3.14");
  EXPECT_STREQ(c, "-5");
  // The scratch turns round instead of running past its end.
  for (int i = 0; i < 10000; ++i) EXPECT_STREQ(real_text(300, 1, 1.0) + 297, "1.0");
}

TEST(Output, SilentFlagsRouteLinesBetweenLogAndDisplay) {
  init_interpreter();
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  log_file = log;
  OutputCapture capture;

  silent_flags = 1;  // display only
  out_words("to display");
  silent_flags = 4;  // log only
  out_words("to log");
  silent_flags = 0;
  flush_log();
  // The global must leave the temporary file before that is closed, and the flush above has to
  // come before the file is read back.
  log_file = stderr;

  EXPECT_EQ(capture.str(), "to display \n");
  std::rewind(log);
  char buffer[64] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, log);
  EXPECT_EQ(std::string(buffer, n), "to log \n");
  std::fclose(log);
}

TEST(Output, ScreenSizeHasAFloorOfTenLines) {
  // Giving one number keeps the columns, and giving none prints the size set before, so the order
  // of these calls matters. The last call puts 24 x 80 back.
  EXPECT_EQ(run_commands("screen 5;"), "Screen size is 10 x 80 \n");
  EXPECT_EQ(run_commands("screen 30x100;"), "Screen size is 30 x 100 \n");
  EXPECT_EQ(run_commands("screen 40 X 120;"), "Screen size is 40 x 120 \n");
  EXPECT_EQ(run_commands("screen;"), "Screen size is 40 x 120 \n");
  run_commands("screen 24 x 80;");
}
