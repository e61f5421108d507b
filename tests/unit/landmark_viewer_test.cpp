// The landmark tree viewer and its boxes: pixel positions of points, grids
// and cube edges worked out by hand; the viewer driven by the keys and
// clicks a user sends (boxes shown and hidden, settings toggled, points
// picked and moved, pictures stepped through, Esc stopping the command);
// every picture written as SVG parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/tree_report_settings.h"
#include "interp/settings.h"
#include "interp/tree_report_settings.h"
#include "win/box_painter.h"
#include "landmarks/landmark_data.h"
#include "win/landmark_viewer.h"
#include "landmarks/view_projection.h"
#include "macro/svg_plot.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_support.h"
#include "win/data_view_resets.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/window_shell.h"
#include "xml_check.h"

namespace {

// Four taxa, one 2-D configuration of two points (d's second point missing).
constexpr const char* flat_data =
    "xread 1 4 &[landmark 2d] a 0,0 0,1\nb 4,0 4,1\nc 2,3 2,2\nd 2,3 ?\n; tread (a (b (c d))) * ((a b) (c d));";
constexpr const char* cube_data =
    "xread 1 4 &[landmark 3d] a 0,0,0 1,0,0\nb 4,0,0 4,1,0\nc 2,3,1 2,2,2\nd 2,3,4 2,2,1\n; tread (a (b (c d)));";

bool drew_line(const std::vector<DrawOp>& ops, int x1, int y1, int x2, int y2, int width, uint32_t colour) {
  return std::any_of(ops.begin(), ops.end(), [&](const DrawOp& op) {
    return op.kind == DrawOp::line && op.x == x1 && op.y == y1 && op.x2 == x2 && op.y2 == y2 && op.pen_width == width &&
           op.colour == colour;
  });
}

bool drew_text(const std::vector<DrawOp>& ops, const std::string& text) {
  return std::any_of(ops.begin(), ops.end(), [&](const DrawOp& op) { return op.kind == DrawOp::text && op.str == text; });
}

std::string file_text(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LandmarkViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_lines = lmark_lines;
    kept_cells = lmark_cells;
    kept_tilt = view_tilt;
    kept_rotation = view_rotation;
    kept_level = level_step;
    kept_row = row_step;
    kept_box = box_width;
    kept_warn = warn_dialogs;
    kept_showhtus = lmark_showhtus;
    kept_changed = data_changed;
    reset_window_system();
    clear_box_record();
    viewer_pens_made = 0;
    landmark_viewer = LandmarkViewer{};
  }
  void TearDown() override {
    data_changed = kept_changed;
    run_commands("xwipe;");
    reset_window_system();
    clear_box_record();
    graphic_tree_window = 0;
    shell_running = 0;
    lmark_lines = kept_lines;
    lmark_cells = kept_cells;
    view_tilt = kept_tilt;
    view_rotation = kept_rotation;
    build_view_rotation(0);
    level_step = kept_level;
    row_step = kept_row;
    box_width = box_height = kept_box;
    warn_dialogs = kept_warn;
    lmark_showhtus = kept_showhtus;
    data_changed = kept_changed;
    view_extent = ViewExtent{};
    box_content = BoxContent{};
    box_pens = BoxPens{};
    viewer_pens_made = 0;
    landmark_viewer = LandmarkViewer{};
  }
  // Runs the map with the viewer answering the queued keys and clicks.
  std::string map_with_viewer(const char* command = "lmark map;") {
    shell_running = 1;
    graphic_tree_window = 1;
    const std::string out = run_commands(command);
    shell_running = 0;
    graphic_tree_window = 0;
    return out;
  }
  void key(int code, long long flags = 0) { post_class_message("BoxTreeDB", msg_key_down, code, flags); }
  void click(int x, int y) { post_class_message("BoxTreeDB", msg_left_up, 0, click_point(x, y)); }

  LandmarkLines kept_lines;
  int kept_cells = 0, kept_tilt = 0, kept_rotation = 0, kept_level = 0, kept_row = 0, kept_box = 0, kept_showhtus = 0;
  int kept_changed = 0;
  unsigned char kept_warn = 0;
};

// A box drawn by hand-set positions: node 5 at (200, 100), extent 0..4 x 0..3.
class BoxPainterTest : public LandmarkViewerTest {
 protected:
  void SetUp() override {
    LandmarkViewerTest::SetUp();
    run_commands(flat_data);
    run_commands("lmark map 0;");
    records = landmark_records + config_first_landmark[0];
    tree = tree_buffer[0];
    box_width = box_height = 55;
    view_extent = ViewExtent{};
    view_extent.min[0] = 0;
    view_extent.max[0] = 4;
    view_extent.min[1] = 0;
    view_extent.max[1] = 3;
    node_x.assign(static_cast<size_t>(node_slots), 0);
    node_y.assign(static_cast<size_t>(node_slots), 0);
    box_content = BoxContent{};
    box_content.records = records;
    box_content.count = 2;
    lmark_lines = LandmarkLines{};
  }
  const std::vector<DrawOp>& paint(int node, int x, int y) {
    node_x[static_cast<size_t>(node)] = x;
    node_y[static_cast<size_t>(node)] = y;
    dc.clear();
    paint_landmark_viewer(tree, node, dc, 0);
    EXPECT_EQ(xml_problem(dc.to_svg(600, 400)), "");
    return dc.ops();
  }
  LandmarkRecord* records = nullptr;
  const int* tree = nullptr;
  DeviceContext dc;
};

}  // namespace

TEST_F(BoxPainterTest, FlatBoxPlacesPointsAtTheCommonScale) {
  // s = min(55 / 4, 55 / 3) = 13.75; box left 173, bottom 127. Point (2, 3)
  // of taxon c (node 2): x = 173 + trunc(27.5), y = 127 - trunc(41.25).
  const auto& ops = paint(2, 200, 100);
  EXPECT_DOUBLE_EQ(view_scale, 13.75);
  EXPECT_TRUE(drew_line(ops, 200, 86, 201, 86, 4, 0xff0000));
  // The frame is on: the box cleared and outlined in black.
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0].kind, DrawOp::rectangle);
  EXPECT_EQ(ops[0].x, 173);
  EXPECT_EQ(ops[0].y, 73);
  EXPECT_EQ(ops[0].x2, 227);
  EXPECT_EQ(ops[0].y2, 127);
  EXPECT_EQ(ops[0].colour, 0x000000u);
  EXPECT_EQ(ops[0].fill, 0xffffffu);
  // The line from point 0 (2, 3) to point 1 (2, 2): y = 127 - 27 = 100.
  EXPECT_TRUE(drew_line(ops, 200, 86, 200, 100, 1, 0xff0000));
  // With the frame off the border is the eight-pixel white pen.
  lmark_lines.show_frame = 0;
  EXPECT_EQ(paint(2, 200, 100)[0].pen_width, 8);
  EXPECT_EQ(dc.ops()[0].colour, 0xffffffu);
}

TEST_F(BoxPainterTest, GridOfSixCellsInABoxOf55HasFiveLinesEachWay) {
  lmark_lines.show_grid = 1;
  lmark_cells = 6;
  const auto& ops = paint(2, 200, 100);
  // Offsets 0, 11, 22, 33 and 44 above the bottom edge 127.
  for (int off : {0, 11, 22, 33, 44}) EXPECT_TRUE(drew_line(ops, 173, 127 - off, 228, 127 - off, 1, 0)) << off;
  EXPECT_FALSE(drew_line(ops, 173, 127 - 55, 228, 127 - 55, 1, 0));
  for (int off : {0, 11, 22, 33, 44}) EXPECT_TRUE(drew_line(ops, 173 + off, 127, 173 + off, 72, 1, 0)) << off;
}

TEST_F(BoxPainterTest, MissingPointIsTakenFromTheParentAndItsLinesAreDashed) {
  // d (node 3) lacks point 1: its parent's point is drawn grey, and the
  // line into it is dashed.
  const int parent = tree[3];
  const LandmarkPoint p = records[1].node_points[parent];
  const int px = 173 + static_cast<int>(p.x * 13.75), py = 127 - static_cast<int>(p.y * 13.75);
  const auto& ops = paint(3, 200, 100);
  EXPECT_TRUE(drew_line(ops, px, py, px + 1, py, 4, 0x787878)) << px << "," << py;
  const bool dashed = std::any_of(ops.begin(), ops.end(), [&](const DrawOp& op) {
    return op.kind == DrawOp::line && op.pen_style == PenStyle::dashed && op.x2 == px && op.y2 == py;
  });
  EXPECT_TRUE(dashed);
  // No trajectory from the parent into a missing point.
  EXPECT_FALSE(std::any_of(ops.begin(), ops.end(), [&](const DrawOp& op) {
    return op.kind == DrawOp::line && op.colour == 0x0000ffu && op.x2 == px && op.y2 == py;
  }));
}

TEST_F(BoxPainterTest, UserPairsAreDrawnOnlyWhenBothEndsAreShown) {
  lmark_lines.user_lines = 1;
  lmark_lines.default_lines = 0;
  run_commands("lmark connect 0 0-1;");
  ASSERT_GE(connection_count, 1);
  EXPECT_TRUE(drew_line(paint(2, 200, 100), 200, 86, 200, 100, 1, 0xff0000));
  box_content.count = 1;  // landmark 1 is not in the list
  const auto& ops = paint(2, 200, 100);
  EXPECT_FALSE(std::any_of(ops.begin(), ops.end(), [](const DrawOp& op) { return op.kind == DrawOp::line && op.pen_width == 1 && op.colour == 0xff0000u; }));
}

TEST_F(BoxPainterTest, PensGrowAndShrinkWithinTheirLimits) {
  remake_box_pens(1);
  EXPECT_EQ(box_pens.red_point.width, 6);
  EXPECT_EQ(box_pens.grey_missing.width, 5);
  EXPECT_EQ(box_pens.red_thin.width, 2);
  EXPECT_EQ(box_pens.white.width, 10);
  remake_box_pens(0);
  remake_box_pens(0);
  EXPECT_EQ(box_pens.red_point.width, 4);
  EXPECT_EQ(box_pens.grey_missing.width, 3);
  EXPECT_EQ(box_pens.red_thin.width, 1);
  EXPECT_EQ(box_pens.dotted_grey.style, PenStyle::dotted);
}

TEST_F(BoxPainterTest, ZeroAndUnsetExtentsGiveAFiniteScale) {
  view_extent = ViewExtent{};
  EXPECT_EQ(compute_view_scale(), 1.0);
  view_extent.min[0] = view_extent.max[0] = 2;
  view_extent.min[1] = 0;
  view_extent.max[1] = 5;
  EXPECT_DOUBLE_EQ(compute_view_scale(), 11.0);
  EXPECT_EQ(scaled_pixels(std::nan("")), -1000000);
  EXPECT_EQ(scaled_pixels(1e300), 1000000);
}

TEST_F(LandmarkViewerTest, CubeEdgesFollowTheViewMatrices) {
  run_commands(cube_data);
  run_commands("lmark map;");
  view_tilt = 0;
  view_rotation = 0;
  build_view_rotation(0);
  box_width = box_height = 60;
  node_x.assign(static_cast<size_t>(node_slots), 0);
  node_y.assign(static_cast<size_t>(node_slots), 0);
  node_x[2] = 300;
  node_y[2] = 200;
  view_extent = ViewExtent{};
  for (int a = 0; a < 3; ++a) view_extent.min[a] = 0, view_extent.max[a] = 4;
  box_content = BoxContent{};
  box_content.records = landmark_records;
  box_content.count = 2;
  box_content.is_3d = 1;
  DeviceContext dc;
  paint_landmark_viewer(tree_buffer[0], 2, dc, 0);
  // Anchor (300 - 45, 200 + 30); corner (0,0,0) -> (255 - 30 + 60, 230 - 30 + 60).
  EXPECT_TRUE(drew_line(dc.ops(), 285, 260, 225, 260, 2, 0));  // (0,0,0)-(W,0,0)
  EXPECT_TRUE(drew_line(dc.ops(), 225, 200, 225, 200, 1, 0xa0a0a0));  // the hidden edge (W,W,0)-(W,W,W) seen end on
  // Tilted by 90 degrees the depth becomes the vertical: Y = y0 - W/2 - z,
  // so (0,0,0) is at 200 and (0,0,W) 60 above it.
  view_tilt = 90;
  build_view_rotation(0);
  dc.clear();
  paint_landmark_viewer(tree_buffer[0], 2, dc, 0);
  EXPECT_TRUE(drew_line(dc.ops(), 285, 200, 285, 140, 2, 0));  // (0,0,0)-(0,0,W)
  EXPECT_EQ(xml_problem(dc.to_svg(600, 400)), "");
  // Volume mode sorts by depth and colours by it; the picture still parses.
  lmark_volume = 1;
  dc.clear();
  paint_landmark_viewer(tree_buffer[0], 2, dc, 0);
  lmark_volume = 0;
  EXPECT_EQ(xml_problem(dc.to_svg(600, 400)), "");
}

TEST_F(LandmarkViewerTest, KeysShowBoxesAndToggleTheDisplaySwitches) {
  run_commands(flat_data);
  const LandmarkLines before = lmark_lines;
  // Tree 0 is (a (b (c d))): root 4, internal nodes 5 and 6.
  key('N');
  key('T');
  key('G');
  key('U');
  key('O');
  key('P');
  key(key_enter);
  std::string out = map_with_viewer("lmark map 0;");
  EXPECT_EQ(landmark_viewer.viewings, 1);
  EXPECT_NE(out.find("Score for 2 landmark points"), std::string::npos) << out;
  EXPECT_EQ(lmark_lines.show_grid, !before.show_grid);
  EXPECT_EQ(lmark_lines.show_numbers, !before.show_numbers);
  EXPECT_EQ(lmark_lines.overlap_ancestor, !before.overlap_ancestor);
  EXPECT_EQ(lmark_lines.apomorphy_paths, !before.apomorphy_paths);
  std::vector<unsigned char> shown = landmark_viewer.box_shown;
  shown.resize(7);
  EXPECT_EQ(shown, (std::vector<unsigned char>{1, 1, 1, 1, 0, 0, 0}));
  EXPECT_TRUE(drew_text(landmark_viewer.last_picture, "0 "));  // numbers are on
  // A shows the internal boxes, never the root's; a click on a node shows its box.
  key('N');
  key('A');
  key(key_enter);
  map_with_viewer("lmark map 0;");
  shown = landmark_viewer.box_shown;
  shown.resize(7);
  EXPECT_EQ(shown, (std::vector<unsigned char>{0, 0, 0, 0, 0, 1, 1}));
  const std::vector<int> xs = node_x, ys = node_y;
  key('N');
  click(xs[2], ys[2]);
  key(key_enter);
  map_with_viewer("lmark map 0;");
  shown = landmark_viewer.box_shown;
  shown.resize(7);
  EXPECT_EQ(shown, (std::vector<unsigned char>{0, 0, 1, 0, 0, 0, 0}));
}

TEST_F(LandmarkViewerTest, BackspaceGoesToThePreviousPictureAndEscStopsTheCommand) {
  run_commands(flat_data);
  lmark_showhtus = 1;
  key(key_enter);
  key(key_backspace);
  key(key_f8);
  key(key_f8);
  std::string out = map_with_viewer();
  EXPECT_EQ(landmark_viewer.viewings, 4);
  std::vector<size_t> order;
  for (size_t at = out.find("TOTAL (tree "); at != std::string::npos; at = out.find("TOTAL (tree ", at + 1))
    order.push_back(static_cast<size_t>(out[at + 12] - '0'));
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 0, 1})) << out;
  // Esc on the first picture: the command stops as a user interrupt.
  landmark_viewer.viewings = 0;
  key(key_esc);
  out = map_with_viewer();
  EXPECT_EQ(landmark_viewer.viewings, 1);
  EXPECT_NE(out.find("User interrupt..."), std::string::npos) << out;
  EXPECT_EQ(out.find("TOTAL (tree 1"), std::string::npos) << out;
  // The data and trees are intact.
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(config_count, 1);
}

TEST_F(LandmarkViewerTest, KeyHelpAndSizesAndSpacings) {
  run_commands(flat_data);
  key('Q');                       // warnings off: nothing shown
  key('H');                       // always shown
  key('Z', key_with_shift);       // with Shift: nothing
  key(key_f4);                    // spacing 71, boxes 71 - 15 = 56
  key(key_pad_add);               // 56 -> 61: step (56 / 5) x 10 / 100 = 1, at least 1, times 5
  key(key_enter);
  map_with_viewer("lmark map 0;");
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_EQ(shown_boxes()[0].title, "Pre-view screen");
  EXPECT_EQ(shown_boxes()[0].text.rfind("Legal keys for tree-viewer are:\n\n     T \t", 0), 0u);
  EXPECT_EQ(level_step, 71);
  EXPECT_EQ(row_step, 71);
  EXPECT_EQ(box_width, 61);
  EXPECT_EQ(box_height, 61);
}

TEST_F(LandmarkViewerTest, ClicksPickAPointAndArrowsMoveItIntoTheData) {
  run_commands(flat_data);
  // Two clicks on a's point 0 (node 0): the first selects landmark 0, the
  // second marks node 0; Right then moves it by 1% of the x range (0..4).
  // Where a's point 0 is drawn comes from the first picture; the clicks are
  // queued after a dry run.
  key(key_enter);
  map_with_viewer("lmark map 0;");
  const std::vector<int> xs = node_x, ys = node_y;
  const int shift = landmark_viewer.paint_shift;
  // a = (0, 0): the bottom left corner of its box.
  const int x = xs[0] - shift - box_width / 2, y = ys[0] + box_height / 2;
  clear_box_record();
  key('E');
  click(x, y);
  click(x, y);
  key(key_right);
  key(key_right);
  key(key_enter);
  data_changed = 0;
  map_with_viewer("lmark map 0;");
  EXPECT_NEAR(config_points[0][0].points[0].x, 0.08, 1e-12);
  EXPECT_EQ(config_points[0][0].points[0].y, 0.0);
  EXPECT_EQ(data_changed, 1);
  EXPECT_EQ(landmark_viewer.edit_node, 0);
  EXPECT_EQ(landmark_viewer.edit_marks[0], 1);
  // The status lines of the last picture: the point moved, the score change.
  bool status = false;
  for (const DrawOp& op : landmark_viewer.last_picture)
    if (op.kind == DrawOp::text && op.str.rfind("Editing Point 0 (score ", 0) == 0) status = true;
  EXPECT_TRUE(status);
  EXPECT_TRUE(drew_text(landmark_viewer.last_picture, "0.08000,0.00000"));
  // A click on nothing changes nothing; a second viewing starts unedited.
  clear_box_record();
  key('E');
  click(1, 1);
  key(key_enter);
  map_with_viewer("lmark map 0;");
  EXPECT_TRUE(drew_text(landmark_viewer.last_picture, "Editing (no point selected)"));
  EXPECT_TRUE(drew_text(landmark_viewer.last_picture, "(move with arrows)"));
}

TEST_F(LandmarkViewerTest, ThreeDimensionalViewTiltsWithF1AndF2AndSavesAMetafile) {
  run_commands(cube_data);
  view_tilt = 60;
  view_rotation = 30;
  build_view_rotation(0);
  const std::string name = testing::TempDir() + "qor_landmark_view.emf";
  std::remove(name.c_str());
  queue_file_answer(name);
  queue_file_answer(std::string("/nonexistent-dir/x.emf"));
  key(key_f1);
  key(key_f12);
  key('M');
  key('M');
  key(key_enter);
  map_with_viewer();
  EXPECT_EQ(view_tilt, 59);
  EXPECT_EQ(view_rotation, 31);
  EXPECT_TRUE(drew_text(landmark_viewer.last_picture, "Tilt 59, rot 31"));
  EXPECT_EQ(box_width, 60);  // back from triple size
  EXPECT_EQ(level_step, 160);
  const std::string svg = file_text(name);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_EQ(xml_problem(svg), "");
  ASSERT_FALSE(file_dialog_requests().empty());
  EXPECT_EQ(file_dialog_requests()[0].title, "Save tree to metafile...");
  EXPECT_TRUE(file_dialog_requests()[0].overwrite_prompt);
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_EQ(shown_boxes()[0].text, "Sorry, couldn't open metafile! No such file or directory");
  std::remove(name.c_str());
}

TEST_F(LandmarkViewerTest, FlatDataMovePointsInDepthByAThirtyThirdOfTheWidth) {
  run_commands(flat_data);
  key(key_enter);
  map_with_viewer("lmark map 0;");
  // The extent takes the observed terminal points only: x 0..4, y 0..3.
  EXPECT_EQ(view_extent.min[0], 0.0);
  EXPECT_EQ(view_extent.max[0], 4.0);
  EXPECT_EQ(view_extent.min[1], 0.0);
  EXPECT_EQ(view_extent.max[1], 3.0);
  const int x = node_x[0] - landmark_viewer.paint_shift - box_width / 2, y = node_y[0] + box_height / 2;
  key('E');
  click(x, y);
  click(x, y);
  key(key_page_up);
  key(key_page_up);
  key(key_page_down);
  key(key_enter);
  map_with_viewer("lmark map 0;");
  EXPECT_NEAR(config_points[0][0].points[0].z, 4.0 * 0.030303030303030304, 1e-12);
  EXPECT_EQ(config_points[0][0].points[0].x, 0.0);
}

TEST_F(LandmarkViewerTest, KeyLDoesNothingWhileOnlyFactorsAreScored) {
  run_commands(flat_data);
  const int before = lmark_lines.default_lines;
  const int kept = factor_only_scores;
  factor_only_scores = 1;
  key('L');
  key(key_enter);
  map_with_viewer("lmark map 0;");
  EXPECT_EQ(lmark_lines.default_lines, before);
  factor_only_scores = 0;
  key('L');
  key(key_enter);
  map_with_viewer("lmark map 0;");
  EXPECT_EQ(lmark_lines.default_lines, !before);
  factor_only_scores = kept;
}
