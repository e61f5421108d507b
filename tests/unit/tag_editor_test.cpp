#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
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
