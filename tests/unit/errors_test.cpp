/*
 * Checks how a failing command is ended and how its message reaches the user. Calls that raise an
 * error either run inside guarded_call, which returns 0 for an abandoned call and 1 for a finished
 * one, or are expected to throw CommandAbort themselves. Output is compared through an
 * OutputCapture made before the call, and the caret display depends on how much of the fed line
 * has been read. The arena lock, the box record and warn_dialogs outlive a test, so the tests that
 * change them put them back.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "interp/arena.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "test_support.h"

TEST(Errors, PartsAreJoinedByBlanksAndGuardedCallReportsTheFailure) {
  feed_input("");
  OutputCapture capture;
  EXPECT_EQ(guarded_call([] { err_abort("Unknown command:", "frob"); }), 0);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix
  // and leaves open what follows the message.
  EXPECT_EQ(capture.str().rfind("Unknown command: frob \n", 0), 0u) << capture.str();
  EXPECT_EQ(guarded_call([] {}), 1);
}

// Memory outside the arena running out (a vector sized from a file, a
// string grown by a reader) ends the command with an error, not the program.
TEST(Errors, MemoryRunningOutEndsTheCommandNotTheProgram) {
  feed_input("");
  OutputCapture capture;
  const int abandoned = abandoned_commands;
  int result = -1;
  EXPECT_NO_THROW(result = guarded_call([] { throw std::bad_alloc(); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(capture.str().rfind("Not enough memory to complete the command \n", 0), 0u) << capture.str();
  EXPECT_EQ(abandoned_commands, abandoned + 1);
  // A request above max_size() makes reserve throw std::length_error, not std::bad_alloc, so the
  // guard has to turn both into a result of 0.
  EXPECT_NO_THROW(result = guarded_call([] { std::vector<char>().reserve(std::vector<char>().max_size() + 1); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(guarded_call([] {}), 1);
}

TEST(Errors, PrintfFormatsTheMessage) {
  feed_input("");
  OutputCapture capture;
  EXPECT_THROW(err_printf("Too many arguments for %s (max.: %i)", "x.run", 32), CommandAbort);
  EXPECT_EQ(capture.str().rfind("Too many arguments for x.run (max.: 32) \n", 0), 0u) << capture.str();
}

TEST(Errors, TheCaretWindowOfALongLineIsCentredOnTheReadingPosition) {
  std::string line;
  // The characters run from '!' to 'z' without a blank and repeat after 90, more than the 75
  // shown, so a window shifted by one place would not compare equal.
  for (int i = 0; i < 200; ++i) line.push_back(static_cast<char>('!' + i % 90));
  feed_input(line.c_str());
  for (int i = 0; i < 100; ++i) input_getc();
  OutputCapture capture;
  print_input_context();
  out_endline();
  // Characters 64 to 138 (indexes 63 to 137), a blank, then the caret
  // under the 100th character.
  std::string expected = "\nError reading Menu \n";
  expected.append(line, 63, 75);
  expected += " \n";
  // The last character read has index 99 and the window starts at 63, which leaves 36 blanks
  // before the caret.
  expected.append(36, ' ');
  expected += "^\n";
  EXPECT_EQ(capture.str(), expected);
}

TEST(Errors, AShortLineIsShownWhole) {
  feed_input("abc def;");
  // Five characters read put the caret under index 4, the "d", behind four blanks.
  for (int i = 0; i < 5; ++i) input_getc();
  OutputCapture capture;
  print_input_context();
  EXPECT_EQ(capture.str(), "\nError reading Menu \nabc def; \n    ^\n");
}

TEST(Errors, AnErrorEchoesTheNextCommandOnceAndKeepsLockedMemory) {
  init_interpreter();
  int tag = 0;
  void* kept = ram_alloc(64);
  ram_lock(&tag);
  std::string out = run_commands("bogus; screen;");
  EXPECT_NE(out.find("Unknown command: bogus"), std::string::npos);
  // The error dropped the rest of its text.
  EXPECT_EQ(out.find("Screen size"), std::string::npos) << out;
  out = run_commands("screen; screen;");
  // Only the command after the error is echoed.
  EXPECT_EQ(out.find("COMMAND: SCREEN"), out.rfind("COMMAND: SCREEN"));
  // The comparison above also holds when neither search finds anything, so the echo is looked for
  // by itself.
  EXPECT_NE(out.find("\nCOMMAND: SCREEN\n"), std::string::npos) << out;
  EXPECT_NE(tag, 0);
  // A low mark right behind the 64 bytes shows that the error did not give back the locked block.
  EXPECT_EQ(ram_low_mark(), static_cast<unsigned char*>(kept) + 64);
  ram_unlock(&tag);
}

TEST(Errors, WarningsArePrintedOrAskedAsTheSettingSays) {
  feed_input("");
  {
    OutputCapture capture;
    warn_user("Re-setting RAM will discard", "current data");
    EXPECT_EQ(capture.str(), "WARNING:\nRe-setting RAM will discard current data\n\n");
  }
  warn_dialogs = 1;
  clear_box_record();
  queue_box_answer(BoxAnswer::yes);
  EXPECT_NO_THROW(warn_user("careful"));
  queue_box_answer(BoxAnswer::no);
  EXPECT_THROW(warn_user("careful"), CommandAbort);
  // Reset before the ASSERT, which leaves the test at once when it fails and would carry the
  // dialogs into later tests.
  warn_dialogs = 0;
  ASSERT_EQ(shown_boxes().size(), 2u);
  EXPECT_EQ(shown_boxes()[0].title, "WARNING");
  EXPECT_EQ(shown_boxes()[0].text, "careful\n\nContinue?");
  clear_box_record();
}

TEST(Errors, InterfaceErrorsShowABoxTitledBySource) {
  init_interpreter();
  clear_box_record();
  OutputCapture capture;
  run_menu_action("bogus;");
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_EQ(shown_boxes()[0].title, "ERROR (from MENU)");
  // The reason first: the display that also shows it is behind the box.
  EXPECT_NE(shown_boxes()[0].text.find("Unknown command: bogus"), std::string::npos) << shown_boxes()[0].text;
  EXPECT_NE(shown_boxes()[0].text.find("\n\nError parsing instructions\nfrom the graphic interface"), std::string::npos);
  // The message also reaches the display text.
  EXPECT_NE(capture.str().find("Unknown command: bogus"), std::string::npos);
  clear_box_record();
}
