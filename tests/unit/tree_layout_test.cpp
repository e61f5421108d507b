#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "trees/mapping_common.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "xml_check.h"

namespace {

// The drawing settings as at start, put back after each test.
class DrawingSettings : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    if (data_loaded()) run_without_echo("xwipe;");
  }
  static void reset() {
    level_step = 30;
    row_step = 14;
    branch_width = 1;
    legend_offset = 0;
    colour_mode = 1;
    fit_to_height = 0;
    label_zoom = 0.75;
    preview_active = 0;
    tagged_layout_in_use = 0;
    view_offset_x = view_offset_y = 20;
    char_width = 9;
    line_height = 18;
    tag_text_placement = 0;
    label_line_width = 0;
    name_offset = legend_shift = legend_at_node = names_hidden = 0;
    preview_tag_editing = preview_picking = 0;
    preview_title.clear();
    node_box_gap = 0;
    init_tag_palette();
    create_mapping_pens();
  }
  // Reads a matrix of n taxa t0 .. t(n-1) and one tree.
  void load_tree(int taxa, const std::string& tree) {
    std::ostringstream text;
    text << "xread 1 " << taxa;
    for (int t = 0; t < taxa; ++t) text << " t" << t << ' ' << t % 2;
    text << "; tread " << tree << ';';
    run_without_echo(text.str());
    ASSERT_TRUE(data_loaded());
    ASSERT_EQ(ntrees, 1);
  }
  int* tree() { return tree_buffer[0]; }
};

}  // namespace

// ---- Display engine --------------------------------------------------------

TEST_F(DrawingSettings, LabelWidthsCountCharactersPlusOneButNeverLessThanALevel) {
  struct Case {
    int mode;
    const char* text;
    int width;
  };
  // char_width 9, level_step 30.
  const Case cases[] = {
      {1, "abc", 36},          // (3 + 1) x 9
      {1, "ab", 30},           // 27 is below a level step
      {1, "abcdef\\ab", 63},   // the longer of two lines, (6 + 1) x 9
      {2, "(3:2.5)", 75},      // a branch length of 2.5 level steps
      {2, "0/abcd", 54},       // "/abcd" measured: (5 + 1) x 9
      {2, "abcdef", 30},       // no "/": nothing measured
  };
  for (const Case& c : cases) {
    colour_mode = c.mode;
    EXPECT_EQ(label_width(c.text), c.width) << c.text;
  }
  // A fitted preview scales by the label zoom; 0 becomes 1.
  colour_mode = 1;
  fit_to_height = preview_active = 1;
  EXPECT_EQ(label_width("abc"), 27);
  label_zoom = 0.001;
  EXPECT_EQ(label_width("abc"), 1);
  // The tagged layout cuts lines at the tag-label limit.
  fit_to_height = preview_active = 0;
  tagged_layout_in_use = 1;
  label_line_width = 4;
  EXPECT_EQ(label_width("abcdefghij\\x"), 45);
}

TEST_F(DrawingSettings, ColourCodesSetColourAndWidthOrFallBackToBlack) {
  branch_width = 2;
  parse_colour_code("(255,0,0)");
  EXPECT_EQ(std::vector<int>({custom_red, custom_green, custom_blue, custom_width}), std::vector<int>({255, 0, 0, 2}));
  parse_colour_code("(0,0,255,5)");
  EXPECT_EQ(std::vector<int>({custom_red, custom_green, custom_blue, custom_width}), std::vector<int>({0, 0, 255, 5}));
  for (const char* bad : {"(12,34)", "(1,2,3", "(1 2 3)"}) {
    parse_colour_code(bad);
    EXPECT_EQ(std::vector<int>({custom_red, custom_green, custom_blue}), std::vector<int>({0, 0, 0})) << bad;
  }
}

TEST_F(DrawingSettings, BranchPensFollowNodeTextsOnlyInColourModeTwo) {
  load_tree(4, "((0 1) (2 3))");
  NodeLabelTable labels;
  labels.set(0, "0");
  labels.set(1, "(0,0,255,5)/blue");
  labels.set(2, "?");
  labels.set(3, "C/legend");
  labels.set(5, "plain text");
  struct Case {
    int node;
    uint32_t colour;
    int width;
  };
  DeviceContext dc;
  auto segment_pen = [&](int node) {
    dc.clear();
    select_pen(dc, branch_pen);
    draw_branch_segment(dc, node, 0, 0, 10, 0);
    // The previous pen comes back after the segment.
    EXPECT_EQ(selected_pen.colour, branch_pen.colour);
    return std::pair<uint32_t, int>(dc.ops().back().colour, dc.ops().back().pen_width);
  };
  // Colours off: every branch black at branch_width, whatever the texts.
  colour_mode = 0;
  for (int v : {0, 1, 2, 3, 5}) EXPECT_EQ(segment_pen(v), (std::pair<uint32_t, int>(0, 1))) << v;
  colour_mode = 2;
  const Case cases[] = {{0, 0xff0000, 1}, {1, 0x0000ff, 5}, {2, 0xa0a0a0, 1}, {3, 0x0000ff, 1}, {5, 0, 1}};
  for (const Case& c : cases) EXPECT_EQ(segment_pen(c.node), (std::pair<uint32_t, int>(c.colour, c.width))) << c.node;
}

TEST_F(DrawingSettings, BranchWidthChangesRemakeThePens) {
  branch_width = 4;
  make_mapping_pens();
  EXPECT_EQ(mapping_pens['7'].width, 4);
  EXPECT_EQ(mapping_pens['T'].colour, palette_colour(3));
  EXPECT_EQ(ambiguity_pen.width, 4);
  EXPECT_FALSE(mapping_pens['x'].made);
  set_tag_colour(2, 1, 2, 3);
  make_mapping_pens();
  EXPECT_EQ(mapping_pens['G'].colour, 0x010203u);
  EXPECT_EQ(state_text_colour('Z'), 11);
  EXPECT_EQ(state_text_colour('-'), 4);
  EXPECT_EQ(state_text_colour('q'), 10);
}

TEST_F(DrawingSettings, MainViewShiftsStopAtTheMarginAndBeforeTheDiagramLeaves) {
  load_tree(4, "((0 1) (2 3))");
  layout_tree_view(tree(), ntax, 0);
  // Right: already at the margin of 20, nothing moves.
  shift_tree_view(100, 0);
  EXPECT_EQ(view_offset_x, 20);
  EXPECT_EQ(node_x[ntax], 20);
  // Left: max_node_x is 60, so -100 would leave the window; 0 is applied.
  shift_tree_view(-50, 0);
  EXPECT_EQ(view_offset_x, -30);
  EXPECT_EQ(node_x[ntax], -30);
  shift_tree_view(-50, 0);
  EXPECT_EQ(view_offset_x, -30);
  // Back right past the margin: cut at 20.
  shift_tree_view(500, 0);
  EXPECT_EQ(view_offset_x, 20);
  // A preview has no limits.
  preview_active = 1;
  shift_tree_view(500, 500);
  EXPECT_EQ(view_offset_x, 520);
  EXPECT_EQ(view_offset_y, 520);
}

// ---- Layout ------------------------------------------------------------------

// ((t0 t1) (t2 t3)): root 4, (t0 t1) = 5, (t2 t3) = 6. Sisters are drawn
// highest terminal first, so the rows are t3, t2, t1, t0.
TEST_F(DrawingSettings, FourTaxaTreeHasRowsOneStepApartAndParentsCentred) {
  load_tree(4, "((0 1) (2 3))");
  ASSERT_EQ(layout_tree_view(tree(), ntax, 0), 1);
  const std::vector<int> xs(node_x.begin(), node_x.begin() + 7), ys(node_y.begin(), node_y.begin() + 7);
  EXPECT_EQ(ys, (std::vector<int>{62, 48, 34, 20, 41, 55, 27}));
  EXPECT_EQ(xs, (std::vector<int>{80, 80, 80, 80, 20, 50, 50}));
  EXPECT_EQ(max_node_x, 60);
  EXPECT_EQ(max_node_y, 42);
  EXPECT_EQ(view_layout_stale, 0);
}

TEST_F(DrawingSettings, UnevenTreeWithABushCentresEachParentOnItsOuterChildren) {
  // (t0 (t1 (t2 t3 t4))): sisters by increasing size put t0 on row 0 and t1
  // on row 1; the bush B = (t2 t3 t4) takes rows 2..4. Rows of parents:
  // B (2 + 4 + 1) / 2 = 3, A = (t1 B) (1 + 3 + 1) / 2 = 2, the root
  // (0 + 2 + 1) / 2 = 1. Heights: terminals 14 a row; a parent takes the
  // integer mean of its first and last child: B (28 + 56) / 2 = 42, A
  // (14 + 42) / 2 = 28, the root (0 + 28) / 2 = 14; then the offset 20.
  // Widths: 30 per ancestor plus 20.
  load_tree(5, "(0 (1 (2 3 4)))");
  layout_tree_view(tree(), ntax, 0);
  const int a = tree()[1], b = tree()[2];
  ASSERT_EQ(tree()[3], b);
  ASSERT_EQ(tree()[b], a);
  EXPECT_EQ(node_rows[0], 0);
  EXPECT_EQ(node_rows[1], 1);
  EXPECT_EQ(node_row_middle[static_cast<size_t>(b)], 3);
  EXPECT_EQ(node_row_middle[static_cast<size_t>(a)], 2);
  EXPECT_EQ(node_row_middle[static_cast<size_t>(ntax)], 1);
  std::vector<int> bush{node_y[2], node_y[3], node_y[4]};
  std::sort(bush.begin(), bush.end());
  EXPECT_EQ(bush, (std::vector<int>{48, 62, 76}));
  EXPECT_EQ(node_y[0], 20);
  EXPECT_EQ(node_y[1], 34);
  EXPECT_EQ(node_y[static_cast<size_t>(b)], 62);
  EXPECT_EQ(node_y[static_cast<size_t>(a)], 48);
  EXPECT_EQ(node_y[static_cast<size_t>(ntax)], 34);
  EXPECT_EQ(node_x[static_cast<size_t>(ntax)], 20);
  EXPECT_EQ(node_x[0], 50);
  EXPECT_EQ(node_x[static_cast<size_t>(a)], 50);
  EXPECT_EQ(node_x[1], 80);
  EXPECT_EQ(node_x[static_cast<size_t>(b)], 80);
  for (int t = 2; t <= 4; ++t) EXPECT_EQ(node_x[static_cast<size_t>(t)], 110);
  EXPECT_EQ(max_node_x, 90);
  EXPECT_EQ(max_node_y, 56);
  // Labels do not overlap: each terminal is a full row below the last.
  std::vector<int> terminal_y(node_y.begin(), node_y.begin() + 5);
  std::sort(terminal_y.begin(), terminal_y.end());
  for (size_t i = 1; i < terminal_y.size(); ++i) EXPECT_GE(terminal_y[i] - terminal_y[i - 1], row_step);
}

TEST_F(DrawingSettings, RotationWalksANodeAmongItsSisters) {
  // Root children after ordering by size: t1, t0, (t2 t3) = node 5.
  load_tree(4, "(0 1 (2 3))");
  layout_tree_view(tree(), ntax, 0);
  auto order = [&] {
    std::vector<int> kids;
    for (int c = first_child[ntax]; c >= 0; c = next_sister[c]) kids.push_back(c);
    return kids;
  };
  ASSERT_EQ(order(), (std::vector<int>{1, 0, 5}));
  EXPECT_EQ(node_y[1], 20);
  // The first moves to the end; the last swaps with the one before it.
  layout_tree_view(tree(), ntax, -(1 + 1));
  EXPECT_EQ(order(), (std::vector<int>{0, 5, 1}));
  layout_tree_view(tree(), ntax, -(1 + 1));
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 5}));
  // The drawing follows the new order: t0 on the top row, then t1.
  EXPECT_EQ(node_y[0], 20);
  EXPECT_EQ(node_y[1], 34);
  // The root cannot rotate; a new layout in mode 0 forgets the rotation.
  layout_tree_view(tree(), ntax, -(ntax + 1));
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 5}));
  layout_tree_view(tree(), ntax, 0);
  EXPECT_EQ(order(), (std::vector<int>{1, 0, 5}));
}

TEST_F(DrawingSettings, FittedPreviewSpacesTerminalsByTheWindowHeight) {
  std::ostringstream comb;
  comb << "(0";
  for (int t = 1; t < 40; ++t) comb << ' ' << t;
  comb << ')';
  load_tree(40, comb.str());
  fit_to_height = preview_active = 1;
  fit_window_height = 600;
  layout_tree_view(tree(), ntax, 0);
  // 14 x (600 / 40) / 15 = 14 pixels a row; offsets come from the preview.
  EXPECT_EQ(node_y[39], 0);
  EXPECT_EQ(node_y[38], 14);
  EXPECT_EQ(node_y[0], 39 * 14);
}

TEST_F(DrawingSettings, TextsOfSeveralLinesPushTheNextTerminalDown) {
  load_tree(4, "((0 1) (2 3))");
  NodeLabelTable labels;
  labels.set(3, "one\\two\\three");
  tag_text_placement = 1;
  layout_tree_view(tree(), ntax, 0);
  EXPECT_EQ(tagged_layout_in_use, 1);
  // Worked by hand (line height 18, texts above their branch): t3 carries
  // three lines, 0..54; t2's line starts below them, 72..90; (t2 t3) sits
  // at their middle, 72; t1 and t0 follow at 126 and 162; (t0 t1) at 144 and
  // the root at 72 + (144 - 72) / 2.
  std::vector<int> ys;
  for (int v = 0; v < 7; ++v) ys.push_back(node_y[static_cast<size_t>(v)] - 20);
  EXPECT_EQ(ys, (std::vector<int>{162, 126, 90, 54, 108, 144, 72}));
  // Texts that all have one line keep the plain spacing.
  labels.set(3, "one");
  layout_tree_view(tree(), ntax, 0);
  EXPECT_EQ(tagged_layout_in_use, 0);
  EXPECT_EQ(node_y[2] - node_y[3], 14);
}

TEST_F(DrawingSettings, PaintedDiagramHasBranchesNamesAndNumbersAndParses) {
  load_tree(4, "((0 1) (2 3))");
  layout_tree_view(tree(), ntax, 0);
  naked = 0;
  DeviceContext dc;
  dc.select_font("Tred", 18);
  paint_tree_view(dc, tree(), ntax);
  int lines = 0;
  std::vector<std::string> texts;
  for (const DrawOp& op : dc.ops()) {
    if (op.kind == DrawOp::line) ++lines;
    else texts.push_back(op.str);
  }
  // A stub for the root, then a horizontal and a vertical line per node.
  EXPECT_EQ(lines, 1 + 2 * 6);
  for (const char* name : {"t0", "t1", "t2", "t3", "4", "5", "6"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name;
  // The branch of t3 runs from its x to its parent's x on its own y.
  bool found = false;
  for (const DrawOp& op : dc.ops())
    if (op.kind == DrawOp::line && op.x == 80 && op.y == 20 && op.x2 == 50 && op.y2 == 20) found = true;
  EXPECT_TRUE(found);
  const std::string svg = dc.to_svg(400, 200);
  EXPECT_EQ(xml_problem(svg), "") << svg;
  naked = 1;
}

TEST_F(DrawingSettings, ShrunkGroupsCollapseToOneLineAndDefinedOnesAreMarked) {
  run_without_echo("tshrink +;");
  // (t0 (t1 ((t2 t3) (t4 t5)))): root 6, 7 = (t1 ...), 8 = ((t2 t3)(t4 t5)),
  // 9 = (t2 t3) or (t4 t5) depending on the reader's numbering.
  load_tree(6, "(0 (1 ((2 3) (4 5))))");
  run_without_echo("tshrink =0 cd t2 t3 =1 ef t4 t5;");
  ASSERT_NE(shrink_groups, nullptr);
  ASSERT_TRUE(shrink_groups[0].active && shrink_groups[1].active);
  shrink_groups[0].shrunk = 0;
  shrink_groups[1].shrunk = 0;
  layout_tree_view(tree(), ntax, 0);
  const int cd = tree()[2], ef = tree()[4];
  EXPECT_EQ(group_marked[static_cast<size_t>(cd)], 1);
  EXPECT_EQ(group_marked[static_cast<size_t>(ef)], 1);
  // Shrinking cd hides its clade and draws it on one line with its name.
  shrink_groups[0].shrunk = 1;
  layout_tree_view(tree(), ntax, 0);
  EXPECT_EQ(node_shrink_state[static_cast<size_t>(cd)], 0);
  EXPECT_EQ(node_shrink_state[2], -2);
  EXPECT_EQ(node_shrink_state[3], -2);
  EXPECT_EQ(terminals_shown(ntax), 5);
  // The group node takes the y of its first terminal.
  EXPECT_EQ(node_y[static_cast<size_t>(cd)], node_y[static_cast<size_t>(first_child[cd])]);
  DeviceContext dc;
  paint_tree_view(dc, tree(), ntax);
  bool named = false, marked = false, hidden_drawn = false;
  for (const DrawOp& op : dc.ops()) {
    if (op.kind == DrawOp::text && op.str == ">>> cd") named = true;
    if (op.kind == DrawOp::text && op.str == "<") marked = true;
    if (op.kind == DrawOp::text && (op.str == "t2" || op.str == "t3")) hidden_drawn = true;
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(marked);
  EXPECT_FALSE(hidden_drawn);
  run_without_echo("xwipe; tshrink -;");
}
