// The dialogs driven as a user would: controls set, OK or Cancel sent, and
// the command text that reaches the command loop (with the scope arrays it
// sees) compared with what each dialog must build.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "macro/macro_language.h"
#include "macro/macro_pool.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "weights/costs.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

// One command text as the runner received it, with the value of menu_scope and copies of the three
// scope arrays at that moment. A vector stays empty when its scope pointer was null, which differs
// from a vector of zeros, where the array was there but nothing in it was chosen.
struct Seen {
  std::string text;
  int scoped = 0;
  std::vector<int> taxa, chars, trees;
};

// The list is a function-local static because record is a plain function with no test object to
// write to. It outlasts a single test, so SetUp clears it, and a test that opens several dialogs
// clears it between openings before counting texts again.
std::vector<Seen>& seen() {
  static std::vector<Seen> texts;
  return texts;
}

// Takes the place of the command loop: the text is noted but not executed, so the data, trees and
// settings stay as they were for the next case. The scope arrays are copied rather than pointed
// to, because tests zero scope_taxa and scope_chars between cases. Their lengths are ntax, nchar
// and ntrees at the time of the call.
void record(const char* text) {
  Seen s{text, menu_scope, {}, {}, {}};
  if (scope_taxa) s.taxa.assign(scope_taxa, scope_taxa + ntax);
  if (scope_chars) s.chars.assign(scope_chars, scope_chars + nchar);
  if (scope_trees) s.trees.assign(scope_trees, scope_trees + ntrees);
  seen().push_back(s);
}

// Base fixture of the dialog tests. It loads 6 taxa, 3 characters and 2 trees, hence the expected
// scope vectors of 6, 3 and 2 elements and the upper limits in many refusals. A test queues
// scripts by dialog name, then opens the dialog. Scripts mostly capture locals by reference, so
// the dialog must be opened while those locals are still alive.
class Dialogs : public ::testing::Test {
 protected:
  // The globals are kept before anything below overwrites them. The window system is reset before
  // the dialogs are registered, and the recorder is installed last, over an empty list, so a test
  // starts with no texts and no boxes on record.
  void SetUp() override {
    kept_beep = beep_on;
    kept_warn = warn_dialogs;
    kept_names = show_char_names;
    kept_seed = random_seed;
    beep_on = warn_dialogs = 0;
    init_interpreter();
    // The names are picked for the prefix and substring searches: "alpha" and "aemon" share a
    // first letter, while "beta", "delta" and "zeta" share "ta". Commands given to
    // run_without_echo do not reach the recorder, so tests can prepare groups or trees this way
    // without disturbing their count of texts.
    run_without_echo(
        "xread 3 6 alpha 000 beta 011 gamma 111 delta 110 aemon 100 zeta 001;\n"
        "tread (0 (1 (2 (3 (4 5)))))*(0 (2 (1 (3 (4 5)))));\n");
    reset_window_system();
    register_shell_dialogs();
    // Dialogs remember their fields from one opening to the next, so without this reset the
    // expected default texts would depend on which test ran before.
    reset_dialog_settings();
    clear_box_record();
    seen().clear();
    menu_action_runner = record;
  }
  // Removes the recorder first, then undoes SetUp. Only the four kept settings come back here: a
  // test that changes another global, such as block_count, subopt or macros_on, has to restore it
  // itself. The last command drops the trees, so they do not carry over to the next test.
  void TearDown() override {
    menu_action_runner = nullptr;
    reset_window_system();
    clear_box_record();
    beep_on = kept_beep;
    warn_dialogs = kept_warn;
    show_char_names = kept_names;
    random_seed = kept_seed;
    run_without_echo("keep 0;");
  }

  // Looks for an exact match among the boxes recorded since the last clear_box_record, so a loop
  // over cases has to clear the record or an earlier refusal would satisfy a later case. It is
  // static so that it can also be handed to run_dialog_cases as a plain function.
  static bool box_shown(const std::string& text) {
    for (const MessageBoxRecord& box : shown_boxes())
      if (box.text == text) return true;
    return false;
  }
  // The items of a Selectdb list by number.
  static std::vector<long long> items(Handle dialog, int list) {
    std::vector<long long> out;
    Handle h = dialog_item(dialog, list);
    // The data of a row is the item's own number, which parts from the row index once items have
    // moved: in a list holding 0, 1, 2 and 4, row 3 gives 4.
    for (int i = 0; i < list_count(h); ++i) out.push_back(list_data(h, i));
    return out;
  }
  // Adds to the selection by item number and never deselects, so rows that were already selected
  // stay so. A number that is not in the list is passed over silently.
  static void select_items(Handle dialog, int list, std::vector<long long> wanted) {
    Handle h = dialog_item(dialog, list);
    for (int i = 0; i < list_count(h); ++i)
      for (long long w : wanted)
        if (list_data(h, i) == w) list_select(h, i, true);
  }

  // Values found by SetUp and written back by TearDown; the initializers are only placeholders
  // until then.
  unsigned char kept_beep = 0, kept_warn = 0, kept_names = 0;
  int kept_seed = 0;
};

using Items = std::vector<long long>;

// Every kept line of the display, joined.
std::string display_text() {
  // Each line gets its own newline, so a message can be searched for in the whole display without
  // knowing which line it landed on.
  std::string text;
  for (int i = 0; i < display_line_count(); ++i) text += std::string(display_line(i)) + "\n";
  return text;
}

// ---- The two-list selection -----------------------------------------------------

// Typed texts in field 111 and what they move from the left list (every
// item selected) to the right list.
TEST_F(Dialogs, TypedTextsMoveTheMatchingItems) {
  // With 6 taxa the valid numbers are 0 to 5. An open range runs to the nearest end, so "3-" moves
  // 3, 4 and 5 and "-1" moves 0 and 1, and a reversed one such as "4-2" is put in order. An empty
  // refusal marks a text that must be accepted.
  struct Case {
    std::string typed;
    Items moved;
    std::string refusal;
  } cases[] = {
      {"3-", {3, 4, 5}, ""},
      {"-", {0, 1, 2, 3, 4, 5}, ""},
      {"4-2", {2, 3, 4}, ""},
      {"1 3 - 4", {1, 3, 4}, ""},
      {"-1", {0, 1}, ""},
      {"6", {}, "Only 6 items (0-5) to select from!"},
      {":Ta", {1, 3, 5}, ""},  // "beta", "delta", "zeta": anywhere, any case
      {"A", {0, 4}, ""},     // "alpha", "aemon": prefixes, any case
      {"q", {}, "Name doesn't match any selected item"},
  };
  for (const Case& c : cases) {
    clear_box_record();
    Items right;
    std::string left_text;
    // The script is queued before the dialog exists and runs inside open_selection_dialog below.
    // The list and the field are read before OK is clicked, while the controls are still there to
    // be asked.
    queue_dialog_script("Selectdb", [&](Handle d) {
      type_item_text(d, 111, c.typed);
      click_item(d, 109);
      right = items(d, 106);
      left_text = item_text(d, 111);
      click_item(d, id_ok);
    });
    alloc_selection_arrays();
    set_selection_lists("Taxa Selected", "Taxa Unselected", taxon_names, ntax);
    // A flag of 1 puts an item in the left list (105) and 0 in the right one (106). Everything
    // starts on the left and is selected, so the typed text alone decides what button 109 moves.
    for (int i = 0; i < ntax; ++i) selection.flags[size_t(i)] = 1;
    EXPECT_EQ(open_selection_dialog(0), 1) << c.typed;
    EXPECT_EQ(right, c.moved) << c.typed;
    for (int i = 0; i < ntax; ++i) {
      // OK writes the lists back as flags: after "3-" they read 1, 1, 1, 0, 0, 0. After a refused
      // text nothing has moved, so the flags must all still be 1 although OK was clicked.
      bool moved = std::find(c.moved.begin(), c.moved.end(), i) != c.moved.end();
      EXPECT_EQ(selection.flags[size_t(i)], moved ? 0 : 1) << c.typed << " item " << i;
    }
    if (c.refusal.empty()) {
      EXPECT_TRUE(shown_boxes().empty()) << c.typed;
      // An accepted text is cleared from the field, ready for the next one, while a refused text
      // stays so that the user can correct it.
      EXPECT_EQ(left_text, "") << c.typed;
    } else {
      EXPECT_TRUE(box_shown(c.refusal)) << c.typed;
      EXPECT_EQ(left_text, c.typed) << "the text stays after a refusal";
    }
  }
  free_selection_arrays();
}

// Items 0, 2 and 3 start on the left, 1 and 4 on the right, and 5 in neither list. The double
// click moves the selected rows of both lists at once: 3 goes right while 1 and 4 go left, giving
// 0, 1, 2, 4 against 3. Items rejoin in number order, not at the end.
TEST_F(Dialogs, SelectionListsStaySortedAndCancelKeepsTheFlags) {
  Items left, right, labels_checked;
  std::string label;
  queue_dialog_script("Selectdb", [&](Handle d) {
    select_items(d, 106, {4, 1});
    select_items(d, 105, {3});
    double_click_list(d, 105);  // both directions in one step
    left = items(d, 105);
    right = items(d, 106);
    label = item_text(d, 107);
    click_item(d, id_cancel);
  });
  alloc_selection_arrays();
  set_selection_lists("Taxa Selected", "Taxa Unselected", taxon_names, ntax);
  for (int i : {0, 2, 3}) selection.flags[size_t(i)] = 1;
  // A value other than 0 and 1 keeps an item out of both lists. The label must therefore count 4
  // on the left, and the 2 must still be there when the dialog is gone.
  selection.flags[5] = 2;  // not shown
  // Cancel returns 0 and leaves the flags as they were before the opening, although the lists on
  // screen had changed: item 3 is still 1, items 1 and 4 are still 0.
  EXPECT_EQ(open_selection_dialog(0), 0);
  EXPECT_EQ(left, (Items{0, 1, 2, 4}));
  EXPECT_EQ(right, (Items{3}));
  EXPECT_EQ(label, "4 Taxa Selected");
  EXPECT_EQ(std::vector<signed char>(selection.flags.begin(), selection.flags.begin() + 6),
            (std::vector<signed char>{1, 0, 1, 1, 0, 2}));
  free_selection_arrays();
}

// Button 112 exchanges the lists. Of four items only 1 starts on the left, so after the exchange
// 0, 2 and 3 are there and OK writes 1, 0, 1, 1. The null name table covers lists of items that
// have only numbers.
TEST_F(Dialogs, InvertSwapsTheListsAndOkWritesFlags) {
  queue_dialog_script("Selectdb", [&](Handle d) {
    click_item(d, 112);
    click_item(d, id_ok);
  });
  alloc_selection_arrays();
  set_selection_lists("a", "b", nullptr, 4);
  selection.flags[1] = 1;
  EXPECT_EQ(open_selection_dialog(0), 1);
  EXPECT_EQ(std::vector<signed char>(selection.flags.begin(), selection.flags.begin() + 4),
            (std::vector<signed char>{1, 0, 1, 1}));
  free_selection_arrays();
}

// All 32 group slots are offered to the list, but only groups 2 and 5 have been defined, so only
// they may appear. Button 110 moves in the opposite direction to 109, from the right list to the
// left one, and this is how the two groups become chosen.
TEST_F(Dialogs, GroupsNotInUseAreHiddenAndChosenGroupsGiveTheirMembers) {
  run_without_echo("agroup =2 (two) 1 3; agroup =5 (five) 4;");
  Items shown;
  queue_dialog_script("Selectdb", [&](Handle d) {
    shown = items(d, 106);
    select_items(d, 106, {2, 5});
    click_item(d, 110);
    click_item(d, id_ok);
  });
  alloc_selection_arrays();
  set_selection_lists("Taxon Groups Selected", "Taxon Groups Unselected", taxon_group_names, 32);
  std::vector<int> scope(size_t(ntax), 1);
  ASSERT_EQ(choose_groups(0, scope_taxa, ntax), 1);
  EXPECT_EQ(shown, (Items{2, 5}));
  // Turns chosen groups into chosen taxa: group 2 contributes taxa 1 and 3, group 5 contributes
  // taxon 4, which gives 0, 1, 0, 1, 1, 0.
  add_group_members(taxon_groups, selection.flags.data(), scope_taxa, ntax);
  EXPECT_EQ(std::vector<int>(scope_taxa, scope_taxa + ntax), (std::vector<int>{0, 1, 0, 1, 1, 0}));
  free_selection_arrays();
}

// ---- Selection dialogs of commands --------------------------------------------------

TEST_F(Dialogs, TaxSelectMakesTheChosenTaxaActive) {
  // Clicking 742 opens the Selectdb dialog from within this script, so the second script runs
  // nested inside the first one. OK here is clicked only after the inner dialog has closed.
  queue_dialog_script("TaxSelectDB", [](Handle d) {
    click_item(d, 742);
    click_item(d, id_ok);
  });
  queue_dialog_script("Selectdb", [](Handle d) {
    // Button 109 takes the typed taxa out of the left list, so 0, 2 and 4 are the ones not chosen.
    // The scope expected below marks them with -1 and the active taxa 1, 3 and 5 with 1, not with
    // 0 and 1 as for other commands.
    type_item_text(d, 111, "0 2 4");
    click_item(d, 109);
    click_item(d, id_ok);
  });
  run_menu_command(655);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].text, "taxcode ;");
  EXPECT_EQ(seen()[0].scoped, 1);
  EXPECT_EQ(seen()[0].taxa, (std::vector<int>{-1, 1, -1, 1, -1, 1}));
  // The scope applies to the one command only: it was 1 while the text was recorded and has to be
  // 0 again once the menu command returns.
  EXPECT_EQ(menu_scope, 0);

  seen().clear();
  queue_dialog_script("TaxSelectDB", [](Handle d) { click_item(d, id_cancel); });
  run_menu_command(655);
  EXPECT_TRUE(seen().empty());
}

// A second list of taxa cancelled leaves the taxa chosen in the first: it
// put the taxa active now in their place.
TEST_F(Dialogs, TaxSelectKeepsTheTaxaChosenWhenALaterListIsCancelled) {
  // Two clicks on 742 open two lists, served in turn by the two Selectdb scripts queued below: the
  // first is accepted and the second cancelled. The choice button must remain checked after the
  // cancel, and the scope must be that of the first list.
  queue_dialog_script("TaxSelectDB", [](Handle d) {
    click_item(d, 742);
    click_item(d, 742);
    EXPECT_TRUE(is_checked(d, 742));
    EXPECT_FALSE(is_checked(d, 741));
    click_item(d, id_ok);
  });
  queue_dialog_script("Selectdb", [](Handle d) {
    type_item_text(d, 111, "0 2 4");
    click_item(d, 109);
    click_item(d, id_ok);
  });
  queue_dialog_script("Selectdb", [](Handle d) { click_item(d, id_cancel); });
  run_menu_command(655);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].taxa, (std::vector<int>{-1, 1, -1, 1, -1, 1}));
}

// Menu rows that run on chosen items: the text and scopes that reach the
// command loop, with nothing touched and after choices.
TEST_F(Dialogs, CommandsRunOnTheChosenItems) {
  // One row per menu command: the dialog it opens, what to do there, what to do in a nested
  // Selectdb, and the text and scopes that must arrive. The act functions click OK themselves. An
  // empty taxa or chars vector means that scope is not compared; trees is compared in every row.
  struct Case {
    int menu;
    const char* dialog;
    std::function<void(Handle)> act;
    std::function<void(Handle)> list;  // the Selectdb script, if any
    std::string text;
    std::vector<int> taxa, chars, trees;
  };
  auto ok = [](Handle d) { click_item(d, id_ok); };
  // Typing "1-" and moving those items out of the left list leaves item 0 as the only one chosen,
  // hence the tree scope 1, 0.
  auto first_only = [](Handle d) {
    type_item_text(d, 111, "1-");
    click_item(d, 109);
    click_item(d, id_ok);
  };
  Case cases[] = {
      {670, "TreeSelectDB", ok, nullptr, "length;", {}, {}, {1, 1}},
      {670, "TreeSelectDB", [](Handle d) { click_item(d, 18); click_item(d, id_ok); }, nullptr, "length!;", {}, {}, {1, 1}},
      {670, "TreeSelectDB", [](Handle d) { click_item(d, 739); click_item(d, id_ok); }, first_only, "length;", {}, {}, {1, 0}},
      {685, "CharTreeSelectDB", [](Handle d) { click_item(d, 18); click_item(d, id_ok); }, nullptr, "cscor!;", {}, {1, 1, 1}, {1, 1}},
      {754, "CharTreeSelectDB", [](Handle d) { click_item(d, 807); click_item(d, id_ok); },
       [](Handle d) { type_item_text(d, 111, "0"); click_item(d, 110); click_item(d, id_ok); }, "map;", {}, {1, 0, 0},
       {1, 1}},
      {828, "TaxTreeSelectDB", [](Handle d) { click_item(d, 742); click_item(d, id_ok); },
       [](Handle d) { type_item_text(d, 111, "2 3"); click_item(d, 110); click_item(d, id_ok); }, "pruntax ;",
       {0, 0, 1, 1, 0, 0}, {}, {1, 1}},
      {981, "TaxTreeSelectDB", [](Handle d) { click_item(d, 742); click_item(d, id_ok); },
       [](Handle d) { type_item_text(d, 111, "0-1"); click_item(d, 110); click_item(d, id_ok); }, "apo > ;",
       {0, 0, 1, 1, 1, 1}, {}, {1, 1}},
  };
  for (const Case& c : cases) {
    seen().clear();
    // The choice in these arrays survives a command, as the check after the loop shows, so they
    // are zeroed to keep the taxa or characters of one row out of the next.
    for (int i = 0; i < ntax; ++i) scope_taxa[i] = 0;
    for (int i = 0; i < nchar; ++i) scope_chars[i] = 0;
    queue_dialog_script(c.dialog, c.act);
    // Queued after the script of the outer dialog and only for rows that open a list, in keeping
    // with the order in which the dialogs appear.
    if (c.list) queue_dialog_script("Selectdb", c.list);
    run_menu_command(c.menu);
    ASSERT_EQ(seen().size(), 1u) << c.menu;
    EXPECT_EQ(seen()[0].text, c.text) << c.menu;
    EXPECT_EQ(seen()[0].scoped, 1) << c.menu;
    // Row 981 is the one to note here: taxa 0 and 1 are chosen, but the command must see 0, 0, 1,
    // 1, 1, 1, the taxa that were not chosen.
    if (!c.taxa.empty()) { EXPECT_EQ(seen()[0].taxa, c.taxa) << c.menu; }
    if (!c.chars.empty()) { EXPECT_EQ(seen()[0].chars, c.chars) << c.menu; }
    EXPECT_EQ(seen()[0].trees, c.trees) << c.menu;
    EXPECT_EQ(menu_scope, 0);
  }
  // "apo > ;" gets the complement, and the choice itself survives.
  EXPECT_EQ(std::vector<int>(scope_taxa, scope_taxa + ntax), (std::vector<int>{1, 1, 0, 0, 0, 0}));
  seen().clear();
  queue_dialog_script("TreeSelectDB", [](Handle d) { click_item(d, id_cancel); });
  run_menu_command(670);
  EXPECT_TRUE(seen().empty());
}

// ---- Search dialogs -----------------------------------------------------------------

TEST_F(Dialogs, TraditionalSearchTexts) {
  // The rows build on one another and cannot be reordered freely: the dialog settings are not
  // reset in the loop, and the second row expects the 12 replications typed in the first. Texts
  // are compared whole, so the double blanks in them count too.
  struct Case {
    std::function<void(Handle)> act;
    std::string text;
  } cases[] = {
      {[](Handle d) { click_item(d, 111); set_item_text(d, 282, "7"); set_item_text(d, 649, "12"); },
       "keep 0 ; rseed 7 ; mult 12 = norat wag  nokeep ; "},
      {[](Handle d) { click_item(d, 775); click_item(d, 119); set_item_text(d, 115, "3"); },
       "keep 0 ; rseed 1 ; mult 12 = norat spr hold 3  keep ; "},  // 12 kept from the last opening
      {[](Handle d) { click_item(d, 110); click_item(d, 776); }, "bbreak = mulp  nofill tbr ; "},
      {[](Handle d) { click_item(d, 110); click_item(d, 121); click_item(d, 775); }, "bbreak = mulp  fill spr ; "},
  };
  for (const Case& c : cases) {
    seen().clear();
    // Set before every opening because the dialog takes its seed from here: the second row expects
    // "rseed 1", whatever seed the first one typed.
    random_seed = 1;
    queue_dialog_script("TraditionalSearchDB", [&](Handle d) {
      c.act(d);
      click_item(d, id_ok);
    });
    run_menu_command(763);
    ASSERT_EQ(seen().size(), 1u) << c.text;
    EXPECT_EQ(seen()[0].text, c.text);
  }
}

// The two fields are wrong one at a time. The replications are corrected to 4 before the seed is
// set to 40000, so the second refusal can only come from the seed. A refusal leaves the dialog
// open, and the final Cancel is what lets run_menu_command return.
TEST_F(Dialogs, SearchFieldsOutsideTheirRangesAreRefused) {
  queue_dialog_script("TraditionalSearchDB", [](Handle d) {
    set_item_text(d, 649, "0");
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    set_item_text(d, 649, "4");
    set_item_text(d, 282, "40000");
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    click_item(d, id_cancel);
  });
  run_menu_command(763);
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(box_shown("Value must be a number from 1 to 32767"));
  EXPECT_TRUE(box_shown("Value must be a number from 0 to 32767"));
}

TEST_F(Dialogs, ReplicateSearchHasNoSeedAndRunsNothing) {
  // With this flag set the dialog only describes a search to be repeated by another command. OK is
  // labelled "Ready", the text goes to dialog_text_result instead of the runner, and it has no
  // "rseed" part, unlike the texts in TraditionalSearchTexts.
  defining_replicate_search = 1;
  std::string ok_text;
  queue_dialog_script("TraditionalSearchDB", [&](Handle d) {
    ok_text = item_text(d, id_ok);
    click_item(d, 111);
    click_item(d, id_ok);
  });
  EXPECT_EQ(traditional_search_dialog(0), 1);
  // The fixture does not restore this flag, so it is put back as soon as the dialog has closed;
  // otherwise later searches would still be treated as replicate definitions.
  defining_replicate_search = 0;
  EXPECT_EQ(ok_text, "Ready");
  EXPECT_EQ(dialog_text_result, "keep 0 ; mult 10 = norat wag  nokeep ; ");
  EXPECT_TRUE(seen().empty());
}

// Small dialogs of one or three numbers: the text for good values, and
// a refusal (nothing run) for each value outside its up-down range.
TEST_F(Dialogs, NumberDialogs) {
  // Most rows come in pairs on both sides of a limit: 32 is accepted by ALLOWXLINKSDB and 33
  // refused. For RandomTreesDB a 0 in field 103 leaves out the last two numbers, so 5, 0, 3 gives
  // "rand 5;" while 5, 20, 3 gives "rand 5 20 3;".
  struct Case {
    int menu;
    const char* dialog;
    std::vector<std::pair<int, std::string>> fields;
    std::string text;  // empty: refused
  } cases[] = {
      {282, "RandomSeedDB", {{282, "77"}}, "rseed 77;"},
      {282, "RandomSeedDB", {{282, "32768"}}, ""},
      {282, "RandomSeedDB", {{282, "-1"}}, ""},
      {282, "RandomSeedDB", {{282, "x"}}, ""},
      {903, "DefineReferenceDB", {{100, "1"}}, "xcomp =1;"},
      {903, "DefineReferenceDB", {{100, "2"}}, ""},
      {988, "ALLOWXLINKSDB", {{99, "32"}}, "xlink=32;"},
      {988, "ALLOWXLINKSDB", {{99, "33"}}, ""},
      {613, "RandomTreesDB", {{100, "5"}, {103, "0"}, {106, "3"}}, "rand 5;"},
      {613, "RandomTreesDB", {{100, "5"}, {103, "20"}, {106, "3"}}, "rand 5 20 3;"},
      {613, "RandomTreesDB", {{100, "5"}, {103, "100"}, {106, "3"}}, ""},
      {613, "RandomTreesDB", {{100, "5"}, {103, "20"}, {106, "7"}}, ""},
      {613, "RandomTreesDB", {{100, "99"}, {103, "0"}, {106, "2"}}, ""},
  };
  for (const Case& c : cases) {
    seen().clear();
    clear_box_record();
    queue_dialog_script(c.dialog, [&](Handle d) {
      for (auto& [id, value] : c.fields) set_item_text(d, id, value);
      click_item(d, id_ok);
      // A refused value leaves the dialog open. Cancel closes it so that the menu command returns,
      // and the empty record then shows that neither button ran anything.
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
    run_menu_command(c.menu);
    if (c.text.empty()) {
      EXPECT_TRUE(seen().empty()) << c.dialog << " " << c.fields.back().second;
      EXPECT_FALSE(shown_boxes().empty());
    } else {
      ASSERT_EQ(seen().size(), 1u) << c.dialog;
      EXPECT_EQ(seen()[0].text, c.text);
    }
  }
  seen().clear();
  queue_dialog_script("RandomSeedDB", [](Handle d) { click_item(d, id_cancel); });
  run_menu_command(282);
  EXPECT_TRUE(seen().empty());
}

// ---- Group dialogs ---------------------------------------------------------------------

TEST_F(Dialogs, GroupDialogTexts) {
  // Rows for the character, taxon and tree group dialogs. The limits follow the data: 5 taxa at
  // random are accepted and 6 refused, and a size must lie from 1 to 6. A name of 31 letters is
  // accepted and one of 32 refused. A ";" in a name is refused because it would end the command
  // early.
  struct Case {
    int menu;
    const char* dialog;
    std::function<void(Handle)> act;
    std::string text;  // empty: refused
    std::string refusal;
  } cases[] = {
      {799, "CharGroupDb", [](Handle d) { set_item_text(d, 107, "3"); set_item_text(d, 106, ""); }, "xgroup= 3 ;", ""},
      {799, "CharGroupDb", [](Handle d) { click_item(d, 101); set_item_text(d, 107, "4"); set_item_text(d, 106, "odd"); },
       "xgroup> 4 (odd);", ""},
      {799, "CharGroupDb", [](Handle d) { set_item_text(d, 107, "32"); }, "", "Must specify a group number (0-31)"},
      {799, "CharGroupDb", [](Handle d) { set_item_text(d, 106, "a;proc x"); }, "",
       "Group names cannot hold \";\", quotes or parentheses"},
      {799, "CharGroupDb", [](Handle d) { set_item_text(d, 106, std::string(32, 'n')); }, "",
       "Group Name too long (max=32 chars.)"},
      {799, "CharGroupDb", [](Handle d) { set_item_text(d, 106, std::string(31, 'n')); },
       "xgroup= 0 (" + std::string(31, 'n') + ");", ""},
      {795, "TaxGroupDb", [](Handle d) { click_item(d, 102); set_item_text(d, 107, "1"); set_item_text(d, 106, ""); set_item_text(d, 148, "5"); },
       "agroup< 1 *5 ;", ""},
      {795, "TaxGroupDb", [](Handle d) { set_item_text(d, 106, "grp"); set_item_text(d, 148, "0"); },
       "agroup= 0 (grp)  ;", ""},
      {795, "TaxGroupDb", [](Handle d) { set_item_text(d, 148, "6"); }, "",
       "Must specify number of taxa to choose at random"},
      {795, "TaxGroupDb", [](Handle d) { set_item_text(d, 148, ""); }, "",
       "Must specify number of taxa to choose at random"},
      {792, "Tgroup", [](Handle d) { set_item_text(d, 108, "0"); click_item(d, 123); set_item_text(d, 125, "250"); },
       "tgroup= 0  len<250;", ""},
      {792, "Tgroup", [](Handle d) { click_item(d, 123); set_item_text(d, 125, "x"); }, "", "No length specified"},
      {792, "Tgroup", [](Handle d) { click_item(d, 124); set_item_text(d, 125, "30001"); }, "",
       "Value must be a number from 0 to 30000"},
      {792, "Tgroup", [](Handle d) { click_item(d, 132); }, "tgroup= 0  nod=4;", ""},
      {792, "Tgroup", [](Handle d) { click_item(d, 132); set_item_text(d, 135, "5"); }, "",
       "Value must be a number from 0 to 4"},
      {792, "Tgroup", [](Handle d) { click_item(d, 142); set_item_text(d, 143, "0"); }, "",
       "Value must be a number from 1 to 6"},
      {792, "Tgroup", [](Handle d) { click_item(d, 141); click_item(d, 145); }, "tgroup= 0  siz<6;", ""},
  };
  for (const Case& c : cases) {
    seen().clear();
    clear_box_record();
    // Needed for each row because the dialogs keep the last group number and options: the rows
    // that expect group 0 would otherwise inherit the 3 or 4 typed before them.
    reset_dialog_settings();
    queue_dialog_script(c.dialog, [&](Handle d) {
      if (c.menu == 792) set_item_text(d, 107, "");  // no name for the tree group
      c.act(d);
      click_item(d, id_ok);
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
    run_menu_command(c.menu);
    // The exact box is checked as well as the absence of a text, so a row cannot pass by being
    // refused for some other reason.
    if (c.text.empty()) {
      EXPECT_TRUE(seen().empty()) << c.refusal;
      EXPECT_TRUE(box_shown(c.refusal)) << c.refusal;
    } else {
      ASSERT_EQ(seen().size(), 1u) << c.text;
      EXPECT_EQ(seen()[0].text, c.text);
      EXPECT_EQ(seen()[0].scoped, 1);
    }
  }
}

// Builds group 4 from two sources in one opening: taxon 5 picked directly, and the members of
// group 2, taxa 1 and 3. The recorded scope must be their union, 0, 1, 0, 1, 0, 1. Button 331 runs
// the command and brings the dialog back, where OK would have closed it.
TEST_F(Dialogs, GroupMembersComeFromListsAndOtherGroupsAndApplyReopens) {
  run_without_echo("agroup =2 (two) 1 3;");
  int openings = 0;
  std::string count_line;
  // One script serves both openings and uses the counter to tell them apart. The counter and the
  // label are captured by reference, so what the second opening writes can be checked after the
  // menu command has returned.
  auto script = [&](Handle d) {
    ++openings;
    if (openings == 1) {
      set_item_text(d, 107, "4");
      set_item_text(d, 106, "");
      click_item(d, 113);  // the taxa, in the lists
      click_item(d, 114);  // and the members of group 2
      count_line = item_text(d, 115);
      click_item(d, 331);
    } else {
      // Overwrites the line read in the first opening, so the check at the end of the test is
      // about the reopened dialog, whose choice of taxa has been emptied although the group number
      // 4 was kept.
      count_line = item_text(d, 115);
      EXPECT_EQ(item_text(d, 107), "4") << "the last group number is kept";
      click_item(d, id_cancel);
    }
  };
  // Scripts run in the order the dialogs open.
  queue_dialog_script("TaxGroupDb", script);
  queue_dialog_script("Selectdb", [](Handle d) {
    type_item_text(d, 111, "5");
    click_item(d, 110);
    click_item(d, id_ok);
  });
  queue_dialog_script("Selectdb", [](Handle d) {
    type_item_text(d, 111, "2");
    click_item(d, 110);
    click_item(d, id_ok);
  });
  queue_dialog_script("TaxGroupDb", script);
  run_menu_command(795);
  EXPECT_EQ(openings, 2);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].text, "agroup= 4  ;");
  EXPECT_EQ(seen()[0].taxa, (std::vector<int>{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(count_line, " No taxa selected, 0 now in group") << "each opening starts from an empty choice";
}

// ---- Saving the data -------------------------------------------------------------------

class SaveData : public Dialogs {
 protected:
  // The blank in the file name is deliberate: the whole path has to survive as one name. The
  // initializer runs for each test, since the test framework builds a new fixture object every
  // time.
  std::string file = (fresh_temp_dir("qor_save_data", true) / "saved data.qor").string();
  // Runs the dialog with the boxes clicked and returns the texts run.
  std::vector<std::string> save_with(std::vector<int> clicks, std::string name) {
    // The answer to the file question is queued before the dialog opens, since it is asked for
    // while the dialog runs. The Cancel after OK covers saves that are refused. The texts come
    // back in the order they were sent, which matters because one save is made of several
    // commands.
    seen().clear();
    queue_file_answer(name);
    queue_dialog_script("SaveDataDB", [&](Handle d) {
      for (int id : clicks) click_item(d, id);
      click_item(d, id_ok);
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
    run_menu_command(910);
    std::vector<std::string> texts;
    for (const Seen& s : seen()) texts.push_back(s.text);
    return texts;
  }
};

TEST_F(SaveData, TextsFollowTheChosenParts) {
  using Texts = std::vector<std::string>;
  // The clicks change which parts are saved, and the text of a part left out is reduced or
  // dropped. Without the trees, for example, "tgroup * ;" is missing. In every row "quote .;"
  // comes last, which ends the writing begun by "quote ., ;".
  struct Case {
    std::vector<int> clicks;
    Texts texts;
  } cases[] = {
      {{}, {" cost[;xread **;; quote ., ;", " ancs;xgroup * ; agroup * ; taxco ; ", "tgroup * ;", "quote .;"}},
      {{103, 108, 105, 112}, {" xread *; quote ., ;", " ", "quote .;"}},
      {{102, 103, 108, 112}, {" xread -; quote ., ;", " ", "quote .;"}},
      {{102, 116}, {" cost];xread -*;; quote ., ;", " ancs -; xgroup ! ; agroup ! ; ", "tgroup * ;", "quote .;"}},
      {{107, 108, 105, 112}, {" cost[;cc ; cost * ; ", " ancs;", "quote .;"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save_with(c.clicks, file), c.texts);
    // The recorder executes nothing, so the file holds only what the dialog writes itself. The 8
    // bytes compared are a newline, the six characters "proc/;" and a final newline: the command
    // that closes the file when it is read back.
    std::string bytes = file_bytes(file);
    EXPECT_TRUE(bytes.size() >= 8 && bytes.substr(bytes.size() - 8) == "\nproc/;\n") << bytes;
  }
  // The trees are written between "tread" and ";".
  save_with({}, file);
  EXPECT_TRUE(contains(file_bytes(file), "tread\n'2 trees'\n"));
}

TEST_F(SaveData, CancelledOrEmptyNamesSaveNothing) {
  std::vector<std::string> none;
  seen().clear();
  // Read between OK and Cancel in each of the scripts below, because after the Cancel the dialog
  // has ended whatever OK did.
  bool open_after = false;
  // An answer of nullopt stands for a file question that was cancelled, as opposed to the empty
  // name tried further down. In both cases no command may run.
  queue_file_answer(std::nullopt);
  queue_dialog_script("SaveDataDB", [&](Handle d) {
    click_item(d, id_ok);
    open_after = !dialog_ended(d);
    click_item(d, id_cancel);
  });
  run_menu_command(910);
  EXPECT_TRUE(open_after);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(save_with({}, ""), none);
  // Extra counts outside 0..10000 are refused before anything is written.
  seen().clear();
  queue_file_answer(file);
  queue_dialog_script("SaveDataDB", [&](Handle d) {
    // One above the upper limit of 10000, with a valid file name queued, so the count is the only
    // reason for the refusal.
    set_item_text(d, 122, "10001");
    click_item(d, id_ok);
    open_after = !dialog_ended(d);
    click_item(d, id_cancel);
  });
  run_menu_command(910);
  EXPECT_TRUE(open_after);
  EXPECT_TRUE(seen().empty());
  // A file that cannot be opened is reported and the dialog stays open.
  std::string missing = (fs::path(file).parent_path() / "no such folder" / "x.qor").string();
  queue_file_answer(missing);
  queue_dialog_script("SaveDataDB", [&](Handle d) {
    click_item(d, id_ok);
    open_after = !dialog_ended(d);
    click_item(d, id_cancel);
  });
  run_menu_command(910);
  EXPECT_TRUE(open_after);
  EXPECT_TRUE(seen().empty());
  // With the system's reason.
  EXPECT_TRUE(box_shown("Cannot open file " + missing + " for writing: No such file or directory"));
}

// A command that fails inside the save: the log, the silent flags and the
// time reports come back and the file is closed; nothing claims success.
TEST_F(SaveData, AFailedCommandRestoresTheOutputAndClosesTheFile) {
  // Kept to compare afterwards: the save directs the log to its own file and silences the output
  // while it works, and both changes have to be undone on the failing path too.
  FILE* log_before = log_file;
  unsigned char silent_before = silent_flags;
  // The time reports are switched on first so that their return can be seen: had they been 0 from
  // the start, a save that forgot to restore them would pass unnoticed.
  watch_on = 1;
  action_watch_on = 1;
  // Still records, but for the text that starts with " ancs" it also raises abandoned_commands,
  // the count by which the save learns that a command failed. rfind with position 0 is a test for
  // a prefix. SetUp installs the plain recorder again for the next test.
  menu_action_runner = [](const char* text) {
    record(text);
    if (std::string(text).rfind(" ancs", 0) == 0) ++abandoned_commands;
  };
  std::vector<std::string> texts = save_with({}, file);
  // The failing text is the last one: the save stops there, so neither the tree groups nor the
  // closing "quote .;" are sent.
  EXPECT_EQ(texts, (std::vector<std::string>{" cost[;xread **;; quote ., ;", " ancs;xgroup * ; agroup * ; taxco ; "}));
  EXPECT_EQ(log_file, log_before);
  EXPECT_EQ(silent_flags, silent_before);
  EXPECT_EQ(watch_on, 1);
  EXPECT_EQ(action_watch_on, 1);
  // These two are not among the settings the fixture restores.
  watch_on = action_watch_on = 0;
  // Closed: the file can be removed and read whole.
  EXPECT_FALSE(contains(file_bytes(file), "proc/;"));
  EXPECT_TRUE(contains(display_text(), "Data not saved to file"));
}

TEST_F(SaveData, WriteErrorsAreReported) {
  FILE* log_before = log_file;
  // On Linux this device can be opened, but writing to it fails as if the disk were full. The
  // error thus appears while the data are written and not on opening, which
  // CancelledOrEmptyNamesSaveNothing covers with a folder that does not exist.
  std::vector<std::string> texts = save_with({}, "/dev/full");
  EXPECT_EQ(log_file, log_before);
  EXPECT_TRUE(std::find(texts.begin(), texts.end(), "quote .;") == texts.end());
  EXPECT_TRUE(contains(display_text(), "Error writing file"));
  EXPECT_FALSE(contains(display_text(), "Saved to file /dev/full"));
}

// ---- Active blocks and character names ------------------------------------------------------

TEST_F(Dialogs, ActiveBlocksTexts) {
  // Sets the blocks up directly: characters 0 and 1 in block 1, character 2 in block 2. Both
  // blocks start out active, so a plain OK gives "block = 1 2 ;", and taking 1 out of the left
  // list gives "block = 2 ;".
  block_count = 2;
  char_records[0].block_number = char_records[1].block_number = 1;
  char_records[2].block_number = 2;
  struct Case {
    std::function<void(Handle)> act;
    std::vector<std::string> texts;
    std::string refusal;
  } cases[] = {
      {[](Handle d) { click_item(d, id_ok); }, {"block = 1 2 ;"}, ""},
      {[](Handle d) { type_item_text(d, 111, "1"); click_item(d, 109); click_item(d, id_ok); }, {"block = 2 ;"}, ""},
      {[](Handle d) { click_item(d, 113); click_item(d, id_ok); }, {"block = &1 2 ;"}, ""},
      {[](Handle d) { click_item(d, 112); click_item(d, id_ok); }, {}, ""},  // block 0 alone
      {[](Handle d) { type_item_text(d, 111, "-"); click_item(d, 109); click_item(d, id_ok); }, {},
       "Must have some block as active"},
      {[](Handle d) { click_item(d, id_cancel); }, {}, ""},
  };
  for (const Case& c : cases) {
    seen().clear();
    clear_box_record();
    queue_dialog_script("Selectdb", c.act);
    run_menu_command(911);
    std::vector<std::string> texts;
    for (const Seen& s : seen()) texts.push_back(s.text);
    EXPECT_EQ(texts, c.texts);
    // Two other rows run nothing without a refusal to look for: the one that leaves block 0 alone
    // and the cancelled one. For them the empty list of texts is the whole check.
    if (!c.refusal.empty()) {
      EXPECT_TRUE(box_shown(c.refusal));
    }
  }
  // The blocks were set by hand and the fixture does not undo them, so they are removed here.
  block_count = 0;
  for (int c = 0; c < nchar; ++c) char_records[c].block_number = 0;
}

TEST_F(Dialogs, CharacterNameTexts) {
  // In the accepted row a blank inside a name becomes an underscore, and the two characters of a
  // line break become two blanks: "narrow leaf", a line break and "broad" give "narrow_leaf
  // broad". Quotes are refused with the same message as semicolons, and 3 is out of range because
  // the characters are numbered 0 to 2.
  struct Case {
    std::string number, name, states;
    std::string text;  // empty: refused
    std::string refusal;
  } cases[] = {
      {"1", "leaf width", "narrow leaf\r\nbroad\r\n", "cname {1 leaf_width narrow_leaf  broad   ;;", ""},
      {"2", "", "", "", "Must define character name"},
      {"0", "a;b", "", "", "Cannot have semicolons in character/state names"},
      {"0", "ok", "x\"y", "", "Cannot have semicolons in character/state names"},
      {"3", "x", "", "", "Value must be a number from 0 to 2"},
  };
  for (const Case& c : cases) {
    seen().clear();
    clear_box_record();
    queue_dialog_script("RenameCharactersDB", [&](Handle d) {
      type_item_text(d, 103, c.number);
      set_item_text(d, 105, c.name);
      set_item_text(d, 108, c.states);
      click_item(d, id_ok);
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
    run_menu_command(919);
    if (c.text.empty()) {
      EXPECT_TRUE(seen().empty()) << c.refusal;
      EXPECT_TRUE(box_shown(c.refusal)) << c.refusal;
    } else {
      ASSERT_EQ(seen().size(), 1u);
      EXPECT_EQ(seen()[0].text, c.text);
    }
  }
}

// ---- Character settings ----------------------------------------------------------------

class CharSettingsDialog : public Dialogs {
 protected:
  // The base runs first, so the matrices kept are those left by the interpreter's initialization.
  // All slots are then emptied except 5, which is named "M": the settings test has one matrix to
  // select, and the next new matrix goes into slot 0.
  void SetUp() override {
    Dialogs::SetUp();
    std::copy(std::begin(step_matrices), std::end(step_matrices), kept_matrices);
    for (StepMatrix& m : step_matrices) m = StepMatrix{};
    step_matrices[5].defined = 1;
    std::snprintf(step_matrices[5].name, sizeof step_matrices[5].name, "M");
  }
  // Undoes SetUp in reverse order, putting the matrices back before the base runs its closing
  // command.
  void TearDown() override {
    std::copy(std::begin(kept_matrices), std::end(kept_matrices), step_matrices);
    Dialogs::TearDown();
  }
  // Must have at least as many elements as step_matrices, since std::copy fills it from the whole
  // array without checking the size.
  StepMatrix kept_matrices[32];
};

TEST_F(CharSettingsDialog, TextsOfTheSettings) {
  // Visits every row of the combo so that the named one is selected and the others are deselected.
  // With a name that is not in the list nothing stays selected.
  auto select_combo = [](Handle d, const std::string& name) {
    Handle combo = dialog_item(d, 111);
    for (int i = 0; i < list_count(combo); ++i) list_select(combo, i, list_text(combo, i) == name);
  };
  // A second click on 112 takes the first one back: followed by 101 it leaves only " ccode ];",
  // and on its own it ends in "No action specified!". Weights are refused outside 0 to 100, tried
  // with 101 and with -1.
  struct Case {
    std::function<void(Handle)> act;
    std::string text;  // empty: refused
    std::string refusal;
  } cases[] = {
      {[](Handle d) { click_item(d, 112); click_item(d, 116); set_item_text(d, 108, "3"); }, " ccode +/3;", ""},
      {[](Handle d) { click_item(d, 104); }, " ccode =;", ""},
      {[](Handle d) { click_item(d, 104); set_item_text(d, 106, "7"); click_item(d, 113); }, " ccode [=7;", ""},
      {[&](Handle d) { click_item(d, 121); select_combo(d, "M"); }, " smatrix+M;ccode (;", ""},
      {[](Handle d) { click_item(d, 126); }, "cstree  = \r\n0-1-2\n\n; ", ""},
      {[](Handle d) { click_item(d, 112); click_item(d, 112); click_item(d, 101); }, " ccode ];", ""},
      {[](Handle d) { click_item(d, 102); }, " ancst ;", ""},
      {[](Handle d) { click_item(d, 114); click_item(d, 115); click_item(d, 132); }, " ccode );ancst -;; ckeep ; ", ""},
      {[](Handle d) { click_item(d, 112); click_item(d, 112); }, "", "No action specified!"},
      {[](Handle d) { click_item(d, 116); set_item_text(d, 108, "x"); }, "", "No weight specified!"},
      {[](Handle d) { click_item(d, 116); set_item_text(d, 108, "101"); }, "", "Value must be a number from 0 to 100"},
      {[](Handle d) { click_item(d, 104); set_item_text(d, 106, "-1"); }, "", "Value must be a number from 0 to 100"},
      {[](Handle d) { click_item(d, 121); }, "", "No step-matrix selected!"},
  };
  for (const Case& c : cases) {
    seen().clear();
    clear_box_record();
    // Starts as true so that the check below fails if the script never ran, as well as when OK was
    // enabled too early.
    bool ok_enabled_before = true;
    queue_dialog_script("CcodeDB", [&](Handle d) {
      ok_enabled_before = item_enabled(d, id_ok);
      // Opens the list of characters, answered by the Selectdb script queued below. This has to
      // come before the row's own clicks, since OK stays disabled until some characters are
      // chosen.
      click_item(d, 118);
      c.act(d);
      click_item(d, id_ok);
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
    queue_dialog_script("Selectdb", [](Handle d) {
      type_item_text(d, 111, "0-1");
      click_item(d, 110);
      click_item(d, id_ok);
    });
    // Only the character-state tree row opens this further dialog, so its script is queued for
    // that row alone; the expected text tells which one it is.
    if (c.text.rfind("cstree", 0) == 0)
      queue_dialog_script("CstreeDB", [](Handle d) {
        set_item_text(d, 100, "0-1-2");
        click_item(d, id_ok);
      });
    run_menu_command(654);
    EXPECT_FALSE(ok_enabled_before) << "OK waits for some characters";
    if (c.text.empty()) {
      EXPECT_TRUE(seen().empty()) << c.refusal;
      EXPECT_TRUE(box_shown(c.refusal)) << c.refusal;
    } else {
      ASSERT_EQ(seen().size(), 1u) << c.text;
      EXPECT_EQ(seen()[0].text, c.text);
      EXPECT_EQ(seen()[0].scoped, 1);
      // Characters 0 and 1 were moved to the left list, so the scope is 1, 1, 0 whichever setting
      // the row applies.
      EXPECT_EQ(seen()[0].chars, (std::vector<int>{1, 1, 0}));
    }
  }
}

TEST_F(CharSettingsDialog, StepMatricesAreDefinedAndChecked) {
  // The start value tells the outcomes apart: -2 if the matrix dialog never opened, -1 if it was
  // still open after the last OK, and 0 if it accepted the definition.
  int defined = -2;
  std::string combo_after;
  queue_dialog_script("CcodeDB", [&](Handle d) {
    click_item(d, 107);  // "(none)" selected: a new matrix
    Handle combo = dialog_item(d, 111);
    for (int i = 0; i < list_count(combo); ++i)
      if (list_selected(combo, i)) combo_after = list_text(combo, i);
    click_item(d, id_cancel);
  });
  // Runs nested in the script above, when button 107 is clicked. The mistakes are tried one by
  // one, each corrected before the next: a negative cost, a name with a blank, a name with a
  // semicolon. The dialog must stay open after each of them.
  queue_dialog_script("StepMatrixDB", [&](Handle d) {
    EXPECT_EQ(item_text(d, 221), "StepMatrix0");
    // The cell from state i to state j has the id 100 + 10 * j + i, so 121 is the change from 1 to
    // 2. The cost lands in costs[1][2], and costs[2][1] has to keep its 1, since the two
    // directions are separate.
    EXPECT_EQ(item_text(d, 100 + 10 * 2 + 1), "1 ");
    set_item_text(d, 100 + 10 * 2 + 1, "-4");  // from state 1 to state 2
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    set_item_text(d, 100 + 10 * 2 + 1, "4");
    set_item_text(d, 221, "two words");
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    set_item_text(d, 221, "a;b");
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    set_item_text(d, 221, "Wide");
    click_item(d, id_ok);
    defined = dialog_ended(d) ? 0 : -1;
  });
  run_menu_command(654);
  EXPECT_EQ(defined, 0);
  EXPECT_TRUE(box_shown("Illegal character in step-matrix definition"));
  EXPECT_TRUE(box_shown("Cannot have spaces in step-matrix names"));
  // The matrix stays defined and selected in the combo although the settings dialog itself is
  // cancelled, and no command text is sent for it.
  EXPECT_TRUE(step_matrices[0].defined);
  EXPECT_STREQ(step_matrices[0].name, "Wide");
  EXPECT_EQ(step_matrices[0].costs[1][2], 4);
  EXPECT_EQ(step_matrices[0].costs[2][1], 1);
  EXPECT_EQ(combo_after, "Wide");
  EXPECT_TRUE(seen().empty());
}

// ---- Consensus and comparison ------------------------------------------------------------

// One dialog opened from the menu: the script, the texts that ran and, for
// a refusal, the box shown.
struct DialogCase {
  int menu;
  const char* dialog;
  std::function<void(Handle)> act;
  std::string text;  // empty: refused (or nothing run)
  std::string refusal;
};

// Runs the rows of a table one after the other, with settings, texts and boxes reset in between.
// It clicks OK itself, so the act functions only set controls. The box check is passed in because
// Dialogs::box_shown is protected. A failed ASSERT ends only this function: the remaining rows are
// skipped, but the calling test goes on.
void run_dialog_cases(const std::vector<DialogCase>& cases,
                      const std::function<bool(const std::string&)>& box_shown) {
  for (const DialogCase& c : cases) {
    seen().clear();
    clear_box_record();
    reset_dialog_settings();
    queue_dialog_script(c.dialog, [&](Handle d) {
      c.act(d);
      click_item(d, id_ok);
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
    run_menu_command(c.menu);
    if (c.text.empty()) {
      EXPECT_TRUE(seen().empty()) << c.dialog << " " << c.refusal;
      // A row with neither text nor refusal only requires that nothing runs, as when a dialog is
      // accepted without changes.
      if (!c.refusal.empty()) {
        EXPECT_TRUE(box_shown(c.refusal)) << c.refusal;
      }
    } else {
      ASSERT_EQ(seen().size(), 1u) << c.dialog << " " << c.text;
      EXPECT_EQ(seen()[0].text, c.text) << c.dialog;
    }
  }
}

TEST_F(Dialogs, ConsensusAndComparisonTexts) {
  auto none = [](Handle) {};
  // Builds the act function of a row from pairs of control id and text. The pairs are captured by
  // value because the script runs long after this call has returned.
  auto set = [](std::vector<std::pair<int, std::string>> fields) {
    return [fields](Handle d) {
      for (auto& [id, text] : fields) set_item_text(d, id, text);
    };
  };
  // Clears the selection in the taxon combo first, so that the typed text decides. "GA" then finds
  // "gamma" by its prefix in any case and gives "outgr 2;", while an empty text leaves no taxon to
  // use.
  auto deselect_and_type = [](const std::string& typed) {
    return [typed](Handle d) {
      Handle combo = dialog_item(d, 697);
      for (int i = 0; i < list_count(combo); ++i) list_select(combo, i, false);
      set_item_text(d, 697, typed);
    };
  };
  // Tree numbers run from 0 to 1 with the two trees loaded, so 2 is the first invalid one. The
  // outer and repeated blanks in the texts are compared as well.
  std::vector<DialogCase> cases = {
      {281, "ConsensusDB", none, " nel / ;", ""},
      {281, "ConsensusDB", [](Handle d) { click_item(d, 617); }, " nel / ;major=50 / ;", ""},
      {281, "ConsensusDB", [](Handle d) { click_item(d, 744); }, " nel * / ; ;", ""},
      {281, "ConsensusDB", [](Handle d) { click_item(d, 281); click_item(d, 614); click_item(d, 679); },
       " comcom / ;freqd=0 / ;", ""},
      {281, "ConsensusDB", [](Handle d) { click_item(d, 617); set_item_text(d, 748, "49"); }, "",
       "Value must be a number from 50 to 100"},
      {737, "GroupFreqsDB", none, " major [0] ; ", ""},
      {737, "GroupFreqsDB", [](Handle d) { click_item(d, 679); click_item(d, 744); set_item_text(d, 108, "1"); },
       " major (1) ; freqd (1) ; ", ""},
      {737, "GroupFreqsDB", [](Handle d) { set_item_text(d, 108, "2"); }, "", "2 is not a valid tree number"},
      {737, "GroupFreqsDB", [](Handle d) { set_item_text(d, 108, ""); }, "", "Give tree number"},
      {737, "GroupFreqsDB", [](Handle d) { click_item(d, 617); }, "",
       "Must calculate either frequencies or frequency diffrences"},
      {693, "CompareGroupsDB", none, " tcomp 0 1 ; ", ""},
      {693, "CompareGroupsDB", set({{735, "2"}}), "", "Value must be a number from 0 to 1"},
      {943, "SprDistanceDB", [](Handle d) { click_item(d, 207); }, " sprdiff * 0 1 10 ; ", ""},
      {943, "SprDistanceDB", set({{208, "3"}, {734, "1"}, {735, "0"}}), " sprdiff 1 0 10x3 ; ", ""},
      {943, "SprDistanceDB", set({{203, "0"}}), "", "Value must be a number from 1 to 32767"},
      {943, "SprDistanceDB", set({{208, "1001"}}), "", "Value must be a number from 0 to 1000"},
      {701, "TreeCollapsingDB", [](Handle d) { click_item(d, 101); }, "coll 1;", ""},
      {697, "OutgroupDB", set({{697, "3"}}), "outgroup 3;", ""},
      {697, "OutgroupDB", deselect_and_type("GA"), "outgr 2;", ""},
      {697, "OutgroupDB", deselect_and_type(""), "", "No taxon selected!"},
      {697, "OutgroupDB", set({{697, "6"}}), "", "No taxon selected!"},
      {470, "SelectBlockDB", set({{470, "1"}}), "", "Wrong block number"},
  };
  run_dialog_cases(cases, box_shown);
}

TEST_F(Dialogs, ConsensusLeavesOutTheTaxaNotKept) {
  queue_dialog_script("ConsensusDB", [](Handle d) {
    click_item(d, 742);
    click_item(d, 200);
    click_item(d, id_ok);
  });
  queue_dialog_script("Selectdb", [](Handle d) {
    // Taxon 0 is taken out of the left list, so taxa 1 to 5 are kept. The scope sent is the
    // reverse of that choice: it marks the taxon left out, 1, 0, 0, 0, 0, 0, and both trees stay
    // in.
    type_item_text(d, 111, "0");
    click_item(d, 109);
    click_item(d, id_ok);
  });
  run_menu_command(281);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].text, " nel / /;");
  EXPECT_EQ(seen()[0].taxa, (std::vector<int>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(seen()[0].trees, (std::vector<int>{1, 1}));
}

// ---- Memory, display and specific changes ---------------------------------------------------

TEST_F(Dialogs, MemoryDisplayAndChangeTexts) {
  auto set = [](std::vector<std::pair<int, std::string>> fields) {
    return [fields](Handle d) {
      for (auto& [id, text] : fields) set_item_text(d, id, text);
    };
  };
  // Gives SaveDisplayDB some lines to choose from. The assertion below requires more than two, so
  // that a "from" of 2 is a valid line and the row with 2 and 1 is refused for its order alone.
  // The last line that can be named is lines - 1.
  for (int i = 0; i < 5; ++i) display_append("line\n");
  int lines = display_line_count();
  ASSERT_GT(lines, 2);
  // The limits are tried just outside: 30001, 0 and 9 for the three memory fields. In TransDB the
  // lists of states are checked for being empty, for their length and for characters that would
  // end or break the command, such as ";".
  std::vector<DialogCase> cases = {
      {817, "MemoryDB", [](Handle) {}, "", ""},  // nothing changed: nothing runs
      {817, "MemoryDB", set({{101, "500"}}), "hold 500;", ""},
      {817, "MemoryDB", set({{101, "30001"}}), "", "Value must be a number from 1 to 30000"},
      {817, "MemoryDB", set({{114, "0"}}), "", "Value must be a number from 1 to 1000"},
      {817, "MemoryDB", set({{106, "9"}}), "", "Value must be a number from 10 to 10000"},
      {832, "SaveDisplayDB", set({{100, "1"}, {102, "1"}}), "svtxt 1 1 ;", ""},
      {832, "SaveDisplayDB", set({{100, "2"}, {102, "1"}}), "", "\"from\" must be less than or equal to \"to\""},
      {832, "SaveDisplayDB", set({{102, std::to_string(lines)}}), "",
       "Value must be a number from 1 to " + std::to_string(lines - 1)},
      {731, "TransDB", set({{101, "0"}, {103, "1 2"}}), "change   // [ 0 ][ 1 2 ] ; ", ""},
      {731, "TransDB", [](Handle d) { click_item(d, 110); set_item_text(d, 101, "0"); set_item_text(d, 103, "1"); },
       "change [ // [ 0 ][ 1 ] ; ", ""},
      {731, "TransDB", set({{101, ""}, {103, "1"}}), "", "No \"from\" state(s) defined"},
      {731, "TransDB", set({{101, std::string(120, '1')}, {103, "1"}}), "", "\"from\" states: too long"},
      {731, "TransDB", set({{101, "0"}, {103, "1;proc x"}}), "", "States cannot hold \";\", quotes or brackets"},
  };
  run_dialog_cases(cases, box_shown);
}

// With macros on, OK switches them off and on again (erasing the
// variables) only when their sizes change.
TEST_F(Dialogs, MemoryKeepsMacrosUnlessTheirSizesChange) {
  // Kept and put back at the end of the test, since the fixture does not look after this flag.
  unsigned char kept = macros_on;
  macros_on = 1;
  std::vector<DialogCase> cases = {
      {817, "MemoryDB", [](Handle) {}, "", ""},
      {817, "MemoryDB", [](Handle) {}, "", ""},
  };
  run_dialog_cases(cases, box_shown);
  seen().clear();
  // Only field 105 is changed. The macros have to be off while their memory is resized, hence
  // three texts in this order: off, the new sizes, on again.
  queue_dialog_script("MemoryDB", [](Handle d) {
    set_item_text(d, 105, "77");
    click_item(d, id_ok);
  });
  run_menu_command(817);
  std::vector<std::string> texts;
  for (const Seen& s : seen()) texts.push_back(s.text);
  int kb = 0, loops = 0, vars = 0;
  // The second size in the expected text is the number of variables in use now. It can be read
  // after the dialog because the recorder did not carry out the resizing.
  get_macro_memory(kb, loops, vars);
  EXPECT_EQ(texts, (std::vector<std::string>{"macro-;", "macro * 77 " + std::to_string(vars) + " ;", "macro=;"}));
  macros_on = kept;
}

TEST_F(Dialogs, CollapsingOptionsFilterAndSuperTreeTexts) {
  auto set = [](std::vector<std::pair<int, std::string>> fields) {
    return [fields](Handle d) {
      for (auto& [id, text] : fields) set_item_text(d, id, text);
    };
  };
  // In the filter dialog the choice decides the form of the text: 103 with 5 gives "best5;" and
  // 104 with 3 gives "best-3;". With only two trees loaded the mixing command has no numbers after
  // it.
  std::vector<DialogCase> cases = {
      {702, "ConsOptsDB", [](Handle) {}, "colla +; unsha=;", ""},
      {702, "ConsOptsDB", [](Handle d) { click_item(d, 100); click_item(d, 106); }, "colla -; unsha-;", ""},
      {482, "TreeFilterDB", [](Handle) {}, "unique;", ""},
      {482, "TreeFilterDB", [](Handle d) { click_item(d, 110); click_item(d, 113); }, "unique*;", ""},
      {482, "TreeFilterDB", [](Handle d) { click_item(d, 102); }, "best;", ""},
      {482, "TreeFilterDB", [](Handle d) { click_item(d, 103); set_item_text(d, 106, "5"); }, "best5;", ""},
      {482, "TreeFilterDB", [](Handle d) { click_item(d, 104); set_item_text(d, 105, "3"); }, "best-3;", ""},
      {482, "TreeFilterDB", [](Handle d) { click_item(d, 103); set_item_text(d, 106, "30001"); }, "",
       "Value must be a number from 0 to 30000"},
      {829, "MixTreesDB", [](Handle) {}, "mixtr* ;", ""},  // two trees: no randomizing
      {829, "MixTreesDB", [](Handle d) { click_item(d, 117); }, "mixtr  ;", ""},
  };
  run_dialog_cases(cases, box_shown);
  // Replaces the two trees by three, because the mixing dialog adds its randomizing numbers only
  // then: the default text grows from "mixtr* ;" to "mixtr* =[3 5] ; ". The assertion makes sure
  // that the old trees are gone and all three were read.
  run_without_echo("keep 0; tread (0 (1 (2 (3 (4 5)))))*(0 (2 (1 (3 (4 5)))))*(0 (3 (1 (2 (4 5)))));");
  ASSERT_EQ(ntrees, 3);
  std::vector<DialogCase> three = {
      {829, "MixTreesDB", [](Handle) {}, "mixtr* =[3 5] ; ", ""},
      {829, "MixTreesDB", [](Handle d) { click_item(d, 106); click_item(d, 117); }, "mixtr  =10 ; ", ""},
      {829, "MixTreesDB", set({{114, "101"}}), "", "Value must be a number from 1 to 100"},
  };
  run_dialog_cases(three, box_shown);
}

TEST_F(Dialogs, BremerSupportTexts) {
  auto set = [](std::vector<std::pair<int, std::string>> fields) {
    return [fields](Handle d) {
      for (auto& [id, text] : fields) set_item_text(d, id, text);
    };
  };
  // The dialog depends on this global, so it is set explicitly for both tables and restored by
  // hand afterwards.
  double kept_subopt = subopt;
  subopt = 0;
  std::vector<DialogCase> cases = {
      {618, "BremerSupDB", [](Handle) {}, "bsup =0 ;", ""},
      {618, "BremerSupDB", [](Handle d) { click_item(d, 122); }, "bsup [ =0;", ""},
      {618, "BremerSupDB", [](Handle d) { click_item(d, 122); click_item(d, 125); }, "bsup ] =0;", ""},
      {618, "BremerSupDB", [](Handle d) { click_item(d, 206); set_item_text(d, 115, "2"); }, "bsup |0.36 =2;", ""},
      {618, "BremerSupDB", [](Handle d) { click_item(d, 744); }, "bsup =0  * ;", ""},
      {618, "BremerSupDB", [](Handle d) { click_item(d, 206); set_item_text(d, 208, "100"); }, "",
       "Value must be a number from 1 to 99"},
      {618, "BremerSupDB", set({{115, "10001"}}), "", "Value must be a number from 0 to 10000"},
      {618, "BremerSupDB", [](Handle d) { click_item(d, 201); }, "",
       "You need to specify the maximum score\ndifference (absolute) for TBR"},
  };
  run_dialog_cases(cases, box_shown);
  // With 0 the TBR option was refused for want of a maximum difference. With 1 here and 1 typed in
  // field 204 it is accepted and adds "! 1" to the text.
  subopt = 1;
  std::vector<DialogCase> with_subopt = {
      {618, "BremerSupDB", [](Handle d) { click_item(d, 201); set_item_text(d, 204, "1"); }, "bsup =0  ! 1 ;", ""},
  };
  run_dialog_cases(with_subopt, box_shown);
  subopt = kept_subopt;
  // A choice of taxa leaves the others out ("/").
  seen().clear();
  queue_dialog_script("BremerSupDB", [](Handle d) {
    click_item(d, 742);
    click_item(d, id_ok);
  });
  // Leaves taxa 1 to 5 in the left list. The scope that goes with "/" marks taxon 0, the one to
  // leave out, and not the five that were chosen.
  queue_dialog_script("Selectdb", [](Handle d) {
    type_item_text(d, 111, "0");
    click_item(d, 109);
    click_item(d, id_ok);
  });
  run_menu_command(618);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].text, "bsup =0 /;");
  EXPECT_EQ(seen()[0].taxa, (std::vector<int>{1, 0, 0, 0, 0, 0}));
}

// A block is a run of neighbouring characters whose rows are alike, selected or not. With all
// three selected there is one run; with the middle one deselected there are three, so the
// characters get blocks 1, 2 and 3. The result is checked in block_count and char_records, which
// the recorder cannot have changed.
TEST_F(Dialogs, ResettingBlocksCutsTheCharactersIntoRuns) {
  std::string label_before, label_after;
  queue_dialog_script("NewBlocksdb", [&](Handle d) {
    label_before = item_text(d, 107);
    Handle list = dialog_item(d, 105);
    list_select(list, 1, false);
    // Sends the dialog the notice that a user's click in the list would give, so that it counts
    // the runs again and updates the label.
    send_message(d, msg_command, 105, notify_selection_change);
    label_after = item_text(d, 107);
    click_item(d, id_ok);
  });
  run_menu_command(906);
  EXPECT_EQ(label_before, "1 blocks defined");
  EXPECT_EQ(label_after, "3 blocks defined");
  EXPECT_EQ(block_count, 3);
  EXPECT_EQ(char_records[0].block_number, 1);
  EXPECT_EQ(char_records[1].block_number, 2);
  EXPECT_EQ(char_records[2].block_number, 3);
  // The runs start from the blocks; Cancel leaves them.
  queue_dialog_script("NewBlocksdb", [&](Handle d) {
    label_before = item_text(d, 107);
    click_item(d, id_cancel);
  });
  run_menu_command(906);
  EXPECT_EQ(label_before, "3 blocks defined");
  EXPECT_EQ(block_count, 3);
  // One run is one block: no blocks.
  queue_dialog_script("NewBlocksdb", [&](Handle d) {
    Handle list = dialog_item(d, 105);
    // All rows alike again, this time deselected, make a single run. That is stored as no blocks
    // at all: the count and the characters' block numbers return to 0.
    for (int i = 0; i < list_count(list); ++i) list_select(list, i, false);
    click_item(d, id_ok);
  });
  run_menu_command(906);
  EXPECT_EQ(block_count, 0);
  EXPECT_EQ(char_records[2].block_number, 0);
}

TEST_F(Dialogs, WeightingBlocksTakeTheOptionOfTheLeftList) {
  // Gives each of the three characters a block of its own, numbered from 1.
  block_count = 3;
  for (int c = 0; c < nchar; ++c) char_records[c].block_number = c + 1;
  // Indexed by block number, with one bit per option: block 1 has the value 2 and block 3 the
  // value 1. Called with 'u', the dialog shows the blocks with the value 2 on the left, so only
  // block 1 is there at first.
  unsigned char options[4] = {0, 1 << 1, 0, 1};
  Items left;
  queue_dialog_script("Selectdb", [&](Handle d) {
    left = items(d, 105);
    type_item_text(d, 111, "3");
    click_item(d, 110);
    click_item(d, id_ok);
  });
  // Block 3 is moved to the left and takes the option of that list, its value going from 1 to 2
  // and not to 3: the new option replaces the old one. Block 2 stays on the right and keeps its 0.
  choose_weighting_blocks(options, 'u');
  EXPECT_EQ(left, (Items{1}));  // block 0 is left out
  EXPECT_EQ(std::vector<int>(options, options + 4), (std::vector<int>{0, 2, 0, 2}));
  queue_dialog_script("Selectdb", [&](Handle d) {
    type_item_text(d, 111, "-");
    click_item(d, 109);
    click_item(d, id_ok);
  });
  choose_weighting_blocks(options, 'u');
  EXPECT_EQ(std::vector<int>(options, options + 4), (std::vector<int>{0, 2, 0, 2})) << "no block chosen: no change";
  // Removes the blocks set at the start of the test, so that the next one finds undivided
  // characters.
  block_count = 0;
  for (int c = 0; c < nchar; ++c) char_records[c].block_number = 0;
}

}  // namespace
