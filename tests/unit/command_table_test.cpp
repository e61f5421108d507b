/*
 * Pins down the layout of the interpreter's command table, so that an entry added, moved or
 * removed shows up as a failed expectation. Fixed indices, flags and handlers are compared with
 * the table itself, while abbreviations go through a local copy of the command loop's lookup.
 * Table order decides what a short word means, so the tests check the order as well as the
 * contents. The last test checks that start-up registration gave each entry one handler.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "interp/bits_strings.h"
#include "interp/command_handlers.h"
#include "interp/command_table.h"
#include "macro/command_handlers.h"

namespace {

// The lookup of the command loop: the first entry from 1 on whose keyword
// the word begins.
std::string resolve(const char* word) {
  // Starting at 1 keeps "run-file" out of reach, and the null keyword of the terminator ends the
  // search. A word that fits several keywords gets the earliest one.
  for (int i = 1; command_table[i].keyword != nullptr; ++i)
    if (prefix_match(word, command_table[i].keyword) == 0) return command_table[i].keyword;
  return "";
}

int count_entries() {
  int n = 0;
  while (command_table[n].keyword != nullptr) ++n;
  return n;
}

}  // namespace

TEST(CommandTable, SizeTerminatorAndFixedEntries) {
  // The count leaves out the terminator: 154 entries up to "zzz", 1 heading and 44 macro commands
  // make 199. The literal indices and bounds in the other tests depend on it.
  EXPECT_EQ(count_entries(), 199);
  const CommandEntry& end = command_table[199];
  EXPECT_EQ(end.keyword, nullptr);
  EXPECT_EQ(end.handler, nullptr);
  EXPECT_EQ(end.timed, 0);
  EXPECT_EQ(end.topics, 0u);

  EXPECT_STREQ(command_table[0].keyword, "run-file");
  EXPECT_EQ(command_table[0].handler, &cmd_run_file);
  EXPECT_STREQ(command_table[1].keyword, "absincl");
  EXPECT_STREQ(command_table[152].keyword, "window");
  EXPECT_STREQ(command_table[153].keyword, "zzz");
  EXPECT_STREQ(command_table[154].keyword, "\nMACROS:");
  EXPECT_EQ(command_table[154].handler, &cmd_macros_heading);
  EXPECT_STREQ(command_table[155].keyword, "bandb");
  EXPECT_STREQ(command_table[198].keyword, "xend");

  // Cleared first, so that the 152 below can only come from the call. It is one less than the
  // index of "zzz", 153.
  zzz_index = 0;
  find_zzz_index();
  EXPECT_EQ(zzz_index, 152);
}

TEST(CommandTable, TimedEntriesAndTopics) {
  int timed = 0;
  for (int i = 0; i < 199; ++i) {
    const CommandEntry& e = command_table[i];
    // Restricting the flag to 0 or 1 lets the sum below serve as a count of timed commands.
    EXPECT_TRUE(e.timed == 0 || e.timed == 1) << e.keyword;
    timed += e.timed;
    EXPECT_EQ(e.topics & 0x100u, 0u) << e.keyword;
    // The mask allows bits 0 to 7 and 9 to 16. Bit 8 is already outside it; the separate check
    // above makes a failure on that bit plain.
    EXPECT_EQ(e.topics & ~0x1feffu, 0u) << e.keyword;
    if (i >= 155) {
      EXPECT_EQ(e.topics, uint32_t{topic_scripts}) << e.keyword;
    }
  }
  EXPECT_EQ(timed, 80);
  // A few spot checks against the table.
  EXPECT_EQ(command_table[26].topics,
            uint32_t{topic_input | topic_searching | topic_settings | topic_memory |
                     topic_characters | topic_weights});  // costs
  EXPECT_EQ(command_table[96].topics,
            uint32_t{topic_diagnosis | topic_compare | topic_consensus | topic_supports |
                     topic_trees});  // rfreqs
  EXPECT_EQ(command_table[41].topics, 0u);  // help
  EXPECT_EQ(command_table[173].timed, 1);   // iternucrecs
  EXPECT_EQ(command_table[196].timed, 1);   // travtree
  EXPECT_EQ(command_table[94].timed, 0);    // resample
}

TEST(CommandTable, SharedAndDistinctHandlers) {
  for (int i = 0; i < 199; ++i) EXPECT_NE(command_table[i].handler, nullptr) << i;
  std::set<CommandHandler> distinct;
  for (int i = 0; i < 199; ++i) distinct.insert(command_table[i].handler);
  // Four fewer than the entries: "quit" and "zzz" repeat one handler, "tbrit" and "xend" one each.
  // Any further sharing lowers this number.
  EXPECT_EQ(distinct.size(), 195u);

  EXPECT_EQ(command_table[85].handler, &cmd_exit);   // quit
  EXPECT_EQ(command_table[153].handler, &cmd_exit);  // zzz
  EXPECT_EQ(command_table[195].handler, &cmd_sprit);  // tbrit
  EXPECT_EQ(command_table[198].handler, &cmd_end);    // xend

  // The index of a handler is that of its first keyword.
  EXPECT_EQ(command_index_of(&cmd_exit), 35);
  EXPECT_EQ(command_index_of(&cmd_end), 163);
  EXPECT_EQ(command_index_of(&cmd_sprit), 194);
  EXPECT_EQ(command_index_of(&cmd_run_file), 0);
  EXPECT_EQ(command_index_of(&cmd_var), 197);
  // The terminator also holds a null handler, yet it must not be reported as a match at 199.
  EXPECT_EQ(command_index_of(nullptr), -1);
}

TEST(CommandTable, AbbreviationsFollowTableOrder) {
  // A new keyword placed before one of these can take over its abbreviation. For example, "p"
  // gives "procedure" because that stands before "pause", and "pa" is the first spelling that
  // passes it by.
  const std::pair<const char*, const char*> cases[] = {
      {"p", "procedure"}, {"pa", "pause"},    {"pr", "procedure"}, {"e", "edit"},
      {"ex", "export"},   {"exi", "exit"},    {"mx", "mxram"},     {"mxp", "mxproc"},
      // "m"/"ma" and "q" reach majority and qcollapse, which stand earlier.
      {"ma", "majority"}, {"mat", "matchtax"}, {"q", "qcollapse"}, {"qn", "qnelsen"},
      {"qu", "quote"},    {"qui", "quit"},
      {"sc", "screen"},   {"l", "log"},       {"k", "keep"},       {"z", "zzz"},
      {"x", "xcomp"},     {"bb", "bbreak"},   {"c", "ccode"},      {"xread", "xread"},
      {"iter", "iternucrecs"}, {"iterr", "iterrecs"}, {"tb", "tbrit"},
      {"macr", "macro"},  {"macre", "macreport"}, {"xe", "xend"},   {"ch", "change"},
      {"chk", "chkmoves"}, {"chkb", "chkbreak"}, {"window", "window"},
  };
  for (const auto& [word, keyword] : cases) EXPECT_EQ(resolve(word), keyword) << word;
  EXPECT_EQ(resolve("qq"), "");
  EXPECT_EQ(resolve("lengthy"), "");
  // Neither entry 0 nor the heading can be reached by a word of letters.
  EXPECT_EQ(resolve("run"), "run");
  // The heading's keyword starts with a newline, which a typed word of letters cannot match.
  EXPECT_EQ(resolve("macros"), "");
}

TEST(CommandTable, AlphabeticalExceptAtTheListedPlaces) {
  // Each pair is a keyword and its direct successor that does not sort after it. Some of these
  // places decide abbreviations: "edit" before "echo" makes "e" mean "edit".
  const std::set<std::pair<std::string, std::string>> listed = {
      {"cls", "clbuffer"},  {"edit", "echo"},       {"export", "exit"},
      {"fit", "fillsank"},  {"log", "keep"},        {"matchtax", "map"},
      {"mxram", "mxproc"},  {"procedure", "pause"}, {"pfijo", "kimp"},
      {"quote", "quit"},    {"screen", "scores"},   {"taxonomy", "taxname"},
      {"xperm", "xkimp"},   {"xwipe", "unique"},    {"copytree", "chkbreak"},
      {"macro", "macreport"},
  };
  std::set<std::pair<std::string, std::string>> found;
  // Stopping at 197 keeps i + 1 on the last real entry, since strcmp must not receive the
  // terminator's null keyword.
  for (int i = 1; i < 198; ++i) {
    if (i == 153 || i == 154) continue;  // zzz -> heading -> macro commands
    const char* a = command_table[i].keyword;
    const char* b = command_table[i + 1].keyword;
    // Equality counts as out of order too, so a keyword entered twice in a row is caught.
    if (std::strcmp(a, b) >= 0) found.insert({a, b});
  }
  // Comparing whole sets fails both for a new disorder and for a listed pair that no longer
  // occurs.
  EXPECT_EQ(found, listed);
  EXPECT_LT(std::strcmp(command_table[152].keyword, command_table[153].keyword), 0);
}

// Every layer registers its own commands before main: each keyword of the
// help then has a handler, given by exactly one registration, and no layer
// registers a keyword the table lacks.
TEST(CommandTable, EveryKeywordRegisteredOnceAtStartUp) {
  for (int i = 0; i < command_table_entries; ++i) {
    SCOPED_TRACE(command_table[i].keyword);
    EXPECT_NE(command_table[i].handler, nullptr);
    EXPECT_EQ(command_registrations(i), 1);
  }
  // Keywords absent from the table have no index to be counted under, so the loop above cannot
  // notice them.
  EXPECT_EQ(unknown_command_registrations(), 0);
}
