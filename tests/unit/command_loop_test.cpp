/*
 * Runs short command texts through run_commands and checks the returned text together with the
 * globals the run leaves behind. Those globals outlive a test, so flags such as quit_requested,
 * watch_on and replaying_actions are set by hand and put back afterwards. Comment stripping and
 * the recording of actions are called directly, without the loop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp/run_state.h"
#include "win/shell.h"
#include "test_support.h"

TEST(StripComments, RemovesCommentsInPlace) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"a /* x */b", "a b"},
      {"/*x*/y", "y"},
      {"open /* never closed", "open "},
      // The character after a comment is copied without a test, so a second
      // comment that follows the first directly stays.
      {"a/*1*//*2*/b", "a/*2*/b"},
      {"no comment", "no comment"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Stripping writes into its argument, so the literal is copied first; a new case may have at
    // most 63 characters.
    char buffer[64];
    std::strcpy(buffer, c.text);
    strip_comments(buffer);
    EXPECT_STREQ(buffer, c.stripped) << c.text;
  }
}

TEST(CommandLoop, SemicolonsAloneRunNothing) { EXPECT_EQ(run_commands(";;;  ;\n;"), ""); }

TEST(CommandLoop, QuestionMarkPrintsHelpInsteadOfRunning) {
  std::string out = run_commands("screen ?; screen?;");
  EXPECT_EQ(out.find("Screen size is"), std::string::npos) << out;
  EXPECT_NE(out.find("SCREEN"), std::string::npos);
}

TEST(CommandLoop, QuitEndsTheTextAndIsNotAskedForHelp) {
  quit_requested = 0;
  std::string out = run_commands("quit ?; screen;");
  // Empty output shows two things: "?" brought no help text, and screen after quit did not run.
  EXPECT_EQ(out, "");
  EXPECT_EQ(quit_requested, 1);
  // ExitCannotBeTruncatedToExi expects 0 here without clearing the flag itself.
  quit_requested = 0;
}

TEST(CommandLoop, ExitCannotBeTruncatedToExi) {
  std::string out = run_commands("exi; screen;");
  // rfind from position 0 matches only at the start, so output from screen may follow.
  EXPECT_EQ(out.rfind("Did you mean \"exit\"? The \"exit\" command can't be truncated... \n", 0), 0u) << out;
  EXPECT_EQ(quit_requested, 0);
}

TEST(CommandLoop, WatchReportsTimedCommandsOnly) {
  init_interpreter();
  watch_on = 1;
  std::string out = run_commands("screen; procedure;");
  watch_on = 0;
  // Neither is timed: both are settings, so no time line follows them.
  EXPECT_EQ(out.find("secs."), std::string::npos) << out;
}

TEST(CommandLoop, ReplayedActionsSwitchTheScope) {
  init_interpreter();
  int taxa[4] = {};
  scope_taxa = taxa;
  replaying_actions = 1;
  // Byte 2 starts an action without scope; a command inside it sees
  // menu_scope 0.
  std::string text = std::string("\x02") + "screen;";
  std::string out = run_commands(text.c_str());
  replaying_actions = 0;
  EXPECT_EQ(out, "Screen size is 24 x 80 \n");
  EXPECT_EQ(menu_scope, 0);
  // The array is local, so the global pointer must not outlive this test.
  scope_taxa = nullptr;
}

TEST(CommandLoop, RecordedActionsAreStoredWithTheirControlByte) {
  init_interpreter();
  rewind_action_text();
  EXPECT_EQ(record_action_text("mrp;"), 1);
  EXPECT_EQ(record_action_text("length;"), 1);
  // A hex escape takes in every hex digit after it; "m" and "l" end it, but a command starting
  // with a to f would need a split literal.
  EXPECT_EQ(std::string(action_text), "\x02mrp;\x02length;");
  std::string huge(7990, 'x');
  // The stored actions take 5 + 8 = 13 bytes; this one with its control byte would make 8004, and
  // is refused with 0.
  EXPECT_EQ(record_action_text(huge.c_str()), 0);
  rewind_action_text();
}
