// The plot windows: a group's frequency curve and the scatter plot of two
// user arrays, painted at a small size and compared, pixel by pixel, with
// the places worked out by hand; the window keeps the size the user gave
// it; the scatter plot is saved as SVG; the slope report hands each group's
// curve to the window shell until the user declines more.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/command_hooks.h"
#include "interp/tree_report_settings.h"
#include "macro/svg_plot.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "win/graph_windows.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tree_metafile.h"

namespace {

class GraphWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_hooks = shell_hooks;
    kept_graphic = graphic_tree_window;
    kept_running = shell_running;
    kept_range = plot_range;
    kept_style = plot_style;
    init_interpreter();
    run_without_echo(
        "xread 3 6 alpha 000 beta 011 gamma 111 delta 110 aemon 100 zeta 001;\n"
        "tread (0 (1 (2 (3 (4 5)))));\n");
    reset_window_system();
    register_graph_windows();
    reset_graph_windows();
    clear_box_record();
  }
  void TearDown() override {
    reset_window_system();
    reset_graph_windows();
    clear_box_record();
    shell_hooks = kept_hooks;
    graphic_tree_window = kept_graphic;
    shell_running = kept_running;
    plot_range = kept_range;
    plot_style = kept_style;
    user_line_count = 0;
  }
  // The next plot window is given the size, painted, and what it drew kept;
  // then act (OK unless said otherwise).
  void paint_next(int width, int height, std::function<void(Handle)> act = nullptr) {
    queue_dialog_script("FreqGraphDB", [this, width, height, act](Handle d) {
      const Rect r = window_rect(d);
      resize_window(d, {r.left, r.top, r.left + width, r.top + height});
      send_message(d, msg_paint);
      ops = window_dc(d).ops();
      if (act) act(d);
      else click_item(d, id_ok);
    });
  }
  std::vector<DrawOp> lines(uint32_t colour, int width, PenStyle style = PenStyle::solid) const {
    std::vector<DrawOp> out;
    for (const DrawOp& op : ops)
      if (op.kind == DrawOp::line && op.colour == colour && op.pen_width == width && op.pen_style == style)
        out.push_back(op);
    return out;
  }
  bool has_line(int x, int y, int x2, int y2, uint32_t colour, int width, PenStyle style = PenStyle::solid) const {
    for (const DrawOp& op : lines(colour, width, style))
      if (op.x == x && op.y == y && op.x2 == x2 && op.y2 == y2) return true;
    return false;
  }
  bool has_text(int x, int y, const std::string& text) const {
    return std::any_of(ops.begin(), ops.end(),
                       [&](const DrawOp& op) { return op.kind == DrawOp::text && op.x == x && op.y == y && op.str == text; });
  }
  // Two arrays of the macro language, x and y, of these values.
  void set_arrays(const std::string& x, const std::string& y) {
    run_without_echo("macro=; var = 0, 6 x 10, 6 y; setarray 6 x " + x + "; setarray 6 y " + y + ";");
  }

  std::vector<DrawOp> ops;
  ShellHooks kept_hooks;
  int kept_graphic = 0, kept_running = 0;
  PlotRange kept_range;
  PlotStyle kept_style;
};

constexpr uint32_t black = 0, red = 0xff0000, white = 0xffffff;

// 200 x 160: x intervals (200 - 100) / 5 = 20, y intervals (160 - 100) / 10
// = 6. Value 0.62 at 33 percent: x = 50 + 33 * 100 / 50 = 116, y = 110 -
// 60 * 62 / 100 = 73; slope 1.3 rises trunc(26) = 26 pixels over 20.
TEST_F(GraphWindows, GroupCurveInModeThreeShowsOneMarkAndItsSlope) {
  double values[50] = {};
  values[33] = 0.62;
  paint_next(200, 160);
  EXPECT_EQ(show_freq_graph(values, 0, 8, 3, 33, 1.3), 1);
  EXPECT_TRUE(has_text(70, 10, "Group 8 of tree 0"));
  // Node 8 of (0 (1 (2 (3 (4 5))))) holds taxa 2 to 5.
  EXPECT_TRUE(has_text(70, 25, "2 ") && has_text(90, 25, "3 ") && has_text(110, 25, "4 ") && has_text(130, 25, "5 "));
  EXPECT_FALSE(has_text(150, 25, "1 "));
  EXPECT_TRUE(has_line(50, 110, 150, 110, black, 3));
  EXPECT_TRUE(has_line(50, 110, 50, 50, black, 3));
  for (int k = 0; k <= 5; ++k) EXPECT_TRUE(has_line(50 + 20 * k, 105, 50 + 20 * k, 115, black, 3)) << k;
  for (int k = 0; k <= 10; ++k) EXPECT_TRUE(has_line(45, 110 - 6 * k, 55, 110 - 6 * k, black, 3)) << k;
  EXPECT_TRUE(has_text(65, 130, "0.1") && has_text(145, 130, "0.5"));
  EXPECT_TRUE(has_line(50, 80, 150, 80, black, 1, PenStyle::dashed));
  ASSERT_EQ(lines(red, 2).size(), 1u);
  EXPECT_TRUE(has_line(116, 73, 118, 73, red, 2));
  EXPECT_TRUE(has_line(116, 73, 136, 47, black, 1, PenStyle::dotted));
  EXPECT_TRUE(has_line(116, 73, 96, 99, black, 1, PenStyle::dotted));
}

TEST_F(GraphWindows, GroupCurveInOtherModesShowsFortyNineMarksAndEscDeclines) {
  double values[50] = {};
  for (int i = 1; i <= 49; ++i) values[i] = 0.5;
  paint_next(200, 160, [](Handle d) { click_item(d, id_cancel); });
  EXPECT_EQ(show_freq_graph(values, 0, 8, 1, 33, 1.3), 0);
  const std::vector<DrawOp> marks = lines(red, 2);
  ASSERT_EQ(marks.size(), 49u);
  // Value 1 at x 50 + 100 / 50 = 52, value 49 at 50 + 4900 / 50 = 148; 0.5
  // at y 110 - 30 = 80.
  EXPECT_EQ(marks.front().x, 52);
  EXPECT_EQ(marks.back().x, 148);
  for (const DrawOp& m : marks) EXPECT_EQ(m.y, 80);
  EXPECT_TRUE(lines(black, 1, PenStyle::dotted).empty());
}

// A size given by dragging the frame is where either plot opens next.
TEST_F(GraphWindows, PlotWindowOpensAtTheSizeLastGiven) {
  double values[50] = {};
  paint_next(333, 222);
  show_freq_graph(values, 0, 8, 3, 33, 0);
  Rect seen{};
  queue_dialog_script("FreqGraphDB", [&seen](Handle d) {
    seen = client_rect(d);
    click_item(d, id_ok);
  });
  set_arrays("1 2 3 4 5 6", "1 2 3 4 5 6");
  show_xy_plot(0, 10, 0, 6, 6, 1, 1, 6, 5, 0);
  EXPECT_EQ(seen.width(), 333);
  EXPECT_EQ(seen.height(), 222);
}

// 300 x 200 with x 0..10 and y 0..5: sx = 200 / 10 = 20, sy = 100 / 5 = 20;
// the point (2, 3) is at (50 + 40, 50 + 40).
TEST_F(GraphWindows, ScatterPlotOfPositiveRangesHasItsAxesAlongTheEdges) {
  set_arrays("2 4 6 8 10 11", "3 1 5 2 0 1");
  plot_range.tick_step[1] = 1;
  plot_range.long_tick[1] = 2;
  plot_range.tick_step[0] = 0;
  plot_style.marker_colour[0] = plot_style.marker_colour[1] = plot_style.marker_colour[2] = 0;
  paint_next(300, 200);
  show_xy_plot(0, 10, 0, 10, 5, 0, 0, 6, 4, 0);
  EXPECT_TRUE(has_text(70, 10, "Correlation between 0 and 10"));
  EXPECT_TRUE(has_line(50, 150, 250, 150, black, 1));
  EXPECT_TRUE(has_line(50, 50, 50, 150, black, 1));
  // y ticks at 0..5 (pixels 150 to 50), every second one long.
  EXPECT_TRUE(has_line(50, 150, 37, 150, black, 1));
  EXPECT_TRUE(has_line(50, 130, 45, 130, black, 1));
  EXPECT_TRUE(has_line(50, 110, 37, 110, black, 1));
  // The maxima 10 and 5 marked and labelled.
  EXPECT_TRUE(has_line(250, 145, 250, 155, black, 1));
  EXPECT_TRUE(has_text(240, 165, "10"));
  EXPECT_TRUE(has_line(45, 50, 55, 50, black, 1));
  EXPECT_TRUE(has_text(12, 42, "5"));
  // Five points inside the ranges (x 11 is not), as dots of the marker size.
  const std::vector<DrawOp> dots = lines(black, 4);
  ASSERT_EQ(dots.size(), 5u);
  EXPECT_TRUE(has_line(90, 90, 91, 90, black, 4));
  EXPECT_TRUE(has_line(250, 150, 251, 150, black, 4));
}

// x -5..5 and y -2..2 at 300 x 200: sx = 20, sy = 25; the axes cross at the
// origin (150, 100). The grey background comes first with a frame.
TEST_F(GraphWindows, ScatterPlotOfRangesAcrossZeroHasItsAxesThroughTheOrigin) {
  set_arrays("-4 -2 0 1 3 5", "1 -1 0 2 -2 1");
  plot_range.tick_step[0] = plot_range.tick_step[1] = 0;
  paint_next(300, 200);
  show_xy_plot(0, 10, 0, 5, 2, -5, -2, 6, 5, 1);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front().kind, DrawOp::rectangle);
  EXPECT_EQ(ops.front().fill, 0xf0f0f0u);
  EXPECT_TRUE(has_line(50, 100, 250, 100, black, 1));
  EXPECT_TRUE(has_line(150, 50, 150, 150, black, 1));
  // (-4, 1) at (50 + 20, 50 + 25).
  EXPECT_TRUE(has_line(70, 75, 71, 75, black, 5));
}

TEST_F(GraphWindows, WhiteMarkersAreBlackDotsWithWhiteCentres) {
  set_arrays("1 2 3 4 5 6", "1 2 3 4 5 6");
  for (int size : {5, 12}) {
    plot_style.marker_colour[0] = plot_style.marker_colour[1] = plot_style.marker_colour[2] = 255;
    paint_next(300, 200);
    show_xy_plot(0, 10, 0, 6, 6, 1, 1, 6, size, 0);
    const std::vector<DrawOp> outer = lines(black, size), inner = lines(white, size > 9 ? size - 4 : size - 2);
    ASSERT_EQ(outer.size(), 6u) << size;
    ASSERT_EQ(inner.size(), 6u) << size;
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(outer[i].x == inner[i].x && outer[i].y == inner[i].y);
  }
  // A light colour just below the line keeps its own pen.
  plot_style.marker_colour[0] = 229;
  paint_next(300, 200);
  show_xy_plot(0, 10, 0, 6, 6, 1, 1, 6, 5, 0);
  EXPECT_EQ(lines((229u << 16) | 0xffffu, 5).size(), 6u);
  EXPECT_TRUE(lines(black, 5).empty());
}

TEST_F(GraphWindows, SaveWritesTheScatterPlotAsSvg) {
  const std::filesystem::path dir = fresh_temp_dir("graph_windows", true);
  set_arrays("2 4 6 8 10 11", "3 1 5 2 0 1");
  plot_style.marker_colour[0] = plot_style.marker_colour[1] = plot_style.marker_colour[2] = 0;
  const std::string path = (dir / "plot.svg").string();
  queue_file_answer(path);
  paint_next(300, 200, [](Handle d) {
    click_item(d, id_save_plot);
    click_item(d, id_ok);
  });
  show_xy_plot(0, 10, 0, 10, 5, 0, 0, 6, 4, 0);
  ASSERT_FALSE(file_dialog_requests().empty());
  const FileDialogRequest& asked = file_dialog_requests().back();
  EXPECT_EQ(asked.title, "Save graph to metafile...");
  EXPECT_EQ(asked.filter, (std::vector<std::string>{"SVG files (*.svg)", "*.svg"}));
  EXPECT_EQ(asked.extension, "svg");
  EXPECT_TRUE(asked.overwrite_prompt && asked.path_must_exist);
  const std::string svg = file_bytes(path);
  EXPECT_TRUE(contains(svg, "<svg")) << svg;
  EXPECT_TRUE(contains(svg, "Correlation between 0 and 10")) << svg;
  // The points are round dots.
  EXPECT_TRUE(contains(svg, "<line x1=\"90\" y1=\"90\" x2=\"91\" y2=\"90\" stroke=\"#000000\" stroke-width=\"4\" "
                            "stroke-linecap=\"round\"/>"))
      << svg;
  EXPECT_TRUE(contains(svg, "<line x1=\"50\" y1=\"150\" x2=\"250\" y2=\"150\" stroke=\"#000000\" stroke-width=\"1\"/>"))
      << svg;
  EXPECT_TRUE(shown_boxes().empty());

  // A file that cannot be made: the box, and the window stays open.
  queue_file_answer((dir / "no such folder" / "plot.svg").string());
  bool still_open = false;
  paint_next(300, 200, [&still_open](Handle d) {
    click_item(d, id_save_plot);
    still_open = !dialog_ended(d);
    click_item(d, id_ok);
  });
  show_xy_plot(0, 10, 0, 10, 5, 0, 0, 6, 4, 0);
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_EQ(shown_boxes()[0].text, "Sorry, couldn't open metafile!");
  EXPECT_EQ(shown_boxes()[0].title, "Error");
  EXPECT_TRUE(still_open);
}

// With a tree metafile open the plot is drawn into its picture, below the
// diagrams there, and the window finishes as it paints.
TEST_F(GraphWindows, PlotGoesToAnOpenTreeMetafile) {
  const std::filesystem::path dir = fresh_temp_dir("graph_windows_metafile", true);
  const std::string path = (dir / "trees.svg").string();
  int error = 0;
  ASSERT_TRUE(open_tree_metafile(path, &error)) << error;
  set_arrays("2 4 6 8 10 11", "3 1 5 2 0 1");
  plot_style.marker_colour[0] = plot_style.marker_colour[1] = plot_style.marker_colour[2] = 0;
  bool ended = false;
  queue_dialog_script("FreqGraphDB", [&ended](Handle d) {
    const Rect r = window_rect(d);
    resize_window(d, {r.left, r.top, r.left + 300, r.top + 200});
    send_message(d, msg_paint);
    ended = dialog_ended(d);
  });
  EXPECT_EQ(show_xy_plot(0, 10, 0, 10, 5, 0, 0, 6, 4, 0), 1);
  EXPECT_TRUE(ended);
  const std::string svg = file_bytes(path);
  close_tree_metafile();
  EXPECT_TRUE(contains(svg, "Correlation between 0 and 10")) << svg;
  EXPECT_TRUE(contains(svg, "<line x1=\"90\" y1=\"90\" x2=\"91\" y2=\"90\"")) << svg;
}

// `var +` without a graph file opens the plot window in the window shell.
TEST_F(GraphWindows, VarPlusWithoutGraphFileOpensThePlotWindow) {
  shell_running = 1;
  set_arrays("1 2 3 4 5 6", "6 5 4 3 2 1");
  paint_next(300, 200);
  const std::string out = run_without_echo("var + 20 8 x y;");
  ASSERT_EQ(opened_dialogs(), std::vector<std::string>{"FreqGraphDB"}) << out;
  EXPECT_TRUE(has_text(70, 10, "Correlation between 0 and 10"));
  EXPECT_EQ(lines(black, 5).size(), 6u);
}

// The slope report shows the curve of one group after another while the
// graphic tree output is on, and stops at the first one declined.
TEST_F(GraphWindows, SlopeReportHandsEachGroupToTheGraphUntilDeclined) {
  struct Call {
    int tree, node, mode, marked;
    double value;
  };
  static std::vector<Call> calls;
  static int answer = 0;
  calls.clear();
  shell_hooks.show_freq_graph = [](const double* values, int tree, int node, int mode, int marked, double) {
    calls.push_back({tree, node, mode, marked, values[marked]});
    return answer;
  };
  const std::string text = "hold 100; resample sym prob 33 replic 6 * fromtree 0 [ienum;];";
  graphic_tree_window = 0;
  run_without_echo("tread (0 (1 (2 (3 (4 5)))));" + text);
  EXPECT_TRUE(calls.empty());
  graphic_tree_window = 1;
  answer = 0;
  run_without_echo("tread (0 (1 (2 (3 (4 5)))));" + text);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tree, 0);
  EXPECT_GT(calls[0].node, ntax);
  EXPECT_EQ(calls[0].mode, 3);
  EXPECT_EQ(calls[0].marked, 33);
  calls.clear();
  answer = 1;
  run_without_echo("tread (0 (1 (2 (3 (4 5)))));" + text);
  // Every internal node but the root: 6 taxa, 4 groups.
  EXPECT_EQ(calls.size(), 4u);
  graphic_tree_window = 0;
}

}  // namespace
