#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "tree_view_window.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"
#include "xml_check.h"

namespace {

// A main window showing the first tree of ((t0 t1) (t2 t3)) in its tree
// view, unlocked.
class TreeView : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_beep = beep_on;
    beep_on = 0;
    open_tree_view_on("xread 1 4 t0 0 t1 0 t2 1 t3 1; tread ((0 1) (2 3));");
    ASSERT_EQ(ntrees, 1);
  }
  void TearDown() override {
    reset_shell_state();
    reset_window_system();
    shell_running = 0;
    main_window = 0;
    clear_box_record();
    beep_on = kept_beep;
    run_without_echo("xwipe;");
  }
  const std::vector<DrawOp>& paint() {
    send_message(main_window, msg_paint);
    return window_dc(main_window).ops();
  }
  void key(int code) { send_message(main_window, msg_key_down, code); }
  bool drew_text(const std::string& text) {
    const auto& ops = window_dc(main_window).ops();
    return std::any_of(ops.begin(), ops.end(), [&](const DrawOp& op) { return op.kind == DrawOp::text && op.str == text; });
  }
  bool box_shown(const std::string& text) {
    const auto& boxes = shown_boxes();
    return std::any_of(boxes.begin(), boxes.end(), [&](const MessageBoxRecord& b) { return b.text == text; });
  }
  unsigned char kept_beep = 0;
};

}  // namespace

TEST_F(TreeView, PaintingDrawsTheShownTreeAndRendersToSvg) {
  paint();
  for (const char* name : {"t0", "t1", "t2", "t3"}) EXPECT_TRUE(drew_text(name)) << name;
  EXPECT_EQ(node_x[0], 20 + 2 * level_step);
  EXPECT_EQ(node_y[3], 20);
  const std::string svg = window_dc(main_window).to_svg(1000, 700);
  EXPECT_EQ(xml_problem(svg), "");
  // The scored length of the tree shown: one step.
  EXPECT_EQ(shown_length, 1.0);
}

TEST_F(TreeView, StepKeysWidenAndLengthenTheDrawing) {
  paint();
  const int x0 = node_x[0], y0 = node_y[0];
  key(key_f4);
  key(key_f6);
  paint();
  EXPECT_EQ(node_x[0], x0 + 2);   // two levels, one pixel more each
  EXPECT_EQ(node_y[0], y0 + 3);   // t0 is on row 3
  key(key_f1);
  key(key_f1);
  EXPECT_EQ(branch_width, 0);
}

TEST_F(TreeView, UndoAndRedoWalkTheRingOfEdits) {
  paint();
  int* tree = tree_buffer[0];
  const std::vector<int> before(tree, tree + node_slots);
  // Nothing to undo yet.
  key('U');
  EXPECT_TRUE(box_shown("No more undos"));
  // An edit: t0 moves to be the sister of t2 (parent 6).
  push_undo();
  tree[0] = 6;
  const std::vector<int> edited(tree, tree + node_slots);
  key('U');
  EXPECT_EQ(std::vector<int>(tree, tree + node_slots), before);
  key('R');
  EXPECT_EQ(std::vector<int>(tree, tree + node_slots), edited);
  clear_box_record();
  key('R');
  EXPECT_TRUE(box_shown("No more redos"));
  // Pushing an unchanged tree twice stores it once.
  push_undo();
  push_undo();
  EXPECT_EQ(undo_position, 2);
  // A locked view ignores the keys.
  view_locked = 1;
  key('U');
  EXPECT_EQ(undo_position, 2);
}

TEST_F(TreeView, TheRingKeepsTenEditsAndWraps) {
  int* tree = tree_buffer[0];
  // Eleven pushes of trees that alternate: t0 beside t1 (parent 5) on even
  // pushes, beside t2 and t3 (parent 6) on odd ones. The eleventh wraps.
  auto shape = [](int i) { return i % 2 ? 6 : 5; };
  for (int i = 0; i < 11; ++i) {
    tree[0] = shape(i);
    push_undo();
  }
  EXPECT_EQ(undo_position, 1);
  EXPECT_EQ(undo_wrapped, 1);
  // The slot after the position keeps the tree being undone, so nine undos
  // walk back through pushes 10, 9, ..., 2.
  for (int i = 10; i >= 2; --i) {
    undo_tree_edit();
    EXPECT_EQ(tree[0], shape(i)) << i;
  }
  EXPECT_FALSE(box_shown("No more undos"));
  EXPECT_EQ(redo_count, 9);
}

TEST_F(TreeView, NodeUnderTheCursorIsTheNearestWithinHalfAStep) {
  paint();
  EXPECT_EQ(node_under_cursor(tree_buffer[0], node_x[2] + 3, node_y[2] - 2), 2);
  EXPECT_EQ(node_under_cursor(tree_buffer[0], node_x[ntax], node_y[ntax]), ntax);
  EXPECT_EQ(node_under_cursor(tree_buffer[0], 900, 600), -1);
}

TEST_F(TreeView, RedoAcrossTheTopOfAFullRingKeepsTheEarlierUndos) {
  paint();
  int* tree = tree_buffer[0];
  auto shape = [](int i) { return i % 2 ? 6 : 5; };
  // Ten pushes fill the ring (position 10, not yet wrapped); an edit
  // follows. Undo stores it in slot 0 and shows push 9; redo brings it back
  // from slot 0 and the position turns from 10 to 0.
  for (int i = 0; i < 10; ++i) {
    tree[0] = shape(i);
    push_undo();
  }
  EXPECT_EQ(undo_position, 10);
  tree[0] = 5;
  key('U');
  EXPECT_EQ(tree[0], shape(9));
  key('R');
  EXPECT_EQ(tree[0], 5);
  EXPECT_EQ(undo_position, 0);
  // The nine pushes before are still there to undo.
  for (int i = 9; i >= 1; --i) {
    key('U');
    EXPECT_EQ(tree[0], shape(i)) << i;
  }
  EXPECT_FALSE(box_shown("No more undos"));
}
