// The help: the texts table, the printing of a command's help, and the
// switch of closest-name matching with and without a data set loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/command_table.h"
#include "interp/help.h"
#include "interp/name_similarity.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

bool is_heading(const char* keyword) { return keyword[0] == '\n'; }

TEST(HelpTexts, EveryKeywordHasOneTextInTableOrder) {
  const HelpText* text = help_texts_begin();
  for (int i = 1; command_table[i].keyword; ++i) {
    const char* keyword = command_table[i].keyword;
    // The heading has no text; barplot's is printed by the macro language.
    if (is_heading(keyword) || std::strcmp(keyword, "barplot") == 0) {
      EXPECT_EQ(find_help_text(keyword), nullptr) << keyword;
      continue;
    }
    ASSERT_NE(text, help_texts_end()) << keyword;
    EXPECT_STREQ(text->keyword, keyword);
    EXPECT_EQ(find_help_text(keyword), text) << keyword;
    ++text;
  }
  EXPECT_EQ(text, help_texts_end());
}

TEST(HelpTexts, LinesFitAndLookupIsExact) {
  for (const HelpText* t = help_texts_begin(); t != help_texts_end(); ++t) {
    EXPECT_GT(t->lines.size(), 0u) << t->keyword;
    for (const char* line : t->lines) {
      EXPECT_LE(std::strlen(line), 89u) << t->keyword << ": " << line;
      // An option without a description carries no padding behind it.
      const size_t n = std::strlen(line);
      EXPECT_FALSE(n >= 2 && line[n - 1] == ' ' && line[n - 2] == ' ') << t->keyword << ": " << line;
    }
  }
  // Never by prefix, never without regard to case.
  EXPECT_EQ(find_help_text("bb"), nullptr);
  EXPECT_EQ(find_help_text("BEEP"), nullptr);
  EXPECT_EQ(find_help_text("run-file"), nullptr);
}

// The column where a text's descriptions start: the most common position of
// a word that follows a run of two or more blanks; 0 when none does.
size_t description_column(const HelpText& t) {
  std::map<size_t, int> counts;
  for (const char* line : t.lines) {
    const std::string l = line;
    const size_t start = l.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const size_t gap = l.find("  ", start);
    if (gap == std::string::npos) continue;
    const size_t word = l.find_first_not_of(' ', gap);
    if (word != std::string::npos) ++counts[word];
  }
  size_t best = 0;
  int most = 0;
  for (const auto& [column, count] : counts)
    if (count > most) most = count, best = column;
  return best;
}

TEST(HelpTexts, EveryOptionLineSaysWhatItDoes) {
  const std::string option_starts = "[]=-*/!&><+:|\\()~;?@^.{}";
  for (const HelpText* t = help_texts_begin(); t != help_texts_end(); ++t) {
    const size_t column = description_column(*t);
    if (column == 0) continue;
    for (const char* line : t->lines) {
      const std::string l = line;
      const size_t start = l.find_first_not_of(' ');
      if (start == std::string::npos || start >= column) continue;
      if (option_starts.find(l[start]) == std::string::npos) continue;
      // An option typed by itself, where the other options have their words.
      const bool bare = l.find("  ", start) == std::string::npos && l.size() < column;
      EXPECT_FALSE(bare) << t->keyword << ": \"" << l << "\"";
    }
  }
}

// The letters of the words of an option as typed, in lower case, without
// "[no]" and without its arguments (single capitals, "NxR", "J-K").
std::string option_letters(const std::string& option) {
  std::string o = option;
  if (o.rfind("[no]", 0) == 0) o = o.substr(4);
  std::string letters, word;
  auto flush = [&] {
    const bool argument = word.size() == 1 || (word.size() == 3 && word[1] == 'x' && std::isupper(word[0]));
    if (!argument)
      for (char c : word) letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    word.clear();
  };
  for (char c : o) {
    if (std::isalpha(static_cast<unsigned char>(c))) word += c;
    else flush();
  }
  flush();
  return letters;
}

size_t longest_common_run(const std::string& a, const std::string& b) {
  size_t best = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) {
      size_t n = 0;
      while (i + n < a.size() && j + n < b.size() && a[i + n] == b[j + n]) ++n;
      best = std::max(best, n);
    }
  return best;
}

// Whether a description says no more than the option's own word: every word
// of it is that word (or part of it, or a form of it) or a filler word.
bool only_repeats(const std::string& letters, const std::string& description) {
  static const std::set<std::string> fillers = {
      "a", "an", "the", "of", "to", "do", "use", "set", "search", "number", "value", "values", "option",
      "options", "setting", "settings", "type", "types", "and", "or", "on", "off", "with", "for", "in",
      "by", "it", "is", "be", "n", "x", "no", "every", "all", "each", "any"};
  std::string word;
  bool says_more = false;
  auto flush = [&] {
    if (word.empty()) return;
    const size_t run = longest_common_run(word, letters);
    const bool echo = letters.find(word) != std::string::npos || run >= 4 || (run >= 3 && run + 3 >= word.size());
    if (!echo && !fillers.count(word)) says_more = true;
    word.clear();
  };
  for (char c : description) {
    if (std::isalpha(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else flush();
  }
  flush();
  return !says_more;
}

// Every option word has a description of its own: not missing, and not a
// repetition of the word ("allow  allow", "level N  search level N").
TEST(HelpTexts, NoOptionOnlyRepeatsItsWord) {
  for (const HelpText* t = help_texts_begin(); t != help_texts_end(); ++t) {
    const size_t column = description_column(*t);
    if (column == 0) continue;
    for (const char* line : t->lines) {
      const std::string l = line;
      const size_t start = l.find_first_not_of(' ');
      if (start == std::string::npos || start >= column) continue;
      const size_t gap = l.find("  ", start);
      const std::string option = l.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
      const std::string letters = option_letters(option);
      // Indented option lines only: a line at the margin may be an
      // introduction ("Other settings:").
      if (gap == std::string::npos) {
        EXPECT_FALSE(start > 0 && l.size() < column && l.back() != ':') << t->keyword << ": \"" << l << "\"";
        continue;
      }
      const size_t text = l.find_first_not_of(' ', gap);
      if (letters.size() < 2 || text == std::string::npos || text != column) continue;
      EXPECT_FALSE(only_repeats(letters, l.substr(text))) << t->keyword << ": \"" << l << "\"";
    }
  }
}

// Texts that misled: the move limit of bbreak, and the order of trees and
// characters in recons, cscores, change and map (trees come first: "cscores
// 1/2" scores character 2 on tree 1).
TEST(HelpTexts, SwapLimitAndReconstructionOrder) {
  const std::string bbreak = run_without_echo("help bbreak;");
  EXPECT_FALSE(contains(bbreak, "after N rearrangements")) << bbreak;
  EXPECT_TRUE(contains(bbreak, "[no]limit N     limit the moves to N nodes of the original position")) << bbreak;
  const std::string recons = run_without_echo("help recons;");
  EXPECT_FALSE(contains(recons, "L/N ")) << recons;
  EXPECT_TRUE(contains(recons, "    N/L     ")) << recons;
  EXPECT_TRUE(contains(run_without_echo("help nstates;"), "nstates dna")) ;
  // cscores, change and map read their trees before the "/" as well.
  for (const char* command : {"cscores", "change", "map"}) {
    const std::string help = run_without_echo(std::string("help ") + command + ";");
    EXPECT_FALSE(contains(help, "    L/N") || contains(help, "    C/T")) << help;
  }
  EXPECT_TRUE(contains(run_without_echo("help cscores;"), "    N/L   length or fit of characters L"));
  EXPECT_TRUE(contains(run_without_echo("help change;"), "    N/L/X Y   trees N, characters L"));
  EXPECT_TRUE(contains(run_without_echo("help map;"), "    T/C      map characters C on trees T"));
}

// The options that a switch command's text marks "(default)" are the states
// the program starts in (echo, warnings, pauses and the macro reports start
// off; progress reports, Sankoff filling, quick collapsing and the pruning of
// unshared taxa start on; Wagner trees insert up/down with the outgroup
// first, and trees are drawn asymmetrically).
TEST(HelpTexts, DefaultsAreTheStartStates) {
  const std::map<std::string, std::string> marked = {
      {"absincl", "-"}, {"beep", "-"},      {"echo", "-"},      {"fillsank", "="}, {"lquote", "-]"},
      {"macreport", "-"}, {"mxram", "-]"},  {"naked", "=["},    {"pause", "-]"},   {"qcollapse", "="},
      {"report", "=)"}, {"unshared", "="},  {"warn", "-"},      {"watch", "-]"},   {"xkimp", "-)"},
      {"info", "+"},    {"incltax", "["}, {"taxonomy", "-"}, {"rseed", "]<-"},  {"tplot", "-"}};
  for (const auto& [keyword, options] : marked) {
    const HelpText* t = find_help_text(keyword.c_str());
    ASSERT_NE(t, nullptr) << keyword;
    // A continuation line (indented, beginning with a word) belongs to the
    // option above it.
    std::string found;
    char option = 0;
    for (const char* line : t->lines) {
      const std::string l = line;
      const size_t start = l.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      if (start == 0 || !std::isalpha(static_cast<unsigned char>(l[start]))) option = l[start];
      if (l.find("(default)") != std::string::npos) found += option;
    }
    EXPECT_EQ(found, options) << keyword;
  }
}

// The display buffer takes at least 50 Kb: txtsize 30 gives 50, and its
// help gives that smallest size.
TEST(HelpTexts, DisplayBufferSmallestSize) {
  const std::string out = run_without_echo("txtsize 30;");
  EXPECT_TRUE(contains(out, "Text buffer: 50 Kb")) << out;
  run_without_echo("txtsize 100;");
  const std::string help = run_without_echo("help txtsize;");
  EXPECT_TRUE(contains(help, "at least 50")) << help;
  EXPECT_FALSE(contains(help, "10 or more")) << help;
}

// minmax + changes nothing (it was described as reporting continuous
// characters); export names the states it writes by default.
TEST(HelpTexts, MinmaxPlusAndExportStates) {
  run_without_echo("xread 3 4 a 012 b 101 c 110 d 002;\n");
  const std::string plain = run_without_echo("minmax;");
  EXPECT_EQ(run_without_echo("minmax +;"), plain);
  EXPECT_TRUE(contains(plain, "Minimum possible steps (total = 4)")) << plain;
  EXPECT_TRUE(contains(plain, "Maximum possible steps (total = 6)")) << plain;
  run_without_echo("xwipe;");
  EXPECT_TRUE(contains(run_without_echo("help minmax;"), "    +   accepted and ignored"));
  const std::string exp = run_without_echo("help export;");
  EXPECT_TRUE(contains(exp, "states as DNA letters (default for DNA data)")) << exp;
  EXPECT_TRUE(contains(exp, "FASTA, gap cells written")) << exp;
}

// The words of collapse are not in the order of the rule numbers ("rule 1"
// is rule 3): the help pairs each word with its number, and the program
// installs the same rule for both.
TEST(HelpTexts, CollapseWordsAndNumbers) {
  const std::pair<const char*, int> words[] = {{"none", 0}, {"amb", 2},    {"spr", 5},   {"tbr", 6},
                                               {"rule 1", 3}, {"rule 3", 1}, {"rule 4", 4}};
  const std::string help = run_without_echo("help collapse;");
  for (const auto& [word, number] : words) {
    const std::string by_word = first_line(run_without_echo(std::string("collapse ") + word + ";"));
    const std::string by_number = first_line(run_without_echo("collapse " + std::to_string(number) + ";"));
    EXPECT_EQ(by_word, by_number) << word;
    std::string pair = word;
    if (starts_with(pair, "rule")) pair = '"' + pair + '"';
    pair += ' ';
    pair += std::to_string(number);
    EXPECT_TRUE(contains(help, pair)) << pair << "\n" << help;
  }
  run_without_echo("collapse 3;");
}

TEST(HelpTexts, PrintedLayout) {
  std::string out = run_without_echo("help beep;");
  EXPECT_EQ(out, "\nBEEP\n    =   beep on errors and warning messages \n    -   don't (default) \n");
  // The abbreviation after "?" gives the help of the command it abbreviates
  // and runs nothing.
  out = run_without_echo("be?");
  EXPECT_EQ(out, "\nBEEP\n    =   beep on errors and warning messages \n    -   don't (default) \n");
  out = run_without_echo("help exit;");
  EXPECT_EQ(out, "\nEXIT\n       ditto! \n");
  OutputCapture capture;
  print_help_line("");
  EXPECT_EQ(capture.str(), "     \n");
}

TEST(HelpTexts, DriftTextKeepsItsOwnBlanks) {
  const HelpText* t = find_help_text("drift");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->lines.size(), 30u);
  const char* const* line = t->lines.begin();
  EXPECT_STREQ(line[0], "Do tree-drifting, from trees in memory.  Options are:");
  EXPECT_STREQ(line[13], "                     (note: for landmark data, unperturbed cycles are ");
  EXPECT_STREQ(line[24], "  [no]pert           never accept suboptimal rearrangements (i.e. \"drift\"");
  EXPECT_STREQ(line[29], "settings are displayed");
}

struct MatchingState {
  bool on;
  int fuzzy;
  double threshold;
};

MatchingState matching_state() { return {name_match_table != nullptr, fuzzy_matching, name_match_threshold}; }

class HelpMatching : public ::testing::Test {
 protected:
  void TearDown() override {
    run_without_echo("help<;");
    if (data_loaded()) run_without_echo("xwipe;");
    name_match_threshold = 0.75;
  }
};

TEST_F(HelpMatching, SwitchesWithoutData) {
  if (data_loaded()) run_without_echo("xwipe;");
  std::string out = run_without_echo("help<;");
  EXPECT_EQ(out, "String match must be exact...\n");
  out = run_without_echo("help!;");
  EXPECT_EQ(out, "Searching closest string in lists of names (threshold=0.75)...\n");
  MatchingState s = matching_state();
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.fuzzy, 0);
  EXPECT_NE(name_match_lock, 0);
  out = run_without_echo("help>0.9;");
  EXPECT_EQ(out, "Searching closest string in lists of names (threshold=0.90)...\n");
  s = matching_state();
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.fuzzy, 1);
  EXPECT_DOUBLE_EQ(s.threshold, 0.9);
  // A second help! keeps the table and clears only the option switch.
  int* table = name_match_table;
  run_without_echo("help!;");
  EXPECT_EQ(name_match_table, table);
  EXPECT_EQ(fuzzy_matching, 0);
  run_without_echo("help<;");
  s = matching_state();
  EXPECT_FALSE(s.on);
  EXPECT_EQ(name_match_lock, 0);
  EXPECT_DOUBLE_EQ(s.threshold, 0.9);  // the threshold keeps its value
}

TEST_F(HelpMatching, SwitchesWithDataLoaded) {
  run_without_echo("xread 2 4 a 01 b 10 c 11 d 00;\ntread (0 1 (2 3));\n");
  ASSERT_TRUE(data_loaded());
  ASSERT_EQ(ntrees, 1);
  run_without_echo("help!;");
  EXPECT_TRUE(name_match_table != nullptr);
  EXPECT_EQ(name_match_lock, 0);  // the table lies with the loaded data
  EXPECT_EQ(ntrees, 1);           // the rebuild keeps the trees
  EXPECT_EQ(maxtrees, 100);
  // The table is usable: a similarity computed through it.
  EXPECT_GT(name_similarity("bbreak", "bbrek", -1.0), 0.5);
  run_without_echo("help<;");
  EXPECT_EQ(name_match_table, nullptr);
  EXPECT_EQ(ntrees, 1);

  // On before the data (the table under its own lock), then data read and
  // wiped: matching stays on throughout and goes off cleanly.
  run_without_echo("xwipe;");
  run_without_echo("help!;");
  ASSERT_NE(name_match_lock, 0);
  run_without_echo("xread 2 4 a 01 b 10 c 11 d 00;\n");
  EXPECT_NE(name_match_table, nullptr);
  run_without_echo("help<;");
  EXPECT_EQ(name_match_table, nullptr);
  run_without_echo("help!;");
  EXPECT_NE(name_match_table, nullptr);
  EXPECT_GT(name_similarity("bbreak", "bbrek", -1.0), 0.5);
  run_without_echo("xwipe;");
  EXPECT_NE(name_match_table, nullptr);
  run_without_echo("help<;");
  EXPECT_EQ(name_match_table, nullptr);
  EXPECT_EQ(name_match_lock, 0);
}

TEST(HelpCommand, WordsAndErrors) {
  std::string out = run_without_echo("help xyz;");
  EXPECT_EQ(out, "\nxyz: not recognized (enter \";\" to exit help)\n\n");
  out = run_without_echo("help 1;");
  EXPECT_TRUE(contains(out, "\"Help\" requires a command as argument"));
  // A word prints the help of every command it begins, macro commands too.
  out = run_without_echo("help end;");
  EXPECT_TRUE(contains(out, "\nEND\n"));
  EXPECT_TRUE(contains(out, "\nENDBRANCH\n"));
  EXPECT_TRUE(contains(out, "\nENDLOOP\n"));
  EXPECT_TRUE(contains(out, "\nENDSWAP\n"));
  out = run_without_echo("help [ colours ];");
  EXPECT_TRUE(starts_with(out, "Unrecognized help topic: colours \n"));
  EXPECT_TRUE(contains(out, "Possible help topics are:"));
}

TEST(HelpCommand, AllTextsPrintOnce) {
  std::string out = "\n";
  out += run_without_echo("help*;");
  for (int i = 1; command_table[i].keyword; ++i) {
    const char* keyword = command_table[i].keyword;
    if (is_heading(keyword)) continue;
    std::string heading = "\n";
    for (const char* p = keyword; *p; ++p) heading += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    heading += "\n";
    EXPECT_TRUE(contains(out, "\n" + heading)) << keyword;
  }
}

}  // namespace
