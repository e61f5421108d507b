// ccode and taxcode on a small data set of six taxa and twelve characters in
// two blocks (0..4 and 5..11), run through the command loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/char_settings.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "interp/tree_report_settings.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_report_settings.h"
#include "data/link_tables.h"
#include "macro/macro_language.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/minmax_steps.h"
#include "win/shell.h"

namespace {

// States of each taxon's cells, one text per taxon.
const char* const matrix_text[6] = {
    "000000000000", "011001010120", "110101100121", "101110110211", "111010011201", "001111101310",
};

// Fixture that holds a whole data set in its own vectors and points the interpreter's globals into
// them, so that commands run as if a matrix had been read. Tests change records or globals
// directly, run a command, then compare the settings. SetUp builds every vector anew, because some
// tests call it again between cases to get back to the defaults.
class CharSettings : public ::testing::Test {
 public:
  // Once for the whole suite; the data set itself is rebuilt by SetUp before each test.
  static void SetUpTestSuite() { init_interpreter(); }

  void SetUp() override {
    ntax = 6;
    nchar = 12;
    // Six terminals and five internal nodes of a rooted binary tree: 2 * 6 - 1 = 11 slots.
    node_slots = 2 * ntax - 1;
    node_slots_less_one = node_slots - 1;
    // 32-bit cells, so that a continuous character can be made as well.
    use_cell_width(4);

    // The names have to stand before use_taxa() runs, since it stores pointers to their
    // characters.
    name_text = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta"};
    use_taxa();

    // One row for each of the 11 node slots; the first six get the taxa, the rows of internal
    // nodes stay 0.
    cells.assign(node_slots, std::vector<uint32_t>(nchar, 0));
    row_ptrs.clear();
    for (auto& row : cells) row_ptrs.push_back(reinterpret_cast<unsigned char*>(row.data()));
    // A cell is a set of states with one bit for each: the digit '3' becomes 1 << 3 = 8.
    for (int t = 0; t < ntax; ++t)
      for (int c = 0; c < nchar; ++c) cells[t][c] = 1u << (matrix_text[t][c] - '0');
    matrix_rows = row_ptrs.data();

    // Two parallel arrays: records are the settings in force, kept the ones that "ccode !" goes
    // back to. Both start out equal.
    records.assign(nchar, CharRecord{});
    kept.assign(nchar, CharRecord{});
    // The number of states is the highest digit in the column plus one. Character 9 reaches 3 in
    // Zeta, so it has 4 states, which the semi-additive test relies on.
    for (int c = 0; c < nchar; ++c) {
      int highest = 0;
      for (int t = 0; t < ntax; ++t) highest = std::max(highest, matrix_text[t][c] - '0');
      for (auto* r : {&records[c], &kept[c]}) {
        r->char_type = type_numeric;
        r->block_number = c < 5 ? 1 : 2;
        r->nstates = r->nstates_all = highest + 1;
      }
    }
    char_records = records.data();
    kept_char_records = kept.data();

    // Cost matrices for both record arrays (used only while Sankoff
    // characters are allowed): 1 off the diagonal.
    cost_cells.assign(2 * nchar, std::vector<int32_t>(max_states * max_states, 1));
    // Rows 0 to 11 belong to records, rows 12 to 23 to kept; give_cost_matrices() uses the same
    // offset of nchar.
    cost_rows.assign(2 * nchar, std::vector<int32_t*>(max_states));
    for (int k = 0; k < 2 * nchar; ++k)
      for (int a = 0; a < max_states; ++a) {
        cost_cells[k][a * max_states + a] = 0;
        // Each row pointer leads into the flat matrix of its character, so cost_cells must not be
        // resized once these are taken.
        cost_rows[k][a] = cost_cells[k].data() + a * max_states;
      }
    // Sankoff characters start out disabled, which the error cases for "(" and "~" need;
    // give_cost_matrices() turns them on.
    sankoff_allowed = 0;

    // Three names for a count of two: block 0 is the whole matrix and the real blocks are 1 and 2,
    // hence "Only valid blocks are 0 - 2".
    block_count = 2;
    block_text = {"all", "morph", "molec"};
    block_ptrs.clear();
    for (auto& s : block_text) block_ptrs.push_back(s.data());
    block_names = block_ptrs.data();

    // Character groups: 0 "Wings" {1 3}, 2 "Legs" {2 3 7}; the others empty.
    group_text.clear();
    // The texts are finished before their addresses are taken below. A short string may keep its
    // characters inside the object, so a vector that grew later could leave the pointers dangling.
    for (int g = 0; g < 32; ++g) group_text.push_back("Group_" + std::to_string(g));
    group_text[0] = "Wings";
    group_text[2] = "Legs";
    group_ptrs.clear();
    for (auto& s : group_text) group_ptrs.push_back(s.data());
    char_group_names = group_ptrs.data();
    // Bit g of a character's word means that it belongs to group g. Character 3 is in groups 0 and
    // 2, so its word is 1 | 4 = 5; characters 2 and 7 have 4, character 1 has 1.
    group_words.assign(nchar, 0);
    for (int c : {1, 3}) group_words[c] |= 1u;
    for (int c : {2, 3, 7}) group_words[c] |= 4u;
    char_groups = group_words.data();
    // Bits 0 and 2, the two groups that have members.
    char_groups_defined = 5u;

    // One zeroed tree keeps tree_buffer pointing at real storage, but ntrees = 0 says that no tree
    // is held. The reweighting test raises the count to reach it.
    tree_store.assign(1, std::vector<int>(node_slots + 1, 0));
    tree_ptrs = {tree_store[0].data()};
    tree_buffer = tree_ptrs.data();
    ntrees = 0;

    // Nonzero locks stand for data being loaded. They come from no allocation here, so TearDown
    // just sets them to 0 instead of unlocking them.
    data_lock = data_loaded_lock = 1;
    std::strcpy(data_title, "test data");
    outgroup = 0;
    kimp_on = 0;
    menu_scope = 0;
    scope_chars = nullptr;
    ncomplexes = 0;
    char_complex = nullptr;
    max_links = 0;
    // Cleared so that a test can tell whether its own command raised the flag.
    activity_changed = 0;
    xcomp_reference = 0;
    exstatus = 0.0;
    minmax_valid = 0;
    report_on = 1;
  }

  void TearDown() override {
    // Blocks that a command may have locked are released first. After that the globals are
    // cleared, because the vectors they point into are destroyed with the fixture and the next
    // suite must not find them.
    ram_unlock_if_held(&opt_lock);
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&minmax_lock);
    opt_lock = search_lock = minmax_lock = 0;
    data_lock = data_loaded_lock = 0;
    taxon_names = nullptr;
    taxon_active = nullptr;
    taxon_marks = nullptr;
    matrix_rows = nullptr;
    char_records = kept_char_records = nullptr;
    block_names = nullptr;
    char_group_names = nullptr;
    char_groups = nullptr;
    char_groups_defined = 0;
    tree_buffer = nullptr;
    ntax = nchar = node_slots = ntrees = block_count = 0;
    data_title[0] = 0;
    sankoff_allowed = 0;
    kimp_on = 0;
    menu_scope = 0;
    scope_chars = nullptr;
    ncomplexes = 0;
    char_complex = nullptr;
    default_cell_width();
  }

  // Allows Sankoff characters and joins both record arrays to their cost matrices. It has to be
  // called again after a repeated SetUp(), which replaces the records and disables Sankoff
  // characters.
  void give_cost_matrices() {
    sankoff_allowed = 1;
    for (int c = 0; c < nchar; ++c) {
      records[c].cost_matrix = cost_rows[c].data();
      kept[c].cost_matrix = cost_rows[nchar + c].data();
    }
  }

  // The settings that ccode sets, one text per character.
  std::string settings_of(int c) const {
    // Sign for additivity, "S" if Sankoff, "[" active or "]" inactive, then weight and internal
    // steps. "+]/5=3" is an additive, inactive character of weight 5 with 3 internal steps; the
    // default is "-[/1=0".
    const CharRecord& r = records[c];
    return std::string(r.additive ? "+" : "-") + (r.sankoff ? "S" : "") + (r.active ? "[" : "]") + "/" +
           std::to_string(r.weight) + "=" + std::to_string(r.internal_steps);
  }
  // Taking the settings of all characters together lets a comparison also catch a change to one
  // that was not selected.
  std::vector<std::string> all_settings() const {
    std::vector<std::string> v;
    for (int c = 0; c < nchar; ++c) v.push_back(settings_of(c));
    return v;
  }
  // The array has node_slots entries; just those of the terminals are compared.
  std::vector<int> activity() const { return std::vector<int>(active.begin(), active.begin() + ntax); }
  // Points the taxon names, activity and marks at the fixture's storage for
  // the names in name_text: all taxa active, none marked.
  void use_taxa() {
    // Relies on ntax and node_slots being set. It must run again whenever name_text is refilled,
    // since the old pointers then lead to strings that are gone. Entries past the terminals stay
    // null.
    name_ptrs.assign(node_slots + 1, nullptr);
    for (int i = 0; i < ntax; ++i) name_ptrs[i] = name_text[i].data();
    taxon_names = name_ptrs.data();
    active.assign(node_slots, 1);
    taxon_active = active.data();
    marks.assign(node_slots, 0);
    taxon_marks = marks.data();
  }

  std::vector<std::string> name_text, block_text, group_text;
  std::vector<char*> name_ptrs, block_ptrs, group_ptrs;
  std::vector<unsigned char> active;
  std::vector<int> marks;
  std::vector<std::vector<uint32_t>> cells;
  std::vector<unsigned char*> row_ptrs;
  std::vector<CharRecord> records, kept;
  std::vector<std::vector<int32_t>> cost_cells;
  std::vector<std::vector<int32_t*>> cost_rows;
  std::vector<uint32_t> group_words;
  std::vector<std::vector<int>> tree_store;
  std::vector<int*> tree_ptrs;
};

// What a boxed integer table prints for these values under this title.
std::string table_text(const char* title, std::vector<int> values) {
  // The expected box is printed by the same table routine that is given the title and values, so
  // the listing tests check what is listed and do not depend on how a box is drawn.
  feed_input("");
  OutputCapture capture;
  std::snprintf(table_title, table_title_size, "%s", title);
  print_int_table(0, static_cast<int>(values.size()), values.data());
  return capture.str();
}

// --- specifiers and selections ---------------------------------------------

TEST_F(CharSettings, SpecifiersStayInForceAndApplyToEachSelection) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, const char*>> changed;  // characters that differ from "-[/1=0"
  };
  // In the second case "9." is an open range up to 11, and "- 11" then clears the last one again,
  // leaving 9 and 10. "*" drops the weight 5 before character 4, yet "=2" survives it. After "@2"
  // numbers count from the start of the block, so "@molec 1.2" is 5 + 1 to 5 + 2, while "@0"
  // counts over the whole matrix. Block and group names may be shortened, and "leg" finds "Legs"
  // regardless of case. Two groups in one pair of braces give their union: 1, 2, 3 and 7.
  const Case cases[] = {
      {"ccode + 3 . 5 - 9;", {{3, "+[/1=0"}, {4, "+[/1=0"}, {5, "+[/1=0"}}},
      {"ccode + 3 .5 9. - 11;", {{3, "+[/1=0"}, {4, "+[/1=0"}, {5, "+[/1=0"}, {9, "+[/1=0"}, {10, "+[/1=0"}}},
      {"ccode /5 3 * 4;", {{3, "-[/5=0"}}},
      {"ccode =2 * /3 0;", {{0, "-[/3=2"}}},
      {"ccode ] + /7 =4 2;", {{2, "+]/7=4"}}},
      {"ccode / 6;", {}},  // "/" without a digit right after it is weight 1
      {"ccode /9 = 1;", {{1, "-[/9=0"}}},
      {"ccode ] 2 [ 2 ] 3;", {{3, "-]/1=0"}}},
      {"ccode ] @2 0 @0 1;", {{1, "-]/1=0"}, {5, "-]/1=0"}}},
      {"ccode ] @molec 1.2 @mor 4;", {{4, "-]/1=0"}, {6, "-]/1=0"}, {7, "-]/1=0"}}},
      {"ccode ] @2 .;", {{5, "-]/1=0"}, {6, "-]/1=0"}, {7, "-]/1=0"}, {8, "-]/1=0"}, {9, "-]/1=0"}, {10, "-]/1=0"},
                         {11, "-]/1=0"}}},
      {"ccode ] {Wings};", {{1, "-]/1=0"}, {3, "-]/1=0"}}},
      {"ccode ] {2};", {{2, "-]/1=0"}, {3, "-]/1=0"}, {7, "-]/1=0"}}},
      {"ccode /4 {leg wings} ;", {{1, "-[/4=0"}, {2, "-[/4=0"}, {3, "-[/4=0"}, {7, "-[/4=0"}}},
      {"ccode ] {5};", {}},  // an empty group selects nothing
      {"ccode + 3 ) 3 4;", {{3, "+[/1=0"}}},  // ")" drops "+": 4 keeps its additivity
  };
  // Each case starts again from the defaults, so changed has to name just the characters that end
  // up different.
  for (const Case& c : cases) {
    SetUp();
    std::string out = run_without_echo(c.text);
    std::vector<std::string> expected(nchar, "-[/1=0");
    for (auto& [ch, text] : c.changed) expected[ch] = text;
    EXPECT_EQ(all_settings(), expected) << c.text << "\n" << out;
  }
}

TEST_F(CharSettings, ErrorsNameTheirCauseAndLeaveEverySettingAsItWas) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Most cases begin with a valid "] 1", which must not last once a later part fails. The numbers
  // sit just past their limits: weights run from 1 to 1000, internal steps to 100, characters to
  // 11, and block 1 ends at its character 4.
  const Case cases[] = {
      {"ccode ] 1 2 + 3 /0 4;", "Error in ccode: can't give weight 0 "},
      {"ccode ] 1 2 /1001 4;", "Error in ccode: can't give weight 1001 "},
      {"ccode ] 1 =101 4;", "Internal steps can be set to a maximum of 100 "},
      {"ccode ] 1 ( 2;", "Sankoff characters have been disabled (use \"cost >;\" to enable) "},
      {"ccode ] 1 ~ 2;", "Sankoff characters have been disabled (use \"cost >;\" to enable) "},
      {"ccode ] 1 12;", "Error in scope: character 12 ? "},
      {"ccode ] 1 @1 5;", "Error in scope: character 5 ? "},
      {"ccode ] 1 @3 0;", "Only valid blocks are 0 - 2 "},
      {"ccode ] 1 @zzz 0;", "No block named zzz "},
      {"ccode ] 1 @;", "Must give a block number ( 0 - 2 after @ "},
      {"ccode ] 1 {Nope};", "No character group named Nope "},
      {"ccode ] 1 {40};", "Error in scope: group 40 ? "},
      {"ccode ] 1 {0;", "Unexpected semicolon within brackets "},
      {"ccode ] 1 {(};", "Found allien character within brackets "},
      {"ccode ] 1 ^0;", "No character complexes defined "},
      {"ccode ] 1 x;", "Error in ccode: illegal character found "},
  };
  for (const Case& c : cases) {
    SetUp();
    // Two settings differ from the defaults, so undoing a failed command by resetting everything
    // would be noticed.
    records[4].additive = 1;
    records[6].active = 0;
    std::vector<std::string> before = all_settings();
    std::string out = run_without_echo(c.text);
    EXPECT_EQ(first_line(out), std::string(c.message)) << c.text << "\n" << out;
    EXPECT_EQ(all_settings(), before) << c.text;
    // The "] 1" before the error would have raised this flag had it taken effect.
    EXPECT_EQ(activity_changed, 0) << c.text;
  }
}

TEST_F(CharSettings, ComplexesSelectTheirMemberCharacters) {
  // Each entry is the complex of that character, -1 for none.
  std::vector<int> complex_of = {0, 0, 1, 1, 1, -1, 2, 2, -1, -1, -1, -1};
  ncomplexes = 3;
  char_complex = complex_of.data();
  // "]" stays in force past "/3", so complex 2 gets both. "^2." is an open range, and as 2 is the
  // last complex it selects just 6 and 7.
  run_without_echo("ccode ] ^1 /3 ^2.;");
  std::vector<std::string> expected(nchar, "-[/1=0");
  for (int c : {2, 3, 4}) expected[c] = "-]/1=0";
  for (int c : {6, 7}) expected[c] = "-]/3=0";
  EXPECT_EQ(all_settings(), expected);

  // SetUp() drops the complexes, so they are given again before the error cases.
  SetUp();
  ncomplexes = 3;
  char_complex = complex_of.data();
  EXPECT_EQ(first_line(run_without_echo("ccode ] ^x;")), "Expected a complex number after \"^\" symbol ");
  EXPECT_EQ(first_line(run_without_echo("ccode ] ^3;")), "Error in scope: character complex 3 ? ");
}

TEST_F(CharSettings, ContinuousAndLandmarkCharactersKeepTheirTypeButTakeTheRest) {
  // Character 0 continuous (values 1.0 to 2.5 in thousandths), 10 a landmark.
  records[0].char_type = type_continuous;
  records[0].is_continuous = 1;
  records[0].additive = 1;
  // Both 16-bit halves of the cell get the same value: 1300 for taxon 1, 2500 for taxon 5.
  for (int t = 0; t < ntax; ++t) cells[t][0] = (1000u + 300u * t) | (1000u + 300u * t) << 16;
  records[10].char_type = type_landmark;
  // The "-" passes over the continuous character, which stays "+", while activity, weight and
  // steps are taken by both. The landmark character likewise ignores the "+" that follows.
  run_without_echo("ccode - ] /5 =3 0 10;");
  EXPECT_EQ(settings_of(0), "+]/5=3");
  EXPECT_EQ(settings_of(10), "-]/5=3");
  run_without_echo("ccode + 10;");
  EXPECT_EQ(settings_of(10), "-]/5=3");
  // With Sankoff characters allowed, "(" could take effect, so the type of both characters is now
  // held by the kind of data and not by the switch.
  give_cost_matrices();
  run_without_echo("ccode ( 0 10 - 0;");
  EXPECT_EQ(settings_of(0), "+]/5=3");
  EXPECT_EQ(settings_of(10), "-]/5=3");
}

TEST_F(CharSettings, SemiAdditiveCostsAreOneBetweenNeighboursAndTwoOtherwise) {
  give_cost_matrices();
  // Character 9 has states 0 to 3.
  run_without_echo("ccode ~ 9;");
  EXPECT_TRUE(records[9].sankoff);
  // The cost is the distance between the states but at most 2, so going from 0 to 3 costs 2 and
  // not 3. The matrix was 1 off the diagonal before.
  const std::vector<std::vector<int>> expected = {{0, 1, 2, 2}, {1, 0, 1, 2}, {2, 1, 0, 1}, {2, 2, 1, 0}};
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(records[9].cost_matrix[a][b], expected[a][b]) << a << ">" << b;
  // States beyond those used keep their costs.
  EXPECT_EQ(records[9].cost_matrix[0][5], 1);

  // ")" then "~": the later specifier wins, the character stays Sankoff.
  run_without_echo("ccode ) ~ 10;");
  EXPECT_TRUE(records[10].sankoff);
  // "~" then ")": non-Sankoff.
  run_without_echo("ccode ~ ) 9;");
  EXPECT_FALSE(records[9].sankoff);
  // "(" and ")" once Sankoff characters are allowed.
  run_without_echo("ccode ( 1 2 ) 2;");
  // Character 2 is selected under "(" and again under ")", so it ends as non-Sankoff; character 1
  // was selected under "(" alone.
  EXPECT_TRUE(records[1].sankoff);
  EXPECT_FALSE(records[2].sankoff);
}

TEST_F(CharSettings, AFailedSemiAdditiveChangeGivesTheCostsBack) {
  give_cost_matrices();
  // The weight 2000 fails after "~" has already been given character 9. The costs lie behind a
  // pointer in the record, so putting the record back would not restore them. Entries 0 to 2 and 0
  // to 3 are checked because "~" makes them 2, while 0 to 1 is 1 either way.
  run_without_echo("ccode ~ 9 /2000 9;");
  EXPECT_FALSE(records[9].sankoff);
  EXPECT_EQ(records[9].cost_matrix[0][2], 1);
  EXPECT_EQ(records[9].cost_matrix[0][3], 1);
}

TEST_F(CharSettings, FlagsOfLinksAndComparisonsFollowRealChanges) {
  xcomp_reference = 1;
  run_without_echo("ccode /3 2;");
  EXPECT_EQ(xcomp_reference, 1);  // a weight is no change of type
  EXPECT_EQ(activity_changed, 0);
  run_without_echo("ccode ] 2;");
  EXPECT_EQ(activity_changed, 1);
  // Reset by hand, so that the next check shows whether repeating the same deactivation raises it.
  activity_changed = 0;
  run_without_echo("ccode ] 2;");  // already inactive
  EXPECT_EQ(activity_changed, 0);
  run_without_echo("ccode [ 2;");
  EXPECT_EQ(activity_changed, 1);
  // Character 4 was nonadditive, so this is a real change of type and the comparison reference is
  // dropped, unlike after the weight change above.
  run_without_echo("ccode + 4;");
  EXPECT_EQ(xcomp_reference, 0);
}

TEST_F(CharSettings, TheInterfaceSelectionGetsTheSpecifiersAtTheEnd) {
  std::vector<int> scope(nchar, 0);
  scope[2] = scope[8] = 1;
  scope[9] = 0x100;  // only the low byte selects
  scope_chars = scope.data();
  // With a menu selection the specifiers still pending at ";" go to characters 2 and 8. Without
  // one, the same command would list inactive characters and weights.
  menu_scope = 1;
  run_without_echo("ccode ] /4 ;");
  std::vector<std::string> expected(nchar, "-[/1=0");
  expected[2] = expected[8] = "-]/4=0";
  EXPECT_EQ(all_settings(), expected);
  EXPECT_EQ(activity_changed, 0);  // the interface's deactivation raises no flag
}

TEST_F(CharSettings, SettingsReadFromTheDataFileBecomeTheKeptOnes) {
  run_without_echo("ccode ] 3;");
  EXPECT_EQ(kept[3].active, 1);  // typed: not kept
  // When the title equals the name of the input level, the text counts as coming from the data
  // file. SetUp gives a title that does not match, so the first command changed the current
  // records alone.
  std::strcpy(data_title, "Menu");  // the name of the level the text is read from
  run_without_echo("ccode ] 4;");
  EXPECT_EQ(kept[4].active, 0);
  // The keeping covers the settings of every character, so the earlier typed change to 3 is kept
  // along with the new one to 4.
  EXPECT_EQ(kept[3].active, 0);
}

TEST_F(CharSettings, BangRestoresTheKeptSettings) {
  kept[2].additive = 1;
  kept[5].weight = 9;
  kept[7].active = 0;
  // Differs from its kept weight of 1, so the restore must also undo a current change and not just
  // bring in the three kept ones.
  records[1].weight = 4;
  run_without_echo("ccode !;");
  std::vector<std::string> expected(nchar, "-[/1=0");
  expected[2] = "+[/1=0";
  expected[5] = "-[/9=0";
  expected[7] = "-]/1=0";
  EXPECT_EQ(all_settings(), expected);
}

TEST_F(CharSettings, NeedsData) {
  // data_lock stays at 1, so the refusal of both commands depends on this lock.
  data_loaded_lock = 0;
  EXPECT_EQ(first_line(run_without_echo("ccode + 1;")), "Must read data before changing character settings ");
  EXPECT_EQ(first_line(run_without_echo("taxcode - 1;")), "Must read data before setting taxon activities ");
}

// --- listings ------------------------------------------------------------------

TEST_F(CharSettings, TheSettingsTextListsFiveCharactersALine) {
  records[0].additive = 1;
  records[1].active = 0;
  records[2].weight = 12;
  records[3].weight = 1000;
  records[11].internal_steps = 7;
  give_cost_matrices();
  records[4].sankoff = 1;
  // Twelve characters make lines of 5, 5 and 2. The weight is padded to two places, so 1000 pushes
  // its number to the right, and a Sankoff character shows "(" in place of its sign. The 7
  // internal steps of character 11 appear only in the text printed with kimp_on set.
  std::string expected =
      "\n"
      "Ccode    +[/1  0        -]/1  1        -[/12 2        -[/1000 3        ([/1  4     \n"
      "   -[/1  5        -[/1  6        -[/1  7        -[/1  8        -[/1  9     \n"
      "   -[/1  10       -[/1  11    \n"
      ";\n";
  EXPECT_EQ(run_without_echo("ccode;"), expected);
  kimp_on = 1;
  std::string with_steps = run_without_echo("ccode ;");
  EXPECT_NE(with_steps.find("   +[/1 =0  0        -]/1 =0  1     "), std::string::npos) << with_steps;
  EXPECT_NE(with_steps.find("   -[/1 =7  11    \n;\n"), std::string::npos) << with_steps;
  // Without characters the ";" still stands on a line of its own.
  nchar = 0;
  EXPECT_EQ(run_without_echo("ccode;"), "\nCcode \n;\n");
}

TEST_F(CharSettings, TheSettingsTextRecreatesTheSettings) {
  give_cost_matrices();
  // Runs without and with implied weighting, because the text contains the internal steps only in
  // the second case.
  for (int k : {0, 1}) {
    SetUp();
    give_cost_matrices();
    kimp_on = k;
    records[0].additive = 1;
    records[1].active = 0;
    records[2].weight = 12;
    records[3].weight = 1000;
    records[3].additive = 1;
    records[3].active = 0;
    records[4].sankoff = 1;
    records[9].internal_steps = 7;
    std::vector<std::string> wanted = all_settings();
    std::string text = run_without_echo("ccode;");
    // Wipes the settings, so that whatever matches afterwards was read back from the text.
    for (int c = 0; c < nchar; ++c) {
      records[c].additive = records[c].sankoff = 0;
      records[c].active = 1;
      records[c].weight = 1;
      // Without implied weighting the text says nothing about steps, so clearing them here would
      // lose the 7 of character 9 for good.
      if (k) records[c].internal_steps = 0;
    }
    run_without_echo(text);
    EXPECT_EQ(all_settings(), wanted) << text;
  }
}

TEST_F(CharSettings, PropertyListingsMarkTheCharactersThatHaveThem) {
  // Character 1 is just inactive, 6 just additive and 4 both, which separates listing one property
  // from listing two.
  records[1].active = records[4].active = 0;
  records[4].additive = records[6].additive = 1;
  std::vector<int> x(nchar, table_blank);
  x[1] = x[4] = table_cross;
  EXPECT_EQ(run_without_echo("ccode ] ;"), "Characters: inactive\n" + table_text("", x));

  x.assign(nchar, table_blank);
  // Two properties together must both hold: 1 and 6 drop out and 4 remains.
  x[4] = table_cross;
  EXPECT_EQ(run_without_echo("ccode + ];"), "Characters: additive, inactive\n" + table_text("", x));

  x.assign(nchar, table_cross);
  x[4] = x[6] = table_blank;
  EXPECT_EQ(run_without_echo("ccode - ;"), "Characters: nonadditive\n" + table_text("", x));
  // "-" clears ")" and ")" clears "-": the last one is listed.
  EXPECT_EQ(run_without_echo("ccode ) - ;"), "Characters: nonadditive\n" + table_text("", x));
  x.assign(nchar, table_blank);
  // The ")" has cancelled the "-". No character is Sankoff, so the crosses are those of the
  // inactive ones, 1 and 4.
  x[1] = x[4] = table_cross;
  EXPECT_EQ(run_without_echo("ccode - ] ) ;"), "Characters: inactive, non-Sankoff\n" + table_text("", x));

  std::vector<int> weights(nchar, 1);
  records[3].weight = weights[3] = 25;
  EXPECT_EQ(run_without_echo("ccode /;"), table_text("Character weights", weights));

  std::vector<int> steps(nchar, 0);
  records[5].internal_steps = steps[5] = 3;
  records[10].char_type = type_landmark;
  // A landmark character has no internal steps to show, so its cell is marked as having no value
  // instead of 0.
  steps[10] = table_none;
  EXPECT_EQ(run_without_echo("ccode = ;"), table_text("Internal (=extra) steps", steps));
  // Two kinds of specifier in one command print two tables, the properties first and the weights
  // after them.
  EXPECT_EQ(run_without_echo("ccode [ /;"), "Characters: active\n" + table_text("", [&] {
                                 std::vector<int> v(nchar, table_cross);
                                 v[1] = v[4] = table_blank;
                                 return v;
                               }()) + table_text("Character weights", weights));
  // "*" clears what it lists, and a selection that selects nothing lists.
  EXPECT_EQ(run_without_echo("ccode + * ;"), run_without_echo("ccode;"));
  EXPECT_EQ(run_without_echo("ccode /3 {5} ;"), table_text("Character weights", weights));
}

// --- reweighting from a tree ---------------------------------------------------

TEST(ImpliedReweight, TheFactorIsTruncatedAndTheWeightStaysWithinOneToAThousand) {
  struct Case {
    uint32_t restored, saved;
    long long h;
    double k;
    long long m;
    uint32_t weight;
  };
  // The factor is M * (k + 1) * ((h + 1) / (h + 1 + k) - h / (h + k)), cut to a whole number and
  // multiplied by the restored weight. For h = 1, k = 3, M = 1000 that is 4000 * (2/5 - 1/4) =
  // 600; for h = 3 it is 285.7, cut to 285. Products above 1000 become 1000, even for a multiplier
  // near 10^15, which would not fit in 32 bits.
  const Case cases[] = {
      {1, 1, 0, 3.0, 1000, 1000},        // no homoplasy: M times the weight
      {1, 1, 1, 3.0, 1000, 600},
      {1, 1, 2, 3.0, 1000, 400},         // 4000 x (3/6 - 2/5) is 400, though summed as 399.999...
      {1, 1, 2, 3.0, 10, 4},             // likewise 4, not 3
      {1, 1, 3, 3.0, 1000, 285},
      {1, 1, 10, 3.0, 1000, 65},
      {2, 1, 5, 12.0, 1000, 1000},       // 2 x 509 is capped
      {1, 1, 1, 3.0, 10, 6},
      {3, 3, 4, 3.0, 7, 3},              // factor 1.5 -> 1
      {1, 1, 200, 3.0, 1000, 1},         // factor 0, but the character had a weight
      {0, 0, 200, 3.0, 1000, 0},
      {1, 1, 0, 3.0, 0, 1},              // M = 0
      {1000, 1, 0, 3.0, 1000, 1000},     // 1000 x 1000 is capped
      {5, 5, 0, 3.0, 999999999999999LL, 1000},
      {1, 1, -3, 3.0, 1000, 1000},       // fewer steps than the minimum count as none extra
  };
  for (const Case& c : cases)
    EXPECT_EQ(implied_reweight(c.restored, c.saved, c.h, c.k, c.m), c.weight)
        << c.restored << " h=" << c.h << " k=" << c.k << " m=" << c.m;
}

TEST_F(CharSettings, ReweightingReportsWhetherAnyWeightChanged) {
  std::vector<uint32_t> saved(nchar);
  for (int c = 0; c < nchar; ++c) {
    records[c].weight = saved[c] = 1;
    // Steps equal to the minimum mean no homoplasy, so the multiplier alone sets the weight.
    records[c].steps = records[c].min_steps = 2;
  }
  // Multiplier 1, no homoplasy: every weight stays 1.
  EXPECT_EQ(reweight_from_scores(saved.data(), 1), 0);
  // Now 5 - 2 = 3 extra steps, which gives the 285 of the table above, while the other characters
  // go to the full 1000.
  records[4].steps = 5;
  EXPECT_EQ(reweight_from_scores(saved.data(), 1000), 1);
  EXPECT_EQ(records[0].weight, 1000u);
  EXPECT_EQ(records[4].weight, 285u);
}

TEST_F(CharSettings, ReweightingRefusedLeavesWeightsAndImpliedWeightingAlone) {
  EXPECT_EQ(first_line(run_without_echo("ccode > 0;")), "Tree number 0 ? ");
  // Tree 0 now exists by number, but its slots are all 0, so it cannot match the six active taxa
  // and the command is refused at a later check.
  ntrees = 1;
  records[3].weight = 7;
  records[5].active = 0;
  std::vector<std::string> before = all_settings();
  std::string out = run_without_echo("ccode > 0 500;");
  EXPECT_EQ(first_line(out), "To optimize trees under implied weighting, trees must match active taxa ");
  EXPECT_EQ(all_settings(), before);
  // The refused command must not leave implied weighting switched on.
  EXPECT_EQ(kimp_on, 0);
  EXPECT_EQ(exstatus, 0.0);
}

// --- taxcode -------------------------------------------------------------------

TEST_F(CharSettings, TaxcodeSwitchesTaxaAndCountsThem) {
  // Taxa are given by number or by name. Four active taxa is the fewest allowed, so this just
  // passes.
  EXPECT_EQ(run_without_echo("taxcode - 1 Zeta;"), "4 active, 2 inactive taxa \n");
  EXPECT_EQ(activity(), (std::vector<int>{1, 0, 1, 1, 1, 0}));
  // Naming a taxon already in the requested state still reports.
  EXPECT_EQ(run_without_echo("taxcode + 0 -1;"), "4 active, 2 inactive taxa \n");
  EXPECT_EQ(run_without_echo("taxcode +1 +5;"), "6 active, 0 inactive taxa \n");
  EXPECT_EQ(activity(), (std::vector<int>(6, 1)));
}

TEST_F(CharSettings, TaxcodeRefusalsLeaveTheActivityAsItWas) {
  // Five taxa are active, so dropping two more would leave three. Taxon 0 is also the outgroup
  // here, and the message shows that the count is what gets reported.
  active[5] = 0;
  EXPECT_EQ(first_line(run_without_echo("taxcode - 0 1;")), "Cannot have less than 4 active taxa ");
  EXPECT_EQ(activity(), (std::vector<int>{1, 1, 1, 1, 1, 0}));
  outgroup = 2;
  // One taxon off and one on would still leave five active, so the outgroup is the sole reason for
  // the refusal. Zeta must stay inactive although its part of the command is valid.
  EXPECT_EQ(first_line(run_without_echo("taxcode - Gamma + 5;")), "Cannot deactivate Gamma (it is current outgroup) ");
  EXPECT_EQ(activity(), (std::vector<int>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(first_line(run_without_echo("taxcode - Nobody;")), "No taxon named Nobody ");
  EXPECT_EQ(activity(), (std::vector<int>{1, 1, 1, 1, 1, 0}));
  for (const char* bad : {"taxcode [0;", "taxcode .;", "taxcode {0};", "taxcode * ;", "taxcode &;"}) {
    // "taxcode " is eight characters long, so bad[8] is the first character of the argument, the
    // one the message quotes.
    std::string out = run_without_echo(bad);
    EXPECT_EQ(first_line(out), std::string("Wrong argument for taxcode : ") + bad[8] + " ") << bad;
  }
}

TEST_F(CharSettings, TaxcodeListings) {
  active[1] = active[4] = 0;
  EXPECT_EQ(run_without_echo("taxcode +;"),
            "4 terminal taxa are active: \n    0 Alpha\n    2 Gamma\n    3 Delta\n    5 Zeta\n");
  EXPECT_EQ(run_without_echo("taxcode - ;"), "2 terminal taxa are inactive:\n    1 Beta\n    4 Epsilon\n");
  EXPECT_EQ(run_without_echo("taxcode;"), "taxcode +0      -1      +2      +3      -4      +5      \n;\n");
  // With no taxon inactive the listing prints nothing at all, not even a heading.
  active[1] = active[4] = 1;
  EXPECT_EQ(run_without_echo("taxcode -;"), "");
}

TEST_F(CharSettings, TheTaxcodeTextRecreatesTheActivity) {
  // Ten taxa are enough to make the text wrap after eight entries, so reading it back also covers
  // a command that goes on over a line break. Names and activity are rebuilt for the new size by
  // use_taxa().
  ntax = 10;
  node_slots = 19;
  name_text.clear();
  for (int i = 0; i < ntax; ++i) name_text.push_back(std::string(1, 'T').append(std::to_string(i)));
  use_taxa();
  active[3] = active[8] = 0;
  std::string text = run_without_echo("taxcode;");
  EXPECT_EQ(text, "taxcode +0      +1      +2      -3      +4      +5      +6      +7      \n-8      +9      \n;\n");
  std::vector<int> wanted = activity();
  active.assign(node_slots, 1);
  // The text must switch this taxon on again as well as switching 3 and 8 off.
  active[1] = 0;
  run_without_echo(text);
  EXPECT_EQ(activity(), wanted);
}

TEST(CharRule, EndsTheLineAroundTheRule) {
  feed_input("");
  OutputCapture capture;
  out_string("pending");
  // The unfinished line is ended first. A width of 6 gives five "=" signs, one less than the
  // width, so a width of 1 leaves nothing to draw and adds no empty line.
  print_char_rule(6, '=');
  print_char_rule(1, '-');
  EXPECT_EQ(capture.str(), "pending\n=====\n");
}

}  // namespace
