// The display buffer: lines kept across wrap-around, lines longer than the
// area, a full line table, search, the view for any screen size, and the
// console text with its box characters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "interp/display_buffer.h"
#include "interp/output.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

class DisplayBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    display_capture = [](const char*) {};
    alloc_display_buffer(50);
    screen_lines = 24;
    clear_box_record();
  }
  void TearDown() override {
    display_capture = nullptr;
    screen_lines = 24;
    alloc_display_buffer(display_start_kb);
    clear_box_record();
  }
  // Every kept line, oldest first (the line being written is left out).
  static std::vector<std::string> kept() {
    std::vector<std::string> lines;
    for (int i = 0; i < display_line_count(); ++i) lines.push_back(display_line(i));
    return lines;
  }
};

std::string numbered_line(int i) { return "line " + std::to_string(i) + " of the display buffer test\n"; }

TEST_F(DisplayBufferTest, LinesAreKeptAndAnUnfinishedLineIsContinued) {
  display_append("first\nsec");
  display_append("ond\n");
  display_append("third");
  EXPECT_EQ(kept(), (std::vector<std::string>{"first", "second"}));
  EXPECT_STREQ(display_line(2), "third");  // the line being written
  EXPECT_EQ(display_line(3), nullptr);
  EXPECT_EQ(display_percent_used(), 0);
  EXPECT_EQ(display_size_kb(), 50);
}

TEST_F(DisplayBufferTest, WrapAroundDropsOnlyTheOldestLinesAndKeepsTheRestIntact) {
  const int total = 3000;  // about 120,000 bytes through a 50,000-byte area
  for (int i = 0; i < total; ++i) display_append(numbered_line(i).c_str());
  std::vector<std::string> lines = kept();
  ASSERT_FALSE(lines.empty());
  ASSERT_LT(lines.size(), static_cast<size_t>(total));
  int first = total - static_cast<int>(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string expected = numbered_line(first + static_cast<int>(k));
    expected.pop_back();
    ASSERT_EQ(lines[k], expected) << "kept line " << k;
  }
  // Nearly a whole area of lines survives, not just the last sweep.
  size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size() + 1;
  EXPECT_GT(bytes, 45000u);
  EXPECT_LE(bytes, 50000u);
  EXPECT_EQ(display_percent_used(), 100);
}

TEST_F(DisplayBufferTest, ALineCrossingTheEndMovesWholeToTheStart) {
  // Fill to a little before the end, then a long line that cannot fit there.
  std::string filler(99, 'f');
  filler += '\n';
  for (int i = 0; i < 495; ++i) display_append(filler.c_str());  // 49,500 bytes
  std::string long_line(2000, 'L');
  display_append((long_line + "\nafter\n").c_str());
  std::vector<std::string> lines = kept();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], long_line);
  EXPECT_EQ(lines.back(), "after");
  // The filler lines that the moved line overwrote are gone; later ones stay.
  EXPECT_EQ(lines.size(), 2u + 495u - 21u);
  EXPECT_EQ(lines.front(), filler.substr(0, 99));
}

TEST_F(DisplayBufferTest, ALineLongerThanTheWholeAreaIsCutAndLaterLinesAreFine) {
  display_append("before\n");
  std::string huge(60000, 'H');
  display_append(huge.c_str());
  // While it is written the line holds what fits in the area.
  EXPECT_EQ(kept(), std::vector<std::string>{});
  EXPECT_EQ(std::string(display_line(0)), std::string(50002, 'H'));
  // The next line starts over it.
  display_append("\nnext line\n");
  EXPECT_EQ(kept(), (std::vector<std::string>{"next line"}));
  EXPECT_EQ(display_percent_used(), 100);
}

TEST_F(DisplayBufferTest, AFullLineTableEmptiesTheBufferWithANote) {
  // 50 KB: a table of 5,002 lines; short lines fill it long before the area.
  for (int i = 0; i < 5002; ++i) display_append("x\n");
  display_append("y\n");
  std::vector<std::string> lines = kept();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "NOTE: wrapped lines before wrapping buffer contents!");
  EXPECT_EQ(lines[1], "y");
  // Once lines have been dropped, a full table gives back its older half.
  for (int i = 0; i < 6000; ++i) display_append((std::to_string(i) + "\n").c_str());
  lines = kept();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "5999");
  int first = std::stoi(lines.front());
  for (size_t k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], std::to_string(first + static_cast<int>(k)));
  EXPECT_EQ(display_percent_used(), 100);
}

// Random lines, sent in random pieces: the kept lines are always the latest
// lines written, each intact, and together they fill most of the area.
TEST_F(DisplayBufferTest, RandomTextKeepsAnIntactSuffixOfTheLines) {
  for (uint32_t seed : {1u, 7u, 12345u}) {
    clear_display();
    uint32_t x = seed;
    auto next = [&x](uint32_t n) {
      x = x * 1103515245u + 12345u;
      return ((x >> 16) & 0x7fff) % n;
    };
    std::vector<std::string> written;
    std::string current, pending;
    for (int step = 0; step < 4000; ++step) {
      // Mostly short lines, some of a few thousand characters.
      size_t length = next(10) == 0 ? 1000 + next(4000) : next(120);
      std::string line;
      for (size_t i = 0; i < length; ++i) line.push_back(static_cast<char>('a' + (step + i) % 26));
      pending += line + "\n";
      if (next(3) == 0) continue;  // send several lines at once
      size_t cut = next(static_cast<uint32_t>(pending.size()));
      std::string piece = pending.substr(0, cut);
      display_append(piece.c_str());
      for (char c : piece) {
        if (c == '\n') {
          written.push_back(current);
          current.clear();
        } else {
          current.push_back(c);
        }
      }
      pending.erase(0, cut);
      std::vector<std::string> lines = kept();
      ASSERT_LE(lines.size(), written.size());
      size_t offset = written.size() - lines.size();
      size_t bytes = current.size();
      for (size_t k = 0; k < lines.size(); ++k) {
        ASSERT_EQ(lines[k], written[offset + k]) << "seed " << seed << " step " << step;
        bytes += lines[k].size() + 1;
      }
      ASSERT_EQ(std::string(display_line(display_line_count())), current);
      // What is dropped is only what no longer fits beside the newer text.
      if (offset > 0) {
        ASSERT_GT(bytes + written[offset - 1].size() + 1, 50000u - 5000u) << step;
      }
    }
  }
}

TEST_F(DisplayBufferTest, SearchIgnoresCaseAndARepeatedSearchFindsTheNextHit) {
  display_append("alpha\nBeta gamma beta\nnothing\nthe BETA line\n");
  int column = search_display("beta", -1);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(display_top_line(), 1);
  column = search_display("beta", column);
  EXPECT_EQ(column, 11);
  EXPECT_EQ(display_top_line(), 1);
  column = search_display("beta", column);
  EXPECT_EQ(column, 4);
  EXPECT_EQ(display_top_line(), 3);
  EXPECT_STREQ(display_shown_line(0), "the BETA line");
  // No further hit: the view goes back to the oldest kept line.
  EXPECT_EQ(search_display("beta", column), -1);
  EXPECT_EQ(scroll_offset, 0);
  EXPECT_EQ(display_top_line(), 0);
  EXPECT_EQ(search_display(nullptr, 7), 7);
}

TEST_F(DisplayBufferTest, TheViewHoldsAnyScreenSize) {
  for (int i = 0; i < 2000; ++i) display_append((std::to_string(i) + "\n").c_str());
  for (int lines : {10, 24, 150, 151, 1000, 100000}) {
    screen_lines = lines;
    scroll_offset = 0;
    int last = scroll_display(0);
    int expected = lines < 2001 ? lines : 2001;  // the kept lines and the current one
    EXPECT_EQ(display_shown_count(), expected) << lines;
    EXPECT_EQ(last, expected - 1);
    EXPECT_STREQ(display_shown_line(0), "0");
    EXPECT_STREQ(display_shown_line(expected - 1), expected == 2001 ? "" : std::to_string(expected - 1).c_str());
  }
}

TEST_F(DisplayBufferTest, ScrollingStaysWithinTheKeptLines) {
  for (int i = 0; i < 100; ++i) display_append((std::to_string(i) + "\n").c_str());
  screen_lines = 10;
  EXPECT_EQ(scroll_display(-30), 39);
  EXPECT_EQ(display_top_line(), 30);
  EXPECT_STREQ(display_shown_line(0), "30");
  EXPECT_EQ(scroll_display(50), 9);  // not above the oldest line
  EXPECT_EQ(scroll_offset, 0);
  scroll_display(-1000);  // to the end: only the line being written is shown
  EXPECT_EQ(scroll_offset, -100);
  EXPECT_EQ(display_shown_count(), 1);
  EXPECT_EQ(display_scroll_percent(), 100);
  scroll_display(45);
  EXPECT_EQ(display_scroll_percent(), 61);  // 55 of the 90 lines beyond one screen
}

TEST_F(DisplayBufferTest, ClearingEmptiesBufferAndView) {
  display_append("one\ntwo\n");
  scroll_display(-1);
  clear_display();
  EXPECT_EQ(display_line_count(), 0);
  EXPECT_EQ(scroll_offset, 0);
  EXPECT_EQ(display_percent_used(), 0);
  display_append("three\n");
  EXPECT_EQ(kept(), (std::vector<std::string>{"three"}));
}

TEST_F(DisplayBufferTest, ResizingAsksFirstWhenTheBufferHoldsText) {
  display_append("kept\n");
  queue_box_answer(BoxAnswer::no);
  EXPECT_EQ(resize_display_buffer(80, 1), 0);
  EXPECT_EQ(display_size_kb(), 50);
  EXPECT_EQ(kept(), (std::vector<std::string>{"kept"}));
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_EQ(shown_boxes()[0].title, "WARNING");
  EXPECT_EQ(shown_boxes()[0].text, "Resetting size of display buffer requires clearing it.\n\nProceed anyway?");
  queue_box_answer(BoxAnswer::yes);
  EXPECT_EQ(resize_display_buffer(80, 1), 1);
  EXPECT_EQ(display_size_kb(), 80);
  EXPECT_EQ(display_line_count(), 0);
  alloc_display_buffer(30);  // below the smallest size
  EXPECT_EQ(display_size_kb(), 50);
}

TEST_F(DisplayBufferTest, TheCaptureHookSeesEveryTextAndTheBufferIsFilledToo) {
  OutputCapture capture;
  out_string("captured line");
  out_endline();
  EXPECT_EQ(capture.str(), "captured line\n");
  EXPECT_STREQ(display_line(display_line_count() - 1), "captured line");
}

std::string console_text(const char* text) {
  std::FILE* f = std::tmpfile();
  write_console_text(text, f);
  std::rewind(f);
  std::string out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

TEST(ConsoleText, BoxCharactersBecomeUtf8AndUtf8TextPasses) {
  struct Case {
    const char* cp437;
    const char* utf8;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      // A boxed table's top border ends in "─┐", a valid two-byte UTF-8 form.
      {"\xda\xc4\xc4\xc2\xc4\xc4\xbf", "┌──┬──┐"},
      {"\xc3\xc4\xc4\xb4", "├──┤"},
      {"\xb3     0\xb3", "│     0│"},
      {"\xc0\xc4\xc4\xc1\xc4\xc4\xd9", "└──┴──┘"},
      {"\xc5", "┼"},
      // The narrow tree: "├┤" is "ô" in UTF-8, but stands among box characters.
      {"\xc3\xb4\xda\xc4 C", "├┤┌─ C"},
      {"\xc4\xbf", "─┐"},
      // UTF-8 from a data file passes unchanged, also beside box characters.
      {"C\xc3\xb4te", "Côte"},
      {"\xc4\xc4 Gr\xc3\xbcn", "── Grün"},
      {"\xe2\x94\x80 already UTF-8", "─ already UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(console_text(c.cp437), c.utf8) << c.utf8;
}

}  // namespace
