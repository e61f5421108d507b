// Mouse edits of the main window's tree view, driven by the clicks a user
// sends: marks cycle, right clicks give the edit and pruntax command texts
// for each kind of target, double clicks name or toggle shrunk groups, and
// the dialogs that add a taxon or go to a node refuse what they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "tree_view_window.h"
#include "win/display_engine.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/tree_layout.h"
#include "win/tree_view_edits.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"

namespace {

std::vector<std::string>& seen() {
  static std::vector<std::string> texts;
  return texts;
}
void record(const char* text) { seen().push_back(text); }

struct ScopeSeen {
  int menu_scope = 0;
  std::vector<int> taxa;
};
ScopeSeen& scope_seen() {
  static ScopeSeen s;
  return s;
}
void record_with_scope(const char* text) {
  seen().push_back(text);
  scope_seen().menu_scope = menu_scope;
  scope_seen().taxa.assign(scope_taxa, scope_taxa + ntax);
}

// Five taxa, the first tree (t0 (t1 (t2 t3))) without t4: root 5, node 6
// holds (t1 (t2 t3)) and node 7 (t2 t3).
class TreeViewEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_beep = beep_on;
    beep_on = 0;
    open_tree_view_on("tshrink +; xread 1 5 t0 0 t1 0 t2 1 t3 1 t4 1; tread (t0 (t1 (t2 t3))) * (t0 (t1 (t2 (t3 t4))));");
    ASSERT_EQ(ntrees, 2);
    click_consumed = 0;
    register_tree_view_dialogs();
    send_message(main_window, msg_paint);
    clear_node_marks();
    seen().clear();
    menu_action_runner = record;
  }
  void TearDown() override {
    menu_action_runner = nullptr;
    reset_shell_state();
    reset_window_system();
    shell_running = 0;
    main_window = 0;
    clear_box_record();
    beep_on = kept_beep;
    click_consumed = 0;
    goto_node = -1;
    goto_taxon = 0;
    run_without_echo("xwipe; tshrink !;");
  }
  void click(unsigned message, int node) {
    send_message(main_window, message, 0, click_point(node_x[static_cast<size_t>(node)], node_y[static_cast<size_t>(node)]));
  }
  void left(int node) { click(msg_left_up, node); }
  void right(int node) { click(msg_right_up, node); }
  bool box_shown(const std::string& text) {
    for (const MessageBoxRecord& b : shown_boxes())
      if (b.text == text) return true;
    return false;
  }
  unsigned char kept_beep = 0;
};

}  // namespace

TEST_F(TreeViewEdits, LeftClicksCycleTheMarkOfANode) {
  left(1);
  EXPECT_EQ(tree_view_marks[1], 1);
  EXPECT_EQ(marked_node_count, 1);
  left(1);
  EXPECT_EQ(tree_view_marks[1], 2);
  EXPECT_EQ(marked_node_count, 1);
  left(1);
  EXPECT_EQ(tree_view_marks[1], 0);
  EXPECT_EQ(marked_node_count, 0);
  send_message(main_window, msg_left_up, 0, click_point(900, 690));  // on no node
  EXPECT_EQ(marked_node_count, 0);
}

// A node marked on one data set's tree names some other node of the next:
// reading new data, or wiping them, leaves nothing marked.
TEST_F(TreeViewEdits, NewDataLeaveNoNodeMarked) {
  for (const char* command : {"xread 2 4 a 00 b 01 c 11 d 10;", "xwipe;"}) {
    left(1);
    left(6);
    ASSERT_EQ(marked_node_count, 2);
    run_without_echo(command);
    EXPECT_EQ(marked_node_count, 0) << command;
    EXPECT_EQ(std::count(tree_view_marks.begin(), tree_view_marks.end(), 0), static_cast<long>(tree_view_marks.size()))
        << command;
    open_tree_view_on("xread 1 5 t0 0 t1 0 t2 1 t3 1 t4 1; tread (t0 (t1 (t2 t3)));");
  }
}

TEST_F(TreeViewEdits, RightClicksGiveTheCommandOfEachKindOfTarget) {
  struct Case {
    const char* what;
    std::vector<int> left_clicks;  // marks given before the right click
    int target;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"a terminal moved onto a terminal", {0}, 3, {"edit ] 0 5 0 3 ; "}},
      {"an internal node onto its parent is unhooked", {7}, 6, {"edit ] 0 5 /7 ; "}},
      {"a terminal onto its parent of two children", {2}, 7, {}},
      {"a terminal marked 1 is pruned", {1}, 1, {"pruntax 0 / 1 ; "}},
  };
  for (const Case& c : cases) {
    seen().clear();
    clear_node_marks();
    for (int v : c.left_clicks) left(v);
    right(c.target);
    EXPECT_EQ(seen(), c.texts) << c.what;
    EXPECT_EQ(marked_node_count, c.texts.empty() ? 1 : 0) << c.what;
    // The tree before the edit is kept once: the recorded edits leave it as it was.
    EXPECT_EQ(undo_position, 1) << c.what;
  }
}

TEST_F(TreeViewEdits, ATargetMarkedTwiceGetsATaxonFromTheAddDialog) {
  left(6);
  left(6);
  queue_dialog_script("ADDTAXONDB", [](Handle dialog) {
    // Only t4 is missing from the tree, and it is offered selected.
    const Handle combo = dialog_item(dialog, taxon_combo_id);
    ASSERT_EQ(list_count(combo), 1);
    EXPECT_EQ(list_data(combo, 0), 4);
    click_item(dialog, id_ok);
  });
  right(6);
  EXPECT_EQ(seen(), std::vector<std::string>{"edit ] 0 5 4 6 ;"});
  // A complete tree has no taxon to add: the dialog does not open.
  shown_tree = 1;
  clear_opened_dialogs();
  EXPECT_EQ(add_taxon_to_tree(tree_buffer[1]), -1);
  EXPECT_TRUE(box_shown("Cannot add taxa to the tree:\n    tree is already complete!"));
  EXPECT_TRUE(opened_dialogs().empty());
}

TEST_F(TreeViewEdits, AnInternalTargetMarkedOncePrunesItsTaxaButThoseMarkedTwice) {
  left(3);
  left(3);  // t3 marked 2 stays
  left(7);
  menu_action_runner = record_with_scope;
  right(7);
  EXPECT_EQ(seen(), std::vector<std::string>{"pruntax ;"});
  EXPECT_EQ(scope_seen().menu_scope, 1);
  EXPECT_EQ(scope_seen().taxa, (std::vector<int>{0, 0, 1, 0, 0}));
  EXPECT_EQ(menu_scope, 0);
  EXPECT_EQ(scope_trees[0], 1);
  EXPECT_EQ(scope_trees[1], 0);
}

TEST_F(TreeViewEdits, RefusedRightClicksAndLockedTrees) {
  right(3);
  EXPECT_TRUE(box_shown("No nodes selected for moving\n\nSelect source node with left button,\ntarget with right button"));
  left(0);
  left(1);
  right(3);
  EXPECT_TRUE(box_shown("Can't move several nodes together!"));
  EXPECT_TRUE(seen().empty());
  view_locked = 1;
  right(3);
  EXPECT_TRUE(seen().empty());
  click(msg_double_click, 7);
  EXPECT_TRUE(box_shown("Double-clicking shrinks nodes, when tree is UNLOCKED"));
}

TEST_F(TreeViewEdits, DoubleClicksNameANewShrunkGroupAndToggleAKnownOne) {
  ASSERT_EQ(shrink_on, 1);
  queue_dialog_script("TREESHRINKDB", [](Handle dialog) {
    EXPECT_EQ(item_text(dialog, tree_edit_id), "(UNNAMED)");
    // A name that would end the command text is refused; the dialog stays.
    type_item_text(dialog, tree_edit_id, "a;quit");
    click_item(dialog, id_ok);
    EXPECT_FALSE(dialog_ended(dialog));
    type_item_text(dialog, tree_edit_id, "two words");
    click_item(dialog, id_ok);
  });
  click(msg_double_click, 7);
  EXPECT_EQ(seen(), std::vector<std::string>{"tshrin =+ two_words @0 7 ; "});
  EXPECT_TRUE(box_shown("Names with \";\" or quotes cannot be used in commands"));
  EXPECT_EQ(click_consumed, 1);
  left(7);  // the release after the double click marks nothing
  EXPECT_EQ(marked_node_count, 0);
  // The group is made shrunk; a double click on its node expands it, and one
  // on the root shrinks every group again.
  menu_action_runner = nullptr;
  run_without_echo("tshrin =+ two_words @0 7 ; ");
  ASSERT_EQ(shrunk_group_count, 1);
  seen().clear();
  click_consumed = 0;
  click(msg_double_click, 7);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(shrunk_group_count, 0);
  click_consumed = 0;
  click(msg_double_click, 5);
  EXPECT_EQ(shrunk_group_count, 1);
  click_consumed = 0;
  click(msg_double_click, 5);
  EXPECT_EQ(shrunk_group_count, 0);
}

TEST_F(TreeViewEdits, GoToNodeChecksTheTreeAndFindsTaxaByTheirNames) {
  struct Case {
    std::string tree, node;
    const char* refusal;
    int goto_node;
  };
  const Case cases[] = {
      {"2", "t1", "No tree number 2", -1},
      {"0", "9", "No node 9 in tree number 0", -1},
      {"0", "T2", nullptr, 2},
      {"0", "6", nullptr, 6},
      {"0", "t4", "Current tree doesn't include t4", -1},
  };
  for (const Case& c : cases) {
    clear_box_record();
    goto_node = -1;
    queue_dialog_script("GotoNodeDB", [&](Handle dialog) {
      const Handle combo = dialog_item(dialog, taxon_combo_id);
      for (int i = 0; i < list_count(combo); ++i) list_select(combo, i, false);
      type_item_text(dialog, tree_edit_id, c.tree);
      type_item_text(dialog, taxon_combo_id, c.node);
      click_item(dialog, id_ok);
      if (c.refusal && std::string(c.refusal).rfind("No ", 0) == 0) click_item(dialog, id_cancel);
    });
    send_message(main_window, msg_command, 831);
    if (c.refusal) EXPECT_TRUE(box_shown(c.refusal)) << c.node;
    else EXPECT_TRUE(shown_boxes().empty()) << c.node;
    EXPECT_EQ(goto_node, c.goto_node) << c.node;
  }
}

TEST_F(TreeViewEdits, ARightClickOnALockedTreeListsTheChangesOnTheBranch) {
  // Tree 0 is (t0 (t1 (t2 t3))) with states 0 0 1 1: the Fitch sets are 0 at
  // the root and at node 6, 1 at node 7, so the branch to 7 changes 0 -> 1.
  view_locked = 1;
  right(7);
  ASSERT_NE(synapomorphy_list_window, 0);
  EXPECT_EQ(synapomorphy_lines, std::vector<std::string>{"Char. 0: 0 --> 1"});
  const Rect r = window_rect(synapomorphy_list_window);
  EXPECT_EQ(r.left, node_x[7] - shift_amount - 4);
  EXPECT_EQ(r.top, node_y[7] - 4);
  EXPECT_EQ(r.height(), 2 * window_dc(synapomorphy_list_window).line_height());
  EXPECT_TRUE(seen().empty());  // a locked tree is not edited
  // The next key in the main window closes it; a terminal without change
  // and an internal node without change say so.
  send_message(main_window, msg_key_down, 'Q');
  EXPECT_EQ(synapomorphy_list_window, 0);
  right(0);
  EXPECT_EQ(synapomorphy_lines, std::vector<std::string>{"No autapomorphies"});
  right(6);
  EXPECT_EQ(synapomorphy_lines, std::vector<std::string>{"No synapomorphies"});
  // The root has no list.
  right(5);
  EXPECT_EQ(synapomorphy_list_window, 0);
  EXPECT_TRUE(synapomorphy_lines.empty());
  close_synapomorphy_list();
}

TEST_F(TreeViewEdits, TagsAsColoursPrintTheTagTreeAndPutTheColourModeBack) {
  menu_action_runner = nullptr;
  const int kept_mode = colour_mode;
  colour_mode = 1;
  // Without tags: the refusal, and the shell goes on.
  run_without_echo("ttags -;");
  testing::internal::CaptureStdout();
  send_message(main_window, msg_command, 944);
  out_flush();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("No tags to show"), std::string::npos) << printed;
  EXPECT_EQ(colour_mode, 1);
  run_without_echo("ttag *0; ttag +6 (255,0,0)/red;");
  testing::internal::CaptureStdout();
  send_message(main_window, msg_command, 944);
  out_flush();
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("red"), std::string::npos) << printed;
  EXPECT_EQ(colour_mode, 1);
  // The same through ttags ":", with the mapped character named; a
  // character that does not exist ends the command, the mode put back.
  std::string out = run_without_echo("ttags :0;");
  EXPECT_NE(out.find("red"), std::string::npos) << out;
  EXPECT_EQ(colour_mode, 1);
  out = run_without_echo("ttags :99;");
  EXPECT_EQ(out.find("red"), std::string::npos) << out;
  EXPECT_EQ(colour_mode, 1);
  run_without_echo("ttags -;");
  out = run_without_echo("ttags :;");
  EXPECT_NE(out.find("No tags to show"), std::string::npos) << out;
  colour_mode = kept_mode;
}

TEST_F(TreeViewEdits, TheListShowsContinuousRangesAndNamedStates) {
  // Character 0 continuous, 1 discrete with named states, on
  // (t0 (t1 (t2 t3))): the ranges are 1 at the root and node 6, (t2 t3)
  // has the values 3.0 and 3.5 below an ancestor at 1.0, so its median
  // state is 3.0; the discrete character goes blue -> red on that branch.
  run_without_echo("nstates 32; xread 2 5\n&[cont]\nt0 1.0\nt1 1.0\nt2 3.0\nt3 3.5\nt4 3.5\n&[num]\nt0 0\nt1 0\nt2 1\nt3 1\nt4 1\n;\n"
                   "cnames {1 colour blue red; tread (t0 (t1 (t2 t3)));");
  ASSERT_EQ(ntrees, 1);
  // Reading data leaves the tree view; it is entered again.
  tree_view_mode = 1;
  shown_tree = 0;
  view_locked = 1;
  view_layout_stale = 1;
  send_message(main_window, msg_paint);
  const unsigned char kept_names = show_char_names;
  show_char_names = 1;
  right(7);
  EXPECT_EQ(synapomorphy_lines, (std::vector<std::string>{"Char. 0: 1.000 --> 3.000", "colour (1): blue --> red"}));
  // Without state names the symbols are shown; t2's own value is a range
  // of one value.
  show_char_names = 0;
  right(2);
  EXPECT_EQ(synapomorphy_lines, std::vector<std::string>{"No autapomorphies"});
  right(7);
  EXPECT_EQ(synapomorphy_lines, (std::vector<std::string>{"Char. 0: 1.000 --> 3.000", "colour (1): 0 --> 1"}));
  show_char_names = kept_names;
  close_synapomorphy_list();
  run_without_echo("xwipe; nstates 16;");
}

TEST_F(TreeViewEdits, ALandmarkCharacterIsListedWhenItsPointsMoveOnTheBranch) {
  // (a (b (c d))): c and d sit at (2,3), so (c d) = node 6 does too; node 5
  // joins b (4,0) and a's side and lies elsewhere. The branch to 6 changes
  // the discrete character and moves the landmark; c's own branch neither.
  run_without_echo("xread 2 4\n&[num]\na 0\nb 0\nc 1\nd 1\n&[landmark 2d]\na 0,0\nb 4,0\nc 2,3\nd 2,3\n;\ntread (a (b (c d))) * (a (b c));");
  ASSERT_EQ(ntrees, 2);
  tree_view_mode = 1;
  shown_tree = 0;
  view_locked = 1;
  view_layout_stale = 1;
  send_message(main_window, msg_paint);
  ASSERT_EQ(tree_buffer[0][2], 6);
  right(6);
  EXPECT_EQ(synapomorphy_lines, (std::vector<std::string>{"Char. 0: 0 --> 1", "Char. 1 (landmark)"}));
  right(2);
  EXPECT_EQ(synapomorphy_lines, std::vector<std::string>{"No autapomorphies"});
  close_synapomorphy_list();
  // A tree without d cannot be optimised for landmarks.
  shown_tree = 1;
  view_layout_stale = 1;
  send_message(main_window, msg_paint);
  right(1);
  EXPECT_TRUE(box_shown("To optimize landmarks, trees must match active taxon set"));
  EXPECT_EQ(synapomorphy_list_window, 0);
}
