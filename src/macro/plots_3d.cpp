/*
 * Draws 3D scatter plots of user arrays as SVG, with box, grid, user lines and texts, and can also
 * turn x, y, z arrays in place. plot_var_3d reads the command in a fixed order into shared globals
 * (plot_range, plot_data, plot_style, style_table), and draw_panel_series then draws one panel or
 * a grid of panels with stepped angles. Each panel first derives view_3d from the limits and the
 * view angles, so both must be final before anything is projected. SVG paints later elements over
 * earlier ones, so the order of the drawing calls decides what hides what.
 */
#include "macro/plots_3d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "macro/expressions.h"
#include "macro/graphs.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/svg_plot.h"
#include "macro/user_vars.h"

namespace {

// The style of one point of a plot whose styles were given for ranges of
// points with ":".
struct PointStyle {
  // Points that no ":" range covers keep these defaults, a black marker of size 5.
  int size = 5;
  unsigned char rgb[3] = {0, 0, 0};
  unsigned char shape = 0;
};
// Either empty, when one style serves the whole plot, or one entry per point, indexed like the
// cells. draw_3d_points tests for emptiness, so plot_var_3d clears it before reading a new plot.
std::vector<PointStyle> style_table;

// The x, y and z limits: (min, max) per axis.
double lo(int a) { return plot_range.min[a]; }
double hi(int a) { return plot_range.max[a]; }

// The limits themselves count as inside, so the points that set an automatic range are drawn too.
// A NaN coordinate fails the comparisons and counts as outside.
bool inside_box(double x, double y, double z) {
  return x >= lo(0) && x <= hi(0) && y >= lo(1) && y <= hi(1) && z >= lo(2) && z <= hi(2);
}

// "(" [T1 ["-" T2]] ["," R1 ["-" R2]] ")": -1 marks an absent angle.
void read_angle_ranges(int* t1, int* t2, int* r1, int* r2) {
  *t1 = *t2 = *r1 = *r2 = -1;
  if (!next_is('(')) return;
  auto read_angle = [](const char* refusal) {
    int a = read_int_expr();
    if (a < 0 || a > 90) err_abort(refusal);
    return a;
  };
  int c = peek_nonblank();
  // The tilt may be left out: "(,30)" keeps both tilts at -1 and sets both rotations to 30. A
  // single number sets both ends, which draw_panel_series takes as no range.
  if (c != ',' && c != ')') {
    *t1 = *t2 = read_angle("Give tilt, 0-90");
    if (next_is('-')) *t2 = read_angle("Give tilt, 0-90");
  }
  if (next_is(',')) {
    *r1 = *r2 = read_angle("Give rotation, 0-90");
    if (next_is('-')) *r2 = read_angle("Give rotation, 0-90");
  }
  if (!next_is(')')) err_abort("Values for tilt,rot must end with closing parenthesis");
}

// The screen bounds of the projected corners of the box.
void box_bounds(double* left, double* right, double* top, double* bottom) {
  *left = *top = 1e300;
  *right = *bottom = -1e300;
  // Bits 0, 1 and 2 of the corner number pick the high end of x, y and z: corner 5 is high x, low
  // y, high z.
  for (int corner = 0; corner < 8; ++corner) {
    double sx = 0, sy = 0, depth = 0;
    project_3d_point(corner & 1 ? hi(0) : lo(0), corner & 2 ? hi(1) : lo(1), corner & 4 ? hi(2) : lo(2), &sx, &sy,
                     &depth);
    *left = std::min(*left, sx);
    *right = std::max(*right, sx);
    *top = std::min(*top, sy);
    *bottom = std::max(*bottom, sy);
  }
}

// Under some angles the turned box reaches out of its panel, even below
// the picture: it is made smaller when it is larger than the panel, and
// moved in as far as it reaches out. The labels of the corners, left of
// and below them, keep room within the panel too.
void fit_box_in_panel() {
  const GraphLayout& g = graph_layout;
  const int m = g.graph_margin, W = g.graph_width, H = g.graph_height;
  const double cell_w = W + 2.0 * m, cell_h = H + 2.0 * m, inset = m / 4.0;
  // The 120 and 30 units of room match the offsets at which draw_3d_labels writes the low corner's
  // text; the caps of a quarter and an eighth keep small panels usable. With margin 40, width 600
  // and column 0, the box may span 170 to 710.
  const double left = m + g.graph_column * cell_w + inset + std::min(120.0, cell_w / 4);
  const double right = m + (g.graph_column + 1) * cell_w - inset;
  const double top = m + g.graph_row * cell_h + inset + std::min(20.0, cell_h / 8);
  const double bottom = m + (g.graph_row + 1) * cell_h - inset - std::min(30.0, cell_h / 8);
  double x0, x1, y0, y1;
  box_bounds(&x0, &x1, &y0, &y1);
  // The tighter direction decides: a box 900 wide with 540 available gives 0.6. An extent of zero
  // gives 1, which avoids dividing by it, and a factor of 1 or more is ignored, so a small box is
  // not enlarged.
  const double f = std::min(x1 > x0 ? (right - left) / (x1 - x0) : 1.0, y1 > y0 ? (bottom - top) / (y1 - y0) : 1.0);
  if (f < 1) {
    // One factor for all three axes keeps the proportions of the box. Its bounds change with the
    // scale and must be measured again before the shifts below.
    for (double& scale : view_3d.scale) scale *= f;
    box_bounds(&x0, &x1, &y0, &y1);
  }
  // Shifts are rounded up to whole units, so that reaching out by 3.2 moves the box by 4 and not
  // just short of the edge.
  if (x0 < left) view_3d.origin_x += static_cast<int>(std::ceil(left - x0));
  else if (x1 > right) view_3d.origin_x -= static_cast<int>(std::ceil(x1 - right));
  if (y0 < top) view_3d.origin_y += static_cast<int>(std::ceil(top - y0));
  else if (y1 > bottom) view_3d.origin_y -= static_cast<int>(std::ceil(y1 - bottom));
}

// The set-up of both panel routines.
void set_up_3d_panel(FILE* stream) {
  svg_out = stream;
  const GraphLayout& g = graph_layout;
  const int m = g.graph_margin, W = g.graph_width, H = g.graph_height;
  view_3d.box_width = view_3d.box_height = W;
  for (int a = 0; a < 3; ++a) {
    // An axis with equal or reversed limits gets a width of 1, so 5 to 5 becomes 5 to 6 and the
    // scale below has a usable divisor. The change goes into plot_range itself, so grid, labels
    // and point filter see the same limits.
    if (!(hi(a) > lo(a))) plot_range.max[a] = plot_range.min[a] + 1;
    view_3d.box_min[a] = lo(a);
    view_3d.box_max[a] = hi(a);
    // Each axis spans 0.6 of the graph width whatever its units: with width 600, a range of 0 to
    // 20 gets 18 per unit.
    view_3d.scale[a] = 0.6 * W / (hi(a) - lo(a));
  }
  const int x0 = m + 15 + g.graph_column * (W + 3 * m / 2);
  // Only a starting position, in integer arithmetic; fit_box_in_panel moves it when the box
  // reaches out of its panel.
  view_3d.origin_x = x0 + W + m - (W / 2 + 15);
  view_3d.origin_y = g.graph_row * (H + 3 * m / 2) - 3 * W / 10 + W / 4 + 2 * W / 3;
  // The rotation has to be built before the fitting, which projects the corners of the box.
  build_view_rotation(0);
  fit_box_in_panel();
}

void projected(double x, double y, double z, double* sx, double* sy) {
  double depth = 0;
  project_3d_point(x, y, z, sx, sy, &depth);
}

void draw_3d_inserts() {
  for (int i = 0; i < text_insert_count; ++i) {
    const TextInsert& t = text_inserts[i];
    double x, y;
    projected(t.x, t.y, t.z, &x, &y);
    write_text_insert(t, x, y, true);
  }
}

void draw_3d_user_lines() {
  for (int i = 0; i < user_line_count; ++i) {
    const UserLine& u = user_lines[i];
    set_user_line_format(i);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    projected(u.x1, u.y1, u.z1, &x1, &y1);
    projected(u.x2, u.y2, u.z2, &x2, &y2);
    set_line_start(x1, y1);
    draw_line_to(x2, y2);
  }
}

// Each tick gives a line bent over two of the three back faces: the floor at low z and the walls
// at low x and high y, the same faces that draw_3d_box fills.
void grid_lines(int axis) {
  const double s = plot_range.tick_step[axis];
  // A step of zero would keep the loop below from ever reaching the upper limit.
  if (!(s > 0)) return;
  const int every = plot_range.long_tick[axis];
  // Multiplying by k avoids the rounding error that repeated adding gathers. Both limits are left
  // out: 0 to 10 with step 2.5 gives lines at 2.5, 5 and 7.5.
  for (long long k = 1;; ++k) {
    const double v = lo(axis) + k * s;
    if (!(v < hi(axis))) break;
    set_svg_line_style(every != 0 && k % every == 0 ? 1 : 3);
    if (axis == 0) {
      draw_svg_line_3d(v, lo(1), lo(2), v, hi(1), lo(2));
      draw_svg_line_3d(v, hi(1), lo(2), v, hi(1), hi(2));
    } else if (axis == 1) {
      draw_svg_line_3d(lo(0), v, lo(2), hi(0), v, lo(2));
      draw_svg_line_3d(lo(0), v, lo(2), lo(0), v, hi(2));
    } else {
      draw_svg_line_3d(lo(0), hi(1), v, hi(0), hi(1), v);
      draw_svg_line_3d(lo(0), lo(1), v, lo(0), hi(1), v);
    }
  }
}

// Shape 3 is not a marker but a line joining consecutive points, so its size and colour go to the
// line format.
void set_point_format(int size, int shape, const int* rgb) {
  if (shape == 3) set_connect_line_format(size, rgb[0], rgb[1], rgb[2]);
  else set_marker_format(size, rgb[0], rgb[1], rgb[2]);
}

// Works in two passes: the first projects every point to get its depth, the second paints them in
// sorted depth order, so that overlaps follow depth and not the order of the arrays.
void draw_3d_points() {
  const PlotData& data = plot_data;
  const int n = static_cast<int>(data.points);
  // The loop below overwrites the size and shape in plot_style for each point. This copy supplies
  // the defaults and the values put back at the end, which the next panel of a series starts from.
  const PlotStyle command_style = plot_style;
  set_point_format(command_style.marker_size, command_style.marker_shape, command_style.marker_colour);
  std::vector<double> depth(static_cast<size_t>(n));
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double x, y, z, sx = 0, sy = 0;
    read_xyz_cells(data.cells[0], data.cells[1], data.cells[2], i, &x, &y, &z);
    project_3d_point(x, y, z, &sx, &sy, &depth[static_cast<size_t>(i)]);
  }
  sort_index_by_double(depth.data(), order.data(), n);
  // When no point can differ from the command's style, the format set above serves all of them and
  // is not written again for each.
  const bool own_styles = !style_table.empty() || data.size_cell >= 0 || data.colour_cell >= 0;
  const double ox = 0.0005 * graph_layout.graph_width, oy = 0.0005 * graph_layout.graph_height;
  for (int f : order) {
    double x, y, z;
    read_xyz_cells(data.cells[0], data.cells[1], data.cells[2], f, &x, &y, &z);
    if (!inside_box(x, y, z)) continue;
    int size = command_style.marker_size, shape = command_style.marker_shape;
    int rgb[3] = {command_style.marker_colour[0], command_style.marker_colour[1], command_style.marker_colour[2]};
    // Styles apply in rising priority: the command's own, then the ":" ranges, then the style
    // arrays, which are applied last.
    if (!style_table.empty()) {
      const PointStyle& p = style_table[static_cast<size_t>(f)];
      size = p.size;
      shape = p.shape;
      for (int k = 0; k < 3; ++k) rgb[k] = p.rgb[k];
    }
    apply_style_arrays(f, &size, &shape, rgb);
    plot_style.marker_size = size;
    plot_style.marker_shape = shape;
    if (own_styles) set_point_format(size, shape, rgb);
    double sx = 0, sy = 0;
    projected(x, y, z, &sx, &sy);
    if (shape == 3) {
      // Lines join f to f + 1 in array order, although the loop runs in depth order; the last
      // point has no successor.
      if (f == n - 1) continue;
      double x2, y2, z2;
      read_xyz_cells(data.cells[0], data.cells[1], data.cells[2], f + 1, &x2, &y2, &z2);
      // A segment with either end outside the box is dropped whole, not clipped at the limit.
      if (!inside_box(x2, y2, z2)) continue;
      double ex = 0, ey = 0, mx, my;
      projected(x2, y2, z2, &ex, &ey);
      joint_offset(x2 - x, y2 - y, ox, oy, &mx, &my);
      set_line_start(sx, sy);
      // The label counts cells from before the skipped ones: with 10 skipped, the first point
      // plotted is 10. It goes back to -1 after each point, so later drawing does not inherit it.
      plot_style.point_label = f + data.skipped;
      draw_line_to(ex + mx, ey + my);
    } else {
      plot_style.point_label = f + data.skipped;
      draw_marker(sx, sy);
    }
    plot_style.point_label = -1;
  }
  plot_style.marker_size = command_style.marker_size;
  plot_style.marker_shape = command_style.marker_shape;
}

void draw_3d_labels() {
  const double font = plot_style.text_font_size;
  // The group is opened even when no text follows, because the closing tag at the end is written
  // in every case.
  std::fprintf(svg_out, "<g stroke-width=\"1\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n", font);
  if (plot_range.no_labels == 0 && font > 0) {
    double x = 0, y = 0;
    projected(hi(0), lo(1), lo(2), &x, &y);
    std::fprintf(svg_out, "<text x=\"%.1f\" y=\"%.1f\" stroke-width=\"1\">%.4f,%.4f,%.4f</text>\n", x - 120, y + 30,
                 hi(0), lo(1), lo(2));
    projected(lo(0), hi(1), hi(2), &x, &y);
    std::fprintf(svg_out, "<text x=\"%.1f\" y=\"%.1f\" stroke-width=\"1\">%.4f,%.4f,%.4f</text>\n", x - 100, y - 10,
                 lo(0), hi(1), hi(2));
    auto axis_name = [](double px, double py, const char* name) {
      std::fprintf(svg_out, "<text x=\"%.1f\" y=\"%.1f\" stroke-width=\"1\">%s</text>\n", px, py, name);
    };
    projected((lo(0) + hi(0)) / 2, lo(1), lo(2), &x, &y);
    axis_name(x - 30, y + 30, "X");
    projected(hi(0), (lo(1) + hi(1)) / 2, lo(2), &x, &y);
    axis_name(x + 30, y + 10, "Y");
    projected(lo(0), lo(1), (lo(2) + hi(2)) / 2, &x, &y);
    axis_name(x - 40, y, "Z");
  }
  std::fputs("</g>\n", svg_out);
}

// The Z array after X and Y, with the smaller count used.
GraphArray read_z_array(GraphArrays& arrays) {
  GraphArray z = read_graph_array('Z', "XYZ data for graphs/correlations must be one-dimensional arrays");
  // The smallest of the three counts wins, so 50 x and y values with 40 z values plot 40 points
  // and no cell past the end of z is read.
  if (z.count != arrays.count) {
    arrays.count = std::min(arrays.count, z.count);
    warn_printf("%i values will be used ", arrays.count);
  }
  return z;
}

// Point styles until ";": sizes, markers, and ":" n ranges of points.
void read_3d_styles(int n) {
  style_table.clear();
  MarkerStyle current;
  int range_start = 0;
  bool pending = false;  // a style given since the last ":"
  // Ends are counts from the first point, not lengths of ranges: with 40 points, a style before
  // ":10", another before ":25" and a third at the end cover points 0-9, 10-24 and 25-39. An end
  // below an earlier one changes nothing.
  auto apply = [&](int end) {
    for (int i = range_start; i < end; ++i) {
      PointStyle& p = style_table[static_cast<size_t>(i)];
      p.size = current.size;
      p.shape = static_cast<unsigned char>(current.shape);
      for (int k = 0; k < 3; ++k) p.rgb[k] = static_cast<unsigned char>(current.rgb[k]);
    }
    range_start = std::max(range_start, end);
  };
  while (peek_nonblank() != ';' && !input_at_eof()) {
    int c = peek_nonblank();
    if (c == ':') {
      input_getc();
      int end = read_int_expr();
      if (end < 1 || end > n) err_printf("Give number of cells (0<n<%i) to apply size/color/shape", n);
      // The table comes into being at the first ":"; a command without one leaves it empty and
      // uses plot_style alone.
      if (style_table.empty()) style_table.assign(static_cast<size_t>(n), PointStyle{});
      apply(end);
      pending = false;
      continue;
    }
    if (c != '(' && c != '[' && c != '{' && c != '/') read_marker_size(n, current);
    while (read_marker(n, current)) {
    }
    pending = true;
  }
  // A style after the last ":" runs to the end of the points. Without one, the points left over
  // keep the PointStyle defaults.
  if (!style_table.empty() && pending) apply(n);
  plot_style.marker_size = current.size;
  plot_style.marker_shape = current.shape;
  for (int k = 0; k < 3; ++k) plot_style.marker_colour[k] = current.rgb[k];
  plot_data.size_cell = current.size_cell;
  plot_data.colour_cell = current.colour_cell;
}

// Ranges of the axes without one, over the points that pass the filters.
void ranges_from_points(const bool* given) {
  const int n = static_cast<int>(plot_data.points);
  double low[3] = {20000000, 20000000, 20000000}, high[3] = {-20000000, -20000000, -20000000};
  for (int i = 0; i < n; ++i) {
    double p[3];
    read_xyz_cells(plot_data.cells[0], plot_data.cells[1], plot_data.cells[2], i, &p[0], &p[1], &p[2]);
    auto within = [&](int a) { return p[a] >= lo(a) && p[a] <= hi(a); };
    // Limits the user gave keep points from widening the automatic ranges: with x limited to 0-10
    // and y open, a point at x = 12 has no say in the y range. The x limits filter only while y
    // has none, and the reverse; z limits filter in either case.
    if (given[0] && !given[1] && !within(0)) continue;
    if (given[1] && !given[0] && !within(1)) continue;
    if (given[2] && !within(2)) continue;
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], p[a]);
      high[a] = std::max(high[a], p[a]);
    }
  }
  for (int a = 0; a < 3; ++a)
    if (!given[a]) {
      plot_range.min[a] = low[a];
      plot_range.max[a] = high[a];
    }
}

void draw_panel(bool lines_only, int frame_mode) {
  if (lines_only) draw_3d_lines_panel(graph_file);
  else draw_3d_panel(graph_file, frame_mode);
  check_graph_writes();
}

void draw_panel_series(int t1, int t2, int r1, int r2, bool lines_only, int frame_mode) {
  // A single panel is enough when no angle was given or neither is a range. An angle left out is
  // passed on as -1.
  if ((t1 < 0 && r1 < 0) || (t1 == t2 && r1 == r2)) {
    set_view_angles(t1, r1);
    draw_panel(lines_only, frame_mode);
    return;
  }
  // Here one angle is a range; the other, if left out, takes its present value, since stepping
  // from -1 would make no sense.
  if (t1 < 0) t1 = t2 = get_view_tilt();
  if (r1 < 0) r1 = r2 = get_view_rotation();
  GraphLayout& g = graph_layout;
  const int free_columns = g.graph_columns - g.graph_column, free_rows = g.graph_rows - g.graph_row;
  if (r1 != r2 && free_columns < 2)
    err_abort(
        "To plot multiple rotations, must have at \n   least 2 free columns in graph.\n   Use \"var\\Wid "
        "Hei/SepxColsxRows\" before opening SVG file\n   (see \"help var;\" for details).");
  if (t1 != t2 && free_rows < 2)
    err_abort(
        "To plot multiple tilts, must have at \n   least 2 free rows in graph.\n   Use \"var\\Wid "
        "Hei/SepxColsxRows\" before opening SVG file\n   (see \"help var;\" for details).");
  // With one free panel on an axis there is no step on it.
  const int q = free_rows > 1 ? (t2 - t1) / (free_rows - 1) : 0;
  const int p = free_columns > 1 ? (r2 - r1) / (free_columns - 1) : 0;
  // The step is the truncated quotient moved one away from zero: 0 to 90 over 4 columns gives 30,
  // then 31, and the angles 0, 31, 62 and 90, the last clamped from 93.
  const int tilt_step = q > 0 ? q + 1 : q - 1, rotation_step = p > 0 ? p + 1 : p - 1;
  const int first_column = g.graph_column, first_row = g.graph_row;
  // The panel set-up reads the current column and row from graph_layout, so the loops must
  // overwrite them; the destructor puts the starting panel back when the function is left.
  struct PanelBack {
    GraphLayout& g;
    int column, row;
    ~PanelBack() {
      g.graph_column = column;
      g.graph_row = row;
    }
  } back{g, first_column, first_row};
  int t = t1;
  for (int row = first_row; row < g.graph_rows; ++row) {
    t = std::clamp(t, 0, 90);
    // Rotation starts afresh in each row, so panels in a row share the tilt and panels in a column
    // share the rotation.
    int r = r1;
    for (int column = first_column; column < g.graph_columns; ++column) {
      r = std::clamp(r, 0, 90);
      set_view_angles(t, r);
      g.graph_column = column;
      g.graph_row = row;
      draw_panel(lines_only, frame_mode);
      r += rotation_step;
    }
    t += tilt_step;
  }
}

}  // namespace

// Draws the three edges that meet at high x, high y and low z, and for modes 1 and 2 fills the
// floor and two walls over them. It has to run before grid and points, which the fills would
// cover.
void draw_3d_box(int frame_mode) {
  draw_svg_line_3d(hi(0), hi(1), lo(2), hi(0), hi(1), hi(2));
  draw_svg_line_3d(lo(0), hi(1), lo(2), hi(0), hi(1), lo(2));
  draw_svg_line_3d(hi(0), lo(1), lo(2), hi(0), hi(1), lo(2));
  if (frame_mode != 1 && frame_mode != 2) return;
  int c[3] = {200, 200, 200};
  if (frame_mode == 2) {
    const int b = plot_style.background_colour;
    // The first component sits in the lowest byte: 0xC08040 unpacks to 64, 128 and 192.
    c[0] = b & 255;
    c[1] = (b >> 8) & 255;
    c[2] = (b >> 16) & 255;
  }
  const double floor_face[4][3] = {
      {lo(0), lo(1), lo(2)}, {hi(0), lo(1), lo(2)}, {hi(0), hi(1), lo(2)}, {lo(0), hi(1), lo(2)}};
  draw_polygon_3d(floor_face, 4, c[0], c[1], c[2]);
  // The walls are lighter than the floor to tell the faces apart: 200 becomes 220 and then 230,
  // and 255 is the ceiling.
  for (int& v : c) v = std::min(v + 20, 255);
  const double x_wall[4][3] = {
      {lo(0), lo(1), lo(2)}, {lo(0), hi(1), lo(2)}, {lo(0), hi(1), hi(2)}, {lo(0), lo(1), hi(2)}};
  draw_polygon_3d(x_wall, 4, c[0], c[1], c[2]);
  for (int& v : c) v = std::min(v + 10, 255);
  const double y_wall[4][3] = {
      {lo(0), hi(1), lo(2)}, {hi(0), hi(1), lo(2)}, {hi(0), hi(1), hi(2)}, {lo(0), hi(1), hi(2)}};
  draw_polygon_3d(y_wall, 4, c[0], c[1], c[2]);
}

void draw_3d_panel(FILE* stream, int frame_mode) {
  set_up_3d_panel(stream);
  set_axis_line_format();
  set_svg_line_style(12);
  draw_3d_box(frame_mode);
  for (int a = 0; a < 3; ++a) grid_lines(a);
  draw_3d_points();
  draw_3d_user_lines();
  draw_3d_inserts();
  set_svg_line_style(1);
  // Nine of the twelve edges are drawn over the points. The three left out meet at low x, high y
  // and low z, where floor and walls join behind the points.
  draw_svg_line_3d(lo(0), lo(1), lo(2), hi(0), lo(1), lo(2));
  draw_svg_line_3d(lo(0), lo(1), hi(2), hi(0), lo(1), hi(2));
  draw_svg_line_3d(lo(0), lo(1), lo(2), lo(0), lo(1), hi(2));
  draw_svg_line_3d(hi(0), lo(1), lo(2), hi(0), lo(1), hi(2));
  draw_svg_line_3d(lo(0), hi(1), hi(2), hi(0), hi(1), hi(2));
  draw_svg_line_3d(hi(0), hi(1), lo(2), hi(0), hi(1), hi(2));
  draw_svg_line_3d(lo(0), lo(1), hi(2), lo(0), hi(1), hi(2));
  draw_svg_line_3d(hi(0), lo(1), hi(2), hi(0), hi(1), hi(2));
  draw_svg_line_3d(hi(0), lo(1), lo(2), hi(0), hi(1), lo(2));
  draw_3d_labels();
}

// The limits serve only to scale and place the user lines and inserts here; no box, grid or labels
// are drawn.
void draw_3d_lines_panel(FILE* stream) {
  set_up_3d_panel(stream);
  draw_3d_user_lines();
  draw_3d_inserts();
}

void plot_var_3d() {
  input_getc();  // "|"
  int t1, t2, r1, r2;
  read_angle_ranges(&t1, &t2, &r1, &r2);
  if (!graph_file_open) err_abort("3D plots can only be done when SVG files open");
  int frame_mode = 0;
  bool lines_only = false;
  if (next_is('+')) {
    frame_mode = 1;
  } else if (next_is('-')) {
    lines_only = true;
  } else if (next_is('*')) {
    if (!next_is('(')) err_abort("The \"+*\" option must be followed by RGB codes (in parentheses)");
    const int colour = read_packed_colour();
    if (!next_is(')')) err_abort("Floor color must end with with ')'");
    plot_style.background_colour = colour;
    frame_mode = 2;
  }
  if (macro_protection != 2) err_abort("Graphs require protection mode 2");
  // Starts from default limits and no data, so nothing from an earlier plot carries over. This
  // must come before the axis ranges are read.
  plot_range = PlotRange{};
  plot_data = PlotData{};
  style_table.clear();
  const bool defined = read_user_lines_and_inserts(true);
  if (lines_only && !defined)
    err_abort("The '-' option indicates plotting only user lines,\nbut no user lines were defined!");
  bool given[3];
  for (int a = 0; a < 3; ++a) {
    bool width = false;
    if (is_digit(peek_nonblank())) {
      // The width is read but its value is not used; it only marks an axis whose limits are to
      // come from the points. "0 0 0" thus asks for three automatic ranges.
      read_int_expr();
      width = true;
    }
    given[a] = read_axis_range(a);
    if (!width && !given[a])
      err_abort("Must indicate either a width (can be 0)\nor user limits (within square brackets)");
  }
  if (lines_only) {
    // Without points there is nothing to take missing limits from.
    if (!given[0] || !given[1] || !given[2])
      err_abort("For plotting lines only, you need to indicate graph min/max explicitly (with [])");
    if (peek_nonblank() == ';') input_getc();
    draw_panel_series(t1, t2, r1, r2, true, 0);
    return;
  }
  if (next_is(';')) return;
  GraphArrays arrays = read_xy_arrays(false);
  GraphArray z = read_z_array(arrays);
  const int n = arrays.count;
  plot_data.cells[0] = arrays.x.first;
  plot_data.cells[1] = arrays.y.first;
  plot_data.cells[2] = z.first;
  plot_data.points = n;
  plot_data.skipped = arrays.x.skipped;
  read_3d_styles(n);
  if (peek_nonblank() == ';') input_getc();
  // Needs the cells and count in plot_data, and must run before any panel scales its axes.
  ranges_from_points(given);
  plot_style.frame_mode = frame_mode;
  draw_panel_series(t1, t2, r1, r2, false, frame_mode);
  style_table.clear();
}

void rotate_xyz_arrays() {
  Array2D v;
  if (read_array_part(v) != 2 || v.rows != 3) err_abort("Only x,y,z arrays can be rotated");
  const int tilt = read_int_expr();
  if (tilt < 0) err_abort("Change in tilt must be >= 0");
  const int rotation = read_int_expr();
  if (rotation < 0) err_abort("Change in rotation must be >= 0");
  if (peek_nonblank() == ';') input_getc();
  // The turn goes through the same view angles that the plots use, so this command changes them
  // too.
  set_view_angles(tilt, rotation);
  build_view_rotation(0);
  const int n = v.cols;
  // All points are turned before any is stored, because the smallest value of each row is known
  // only at the end. Values lie row after row: with 10 columns, row 1, column 2 is element 12.
  std::vector<double> turned(3 * static_cast<size_t>(n));
  double smallest[3] = {1e31, 1e31, 1e31};
  for (int j = 0; j < n; ++j) {
    double p[3];
    rotate_3d_point(cell_value(v.cell(0, j)), cell_value(v.cell(1, j)), cell_value(v.cell(2, j)), &p[0], &p[1], &p[2]);
    for (int a = 0; a < 3; ++a) {
      turned[static_cast<size_t>(a) * n + j] = p[a];
      smallest[a] = std::min(smallest[a], p[a]);
    }
  }
  // Each row is shifted to start at 0: turned values of -3, 1 and 5 are stored as 0, 4 and 8.
  for (int a = 0; a < 3; ++a)
    for (int j = 0; j < n; ++j) store_cell(v.cell(a, j), turned[static_cast<size_t>(a) * n + j] - smallest[a]);
}
