// The plot windows of FreqGraphDB: a group's frequency curve and the
// scatter plot of two user arrays.
#include "win/graph_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "data/dataset.h"
#include "interp/command_hooks.h"
#include "interp/tree_report_settings.h"
#include "interp/written_files.h"
#include "macro/svg_plot.h"
#include "platform/platform.h"
#include "win/shell_state.h"
#include "win/tree_metafile.h"

namespace {

using K = ControlKind;

// Colours are packed as 0xRRGGBB, the same layout that packed() builds from three components.
constexpr uint32_t black = 0x000000, red = 0xff0000;

// The window rectangle the user last gave either plot (none yet: the
// template's).
Rect kept_rect;

// The curve being shown. The dialog procedure gets no data of its own, so show_freq_graph fills
// this before opening the window and each repaint reads it. Entry 0 of values is stored but not
// plotted.
struct FreqGraph {
  double values[50] = {};
  int tree = 0, node = 0, mode = 0, marked = 0;
  double slope = 0;
} freq;

// The scatter plot being shown, filled by show_xy_plot. It holds the numbers of the two arrays,
// not their cells. Each maximum must differ from its minimum, because draw_xy_plot divides by the
// differences.
struct XyPlot {
  int first = -1, second = -1, index_flag = 0;
  double x_max = 1, y_max = 1, x_min = 0, y_min = 0;
  int points = 0, marker_size = 5, frame_mode = 0;
} xy;

void line(DeviceContext& dc, int x1, int y1, int x2, int y2) {
  dc.move_to(x1, y1);
  dc.line_to(x2, y2);
}

std::string format_int(const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string format_double(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Whether taxon t of the tree lies in the group of node: the walk up the
// parent vector reaches the node before the root.
bool in_group(const int* tree, int t, int node) {
  // A parent entry of 0 counts as a taxon that is not placed in the tree, so it belongs to no
  // group.
  if (tree[t] == 0) return false;
  int v = tree[t];
  // The walk ends at the node, at the root (ntax) or after node_slots steps, so a damaged vector
  // with a loop cannot hang a repaint. With ntax 4 and parents 1 to 6, 6 to 5 and 5 to 4, taxon 1
  // is in group 5 but not in group 7.
  for (int steps = 0; v != node && v != ntax && steps <= node_slots; ++steps) v = tree[v];
  return v == node;
}

void keep_size(Handle dialog) { kept_rect = window_rect(dialog); }

// An empty rectangle means that no size was kept, and the window then stays as the template made
// it.
void put_back_size(Handle dialog) {
  if (kept_rect.width() > 0 && kept_rect.height() > 0) move_window(dialog, kept_rect);
}

// The plotting area: the client area (our windows have no frame).
void plot_size(Handle dialog, int* width, int* height) {
  const Rect r = client_rect(dialog);
  *width = r.width();
  *height = r.height();
}

// The pen of the points: the marker colour, but black for colours too light
// to see on white.
bool light_colour(const int* rgb, int at_least) {
  // All three components must reach the threshold: with 230, the grey 240,240,240 is light but the
  // yellow 255,255,0 is not.
  return rgb[0] >= at_least && rgb[1] >= at_least && rgb[2] >= at_least;
}

// Components are clamped to 0..255 first, so that none spills into its neighbour's bits: 300, 16,
// -5 gives 0xff1000.
uint32_t packed(const int* rgb) {
  auto part = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return part(rgb[0]) << 16 | part(rgb[1]) << 8 | part(rgb[2]);
}

// Draws the plot afresh into a separate context at the window's present size and writes that as
// SVG, so the file has the proportions seen on screen. The dialog is not ended here.
void save_plot(Handle dialog) {
  FileDialogRequest request;
  request.save = true;
  request.title = "Save graph to metafile...";
  request.filter = {"SVG files (*.svg)", "*.svg"};
  request.extension = "svg";
  request.path_must_exist = true;
  request.overwrite_prompt = true;
  request.buffer_size = 260;
  const std::optional<std::string> name = file_dialog(request);
  if (!name || name->empty()) return;
  int width = 0, height = 0;
  plot_size(dialog, &width, &height);
  DeviceContext dc;
  draw_xy_plot(dc, width, height);
  WrittenFile file(*name, "wb");
  int error = 0;
  const std::string svg = dc.to_svg(width, height);
  // The tests run in order and stop at the first failure: file opened, all bytes written, file
  // finished. Each failure gives the same message.
  if (!file || std::fwrite(svg.data(), 1, svg.size(), file.get()) != svg.size() || !file.finish(&error))
    message_box("Sorry, couldn't open metafile!", "Error", BoxButtons::ok, BoxIcon::error);
}

}  // namespace

void draw_freq_graph(DeviceContext& dc, int W, int H) {
  dc.set_pen(1, black);
  dc.text_out(70, 10, format_int("Group %i of tree ", freq.node) + format_int("%i", freq.tree));
  // The tree may be out of range of the buffer. The heading and curve are still drawn then, just
  // without the list of the group's taxa.
  if (tree_buffer && freq.tree >= 0 && freq.tree < ntrees) {
    const int* tree = tree_buffer[freq.tree];
    int x = 70;
    for (int t = 0; t < ntax; ++t)
      if (in_group(tree, t, freq.node)) {
        dc.text_out(x, 25, format_int("%i ", t));
        x += 20;
      }
  }
  dc.set_pen(3, black);
  line(dc, 50, H - 50, W - 50, H - 50);
  line(dc, 50, H - 50, 50, 50);
  // Whole pixels per tick. The curve below is scaled with the same rounded steps, so points and
  // ticks agree even when the area does not divide evenly.
  const int dx = (W - 100) / 5, dy = (H - 100) / 10;
  for (int k = 0; k <= 5; ++k) {
    const int x = 50 + k * dx;
    line(dc, x, H - 55, x, H - 45);
    if (k > 0) dc.text_out(x - 5, H - 30, format_double("%.1f", k / 10.0).substr(0, 3));
  }
  for (int k = 0; k <= 10; ++k) {
    const int y = H - 50 - k * dy;
    line(dc, 45, y, 55, y);
    if (k > 0) dc.text_out(20, y - dc.line_height() / 2, format_double("%.1f", k / 10.0));
  }
  dc.set_pen(1, black, PenStyle::dashed);
  line(dc, 50, H - 50 - 5 * dy, W - 50, H - 50 - 5 * dy);
  dc.set_pen(2, red);
  // Entry i stands at i/100 on the x axis, and the value is cut to whole hundredths. In a 380 x
  // 290 area dx is 56 and dy 24, so entry 25 with value 0.756 lands at x = 50 + 25 * 280 / 50 =
  // 190 and y = 240 - 240 * 75 / 100 = 60.
  auto mark_at = [&](int i, int* x, int* y) {
    *x = 50 + i * (dx * 5) / 50;
    *y = H - 50 - (10 * dy) * static_cast<int>(std::trunc(freq.values[i] * 100)) / 100;
  };
  if (freq.mode == 3) {
    // The mark is used as an index into values, so it is checked before mark_at runs.
    if (freq.marked < 1 || freq.marked > 49) return;
    int x = 0, y = 0;
    mark_at(freq.marked, &x, &y);
    line(dc, x, y, x + 2, y);
    // The slope is taken in pixels, not in axis units: 0.5 gives a rise of 10 over 20 pixels. It
    // is subtracted on the right because y grows downwards.
    const int rise = static_cast<int>(std::trunc(freq.slope * 20));
    dc.set_pen(1, black, PenStyle::dotted);
    line(dc, x, y, x + 20, y - rise);
    line(dc, x, y, x - 20, y + rise);
    return;
  }
  for (int i = 1; i <= 49; ++i) {
    int x = 0, y = 0;
    mark_at(i, &x, &y);
    line(dc, x, y, x + 2, y);
  }
}

void draw_xy_plot(DeviceContext& dc, int W, int H) {
  // Pixels per unit inside a margin of 50 on each side. With W 300 and x from 0 to 10 the scale is
  // 20, so x = 4 falls on pixel 130.
  const double sx = (W - 100) / (xy.x_max - xy.x_min), sy = (H - 100) / (xy.y_max - xy.y_min);
  auto px = [&](double x) { return static_cast<int>(50 + (x - xy.x_min) * sx); };
  auto py = [&](double y) { return static_cast<int>(50 + (xy.y_max - y) * sy); };
  if (xy.frame_mode != 0) {
    dc.set_pen(1, 0xf0f0f0);
    dc.rectangle(0, 0, W, H, 0xf0f0f0);
  }
  dc.set_pen(1, black);
  dc.text_out(70, 10, format_int("Correlation between %i and ", xy.first) + format_int("%i", xy.second));
  // An axis runs through zero when the range goes below zero, and otherwise along the left or
  // lower margin. With H 300 and y from -5 to 5 the x axis lies at pixel 150.
  const int axis_y = xy.y_min < 0 ? py(0) : H - 50;
  const int axis_x = xy.x_min < 0 ? px(0) : 50;
  line(dc, 50, axis_y, W - 50, axis_y);
  line(dc, axis_x, 50, axis_x, H - 50);
  // Ticks from 0 outwards, every n-th one long.
  auto tick_length = [](int k, int every) { return every > 0 && k % every == 0 ? 13 : 5; };
  const double y_step = plot_range.tick_step[1], x_step = plot_range.tick_step[0];
  // A step of zero would keep the tick loops from advancing, so such an axis gets no ticks.
  if (y_step > 0) {
    int k = 0;
    if (xy.y_max >= 0)
      for (double v = 0; v <= xy.y_max; v += y_step, ++k)
        line(dc, axis_x, py(v), axis_x - tick_length(k, plot_range.long_tick[1]), py(v));
    // Counting restarts on the negative side, which places the long ticks symmetrically around
    // zero.
    k = 0;
    if (xy.y_min < 0)
      for (double v = 0; v >= xy.y_min; v -= y_step, ++k)
        line(dc, axis_x, py(v), axis_x - tick_length(k, plot_range.long_tick[1]), py(v));
  }
  if (x_step > 0) {
    int k = 0;
    if (xy.x_max >= 0)
      for (double v = 0; v <= xy.x_max; v += x_step, ++k)
        line(dc, px(v), axis_y, px(v), axis_y + tick_length(k, plot_range.long_tick[0]));
    k = 0;
    if (xy.x_min < 0)
      for (double v = 0; v >= xy.x_min; v -= x_step, ++k)
        line(dc, px(v), axis_y, px(v), axis_y + tick_length(k, plot_range.long_tick[0]));
  }
  // The end labels show the maximum cut to a whole number: 12.7 is marked at 12, while 0.8 becomes
  // 0 and gets no label.
  const int x_top = static_cast<int>(xy.x_max), y_top = static_cast<int>(xy.y_max);
  if (x_top != 0) {
    line(dc, px(x_top), axis_y - 5, px(x_top), axis_y + 5);
    dc.text_out(px(x_top) - 10, axis_y + 15, format_int("%i", x_top));
  }
  if (y_top != 0) {
    line(dc, axis_x - 5, py(y_top), axis_x + 5, py(y_top));
    dc.text_out(axis_x - 38, py(y_top) - 8, format_int("%i", y_top));
  }
  const int* colour = plot_style.marker_colour;
  // The cells are read again on each pass, so a repaint shows what the arrays hold at that time.
  // Points outside the range are left out rather than drawn over the margins.
  auto draw_points = [&] {
    for (int i = 0; i < xy.points; ++i) {
      double x = 0, y = 0;
      read_xy_cells(xy.first, xy.second, i, xy.index_flag, &x, &y);
      if (x < xy.x_min || x > xy.x_max || y < xy.y_min || y > xy.y_max) continue;
      line(dc, px(x), py(y), px(x) + 1, py(y));
    }
  };
  dc.set_pen(xy.marker_size, light_colour(colour, 230) ? black : packed(colour));
  draw_points();
  // A light colour is drawn in two passes: black at full size, then the colour with a thinner pen
  // on top, which leaves a dark rim. Size 5 is covered with 3, size 12 with 8. The order matters,
  // since black drawn last would hide the colour.
  if (light_colour(colour, 230)) {
    const int thinner = xy.marker_size > 9 ? 4 : 2;
    dc.set_pen(std::max(1, xy.marker_size - thinner), packed(colour));
    draw_points();
  }
  dc.set_pen(1, black);
  for (int k = 0; k < user_line_count && k < max_user_lines; ++k) {
    const UserLine& u = user_lines[k];
    line(dc, px(u.x1), py(u.y1), px(u.x2), py(u.y2));
  }
}

long long FreqGraphDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  switch (message) {
    case msg_init_dialog:
      put_back_size(dialog);
      return 1;
    case msg_size:
      keep_size(dialog);
      // The scale depends on the window size, so the whole graph has to be drawn again.
      invalidate_window(dialog);
      return 1;
    case msg_paint: {
      int width = 0, height = 0;
      plot_size(dialog, &width, &height);
      DeviceContext& dc = window_dc(dialog);
      dc.clear();
      draw_freq_graph(dc, width, height);
      return 1;
    }
    case msg_command:
      if (wparam == id_ok) end_dialog(dialog, 1);
      else if (wparam == id_cancel) end_dialog(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

long long FreqGraphDB_plot_proc(Handle dialog, unsigned message, long long wparam, long long) {
  switch (message) {
    case msg_init_dialog: {
      put_back_size(dialog);
      // Save takes the place of the second button; Esc still cancels.
      const Handle second = dialog_item(dialog, id_cancel);
      const Rect place = second ? window_rect(second) : Rect{50, 5, 90, 25};
      show_item(dialog, id_cancel, false);
      create_control(dialog, id_save_plot, K::button, "Save", place);
      return 1;
    }
    case msg_size:
      keep_size(dialog);
      invalidate_window(dialog);
      return 1;
    case msg_paint: {
      int width = 0, height = 0;
      plot_size(dialog, &width, &height);
      // With a tree metafile open the plot goes there instead.
      if (tree_metafile_open()) {
        // Nothing waits for the user here: the picture is handed over during the first paint and
        // the dialog ends with 1, as if OK had been pressed.
        DeviceContext picture;
        draw_xy_plot(picture, width, height);
        draw_picture_to_metafile(picture, width, height);
        end_dialog(dialog, 1);
        return 1;
      }
      DeviceContext& dc = window_dc(dialog);
      dc.clear();
      draw_xy_plot(dc, width, height);
      return 1;
    }
    case msg_command:
      if (wparam == id_ok) end_dialog(dialog, 1);
      else if (wparam == id_cancel) end_dialog(dialog, 0);
      else if (wparam == id_save_plot) save_plot(dialog);
      return 1;
    default:
      return 0;
  }
}

int show_freq_graph(const double* values, int tree, int node, int mode, int marked, double slope) {
  // The caller must supply 50 values. They are copied, so repaints do not depend on the caller's
  // array.
  for (int i = 0; i < 50; ++i) freq.values[i] = values[i];
  freq.tree = tree;
  freq.node = node;
  freq.mode = mode;
  freq.marked = marked;
  freq.slope = slope;
  return static_cast<int>(dialog_box("FreqGraphDB", main_window, FreqGraphDB_proc));
}

int show_xy_plot(int first, int second, int index_flag, double x_max, double y_max, double x_min, double y_min,
                 int points, int marker_size, int frame_mode) {
  // The initialisers follow the field order of XyPlot, so a field moved there must be moved here
  // too.
  xy = XyPlot{first, second, index_flag, x_max, y_max, x_min, y_min, points, marker_size, frame_mode};
  return static_cast<int>(dialog_box("FreqGraphDB", main_window, FreqGraphDB_plot_proc));
}

void register_graph_windows() {
  DialogTemplate t{"FreqGraphDB",
                   "Graph",
                   {{id_ok, K::button, "OK", {2, 2, 32, 22}}, {id_cancel, K::button, "Esc", {34, 2, 68, 22}}},
                   {1, 1, 381, 291}};
  register_dialog_template(t);
  shell_hooks.show_freq_graph = [](const double* values, int tree, int node, int mode, int marked, double slope) {
    // Without the graphic tree window or a running shell nothing opens, and the result is 0, the
    // same as for Esc.
    if (!(graphic_tree_window && shell_running)) return 0;
    return show_freq_graph(values, tree, node, mode, marked, slope);
  };
  shell_hooks.show_xy_plot = [](int first, int second, int index_flag, double x_max, double y_max, double x_min,
                                double y_min, int points, int marker_size, int frame_mode) {
    if (!shell_running) return false;
    // The button pressed is dropped: true tells the caller only that the plot was shown, false
    // that there was no shell to show it.
    show_xy_plot(first, second, index_flag, x_max, y_max, x_min, y_min, points, marker_size, frame_mode);
    return true;
  };
}

void reset_graph_windows() { kept_rect = {}; }
