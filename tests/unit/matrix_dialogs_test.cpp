// The new-matrix and taxon-renaming dialogs: the matrix made from the
// fields, and the names stored only on OK.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/dataset.h"
#include "menu_dialog_fixture.h"
#include "win/data_view_resets.h"

namespace {

// Drives the dialogs through scripts that fill in items and press buttons, then compares the
// global data set with what it was before. The fixture keeps the cell width, the state count and
// the change mark after the base set-up and puts them back after the base tear-down, because
// creating a matrix changes the first two and renaming changes the third. A script is queued
// before the menu command that opens its dialog.
class MatrixDialogs : public MenuDialogs {
 protected:
  void SetUp() override {
    MenuDialogs::SetUp();
    kept_width = cell_width;
    kept_states = max_states;
    kept_changed = data_changed;
    data_changed = 0;
  }
  void TearDown() override {
    data_changed = 0;
    MenuDialogs::TearDown();
    cell_width = kept_width;
    max_states = kept_states;
    data_changed = kept_changed;
  }
  int kept_width = 0, kept_states = 0, kept_changed = 0;
};

int continuous_chars() {
  int n = 0;
  for (int c = 0; c < nchar; ++c) n += char_records[c].is_continuous != 0;
  return n;
}

TEST_F(MatrixDialogs, NewMatrixFromTheFields) {
  struct Case {
    std::function<void(Handle)> act;
    int chars, taxa, continuous, width;  // taxa 0: refused (the old data stay)
  } cases[] = {
      // 20 continuous of 10 characters: 10 continuous and 32 states.
      {[](Handle d) { set_item_text(d, 100, "10"); set_item_text(d, 103, "5"); type_item_text(d, 110, "20"); },
       10, 5, 10, 4},
      // "8 states" after typing 5 continuous sets them back to 0.
      {[](Handle d) { set_item_text(d, 100, "7"); set_item_text(d, 103, "4"); type_item_text(d, 110, "5");
                      click_item(d, 106); },
       7, 4, 0, 1},
      {[](Handle d) { set_item_text(d, 100, " 12"); set_item_text(d, 103, "6"); click_item(d, 107); }, 12, 6, 0, 2},
      // Fewer than 4 taxa or no characters are refused.
      {[](Handle d) { set_item_text(d, 100, "12"); set_item_text(d, 103, "3"); }, 0, 0, 0, 0},
      {[](Handle d) { set_item_text(d, 100, "0"); set_item_text(d, 103, "8"); }, 0, 0, 0, 0},
      {[](Handle d) { set_item_text(d, 100, "40000"); set_item_text(d, 103, "8"); }, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case starts again from this matrix of 3 characters and 6 taxa, so a refused case can be
    // recognised by those counts being unchanged.
    run_without_echo("xread 3 6 alpha 000 beta 011 gamma 111 delta 110 aemon 100 zeta 001;");
    // Boxes left from an earlier case would otherwise satisfy the check that a refusal shows one.
    clear_box_record();
    menu_action_runner = nullptr;
    run_dialog(150, "CreateNewMatrixDB", c.act);
    if (c.taxa == 0) {
      EXPECT_FALSE(shown_boxes().empty());
      EXPECT_EQ(ntax, 6);
      EXPECT_EQ(nchar, 3);
      continue;
    }
    EXPECT_EQ(nchar, c.chars);
    EXPECT_EQ(ntax, c.taxa);
    EXPECT_EQ(continuous_chars(), c.continuous);
    EXPECT_EQ(cell_width, c.width);
    EXPECT_EQ(max_states, 8 * c.width);
    // Continuous characters come first and have a missing value of their own, so the check starts
    // after them: nothing is left in the first case (10 of 10), 7 x 4 cells in the second.
    for (int t = 0; t < ntax; ++t)
      for (int ch = c.continuous; ch < nchar; ++ch) EXPECT_EQ(get_cell(t, ch), missing_mask);
  }
}

// An up-down change keeps the continuous count within the characters.
TEST_F(MatrixDialogs, UpDownKeepsTheContinuousCountWithinTheCharacters) {
  std::string shown;
  bool wide = false;
  queue_dialog_script("CreateNewMatrixDB", [&](Handle d) {
    set_item_text(d, 110, "9");
    click_updown(d, 101, -2);  // 10 characters become 8
    // Read before the cancel, while the dialog is still open: 9 continuous characters no longer
    // fit in 8, so the field has to follow down to 8.
    shown = item_text(d, 110);
    wide = is_checked(d, 108);
    click_item(d, id_cancel);
  });
  run_menu_command(150);
  EXPECT_EQ(shown, "8");
  EXPECT_TRUE(wide);
  EXPECT_EQ(ntax, 6);  // cancelled: the data stay
}

// Copies the names, so that a list taken before a dialog does not follow later changes. The first
// ntax pointers must not be null.
std::vector<std::string> names() { return std::vector<std::string>(taxon_names, taxon_names + ntax); }

TEST_F(MatrixDialogs, RenamingStoresEveryNameOnOkOnly) {
  const std::vector<std::string> before = names();
  auto rename_0_and_3 = [](Handle d) {
    set_item_text(d, 106, "first");
    type_item_text(d, 101, "3");
    set_item_text(d, 106, "fourth");
    click_updown(d, 102, -3);  // back to 0: the name typed there is kept
  };
  std::string shown_again;
  queue_dialog_script("RenameTaxaDB", [&](Handle d) {
    rename_0_and_3(d);
    // Taxon 0 is on show again after 3 - 3 = 0, so this reads the name held by the dialog, which
    // the cancel below then drops.
    shown_again = item_text(d, 106);
    click_item(d, id_cancel);
  });
  run_menu_command(311);
  EXPECT_EQ(shown_again, "first");
  EXPECT_EQ(names(), before);
  EXPECT_EQ(data_changed, 0);

  queue_dialog_script("RenameTaxaDB", [&](Handle d) {
    rename_0_and_3(d);
    click_item(d, id_ok);
  });
  run_menu_command(311);
  std::vector<std::string> after = before;
  after[0] = "first";
  after[3] = "fourth";
  EXPECT_EQ(names(), after);
  EXPECT_EQ(data_changed, 1);
  EXPECT_TRUE(texts_run().empty());
}

TEST_F(MatrixDialogs, RenamingShowsTheLastTaxonForANumberBeyondIt) {
  std::string shown_number, shown_name;
  queue_dialog_script("RenameTaxaDB", [&](Handle d) {
    type_item_text(d, 101, "99");
    shown_number = item_text(d, 101);
    shown_name = item_text(d, 106);
    click_item(d, id_cancel);
  });
  run_menu_command(311);
  EXPECT_EQ(shown_number, "5");
  EXPECT_EQ(shown_name, "zeta");
}

TEST_F(MatrixDialogs, NamesThatCannotBeReadBackAreRefused) {
  const std::vector<std::string> before = names();
  // A name of name_length letters leaves no room for the closing zero, so the last of these is too
  // long by one.
  for (std::string bad : {std::string("two words"), std::string("a;quit"), std::string(""),
                          std::string(static_cast<size_t>(name_length), 'x')}) {
    clear_box_record();
    queue_dialog_script("RenameTaxaDB", [&](Handle d) {
      type_item_text(d, 101, "2");
      set_item_text(d, 106, bad);
      click_item(d, id_ok);
      // The refusal leaves the dialog open, so the script has to cancel it before the command can
      // return.
      EXPECT_FALSE(dialog_ended(d)) << bad;
      click_item(d, id_cancel);
    });
    run_menu_command(311);
    EXPECT_FALSE(shown_boxes().empty()) << bad;
    EXPECT_EQ(names(), before) << bad;
  }
}

}  // namespace
