// The settings, constraint and pruning dialogs driven as a user would: the
// fields set, OK pressed, and the command text that reaches the command loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "data/search_settings.h"
#include "interp/tree_vectors.h"
#include "menu_dialog_fixture.h"
#include "preview_picking.h"

namespace {

// Drives dialogs by script and compares the command text they produce. A case names a menu
// command, the dialog it opens, the actions on its controls and the expected outcome; run_cases
// clears the records, runs the dialog and looks at texts_run and the boxes shown. Tests with
// nested dialogs or a cancel queue their scripts themselves, and these must be queued before
// run_menu_command opens the first dialog. The controls are addressed by number throughout.
struct DialogCase {
  int menu;
  const char* dialog;
  std::function<void(Handle)> act;
  std::string text;     // empty: refused, nothing runs
  std::string refusal;  // the box of a refusal ("" = any)
};

class SettingsAndPruning : public MenuDialogs {
 protected:
  void run_cases(const std::vector<DialogCase>& cases) {
    for (const DialogCase& c : cases) {
      // Dialogs remember accepted values, so without this reset the expected text of a case would
      // depend on the cases before it.
      reset_dialog_settings();
      texts_run().clear();
      clear_box_record();
      run_dialog(c.menu, c.dialog, c.act);
      if (c.text.empty()) {
        // The message is built only when the check fails, that is, when there is a first text to
        // show.
        EXPECT_TRUE(texts_run().empty()) << c.dialog << ": " << texts_run()[0].text;
        if (!c.refusal.empty()) EXPECT_TRUE(box_shown(c.refusal)) << c.dialog << " " << c.refusal;
        else EXPECT_FALSE(shown_boxes().empty()) << c.dialog;
      } else {
        // ASSERT ends run_cases here, so the index below is never used on an empty list; the cases
        // left in the list are then not run.
        ASSERT_EQ(texts_run().size(), 1u) << c.dialog << " " << c.text;
        EXPECT_EQ(texts_run()[0].text, c.text) << c.dialog;
      }
    }
  }
  void SetUp() override {
    MenuDialogs::SetUp();
    // Taken after the base set-up and put back before the base tear-down, so the two nest.
    kept_report = report_on;
    kept_subopt = subopt;
    kept_rsubopt = rsubopt;
  }
  void TearDown() override {
    report_on = kept_report;
    subopt = kept_subopt;
    rsubopt = kept_rsubopt;
    MenuDialogs::TearDown();
  }
  unsigned char kept_report = 0;
  double kept_subopt = 0, kept_rsubopt = 0;
};

// Returns an action that owns its data: the list in braces is gone by the time the dialog runs, so
// the pairs are copied into a vector, with the texts as strings, and captured by value.
auto set = [](std::initializer_list<std::pair<int, const char*>> fields) {
  std::vector<std::pair<int, std::string>> f(fields.begin(), fields.end());
  return [f](Handle d) {
    for (auto& [id, text] : f) set_item_text(d, id, text);
  };
};
// Makes all the clicks before it fills in a field, so the typed texts are what stands when OK is
// pressed, whatever a click did to the fields.
auto clicks_then = [](std::initializer_list<int> ids, std::initializer_list<std::pair<int, const char*>> fields) {
  std::vector<int> c(ids);
  auto fill = set(fields);
  return [c, fill](Handle d) {
    for (int id : c) click_item(d, id);
    fill(d);
  };
};

TEST_F(SettingsAndPruning, SettingsTexts) {
  report_on = 1;
  subopt = 3;
  // The suboptimal value is read as a number and written with four decimals, so " 1.25" becomes
  // 1.2500. In the report text an unchecked box leaves its place at 0: with boxes 101 and 103 on,
  // 5 and 20 give 5/0/20.
  run_cases({
      {415, "NumDigitsDB", set({{101, "4"}}), "table/4;", ""},
      {415, "NumDigitsDB", set({{101, "13"}}), "", "Value must be a number from 1 to 12"},
      {415, "NumDigitsDB", set({{101, "0"}}), "", "Value must be a number from 1 to 12"},
      {500, "SuboptimalDB", set({{101, "2"}, {104, "0.5"}}), "sub 2.0000 x 0.5;", ""},
      {500, "SuboptimalDB", set({{101, " 1.25"}, {104, "0"}}), "sub 1.2500 x 0;", ""},
      {500, "SuboptimalDB", set({{101, "x"}}), "", "Suboptimal value must be a number, 0 or more"},
      // The relative difference goes into the text as typed: a ";" is refused.
      {500, "SuboptimalDB", set({{101, "1"}, {104, "0.1; quit"}}), "",
       "Relative fit difference must be a number, 0 or more"},
      {751, "SetReportDb", set({}), "rep+0/0/0; rep =;", ""},
      {751, "SetReportDb", clicks_then({101, 103}, {{104, "5"}, {106, "20"}}), "rep+5/0/20; rep =;", ""},
      // An edit counts only while its box is on.
      {751, "SetReportDb", clicks_then({100}, {{104, "5"}}), "rep+0/0/0; rep -;", ""},
      {751, "SetReportDb", clicks_then({102}, {{105, "-3"}}), "", "Value must be a number from 0 to 32767"},
  });
}

TEST_F(SettingsAndPruning, SuboptimalShowsTheCurrentValues) {
  subopt = 3;
  rsubopt = 0.25;
  std::string shown, relative;
  // The script only reads the fields and cancels, so the values must come from the settings and no
  // command may run. The strings are captured by reference and filled in during run_menu_command.
  queue_dialog_script("SuboptimalDB", [&](Handle d) {
    shown = item_text(d, 101);
    relative = item_text(d, 104);
    click_item(d, id_cancel);
  });
  run_menu_command(500);
  EXPECT_EQ(shown, "3");
  EXPECT_EQ(relative, "0.25");
  EXPECT_TRUE(texts_run().empty());
}

TEST_F(SettingsAndPruning, ConstraintTexts) {
  // The buffer holds trees 0 to 2, so 3 is the first number refused. Tree 0 is a valid choice and
  // must not be taken for an empty field.
  run_cases({
      {789, "ConstraintsDB", clicks_then({100}, {{101, "1"}}), "force = &1  ; ", ""},
      {789, "ConstraintsDB", clicks_then({106}, {{107, "2"}}), "force : &2  ; ", ""},
      {789, "ConstraintsDB", clicks_then({100, 106}, {{101, "0"}, {107, "2"}}), "force = &0 : &2  ; ", ""},
      {789, "ConstraintsDB", set({}), "", "Must select either positive or negative constraints"},
      {789, "ConstraintsDB", clicks_then({100, 106}, {{101, "2"}, {107, "2"}}), "",
       "Cannot use the same tree for positive and negative constraints"},
      {789, "ConstraintsDB", clicks_then({100}, {{101, "3"}}), "", "Wrong tree number for positive constraints"},
      {789, "ConstraintsDB", clicks_then({106}, {{107, "x"}}), "", "Wrong tree number for negative constraints"},
  });
}

TEST_F(SettingsAndPruning, FloatersTravelInTheTaxonScope) {
  // Clicking control 111 opens the taxon list from within this script, so the script for that list
  // has to be queued before the menu command runs.
  queue_ok_script("ConstraintsDB", [](Handle d) {
    click_item(d, 100);
    set_item_text(d, 101, "1");
    click_item(d, 111);
  });
  queue_dialog_script("Selectdb", [](Handle d) {  // taxon 4 to "Floating Taxa"
    Handle right = dialog_item(d, 106);
    // Rows are matched by the number stored with them and not by position, so the order of the
    // list does not matter.
    for (int i = 0; i < list_count(right); ++i) list_select(right, i, list_data(right, i) == 4);
    click_item(d, 110);
    click_item(d, id_ok);
  });
  run_menu_command(789);
  ASSERT_EQ(texts_run().size(), 1u);
  // The text holds only the marks for floating taxa; which taxa float is passed beside it, with a
  // 1 at index 4.
  EXPECT_EQ(texts_run()[0].text, "force / &1 >  ; ");
  EXPECT_EQ(texts_run()[0].scoped, 1);
  EXPECT_EQ(texts_run()[0].taxa, (std::vector<int>{0, 0, 0, 0, 1, 0}));
}

// Groups chosen on the tree: the command sees the tree with only those
// groups, and the stored tree is the same afterwards.
TEST_F(SettingsAndPruning, SelectedGroupsNarrowTheTreeOnlyForTheCommand) {
  std::vector<int> before(tree_buffer[1], tree_buffer[1] + node_slots);
  int nodes_seen = 0;
  // The tree is narrowed only while the command runs, so its nodes have to be counted inside the
  // runner. The lambda captures nothing and hands the count back in the scoped field of the
  // record.
  menu_action_runner = [](const char* text) {
    record_text(text);
    texts_run().back().scoped = tree_node_count(tree_buffer[1]);
  };
  // Picked on the preview of tree 1: the group 8 and the terminal 3, which
  // is no group.
  const PickingPositions at = picking_positions(1);
  queue_ok_script("ConstraintsDB", [&at](Handle d) {
    click_item(d, 100);
    set_item_text(d, 101, "1");
    // The picks and their confirmation are posted first, so they are already waiting when control
    // 116 starts the picking.
    post_pick_click(at, 8);
    post_pick_click(at, 3);
    post_pick_confirm();
    click_item(d, 116);
  });
  run_menu_command(789);
  ASSERT_EQ(texts_run().size(), 1u);
  nodes_seen = texts_run()[0].scoped;
  // Six terminals, the root and group 8 make 8 nodes; the click on terminal 3 must add none.
  EXPECT_EQ(nodes_seen, 6 + 2);  // the root and the one chosen group
  EXPECT_EQ(std::vector<int>(tree_buffer[1], tree_buffer[1] + node_slots), before);
}

TEST_F(SettingsAndPruning, PruningTexts) {
  // With six taxa the root is node 6 and the groups are 7 to 10, so 11 is refused. In the "prupdn"
  // case a typed 25 reaches the text as 2.5. The "prunmaj" cases send two commands in one text,
  // which still counts as one run.
  run_cases({
      {695, "PrunTreeDB", clicks_then({124, 108}, {}), "prunne &  =1;", ""},
      {695, "PrunTreeDB", clicks_then({125, 743}, {{110, "2"}, {121, "3"}}), "pruncom   =2 >3;", ""},
      // "more than" 0 or ntax adds nothing.
      {695, "PrunTreeDB", clicks_then({744}, {{121, "6"}}), "prunne *  =1;", ""},
      {695, "PrunTreeDB", clicks_then({114}, {{115, "8"}}), "prunne &  [8]=1;", ""},
      {695, "PrunTreeDB", clicks_then({114}, {{115, ""}}), "", "No node specified!"},
      {695, "PrunTreeDB", clicks_then({114}, {{115, "11"}}), "", "Value must be a number from 7 to 10"},
      {695, "PrunTreeDB", clicks_then({130}, {{131, "3"}}), "prunne &  =1 / >3 ;", ""},
      {966, "PCRPruneDB", set({}), "pcrpr =1;", ""},
      {966, "PCRPruneDB", clicks_then({152, 300}, {{153, "60"}, {301, "2"}, {110, "3"}}), "pcrpr (maj 60) =3 / >2;",
       ""},
      {966, "PCRPruneDB", clicks_then({152}, {{153, "40"}}), "", "Value must be a number from 50 to 100"},
      {696, "ResolsDB", clicks_then({114}, {{115, "9"}}), "resols &  [9];", ""},
      {983, "PrupdnDB", set({}), "prupdn 0 1 <:1.0 =1|0 ;", ""},
      {983, "PrupdnDB", clicks_then({120, 134, 114}, {{121, "2"}, {135, "25"}, {137, "4"}, {115, "9"}}),
       "prupdn 0 1 [2]>:2.5 =1&4|9 ;", ""},
      {983, "PrupdnDB", set({{138, "3"}, {131, "3"}}), "", "From/To taxon groups must be different!"},
      {984, "PrunMajDB", set({{115, "5"}, {121, "2"}, {110, "7"}}), "prunmaj[5 5; prunmaj =2  7;", ""},
      {984, "PrunMajDB", clicks_then({152, 300}, {{301, "4"}}), "prunmaj[0 0; prunmaj =0 * 1 / >4;", ""},
      {365, "AgreeSubtreeDB", set({}), "prunne !&  ; ", ""},
      {365, "AgreeSubtreeDB", clicks_then({128, 744}, {}), "prunne +*  ; ", ""},
      {971, "ChkMovesDB", set({}), "chkmoves /0 ;", ""},
      {971, "ChkMovesDB", clicks_then({101}, {}), "chkmoves *; ", ""},
      {971, "ChkMovesDB", clicks_then({100, 102, 113}, {{105, "3"}, {115, "4"}}), "chkmoves [/3  >4 ;", ""},
  });
}

// A refused field leaves the remembered numbers as they were.
TEST_F(SettingsAndPruning, RefusedFieldsKeepTheRememberedSettings) {
  // These calls do not go through run_cases, whose reset would wipe the memory being tested.
  run_dialog(695, "PrunTreeDB", set({{110, "3"}}));
  // The 4 is entered in the same OK as the refused field, so it must not be remembered either, and
  // the 3 has to show.
  run_dialog(695, "PrunTreeDB", set({{110, "4"}, {131, "x"}, {121, "99"}}));  // 121 refused
  // Drops the text of the accepted run, so the last check sees only what came after it.
  texts_run().clear();
  std::string shown;
  queue_dialog_script("PrunTreeDB", [&](Handle d) {
    shown = item_text(d, 110);
    click_item(d, id_cancel);
  });
  run_menu_command(695);
  EXPECT_EQ(shown, "3");
  EXPECT_TRUE(texts_run().empty());
}

// The tree numbers of the constraints are remembered only from an accepted
// OK: a refused one shows the last accepted number at the next opening.
TEST_F(SettingsAndPruning, RefusedConstraintsKeepTheRememberedTrees) {
  run_dialog(789, "ConstraintsDB", clicks_then({100, 106}, {{101, "2"}, {107, "0"}}));
  ASSERT_EQ(texts_run().size(), 1u);
  run_dialog(789, "ConstraintsDB", clicks_then({100, 106}, {{101, "1"}, {107, "1"}}));  // same tree: refused
  run_dialog(789, "ConstraintsDB", clicks_then({100}, {{101, "7"}}));                   // no tree 7: refused
  // The records are not cleared between the runs, so a count still at 1 shows that neither refused
  // OK sent a command.
  EXPECT_EQ(texts_run().size(), 1u);
  std::string positive, negative;
  queue_dialog_script("ConstraintsDB", [&](Handle d) {
    // Both boxes are switched on before the fields are read; the dialog is then cancelled, so this
    // leaves no new choice behind.
    click_item(d, 100);
    click_item(d, 106);
    positive = item_text(d, 101);
    negative = item_text(d, 107);
    click_item(d, id_cancel);
  });
  run_menu_command(789);
  EXPECT_EQ(positive, "2");
  EXPECT_EQ(negative, "0");
  EXPECT_EQ(texts_run().size(), 1u);
}

TEST_F(SettingsAndPruning, ChosenTreesAndLeftOutTaxaReachTheCommand) {
  // Control 739 opens the list of trees and 742 the list of taxa. Both lists are the same dialog,
  // "Selectdb", so the two scripts below must be queued in the order of these clicks.
  queue_ok_script("PrunTreeDB", [](Handle d) {
    click_item(d, 739);
    click_item(d, 742);
  });
  queue_dialog_script("Selectdb", [](Handle d) {  // trees: 1 moves to the unselected list
    Handle left = dialog_item(d, 105);
    for (int i = 0; i < list_count(left); ++i) list_select(left, i, list_data(left, i) == 1);
    click_item(d, 109);
    click_item(d, id_ok);
  });
  queue_dialog_script("Selectdb", [](Handle d) {  // taxa: 2 and 5 excluded
    Handle left = dialog_item(d, 105);
    for (int i = 0; i < list_count(left); ++i) list_select(left, i, list_data(left, i) == 2 || list_data(left, i) == 5);
    click_item(d, 109);
    click_item(d, id_ok);
  });
  run_menu_command(695);
  ASSERT_EQ(texts_run().size(), 1u);
  EXPECT_EQ(texts_run()[0].scoped, 1);
  EXPECT_EQ(texts_run()[0].trees, (std::vector<int>{1, 0, 1}));
  // The marks have opposite senses: in trees a 1 is a tree that stays chosen, while in taxa a 1 is
  // a taxon left out, here 2 and 5.
  EXPECT_EQ(texts_run()[0].taxa, (std::vector<int>{0, 0, 1, 0, 0, 1}));
  // The choice holds for that one command: once it has run, no scope is left to limit the next.
  EXPECT_EQ(menu_scope, 0);
}

}  // namespace
