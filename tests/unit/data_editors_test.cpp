// The data editors driven as a user would: taxa moved between the state
// lists of a character, states moved in and out of one cell, ranges typed
// for continuous cells; each edit changes exactly the cells edited.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "menu_dialog_fixture.h"
#include "win/data_view_resets.h"

namespace {

using Matrix = std::vector<std::vector<uint32_t>>;  // [taxon][character]

// Reads the whole matrix through get_cell, so a comparison of two snapshots fails if any cell
// differs, not just the one a test meant to edit.
Matrix matrix() {
  Matrix m(static_cast<size_t>(ntax), std::vector<uint32_t>(static_cast<size_t>(nchar)));
  for (int t = 0; t < ntax; ++t)
    for (int c = 0; c < nchar; ++c) m[static_cast<size_t>(t)][static_cast<size_t>(c)] = get_cell(t, c);
  return m;
}

// Matches entries by their item data, not their position, and deselects those not named. The lists
// of states use it too, with state numbers in place of taxa. A number absent from the list is
// passed over silently, so a wrong list id shows up later as a missing edit.
void select_taxa(Handle d, int list, std::vector<int> taxa) {
  Handle h = dialog_item(d, list);
  for (int i = 0; i < list_count(h); ++i)
    list_select(h, i, std::find(taxa.begin(), taxa.end(), list_data(h, i)) != taxa.end());
}

// Returns the item data in list order, so expectations built on it check the order as well as the
// contents.
std::vector<long long> items(Handle d, int list) {
  std::vector<long long> out;
  Handle h = dialog_item(d, list);
  for (int i = 0; i < list_count(h); ++i) out.push_back(list_data(h, i));
  return out;
}

// Keeps the global data settings of the program across each test and starts each one from the same
// small matrix with the editor reset. The nstates commands in some tests would otherwise leave
// their cell width and state limit to later tests.
class DataEditors : public MenuDialogs {
 protected:
  void SetUp() override {
    MenuDialogs::SetUp();
    kept_changed = data_changed;
    kept_width = cell_width;
    kept_states = max_states;
    reset_data_editor();
    // Character 0: a {0,2}, b 1, c missing, d 2, e 3; character 1 plain.
    run_without_echo("xread 2 5 a [02]1 b 11 c ?0 d 20 e 31;");
    // Cleared after the read, so that a 1 found later comes from the editor and not from loading.
    data_changed = 0;
  }
  void TearDown() override {
    data_changed = 0;
    MenuDialogs::TearDown();
    // Restored after the base class has torn down, so whatever that does to the flag does not
    // outlast the test.
    data_changed = kept_changed;
    cell_width = kept_width;
    max_states = kept_states;
  }
  int kept_changed = 0, kept_width = 0, kept_states = 0;
};

// A discrete cell is a set of states with one bit for each: {0,2} is 1 | 4 = 5. The state must lie
// in 0 to 31.
constexpr uint32_t bit(int s) { return 1u << s; }

// The control numbers carry the state: list 200 + s holds the taxa with state s, button 400 + s
// moves the selected taxa to s, and 500 + s adds s to their cells. Offset 32 stands for missing,
// hence 232 and 432. A move replaces the whole cell, so a {0,2} moved to 1 becomes {1}, while
// adding 3 to it gives {0,2,3}.
TEST_F(DataEditors, CharacterEditorChangesExactlyTheCellsEdited) {
  const uint32_t missing = missing_mask;
  struct Case {
    const char* what;
    std::function<void(Handle)> act;
    std::map<int, uint32_t> changed;  // taxon -> new cell of character 0
  } cases[] = {
      {"move polymorphic a to state 1", [](Handle d) { select_taxa(d, 200, {0}); click_item(d, 401); }, {{0, bit(1)}}},
      {"add state 3 to missing c", [](Handle d) { select_taxa(d, 232, {2}); click_item(d, 503); }, {{2, bit(3)}}},
      {"add state 3 to a and d", [](Handle d) { select_taxa(d, 202, {0, 3}); click_item(d, 503); },
       {{0, bit(0) | bit(2) | bit(3)}, {3, bit(2) | bit(3)}}},
      {"move b to missing", [](Handle d) { select_taxa(d, 201, {1}); click_item(d, 432); }, {{1, missing}}},
      {"double click with state 0 as destination",
       [](Handle d) { set_item_text(d, 120, "0"); send_message(d, msg_command, 120, notify_selection_change);
                      // The list entry is double-clicked after the destination is announced; e
                      // then goes from state 3 to state 0 without a move button.
                      select_taxa(d, 203, {4}); double_click_list(d, 203); },
       {{4, bit(0)}}},
      {"double click without destination", [](Handle d) { select_taxa(d, 203, {4}); double_click_list(d, 203); }, {}},
  };
  for (const Case& c : cases) {
    data_changed = 0;
    run_without_echo("xread 2 5 a [02]1 b 11 c ?0 d 20 e 31;");
    // Cleared again after reading, since the check below must measure this case's dialog alone.
    data_changed = 0;
    Matrix expected = matrix();
    // Character 0 is the one edited in these cases; all other entries keep the values just read.
    for (auto [t, cell] : c.changed) expected[static_cast<size_t>(t)][0] = cell;
    // The script is queued before the command that opens the dialog. Scripts given to
    // queue_ok_script do not close the dialog themselves, unlike those given to
    // queue_dialog_script, which end with a click on OK or Cancel.
    queue_ok_script("CharDataEditDB", c.act);
    run_menu_command(916);
    EXPECT_EQ(matrix(), expected) << c.what;
    // A dialog accepted without an edit must leave the flag at 0, as in the double click without a
    // destination.
    EXPECT_EQ(data_changed, c.changed.empty() ? 0 : 1) << c.what;
  }
}

TEST_F(DataEditors, CharacterListsFollowTheCells) {
  std::vector<long long> state0, state2, missing_list;
  std::string label0, missing_label;
  // The first contents and labels are copied out while the dialog is open and compared after the
  // command returns.
  queue_dialog_script("CharDataEditDB", [&](Handle d) {
    state0 = items(d, 200);
    state2 = items(d, 202);
    missing_list = items(d, 232);
    label0 = item_text(d, 300);
    missing_label = item_text(d, 332);
    select_taxa(d, 200, {0});
    click_item(d, 401);
    // Taxon a {0,2} is listed under both states, so moving it to 1 must take it out of both lists,
    // leaving d alone under state 2.
    EXPECT_EQ(items(d, 200), std::vector<long long>{});
    EXPECT_EQ(items(d, 202), std::vector<long long>{3});
    EXPECT_EQ(items(d, 201), (std::vector<long long>{0, 1}));
    // Apply is enabled while a change is pending, and Refresh disables it again.
    EXPECT_TRUE(item_enabled(d, 122));
    click_item(d, 123);  // Refresh: the change is lost
    EXPECT_EQ(items(d, 200), std::vector<long long>{0});
    EXPECT_FALSE(item_enabled(d, 122));
    click_item(d, id_ok);
  });
  const Matrix before = matrix();
  run_menu_command(916);
  EXPECT_EQ(state0, std::vector<long long>{0});
  EXPECT_EQ(state2, (std::vector<long long>{0, 3}));
  EXPECT_EQ(missing_list, std::vector<long long>{2});
  // The number in brackets counts the taxa in the list: a alone has state 0.
  EXPECT_EQ(label0, "State 0 (1)");
  EXPECT_EQ(missing_label, "Missing (1)");
  EXPECT_EQ(matrix(), before);
}

// The columns shown: as many as the states present (at most 7), at least 3
// with "less", shifted by "<< move" and "move >>".
TEST_F(DataEditors, ColumnsShownGrowShrinkAndShift) {
  std::vector<std::vector<bool>> shown;
  queue_dialog_script("CharDataEditDB", [&](Handle d) {
    // Records one row for each call: lists for states 0 to 5, then the Missing list as the seventh
    // entry.
    auto look = [&] {
      std::vector<bool> row;
      for (int s = 0; s < 6; ++s) row.push_back(item_shown(d, 200 + s));
      row.push_back(item_shown(d, 232));
      shown.push_back(row);
    };
    look();               // states 0 to 3 and Missing
    click_item(d, 119);   // less: 0 to 2
    look();
    click_item(d, 119);   // less: 0 and 1, three columns with Missing
    look();
    // No row is recorded here; the lower limit shows in the next one, which still has three
    // columns after the shift.
    click_item(d, 119);   // no fewer than three
    click_item(d, 101);   // move >>: 0 to 2, Missing left out
    look();
    click_item(d, 100);   // << move: back
    look();
    // Three columns plus three clicks make six: states 0 to 4 and Missing.
    for (int k = 0; k < 3; ++k) click_item(d, 118);  // more: 0 to 4
    look();
    click_item(d, id_cancel);
  });
  run_menu_command(916);
  using R = std::vector<bool>;
  // Stops the test if a row is absent, as the indexing below would run past the end.
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0], (R{true, true, true, true, false, false, true}));
  EXPECT_EQ(shown[1], (R{true, true, true, false, false, false, true}));
  EXPECT_EQ(shown[2], (R{true, true, false, false, false, false, true}));
  EXPECT_EQ(shown[3], (R{true, true, true, false, false, false, false}));
  EXPECT_EQ(shown[4], (R{true, true, false, false, false, false, true}));
  EXPECT_EQ(shown[5], (R{true, true, true, true, true, false, true}));
}

TEST_F(DataEditors, CancelAfterApplyKeepsWhatWasApplied) {
  Matrix expected = matrix();
  expected[1][0] = bit(2);
  expected[3][0] = bit(0);
  queue_dialog_script("CharDataEditDB", [](Handle d) {
    select_taxa(d, 201, {1});
    click_item(d, 402);
    click_item(d, 122);  // Apply
    select_taxa(d, 202, {3});
    click_item(d, 400);
    select_taxa(d, 200, {3});
    click_item(d, id_cancel);
  });
  // The script is only queued at this point, so this reads the state d was loaded with, 2.
  expected[3][0] = get_cell(3, 0);  // moved after Apply: lost with Cancel
  run_menu_command(916);
  EXPECT_EQ(matrix(), expected);
  // Apply has already written b's cell, so the data count as changed although the dialog was
  // cancelled.
  EXPECT_EQ(data_changed, 1);
}

TEST_F(DataEditors, CharacterChoiceByNumberOrName) {
  std::string label;
  queue_dialog_script("CharDataEditDB", [&](Handle d) {
    set_item_text(d, 114, "1");
    send_message(d, msg_command, 114, notify_selection_change);
    label = item_text(d, 125);
    // Text that matches neither a number nor a name must bring up the message checked below.
    set_item_text(d, 114, "zz");
    send_message(d, msg_command, 114, notify_selection_change);
    click_item(d, id_cancel);
  });
  run_menu_command(916);
  EXPECT_EQ(label, "Character 1");
  EXPECT_TRUE(box_shown("No character selected!"));
}

// The editor opens on taxon a and character 0 after a reset, so the first case picks neither. List
// 106 holds the states in the cell and 112 those that can be put in; 115 takes the selected states
// out and 116 puts them in. A name without a match leaves the current taxon in place: after "q",
// removing state 0 still turns a's {0,2} into {2}.
TEST_F(DataEditors, TaxonEditorChangesExactlyTheCellsEdited) {
  struct Case {
    const char* what;
    std::function<void(Handle)> act;
    std::map<std::pair<int, int>, uint32_t> changed;  // (taxon, character) -> cell
  } cases[] = {
      {"state 2 out of a's cell",
       [](Handle d) { select_taxa(d, 106, {2}); click_item(d, 115); }, {{{0, 0}, bit(0)}}},
      {"state 1 into c's missing cell",
       [](Handle d) { type_item_text(d, 100, "c"); select_taxa(d, 112, {1}); click_item(d, 116); }, {{{2, 0}, bit(1)}}},
      {"e's second character by the list",
       [](Handle d) { type_item_text(d, 100, "4"); select_taxa(d, 104, {1});
                      // Selecting the entry is followed by an explicit notification to make
                      // character 1 current. Its state 1 then gains state 0 by a double click,
                      // with no use of button 116.
                      send_message(d, msg_command, 104, notify_selection_change); select_taxa(d, 112, {0});
                      double_click_list(d, 112); },
       {{{4, 1}, bit(0) | bit(1)}}},
      {"every state out: the cell becomes missing",
       [](Handle d) { click_item(d, 102); select_taxa(d, 106, {1}); click_item(d, 115); }, {{{1, 0}, missing_mask}}},
      {"no taxon matches", [](Handle d) { type_item_text(d, 100, "q"); select_taxa(d, 106, {0}); click_item(d, 115); },
       {{{0, 0}, bit(2)}}},
  };
  for (const Case& c : cases) {
    data_changed = 0;
    run_without_echo("xread 2 5 a [02]1 b 11 c ?0 d 20 e 31;");
    // Puts the editor back at its starting position, which cases that choose no taxon rely on.
    reset_data_editor();
    data_changed = 0;
    Matrix expected = matrix();
    for (auto [tc, cell] : c.changed) expected[static_cast<size_t>(tc.first)][static_cast<size_t>(tc.second)] = cell;
    queue_ok_script("TaxDataEditDB", c.act);
    run_menu_command(917);
    EXPECT_EQ(matrix(), expected) << c.what;
  }
}

// A continuous cell packs its minimum into the low 16 bits and its maximum into the high 16, both
// in thousandths. Typed "1" and "70" give 1000 and 65000, the upper limit; "5" and "2" are
// swapped; "-3" becomes 0.
TEST_F(DataEditors, ContinuousRangesAreClampedAtBothEnds) {
  data_changed = 0;
  run_without_echo("nstates 32; xread 2 4\n&[cont]\na 1.5 0\nb 2 1\nc ? 0\nd 3 1\n;\n");
  ASSERT_TRUE(data_loaded() && char_records[0].is_continuous);
  struct Case {
    const char* low;
    const char* high;
    uint32_t cell;
  } cases[] = {
      {"1", "70", 1000u | 65000u << 16},
      {"5", "2", 2000u | 5000u << 16},
      {"-3", "1.25", 0u | 1250u << 16},
      {"0", "65", 0xFFFF0000u},  // the whole range is the missing value
  };
  for (const Case& c : cases) {
    // The matrix is not read again between cases, so the expectation starts from what the previous
    // case left and replaces b's cell entirely.
    Matrix expected = matrix();
    expected[1][0] = c.cell;
    std::string shown_max;
    queue_ok_script("TaxDataEditDB", [&](Handle d) {
      type_item_text(d, 100, "1");  // taxon b
      select_taxa(d, 104, {0});
      send_message(d, msg_command, 104, notify_selection_change);
      shown_max = item_text(d, 118);
      type_item_text(d, 117, c.low);
      type_item_text(d, 118, c.high);
    });
    run_menu_command(917);
    data_changed = 0;
    EXPECT_EQ(matrix(), expected) << c.low << " " << c.high;
  }
  // A missing cell shows 65.000 as its maximum; the character editor has no
  // discrete character to show when all are continuous.
  std::string missing_max;
  queue_dialog_script("TaxDataEditDB", [&](Handle d) {
    type_item_text(d, 100, "c");
    // The missing value has 65535 in its upper half, which unclamped would read as 65.535.
    missing_max = item_text(d, 118);
    click_item(d, id_cancel);
  });
  run_menu_command(917);
  EXPECT_EQ(missing_max, "65.000");
}

TEST_F(DataEditors, OnlyContinuousCharactersRefuseTheCharacterEditor) {
  data_changed = 0;
  run_without_echo("nstates 32; xread 1 4\n&[cont]\na 1.5\nb 2\nc ?\nd 3\n;\n");
  ASSERT_TRUE(data_loaded() && char_records[0].is_continuous);
  // Empties the record, so that the message found below comes from this command. No script is
  // queued because no dialog should open.
  clear_box_record();
  run_menu_command(916);
  EXPECT_TRUE(box_shown("Matrix contains no discrete characters (can't edit 'em)"));
}

}  // namespace

namespace {

// Cells of 16 and 32 states go back through their own row widths: only the
// cell edited changes, and a state above 7 survives.
TEST_F(DataEditors, WideCellsChangeOnlyTheCellEdited) {
  for (const char* states : {"nstates 16;", "nstates 32;"}) {
    data_changed = 0;
    run_without_echo(std::string(states) + " xread 2 5 a [0A]1 b 11 c ?0 d 2A e 31;");
    reset_data_editor();
    data_changed = 0;
    // Makes sure the wider storage is really in use, or the loop would repeat the narrow case.
    ASSERT_GE(cell_width, 2) << states;
    Matrix expected = matrix();
    // The symbol A is state 10, so b's cell becomes 2 | 1024 = 1026, and d's second cell, A plus
    // 3, becomes 8 | 1024 = 1032.
    expected[1][0] = bit(1) | bit(10);
    expected[3][1] = bit(3) | bit(10);
    queue_ok_script("TaxDataEditDB", [](Handle d) {
      type_item_text(d, 100, "b");
      select_taxa(d, 112, {10});
      click_item(d, 116);
      // The second edit is made in the same dialog, so b's change must survive the switch to d.
      type_item_text(d, 100, "d");
      select_taxa(d, 104, {1});
      send_message(d, msg_command, 104, notify_selection_change);
      select_taxa(d, 112, {3});
      click_item(d, 116);
    });
    run_menu_command(917);
    EXPECT_EQ(matrix(), expected) << states;
    EXPECT_EQ(data_changed, 1) << states;
  }
}

}  // namespace
