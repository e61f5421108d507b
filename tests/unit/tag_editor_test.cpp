#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/tree_view_edits.h"
#include "win/window_shell.h"
#include "win/tree_layout.h"
#include "win/tree_preview.h"
#include "xml_check.h"

namespace {

// The preview of ((t0 t1) (t2 t3)) with empty node texts: every branch is
// one level step (30) long, the root at x = 30 (the root's label width),
// (t2 t3) at 60 and the terminals at 90; t3 is drawn first, at
// y = line height + 40 = 58.
class TagEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_beep = beep_on;
    beep_on = 0;
    reset_window_system();
    clear_box_record();
    run_without_echo("xread 1 4 t0 0 t1 0 t2 1 t3 1; tread ((0 1) (2 3));");
    ASSERT_EQ(ntrees, 1);
    clear_node_labels();
    level_step = 30;
    row_step = 14;
    char_width = 9;
    line_height = 18;
    colour_mode = 1;
    view_offset_x = view_offset_y = 20;
    // Where the preview will draw each node.
    preview_active = 1;
    view_offset_y = 58;
    layout_tree_view(tree(), ntax, 0);
    layout_box_tree(tree(), ntax, 0, 0);
    xs.assign(node_x.begin(), node_x.begin() + 7);
    ys.assign(node_y.begin(), node_y.begin() + 7);
    preview_active = 0;
    view_offset_x = view_offset_y = 20;
  }
  void TearDown() override {
    clear_message_queue();
    reset_window_system();
    clear_box_record();
    beep_on = kept_beep;
    run_without_echo("xwipe;");
  }
  int* tree() { return tree_buffer[0]; }
  void click(unsigned message, int node, bool ctrl = false) {
    post_class_message("BoxTreeDB", message, ctrl ? click_with_ctrl : 0, click_point(xs[node] + 2, ys[node] - 1));
  }
  void key(int code) { post_class_message("BoxTreeDB", msg_key_down, code); }
  bool box_shown(const std::string& text) {
    for (const MessageBoxRecord& box : shown_boxes())
      if (box.text == text) return true;
    return false;
  }
  std::vector<int> xs, ys;
  unsigned char kept_beep = 0;
};

}  // namespace

TEST_F(TagEditor, PreviewBranchesAreAsLongAsTheirLabels) {
  EXPECT_EQ(xs, (std::vector<int>{90, 90, 90, 90, 30, 60, 60}));
  EXPECT_EQ(ys[3], 58);
  EXPECT_EQ(ys[2], 72);
  EXPECT_EQ(ys[6], 65);
  // A label of eight characters makes its branch 9 x 9 = 81 pixels long.
  set_node_text(6, "abcdefgh");
  preview_active = 1;
  view_offset_y = 58;
  layout_tree_view(tree(), ntax, 0);
  layout_box_tree(tree(), ntax, 0, 0);
  EXPECT_EQ(node_x[6], 30 + 81);
  EXPECT_EQ(node_x[3], 30 + 81 + 30);
  preview_active = 0;
}

TEST_F(TagEditor, ControlRightClickAppendsTheSourceTextToTheTarget) {
  set_node_text(3, "red");
  click(msg_left_up, 3);
  click(msg_right_up, 2, true);
  key(key_enter);
  testing::internal::CaptureStdout();
  const int result = edit_tags_interactively(tree(), ntax, true);
  out_flush();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(contains(printed, "Changed tree-tags with graphic interface\n")) << printed;
  EXPECT_STREQ(node_label_text(2), "red");
  EXPECT_STREQ(node_label_text(3), "");
  EXPECT_EQ(marked_node_count, 0);
  EXPECT_EQ(preview_active, 0);
  EXPECT_EQ(view_offset_x, 20);
}

TEST_F(TagEditor, LabelledTargetsAskWhetherToOverwrite) {
  struct Case {
    BoxAnswer answer;
    const char* target;
    const char* source;
  };
  const Case cases[] = {{BoxAnswer::no, "bluered", ""}, {BoxAnswer::yes, "red", ""}, {BoxAnswer::cancel, "blue", "red"}};
  for (const Case& c : cases) {
    set_node_text(3, "red");
    set_node_text(2, "blue");
    clear_box_record();
    queue_box_answer(c.answer);
    click(msg_left_up, 3);
    click(msg_right_up, 2, true);
    key(key_enter);
    edit_tags_interactively(tree(), ntax, true);
    EXPECT_TRUE(box_shown("Destination node is labelled already.  Overwrite label instead of appending?"));
    EXPECT_STREQ(node_label_text(2), c.target);
    EXPECT_STREQ(node_label_text(3), c.source);
  }
}

TEST_F(TagEditor, RightClickWithoutASourceIsRefusedAndNothingChanges) {
  click(msg_right_up, 2);
  key(key_esc);  // no way out while editing tags
  key(key_f7);
  testing::internal::CaptureStdout();
  EXPECT_EQ(edit_tags_interactively(tree(), ntax, true), -1);
  out_flush();
  EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "No tree-tags were changed\n"));
  EXPECT_TRUE(box_shown("No node selected for moving\n\nSelect source node with left button,\ntarget with right button"));
}

TEST_F(TagEditor, KeysLeaveWithTheirResults) {
  struct Case {
    int key;
    int result;
  };
  const Case cases[] = {{key_enter, 1}, {key_f8, 1}, {key_backspace, -1}, {'S', 2}, {key_esc, 0}};
  for (const Case& c : cases) {
    key(c.key);
    EXPECT_EQ(edit_tags_interactively(tree(), ntax, false), c.result) << c.key;
  }
  // Help shows the key list, then the preview goes on.
  key('H');
  key(key_enter);
  EXPECT_EQ(edit_tags_interactively(tree(), ntax, false), 1);
  const MessageBoxRecord& help = shown_boxes().back();
  EXPECT_EQ(help.title, "Pre-view screen");
  EXPECT_EQ(help.text.substr(0, 48), "Legal keys for tree-viewer are:\n\n        H\t     ");
  EXPECT_EQ(help.text.substr(help.text.size() - 2), "\n\n");
}

TEST_F(TagEditor, RotationModeRotatesTheClickedNode) {
  key('R');
  click(msg_left_up, 6);  // (t2 t3), the first child of the root, goes last
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_TRUE(box_shown("You've entered \"rotation mode\"\nClicking on a node, rotates it.\nPress \"R\" again to exit this mode..."));
  EXPECT_EQ(first_child[ntax], 5);
  EXPECT_EQ(next_sister[5], 6);
}

TEST_F(TagEditor, PreviewPictureRendersToSvg) {
  set_node_text(6, "a<b & c");
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  // The window is gone; draw the same picture again to look at it.
  preview_active = 1;
  DeviceContext dc;
  dc.select_font("Tred", 18);
  view_offset_y = 58;
  layout_tree_view(tree(), ntax, 0);
  layout_box_tree(tree(), ntax, 0, 0);
  paint_tree_view(dc, tree(), ntax);
  preview_active = 0;
  EXPECT_EQ(xml_problem(dc.to_svg(400, 200)), "");
}

TEST_F(TagEditor, WithNamesHiddenClicksNameTerminalsOrWholeGroups) {
  key('N');
  click(msg_left_up, 6);  // names t2 and t3
  click(msg_left_up, 3);  // and takes the name of t3 away again
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_EQ(taxon_named[2], 1);
  EXPECT_EQ(taxon_named[3], 0);
  EXPECT_EQ(taxon_named[0], 0);
  names_hidden = 0;
}

TEST_F(TagEditor, CtrlSSavesTheTreeAsATaggedSvgAndAnEmptyNameSavesNothing) {
  static std::vector<std::string> texts;
  texts.clear();
  menu_action_runner = [](const char* text) { texts.emplace_back(text); };
  const int kept_width = branch_width;
  branch_width = 2;
  // Cancelled: nothing saved, the preview goes on to the Enter.
  queue_file_answer(std::nullopt);
  post_class_message("BoxTreeDB", msg_key_down, 'S', key_with_ctrl);
  key(key_enter);
  EXPECT_EQ(edit_tags_interactively(tree(), ntax, false), 1);
  EXPECT_TRUE(texts.empty());
  // A name with a blank is masked; the save leaves the preview with 1.
  queue_file_answer(std::string("my tree.svg"));
  post_class_message("BoxTreeDB", msg_key_down, 'S', key_with_ctrl);
  key(key_backspace);
  EXPECT_EQ(edit_tags_interactively(tree(), ntax, false), 1);
  EXPECT_EQ(texts, std::vector<std::string>{"ttag & my^tree.svg thick 2;"});
  ASSERT_FALSE(file_dialog_requests().empty());
  EXPECT_EQ(file_dialog_requests().back().title, "Open SVG File");
  EXPECT_TRUE(file_dialog_requests().back().overwrite_prompt);
  // A name that would end the command text is refused.
  texts.clear();
  queue_file_answer(std::string("x.svg; quit"));
  post_class_message("BoxTreeDB", msg_key_down, 'S', key_with_ctrl);
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_TRUE(texts.empty());
  menu_action_runner = nullptr;
  branch_width = kept_width;
}

TEST_F(TagEditor, TStoresTheNodeTextsAsTagsOnlyWhenTheViewIsUnlocked) {
  const int kept_lock = view_locked;
  set_node_text(6, "green");
  view_locked = 1;
  key('T');
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_EQ(shown_boxes().back().title, "Wrong key");
  view_locked = 0;
  key('T');
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_TRUE(box_shown("Current tree tags were stored...  "));
  EXPECT_EQ(tree_tags_present, 1);
  EXPECT_STREQ(tag_texts[6], "green");
  view_locked = kept_lock;
  run_without_echo("ttags -;");
}

TEST_F(TagEditor, MSavesThePictureAndCtrlClickEditsANodeText) {
  const std::string name = testing::TempDir() + "qor_preview.emf";
  std::remove(name.c_str());
  queue_file_answer(name);
  queue_file_answer(std::string("/nonexistent-dir/p.emf"));
  queue_dialog_script("TREESHRINKDB", [](Handle dialog) {
    EXPECT_EQ(item_text(dialog, 100), "old");
    type_item_text(dialog, 100, "new text");
    click_item(dialog, id_ok);
  });
  set_node_text(6, "old");
  click(msg_left_up, 6, true);  // before M lays the picture out at (20, 40)
  key('M');
  key('M');
  key(key_enter);
  register_tree_view_dialogs();
  edit_tags_interactively(tree(), ntax, true);
  std::ifstream in(name);
  std::stringstream svg;
  svg << in.rdbuf();
  EXPECT_NE(svg.str().find("<svg"), std::string::npos);
  EXPECT_EQ(xml_problem(svg.str()), "");
  EXPECT_TRUE(box_shown("Sorry, couldn't open metafile! No such file or directory"));
  EXPECT_STREQ(node_label_text(6), "new text");
  std::remove(name.c_str());
}

TEST_F(TagEditor, FFitsTheTreeToTheWindowAndPPrintsOnePage) {
  const int kept_fit = fit_to_height, kept_level = level_step;
  const double kept_scale = fit_x_scale;
  queue_print_answer(3000);
  key('F');
  key('P');
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  // Four terminals in a window of 700: the scale is 175, far above the
  // step; the widest x (the terminals) is stretched to the width 1000 less
  // the room of the names: (2 + 1) x 9 for "t0" and a gap of 10, 963.
  EXPECT_EQ(fit_to_height, 1);
  EXPECT_EQ(row_step, 15);
  EXPECT_GT(fit_x_scale, 1.0);
  EXPECT_EQ(*std::max_element(node_x.begin(), node_x.begin() + 7), 963);
  ASSERT_FALSE(printed_documents().empty());
  EXPECT_EQ(printed_documents().back().name, "Printing tree");
  EXPECT_EQ(printed_documents().back().pages.size(), 1u);
  // Off again: the level step becomes 10.
  key('F');
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_EQ(fit_to_height, 0);
  EXPECT_EQ(level_step, 10);
  fit_to_height = kept_fit;
  level_step = kept_level;
  fit_x_scale = kept_scale;
  row_step = 14;
}

TEST_F(TagEditor, PickingANodeAgainTakesOneMoreLevelOfItsDescendants) {
  // ((t0 t1) (t2 t3)): root 4, node 5 = (t0 t1), node 6 = (t2 t3). The
  // tree is bare while picking (naked on, no node texts make room): the
  // positions are those of the fixture.
  set_node_text(5, "kept");
  const unsigned char kept_naked = naked;
  naked = 0;
  clear_node_marks();
  click(msg_left_up, 4);  // the root, mark 1
  click(msg_left_up, 4);  // mark 2: its children
  click(msg_left_up, 4);  // and their children: all are chosen
  click(msg_right_up, 4);  // one level back
  key(key_f8);             // not a way out while picking
  key(key_enter);
  EXPECT_EQ(pick_nodes_on_tree(0, 1), 1);
  EXPECT_TRUE(box_shown("All the descendants of node 4 are now selected"));
  std::vector<int> marks(tree_view_marks.begin(), tree_view_marks.begin() + 7);
  EXPECT_EQ(marks, (std::vector<int>{0, 0, 0, 0, 2, 1, 1}));
  EXPECT_EQ(marked_node_count, 3);
  EXPECT_STREQ(node_label_text(5), "kept");  // the texts come back
  EXPECT_EQ(naked, 0);
  // A right click on a node marked once clears it; Esc leaves unconfirmed.
  click(msg_right_up, 6);
  key(key_esc);
  EXPECT_EQ(pick_nodes_on_tree(0, 1), 0);
  EXPECT_EQ(tree_view_marks[6], 0);
  clear_node_marks();
  naked = kept_naked;
}

// Moves of a clade onto another branch, worked out on ((t0 t1) (t2 t3)):
// t0, t1 -> 5; t2, t3 -> 6; 5, 6 -> root 4. The parent vectors give
// entries 0 to 6.
TEST_F(TagEditor, MovingACladeOntoABranchRebuildsTheTreeAroundIt) {
  ASSERT_EQ(std::vector<int>(tree(), tree() + 7), (std::vector<int>{5, 5, 6, 6, 7, 4, 4}));
  struct Case {
    int source, target, moved;
    std::vector<int> after;
  };
  const Case cases[] = {
      // (t1 ((t0 t2) t3)): node 5 is freed and joins t0 to t2.
      {0, 2, 1, {5, 4, 5, 6, 7, 6, 4}},
      // (t0 (t1 (t2 t3))): onto the root's branch, node 5 holds the rest.
      {0, 4, 1, {4, 5, 6, 6, 7, 4, 5}},
      // (t1 (t0 (t2 t3))): the root keeps two branches, 5's taxa move up.
      {6, 0, 1, {5, 4, 6, 6, 7, 4, 5}},
      // (t3 (t2 (t0 t1))).
      {5, 2, 1, {5, 5, 6, 4, 7, 6, 4}},
      // Refused or no change: the root, inside the clade, the only sister,
      // the parent's own branch.
      {4, 0, 0, {5, 5, 6, 6, 7, 4, 4}},
      {5, 0, 0, {5, 5, 6, 6, 7, 4, 4}},
      {0, 1, 0, {5, 5, 6, 6, 7, 4, 4}},
      {0, 5, 0, {5, 5, 6, 6, 7, 4, 4}},
  };
  for (const Case& c : cases) {
    std::vector<int> t(tree(), tree() + node_slots);
    EXPECT_EQ(check_node_membership(c.source, c.target, t.data()), c.moved) << c.source << " " << c.target;
    EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 7), c.after) << c.source << " " << c.target;
  }
  // t3 onto t0: node 6 is freed (t2 takes its place below the root) and
  // joins t3 to t0, below node 5. The canonical numbering, first met
  // walking up from t0, swaps 5 and 6, and the node texts go with them:
  // the text of (t0 t1), now (t1 (t0 t3)), is at 6; the new group (t0 t3)
  // at 5 has none.
  {
    set_node_text(5, "kept");
    set_node_text(6, "old");
    std::vector<int> t(tree(), tree() + node_slots);
    EXPECT_EQ(check_node_membership(3, 0, t.data()), 1);
    EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 7), (std::vector<int>{5, 6, 4, 5, 7, 6, 4}));
    EXPECT_STREQ(node_label_text(6), "kept");
    EXPECT_STREQ(node_label_text(5), "");
    clear_node_labels();
  }
  // In a bush a move makes a new node: (t0 t1 t2 t3) -> ((t0 t1) t2 t3).
  std::vector<int> bush(static_cast<size_t>(node_slots), 0);
  for (int v = 0; v < 4; ++v) bush[static_cast<size_t>(v)] = 4;
  bush[4] = 5;
  EXPECT_EQ(check_node_membership(0, 1, bush.data()), 1);
  EXPECT_EQ(std::vector<int>(bush.begin(), bush.begin() + 6), (std::vector<int>{5, 5, 4, 4, 6, 4}));
}

TEST_F(TagEditor, RightClickWithoutCtrlMovesTheSourceCladeAndItsTextsStay) {
  set_node_text(6, "blue");
  set_node_text(5, "gone");
  click(msg_left_up, 0);
  click(msg_right_up, 2);
  key(key_enter);
  testing::internal::CaptureStdout();
  EXPECT_EQ(edit_tags_interactively(tree(), ntax, true), 1);
  out_flush();
  EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "Changed tree-tags with graphic interface\n"));
  EXPECT_EQ(std::vector<int>(tree(), tree() + 7), (std::vector<int>{5, 4, 5, 6, 7, 6, 4}));
  // The node that joins t0 to t2 is a new group without text; (t2 t3 t0)
  // keeps its own.
  EXPECT_STREQ(node_label_text(5), "");
  EXPECT_STREQ(node_label_text(6), "blue");
  EXPECT_EQ(marked_node_count, 0);
}

TEST_F(TagEditor, TheColourKeyListsTheMappedStatesAndCTogglesIt) {
  const int kept_mode = colour_mode, kept_shown = colour_key_shown;
  colour_mode = 2;
  colour_key_shown = 1;
  mapped_character = 0;
  create_mapping_pens();
  run_without_echo("cnames {0 colour blue ;");
  // Character 0 has two states: two lines of their pens, one of the
  // ambiguity pen, each 18 pixels below the last; the unnamed state 1
  // reads "state 1".
  DeviceContext dc;
  dc.select_font("Tred", 18);
  draw_colour_key(dc, 0);
  std::vector<std::string> texts;
  std::vector<std::vector<int>> lines;
  for (const DrawOp& op : dc.ops()) {
    if (op.kind == DrawOp::text) texts.push_back(std::to_string(op.x) + "," + std::to_string(op.y) + " " + op.str);
    if (op.kind == DrawOp::line) lines.push_back({op.x, op.y, op.x2, op.y2, static_cast<int>(op.colour)});
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"570,20 blue", "570,38 state 1", "570,56 Ambiguous"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (std::vector<int>{550, 28, 560, 28, static_cast<int>(mapping_pens['0'].colour)}));
  EXPECT_EQ(lines[1], (std::vector<int>{550, 46, 560, 46, static_cast<int>(mapping_pens['1'].colour)}));
  EXPECT_EQ(lines[2], (std::vector<int>{550, 64, 560, 64, static_cast<int>(ambiguity_pen.colour)}));
  // Key C hides the key (command 206); outside colour mode 2 nothing is drawn.
  key('C');
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_EQ(colour_key_shown, 0);
  DeviceContext hidden;
  draw_colour_key(hidden, 0);
  EXPECT_TRUE(hidden.ops().empty());
  colour_key_shown = 1;
  colour_mode = 1;
  draw_colour_key(hidden, 0);
  EXPECT_TRUE(hidden.ops().empty());
  colour_mode = kept_mode;
  colour_key_shown = kept_shown;
}

TEST_F(TagEditor, CtrlIsHeldUntilItsKeyIsReleased) {
  set_node_text(3, "red");
  click(msg_left_up, 3);
  post_class_message("BoxTreeDB", msg_key_down, key_ctrl);
  click(msg_right_up, 2);  // Ctrl held: the text is appended
  post_class_message("BoxTreeDB", msg_key_up, key_ctrl);
  click(msg_left_up, 0);
  click(msg_right_up, 2);  // released: t0 moves onto t2's branch
  key(key_enter);
  edit_tags_interactively(tree(), ntax, true);
  EXPECT_STREQ(node_label_text(2), "red");
  EXPECT_EQ(tree()[0], tree()[2]);
}

TEST_F(TagEditor, ARightDoubleClickEditsTheTextOfANodeOfAnUnlockedTree) {
  const int kept_lock = view_locked;
  register_tree_view_dialogs();
  queue_dialog_script("TREESHRINKDB", [](Handle dialog) {
    EXPECT_EQ(window_text(dialog), "Change node label");
    type_item_text(dialog, 100, "legend");
    click_item(dialog, id_ok);
  });
  view_locked = 0;
  click(msg_right_double_click, 6);
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_STREQ(node_label_text(6), "legend");
  // Locked: nothing opens.
  view_locked = 1;
  click(msg_right_double_click, 5);
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_STREQ(node_label_text(5), "");
  view_locked = kept_lock;
}

TEST_F(TagEditor, GroupSelectionInAFittedViewZoomsOntoTheClickedGroup) {
  const int kept_fit = fit_to_height, kept_level = level_step;
  const double kept_scale = fit_x_scale;
  key('F');
  key('G');
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  // A fitted preview opens with the anchor at the margin; the click goes to
  // where (t2 t3) is drawn then.
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  // The margin of 30 leaves the anchor's stub of 20 pixels whole.
  EXPECT_EQ(node_x[4], 30);
  const int x6 = node_x[6], y6 = node_y[6];
  key('G');
  post_class_message("BoxTreeDB", msg_left_up, 0, click_point(x6, y6));
  key(key_enter);
  edit_tags_interactively(tree(), ntax, false);
  EXPECT_TRUE(box_shown("You've entered \"group selection mode\"\nClicking on a node, fits that group to screen.\nPress \"G\" "
                        "again to exit this mode..."));
  // (t2 t3) is the anchor. In a fitted view a label is a level (30) times
  // the label zoom 0.75, 23 pixels; the left offset 30 is more than the
  // root's label width. So (t2 t3) lies at 53 and its terminals at 76; the
  // room 963 (the width 1000 less 27 for the names and a gap of 10) / 76
  // scales them to 672 and 963, and the anchor is moved back to the
  // margin: 30 and 321.
  EXPECT_EQ(node_x[6], 30);
  EXPECT_EQ(node_x[2], 321);
  EXPECT_EQ(node_x[3], 321);
  EXPECT_NEAR(fit_x_scale, 963.0 / 76, 1e-9);
  fit_to_height = kept_fit;
  level_step = kept_level;
  fit_x_scale = kept_scale;
  row_step = 14;
}

TEST_F(TagEditor, StepKeysLayOutTheCladeThePreviewShows) {
  // The preview of (t2 t3) alone: the left offset is raised to the root's
  // label width 30, (t2 t3) is one label further at 60 and its terminals
  // at 90. F6 makes the rows 15 apart and keeps that layout; a click on a
  // node outside the clade finds nothing.
  click(msg_left_up, 0);
  key(key_f6);
  key(key_enter);
  edit_tags_interactively(tree(), 6, true);
  EXPECT_EQ(node_x[6], 60);
  EXPECT_EQ(node_x[2], 90);
  EXPECT_EQ(node_x[3], 90);
  EXPECT_EQ(std::abs(node_y[2] - node_y[3]), 15);
  EXPECT_EQ(marked_node_count, 0);
  row_step = 14;
}

TEST_F(TagEditor, AContinuousMappedCharacterIsShownInTheBoxViewWithoutAKey) {
  const int kept_mode = colour_mode, kept_shown = colour_key_shown;
  colour_key_shown = 1;
  mapped_character = 0;
  create_mapping_pens();
  auto printed_key = [&] {
    queue_print_answer(3000);
    key('P');
    key(key_enter);
    edit_tags_interactively(tree(), ntax, false);
    EXPECT_EQ(colour_mode, 2);  // put back after the preview
    const std::vector<DrawOp>& page = printed_documents().back().pages.back();
    return std::any_of(page.begin(), page.end(), [](const DrawOp& op) { return op.str == "Ambiguous"; });
  };
  colour_mode = 2;
  EXPECT_TRUE(printed_key());
  const unsigned char kept_continuous = char_records[0].is_continuous;
  char_records[0].is_continuous = 1;
  EXPECT_FALSE(printed_key());
  char_records[0].is_continuous = kept_continuous;
  colour_mode = kept_mode;
  colour_key_shown = kept_shown;
}
