// Sectorial searches under auto-weighted optimisation: the progress line's
// best score is the whole tree's, and the trees kept score as the full
// scorer says (sectors are searched on the whole tree).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_fixtures.h"

namespace {

// The words of the last line of text that contains `tag` (lines end at
// "\n" or "\r").
std::vector<std::string> last_line_words(const std::string& text, const std::string& tag) {
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (piece.find(tag) != std::string::npos) line = piece;
    start = end + 1;
  }
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The number after `label` in text (-1 when absent).
double number_after(const std::string& text, const std::string& label) {
  const size_t at = text.rfind(label);
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + label.size());
}

TEST(AutoWeightedSectors, ProgressShowsTheWholeTreesScore) {
  default_tree_settings();
  default_search_settings();
  run_without_echo("report-; proc " + data_path("vinther2008.qor") + "; kimp +; rseed 1; mult = rep 3 hold 2;");
  const std::string out = run_without_echo("report=; sectsch; report-; scores;");
  // "---  SECT  0 of 1  ------  <best>  <time>  <rearrangements>"
  const std::vector<std::string> words = last_line_words(out, "SECT");
  ASSERT_EQ(words.size(), 9u) << out;
  const double shown = std::atof(words[6].c_str());
  const double found = number_after(out, "best score: ");
  // The scores table of the tree kept: its row ends with the score.
  const std::vector<std::string> cells = last_line_words(out, "\xb3     0\xb3");
  ASSERT_FALSE(cells.empty()) << out;
  const double kept = std::atof(cells.back().c_str());
  EXPECT_GT(shown, 60.0) << out;
  EXPECT_DOUBLE_EQ(shown, found) << out;
  EXPECT_NEAR(kept, found, 0.005) << out;
  default_tree_settings();
  default_search_settings();
}

}  // namespace
