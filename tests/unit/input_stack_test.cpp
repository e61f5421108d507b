/*
 * Checks the interpreter's input layer: characters and words are taken from a stack of sources,
 * with the fed text at the bottom and opened files above it. feed_input() supplies the bottom
 * text, and file tests put a path into the shared buffer token before opening, since the opening
 * calls take no argument. The word readers leave their result in that same buffer and return its
 * length. Stack, token and limits are global and outlive a test, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "interp/input_stack.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Reads up to the ";" with which the end of the whole input is marked.
std::string read_all_chars() {
  std::string text;
  for (;;) {
    int c = input_getc();
    text.push_back(static_cast<char>(c));
    // Both conditions are needed: a file's end also reads as ";", but while a lower level still
    // holds text the input goes on.
    if (c == ';' && input_at_end()) return text;
  }
}

}  // namespace

TEST(Tokenizer, ReadWordTurnsCaretsIntoBlanksAndLeavesTheSemicolon) {
  feed_input("  my^file.qor; next");
  // The count is that of "my file.qor", 11 characters; the leading blanks are not included.
  EXPECT_EQ(read_word(), 11);
  EXPECT_STREQ(token, "my file.qor");
  EXPECT_EQ(input_getc(), ';');
  feed_input(";");
  EXPECT_EQ(read_word(), 0);
  EXPECT_EQ(input_getc(), ';');
}

TEST(Tokenizer, ReadNameTakesLettersLoweredAndStopsAtTheDigit) {
  feed_input("XREAD5;");
  EXPECT_EQ(read_name(), 5);
  EXPECT_STREQ(token, "xread");
  EXPECT_EQ(input_getc(), '5');
}

TEST(Tokenizer, ReadNameRefusesAWordLongerThanTheNameLength) {
  // 26 + 10 = 36 letters.
  feed_input("abcdefghijklmnopqrstuvwxyzabcdefghij;");
  EXPECT_THROW(read_name(), CommandAbort);
}

TEST(Tokenizer, SkipToCharLeavesTheCharacterNext) {
  feed_input("abc def; ghi");
  skip_to_char(';');
  EXPECT_EQ(input_getc(), ';');
  EXPECT_EQ(next_nonblank(), 'g');
}

TEST(Tokenizer, ExpectAndPeek) {
  feed_input("   = x");
  EXPECT_EQ(peek_nonblank(), '=');
  // A failed match returns 0 and leaves "=" in place for the next call.
  EXPECT_EQ(expect_char('-'), 0);
  EXPECT_EQ(expect_char('='), 1);
  EXPECT_EQ(next_nonblank(), 'x');
}

TEST(Tokenizer, UnreadAtTheStartOfALineDoesNothing) {
  feed_input("ab");
  input_ungetc();
  EXPECT_EQ(input_getc(), 'a');
}

TEST(InputStack, TheEndOfATextReadsAsNewlineAndSemicolon) {
  feed_input("abc");
  EXPECT_EQ(read_all_chars(), "abc\n;");
  EXPECT_TRUE(input_at_end());
}

TEST(InputStack, ALongTextIsHandedOutInBlocks) {
  std::string text(10000, 'x');
  text += "END";
  feed_input(text.c_str());
  std::string read = read_all_chars();
  EXPECT_EQ(read, text + "\n;");
}

TEST(InputStack, AReaderThatNeverStopsAtTheEndIsStopped) {
  feed_input("no closing brace here");
  // The loop has no end check of its own, so only the exception can finish it.
  auto look_for_brace = [] {
    while (input_getc() != '}') {
    }
  };
  EXPECT_THROW(look_for_brace(), CommandAbort);
}

class InputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_temp_dir("qor_input_");
  }
  void TearDown() override {
    // Some tests end with files still open, so the input is reset before their directory is
    // deleted.
    make_bottom_level(";");
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::filesystem::path path = dir / name;
    write_file(path, text);
    return path.string();
  }
  std::filesystem::path dir;
};

TEST_F(InputFiles, AFileIsReadOnTopOfTheTextAndPoppedAtItsEnd) {
  std::string path = write("a.qor", "inside");
  feed_input("after");
  std::strcpy(token, path.c_str());
  OutputCapture capture;
  open_input_file();
  EXPECT_EQ(input_depth(), 1);
  EXPECT_EQ(capture.str(), "Reading from " + path + " \n");
  // Each level adds its own newline and semicolon, first the file's and then the fed text's.
  EXPECT_EQ(read_all_chars(), "inside\n;after\n;");
  EXPECT_EQ(input_depth(), 0);
}

TEST_F(InputFiles, AFileAlreadyOpenIsRefusedUnlessRecursionIsAsked) {
  std::string path = write("b.qor", "x");
  feed_input("");
  std::strcpy(token, path.c_str());
  open_input_file();
  std::strcpy(token, path.c_str());
  EXPECT_THROW(push_input_file(), CommandAbort);
  // The error closed every file above the bottom level.
  EXPECT_EQ(input_depth(), 0);

  std::strcpy(token, path.c_str());
  open_input_file();
  std::strcpy(token, path.c_str());
  // The request has to come before the push, which would otherwise throw as it did above.
  request_recursion();
  // The count of recursive instances is kept for the whole run.
  const int instances = input_instance_count();
  push_input_file();
  enter_input_file();
  EXPECT_EQ(input_depth(), 2);
  EXPECT_EQ(input_instance_count(), instances + 1);
}

TEST_F(InputFiles, NestingStopsAtTheLimitWithItsMessage) {
  OutputCapture capture;
  feed_input("");
  // Every file gets its own name, so the refusal for an already open file cannot come first. With
  // a limit of 10, n0 to n9 fill the stack and "last" is one too many.
  for (int i = 0; i < max_input_files; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    std::strcpy(token, write(name, "x").c_str());
    open_input_file();
  }
  std::strcpy(token, write("last", "x").c_str());
  // Drops what the successful openings printed.
  capture.clear();
  EXPECT_THROW(push_input_file(), CommandAbort);
  // 10 at start; more after a test that grew the stack in this process.
  const std::string message = "You can't nest  " + std::to_string(max_input_files) + " files";
  EXPECT_NE(capture.str().find(message), std::string::npos) << capture.str();
}

TEST_F(InputFiles, GrowingTheStackKeepsTheLowerLevelsReading) {
  std::string outer = write("outer.qor", "first second");
  std::string inner = write("inner.qor", "in");
  feed_input("bottom");
  std::strcpy(token, outer.c_str());
  open_input_file();
  EXPECT_EQ(read_word(), 5);  // "first"
  std::strcpy(token, inner.c_str());
  open_input_file();
  // The stack never shrinks again: the limit stays the grown one.
  resize_input_stack(max_input_files + 30);
  // The outer file resumes right after "first", so its remaining text starts with the blank.
  EXPECT_EQ(read_all_chars(), "in\n; second\n;bottom\n;");
}

TEST_F(InputFiles, AMissingFileIsRefused) {
  OutputCapture capture;
  feed_input("");
  std::strcpy(token, (dir / "missing.qor").string().c_str());
  EXPECT_THROW(push_input_file(), CommandAbort);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(capture.str().rfind("Can't open", 0), 0u) << capture.str();
}

// A word longer than the token is cut at the token's end, and its tail is
// not taken for the next word: a taxon name of 2100 letters, read with names
// of up to 2047 letters, leaves the row's cells and the next rows in place.
TEST(Tokenizer, ReadWordDropsTheTailOfAnOverlongWord) {
  const std::string word(2100, 'a');
  std::string text = "  " + word + " next;";
  feed_input(text.c_str());
  // The result is capped at token_size, not 2100, and the next read already finds "next".
  EXPECT_EQ(read_word(), token_size);
  EXPECT_EQ(read_word(), 4);
  EXPECT_STREQ(token, "next");

  text = "xwipe;\ntaxname +2047;\nxread 2 4 " + word + " 01 d 10 c 11 x 00;\n";
  const std::string out = run_without_echo(text);
  ASSERT_EQ(name_length, 2047) << out;
  const MatrixImage m = matrix_image();
  ASSERT_EQ(m.names.size(), 4u);
  // One letter fewer than name_length is kept: 2047 - 1 = 2046.
  EXPECT_EQ(m.names[0], std::string(2046, 'a'));
  EXPECT_EQ(m.names[1], "d");
  EXPECT_EQ(m.names[3], "x");
  // The row "01" gives state 0, then state 1; a leftover tail of the name would have been read
  // here instead.
  EXPECT_EQ(m.cells[0], (std::vector<uint32_t>{bits({0}), bits({1})}));
  EXPECT_EQ(m.cells[1], (std::vector<uint32_t>{bits({1}), bits({0})}));
  EXPECT_EQ(m.cells[3], (std::vector<uint32_t>{bits({0}), bits({0})}));
  // The name length outlives this test. Left at 2047, it could let the 36-letter word of the
  // read_name() test through in a shuffled or repeated run.
  run_without_echo("xwipe;\ntaxname +32;\n");
}
