/*
 * Checks the exact text that the integer and real table printers write, in the boxed form and in
 * the plain form chosen with select_table_printers. A test sets global state such as the title,
 * the precision, the range flag or the name tables, prints through the fixture's helpers, and
 * compares the captured output byte for byte. Since the settings are globals, the fixture sets a
 * common start before a test and puts the table state back after it. Some settings last for one
 * table only, so tests set them again before the next print. Other cases cover refused tables,
 * which throw CommandAbort, and tables whose values go to macro arrays instead of the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "macro/array_interface.h"
#include "macro/user_vars.h"
#include "test_support.h"

namespace {

// The expected tables are written with the UTF-8 box characters for
// reading; the printers send the code-page-437 bytes.
std::string cp437(const std::string& text) {
  // Each of these characters takes exactly three bytes in UTF-8, which the fixed compare length
  // and step of 3 below rely on. A character with a longer or shorter encoding could not simply be
  // added to the list.
  static const struct {
    const char* utf8;
    char byte;
  } boxes[] = {
      {"\xe2\x94\x82", '\xb3'}, {"\xe2\x94\xa4", '\xb4'}, {"\xe2\x94\x90", '\xbf'}, {"\xe2\x94\x94", '\xc0'},
      {"\xe2\x94\xb4", '\xc1'}, {"\xe2\x94\xac", '\xc2'}, {"\xe2\x94\x9c", '\xc3'}, {"\xe2\x94\x80", '\xc4'},
      {"\xe2\x94\xbc", '\xc5'}, {"\xe2\x94\x98", '\xd9'}, {"\xe2\x94\x8c", '\xda'},
  };
  std::string out;
  // The header has no increment because the step varies: 3 bytes after a box character, 1 byte
  // otherwise.
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& box : boxes) {
      // Near the end of the text compare looks only at the bytes that remain, so a short tail
      // fails to match instead of reading past the end.
      if (text.compare(i, 3, box.utf8) == 0) {
        out += box.byte;
        i += 3;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The printers read their settings from globals, so what one test leaves behind would change the
// tables of the next.
class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    // The refusal messages quote this name; one test looks for "called by test".
    current_command = "test";
    // Has to be saved before the next line overwrites it, since TearDown restores from this copy.
    kept_precision = float_precision;
    float_precision = 2;
    select_table_printers(0);
    reset_table_state();
    table_title[0] = 0;
    tables_to_arrays = 0;
  }
  void TearDown() override {
    float_precision = kept_precision;
    select_table_printers(0);
    reset_table_state();
    table_title[0] = 0;
    tables_to_arrays = 0;
    current_command = "qor*";
  }
  static void title(const char* text) { std::snprintf(table_title, sizeof table_title, "%s", text); }

  // The bounds are absolute indices into values, not a count: a table from 13 to 16 needs a vector
  // of at least 16 entries, and entry 13 is the first printed. The result is checked with EXPECT
  // because the ASSERT macros can't be used in a function that returns a value.
  static std::string ints(int first, int end, const std::vector<int>& values) {
    OutputCapture capture;
    EXPECT_EQ(print_int_table(first, end, values.data()), 1);
    return capture.str();
  }
  static std::string reals(int first, int end, const std::vector<double>& values) {
    OutputCapture capture;
    EXPECT_EQ(print_real_table(first, end, values.data()), 1);
    return capture.str();
  }
  int kept_precision = 2;
};

// With fewer than ten items there are only as many columns as items. The code -1 prints as "--",
// and a title is followed by a blank and a line end.
TEST_F(TablesTest, FourIntegersWithACode) {
  title("Steps");
  EXPECT_EQ(ints(0, 4, {3, 12, -1, 105}),
            cp437("Steps \n"
                  "       ┌──────┬──────┬──────┬──────┐\n"
                  "       │    +0│    +1│    +2│    +3│\n"
                  "┌──────┼──────┼──────┼──────┼──────┤\n"
                  "│     0│     3│    12│    --│   105│\n"
                  "└──────┴──────┴──────┴──────┴──────┘\n"));
}

TEST_F(TablesTest, TwentyFiveItemsTakeThreeRowsTheLastFilledWithBlankCells) {
  std::vector<int> values(25);
  for (int i = 0; i < 25; ++i) values[i] = i * 2;
  // Rows start at 0, 10 and 20. Item 24 (value 48) is the last, so the cells for +5 to +9 of the
  // third row are empty but still drawn.
  EXPECT_EQ(ints(0, 25, values),
            cp437("       ┌──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┐\n"
                  "       │    +0│    +1│    +2│    +3│    +4│    +5│    +6│    +7│    +8│    +9│\n"
                  "┌──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┤\n"
                  "│     0│     0│     2│     4│     6│     8│    10│    12│    14│    16│    18│\n"
                  "│    10│    20│    22│    24│    26│    28│    30│    32│    34│    36│    38│\n"
                  "│    20│    40│    42│    44│    46│    48│      │      │      │      │      │\n"
                  "└──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┘\n"));
}

TEST_F(TablesTest, ItemsBeforeTheFirstOfTheRowAreBlank) {
  std::vector<int> values(16, 9);
  values[13] = 1;
  values[14] = 22;
  values[15] = 333;
  // Item 13 belongs to the row labelled 10, in column +3. Entries 10 to 12 hold 9 but lie before
  // the first item, so their cells are blank. All ten columns appear although only three items are
  // printed.
  EXPECT_EQ(ints(13, 16, values),
            cp437("       ┌──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┐\n"
                  "       │    +0│    +1│    +2│    +3│    +4│    +5│    +6│    +7│    +8│    +9│\n"
                  "┌──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┤\n"
                  "│    10│      │      │      │     1│    22│   333│      │      │      │      │\n"
                  "└──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┘\n"));
  // The caller's entries before the first are left as they were.
  EXPECT_EQ(values[10], 9);
}

TEST_F(TablesTest, AnEightDigitValueWidensEveryCellAndCentresTheCodes) {
  EXPECT_EQ(ints(0, 8, {12345678, -1, -2, -3, -4, -5, -9, 0}),
            cp437("       ┌────────┬────────┬────────┬────────┬────────┬────────┬────────┬────────┐\n"
                  "       │    +0  │    +1  │    +2  │    +3  │    +4  │    +5  │    +6  │    +7  │\n"
                  "┌──────┼────────┼────────┼────────┼────────┼────────┼────────┼────────┼────────┤\n"
                  "│     0│12345678│     -- │     Y  │     N  │        │     X  │   ???  │       0│\n"
                  "└──────┴────────┴────────┴────────┴────────┴────────┴────────┴────────┴────────┘\n"));
  // Six digits still fit the narrow cell.
  EXPECT_EQ(ints(0, 1, {123456}),
            cp437("       ┌──────┐\n"
                  "       │    +0│\n"
                  "┌──────┼──────┤\n"
                  "│     0│123456│\n"
                  "└──────┴──────┘\n"));
}

TEST_F(TablesTest, RangeTablesPrintMinimumAndMaximumAndClearTheSetting) {
  // Packs the maximum into the upper 16 bits and the minimum into the lower 16: range(3, 5) is 5 *
  // 65536 + 3 = 327683. The shift is done unsigned because a maximum of 0xFFFF reaches the sign
  // bit.
  auto range = [](int lo, int hi) { return static_cast<int>((static_cast<unsigned>(hi) << 16) | lo); };
  table_ranges = 1;
  EXPECT_EQ(ints(0, 3, {range(3, 5), range(0, 7), -1}),
            cp437("       ┌──────┬──────┬──────┐\n"
                  "       │    +0│    +1│    +2│\n"
                  "┌──────┼──────┼──────┼──────┤\n"
                  "│     0│  3-5 │  0-7 │  --- │\n"
                  "└──────┴──────┴──────┴──────┘\n"));
  // The print itself clears the flag, so it must be set again before another range table;
  // otherwise the packed values would print as ordinary integers.
  EXPECT_EQ(table_ranges, 0);
  // A three-digit bound widens the cells by twice one character.
  table_ranges = 1;
  // A maximum of 0xFFFF prints as "---" even though the minimum is 4. The entry -1 in the table
  // above has 0xFFFF in both halves and prints the same way.
  EXPECT_EQ(ints(0, 3, {range(3, 5), range(10, 250), range(4, 0xFFFF)}),
            cp437("       ┌────────┬────────┬────────┐\n"
                  "       │    +0  │    +1  │    +2  │\n"
                  "┌──────┼────────┼────────┼────────┤\n"
                  "│     0│   3-5  │  10-250│   ---  │\n"
                  "└──────┴────────┴────────┴────────┘\n"));
  EXPECT_EQ(table_ranges, 0);
}

TEST_F(TablesTest, EmptyTablesPrintOnlyTheTitle) {
  title("Nothing");
  EXPECT_EQ(ints(0, 0, {}), "Nothing \n");
  std::vector<int> values(5, 1);
  // An end below the first index counts as an empty table, not as an error.
  EXPECT_EQ(ints(5, 3, values), "Nothing \n");
  EXPECT_EQ(reals(0, 0, {}), "Nothing \n");
  // Printing leaves the title in place, which is why one call to title served the three prints
  // above. With it emptied, an empty table writes nothing, not even a line end.
  table_title[0] = 0;
  EXPECT_EQ(ints(0, 0, {}), "");
}

TEST_F(TablesTest, RealsTakeThePrecisionAndNegativesPrintEmpty) {
  // Negative zero is not less than zero, so it prints as 0.00 while -1.0 leaves its cell empty.
  EXPECT_EQ(reals(0, 4, {1.5, -1.0, 12.25, -0.0}),
            cp437("       ┌──────┬──────┬──────┬──────┐\n"
                  "       │    +0│    +1│    +2│    +3│\n"
                  "┌──────┼──────┼──────┼──────┼──────┤\n"
                  "│     0│  1.50│      │ 12.25│  0.00│\n"
                  "└──────┴──────┴──────┴──────┴──────┘\n"));
  // Seven characters: the field is eight, every cell two wider.
  EXPECT_EQ(reals(0, 2, {1234.5, 2.0}),
            cp437("       ┌────────┬────────┐\n"
                  "       │    +0  │    +1  │\n"
                  "┌──────┼────────┼────────┤\n"
                  "│     0│ 1234.50│    2.00│\n"
                  "└──────┴────────┴────────┘\n"));
  float_precision = 0;
  EXPECT_EQ(reals(0, 2, {1.75, 30.2}),
            cp437("       ┌──────┬──────┐\n"
                  "       │    +0│    +1│\n"
                  "┌──────┼──────┼──────┤\n"
                  "│     0│     2│    30│\n"
                  "└──────┴──────┴──────┘\n"));
  // The field is one character wider than the longest text, with a minimum of six: 1.5000 has six
  // characters, so the cell becomes seven wide.
  float_precision = 4;
  EXPECT_EQ(reals(0, 1, {1.5}),
            cp437("       ┌───────┐\n"
                  "       │    +0 │\n"
                  "┌──────┼───────┤\n"
                  "│     0│ 1.5000│\n"
                  "└──────┴───────┘\n"));
}

TEST_F(TablesTest, CharacterTablesRoundDiscreteCharactersAfterContinuousOnes) {
  std::vector<CharRecord> records(3);
  records[0].is_continuous = 1;
  records[0].char_type = type_continuous;
  records[1].char_type = type_numeric;
  records[2].char_type = type_landmark;
  CharRecord* kept_records = char_records;
  int kept_nchar = nchar, kept_continuous = continuous_count;
  char_records = records.data();
  nchar = 3;
  continuous_count = 1;
  char_value_table = 1;
  // Under a precision of 2, the continuous character still gets three decimals (1.23456 gives
  // 1.235), the numeric one is rounded to a whole number (2.6 gives 3), and the landmark one
  // follows the precision (3.40).
  std::string out = reals(0, 3, {1.23456, 2.6, 3.4});
  // The global must stop pointing into records before that local vector is destroyed.
  char_records = kept_records;
  nchar = kept_nchar;
  continuous_count = kept_continuous;
  EXPECT_EQ(out, cp437("       ┌──────┬──────┬──────┐\n"
                       "       │    +0│    +1│    +2│\n"
                       "┌──────┼──────┼──────┼──────┤\n"
                       "│     0│ 1.235│     3│  3.40│\n"
                       "└──────┴──────┴──────┴──────┘\n"));
}

TEST_F(TablesTest, RangesAreRefusedByRealPrintersAndWhenCopying) {
  init_interpreter();
  double reals_in[1] = {1.0};
  int ints_in[1] = {1};
  for (int plain = 0; plain <= 1; ++plain) {
    select_table_printers(plain);
    table_ranges = 1;
    OutputCapture capture;
    EXPECT_THROW(print_real_table(0, 1, reals_in), CommandAbort);
    EXPECT_NE(capture.str().find("Can't print double table with floats! - called by test"), std::string::npos)
        << capture.str();
    // Set again so that the integer print also starts as a range table, whatever the aborted real
    // print did to the flag. The capture is cleared so that the second search can't match text
    // from the first refusal.
    table_ranges = 1;
    tables_to_arrays = 1;
    capture.clear();
    EXPECT_THROW(print_int_table(0, 1, ints_in), CommandAbort);
    EXPECT_NE(capture.str().find("Sorry, cannot copy "), std::string::npos) << capture.str();
    tables_to_arrays = 0;
    reset_table_state();
  }
}

TEST_F(TablesTest, TablesGoingToArraysAreNotPrinted) {
  run_commands("report-; macro-; macro=; var = 0, 3 v; maketable + v; report=;");
  // An ASSERT, because without the redirection the checks below would compare printed tables and
  // read cells that were never filled.
  ASSERT_EQ(tables_to_arrays, 1);
  title("Copied");
  for (int plain = 0; plain <= 1; ++plain) {
    select_table_printers(plain);
    EXPECT_EQ(ints(0, 3, {1, 2, 3}), "Copied to array 3 values from table (\"Copied\")\n");
    EXPECT_EQ(cell_value(2), 3);
    EXPECT_EQ(reals(0, 3, {1.5, 2, 3}), "Copied to array 3 values from table (\"Copied\")\n");
    // The real table is copied over the integer one from cell 0 on: that cell held 1 and now holds
    // 1.5.
    EXPECT_EQ(cell_value(0), 1.5);
  }
  run_commands("report-; macro-; report=;");
  EXPECT_EQ(tables_to_arrays, 0);
}

TEST_F(TablesTest, BreakPollingIsOffOnlyWhileATablePrints) {
  break_on = 1;
  ints(0, 2, {1, 2});
  EXPECT_EQ(break_on, 1);
}

TEST_F(TablesTest, PlainIntegersPrintNumberLinesOverValueLines) {
  select_table_printers(1);
  EXPECT_TRUE(plain_tables_selected());
  EXPECT_EQ(optional_tables, 1);
  title("Steps");
  // Codes -1 and -4 and other negatives are left out; Y, N and X stay.
  std::vector<int> values = {5, -1, 7, -2, -3, -4, -5, 12, 100, 3, 8, 9, -7, 44, 0};
  const std::string blanks47(47, ' ');
  // Entries 1, 5 and 12 are left out, and the remaining 12 of the 15 close up into a line of ten
  // and a line of two. The number line above therefore shows the original indices, with gaps. Each
  // field is seven characters wide.
  EXPECT_EQ(ints(0, 15, values), "Steps \n" + blanks47 +
                                     "\n"
                                     "      0      2      3      4      6      7      8      9     10     11\n"
                                     "      5      7      Y      N      X     12    100      3      8      9\n"
                                     "\n"
                                     "     13     14\n"
                                     "     44      0\n");
  select_table_printers(0);
  EXPECT_FALSE(plain_tables_selected());
  EXPECT_EQ(optional_tables, 0);
}

TEST_F(TablesTest, PlainTablesWithNamesOrRangesTakeFiveWideFields) {
  select_table_printers(1);
  const std::string blanks47(47, ' ');
  char name0[] = "Homo_sapiens";
  char name1[] = "Pan";
  char name2[] = "Gorilla_gorilla";
  // The names are held in writable arrays because taxon_names takes plain char pointers. The
  // globals are put back right after the print, before these locals go away.
  char* names[] = {name0, name1, name2, nullptr};
  char** kept_names = taxon_names;
  int kept_ntax = ntax;
  unsigned char kept_taxname = taxname_on;
  taxon_names = names;
  ntax = 3;
  taxname_on = 1;
  taxon_value_table = 1;
  std::string out = ints(0, 3, {1, -3, 250});
  taxon_names = kept_names;
  ntax = kept_ntax;
  taxname_on = kept_taxname;
  // Names are cut to ten characters and left-aligned in fields of 14; the name line starts three
  // blanks in, the value line does not.
  EXPECT_EQ(out, blanks47 +
                     "\n"
                     "   Homo_sapie    Pan           Gorilla_go    \n"
                     "1             N             250           \n"
                     "\n");

  // Drops taxon_value_table, so the range table below is headed by item numbers again.
  reset_table_state();
  table_ranges = 1;
  out = ints(0, 3, {(7 << 16) | 3, -1, (250 << 16) | 10});
  // The plain printer omits the missing range at item 1, where the boxed one would show "---".
  EXPECT_EQ(out, blanks47 +
                     "\n"
                     "       0             2      \n"
                     "     3-7          10-250    \n"
                     "\n");
  EXPECT_EQ(table_ranges, 0);
}

TEST_F(TablesTest, PlainValuesTooLongForTheNarrowFieldTakeTheWideOne) {
  select_table_printers(1);
  const std::string blanks47(47, ' ');
  // Seven digits would fill the narrow seven-character field and leave no gap, so all fields
  // become 14 wide, the short value 2 included.
  EXPECT_EQ(ints(0, 2, {1234567, 2}), blanks47 +
                                          "\n"
                                          "             0             1\n"
                                          "       1234567             2\n"
                                          "\n");
}

TEST_F(TablesTest, PlainRealsListOnlyNonNegativeValues) {
  select_table_printers(1);
  const std::string blanks47(47, ' ');
  EXPECT_EQ(reals(0, 3, {0.5, -1.0, 2.25}), blanks47 +
                                                "\n"
                                                "      0      2\n"
                                                "   0.50   2.25\n"
                                                "\n");
  float_precision = 4;
  EXPECT_EQ(reals(0, 3, {0.5, -1.0, 2.25}), blanks47 +
                                                "\n"
                                                "             0             2\n"
                                                "        0.5000        2.2500\n"
                                                "\n");
}

TEST_F(TablesTest, PlainRealTablesOfStatesAreHeadedByStateNames) {
  select_table_printers(1);
  char zero[] = "absent";
  char one[] = "present_and_long";
  // One slot for each possible state, null where there is no name. State 2 has none, so its column
  // is headed by the number 2.
  std::vector<char*> slots(max_states, nullptr);
  slots[0] = zero;
  slots[1] = one;
  char** per_char[] = {slots.data()};
  char*** kept_state_names = state_names;
  int kept_nchar = nchar;
  state_names = per_char;
  nchar = 1;
  char_value_table = 1;
  state_name_char = 0;
  std::string out = reals(0, 3, {0.25, 0.75, 1.0});
  state_names = kept_state_names;
  nchar = kept_nchar;
  // Like the range flag, this setting is used up by the print. It returns to -1 because 0 is a
  // valid character index.
  EXPECT_EQ(state_name_char, -1);
  EXPECT_EQ(out, std::string(47, ' ') +
                     "\n"
                     "   absent        present_an    2             \n"
                     "0.25          0.75          1.00          \n"
                     "\n");
}

TEST_F(TablesTest, ResetClearsEveryPerTableSetting) {
  table_ranges = char_value_table = taxon_value_table = 1;
  state_name_char = 4;
  reset_table_state();
  EXPECT_EQ(table_ranges, 0);
  EXPECT_EQ(char_value_table, 0);
  EXPECT_EQ(taxon_value_table, 0);
  EXPECT_EQ(state_name_char, -1);
}

}  // namespace
