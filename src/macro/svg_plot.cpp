/*
 * Draws graphs as SVG elements on the stream svg_out. Drawing takes two steps: a format function
 * prints the style into the shared template svg_element_format, leaving placeholders for
 * coordinates, and a draw function then fills these in, so the matching format must be set first.
 * A panel map turns data values into pixels, and the panel is painted from back to front, since
 * later elements cover earlier ones. Size, shape and point label travel through the shared
 * plot_style, which is changed for single points and put back afterwards.
 */
#include "macro/svg_plot.h"

#include <cmath>
#include <cstdlib>

#include "interp/written_files.h"
#include "macro/user_vars.h"

namespace {

// The current element: a template whose coordinates are "%.3f" (or "%i")
// and whose style values are already filled in.
char (&element_format)[300] = svg_element_format;
// Stays in force until set_line_start is called again: draw_line_to does not move it to the end of
// the line.
double line_start[2] = {0, 0};

// Writes the current element with the coordinates. The format is always one
// of the templates below, never text from the user.
template <class... T>
void write_element(T... values) {
  // The template must have no more placeholders than there are values, and each value must be a
  // double where the template says "%.3f".
  std::fprintf(svg_out, element_format, values...);
  std::fputs("\n", svg_out);
}

// Closes the group that is open and starts another with the label's font, so it must be called
// inside a group. The nesting depth stays the same, and the closing tag written by
// close_graph_file still fits.
void write_point_label(double x, double y) {
  if (plot_style.label_font_size <= 0 || plot_style.point_label < 0) return;
  std::fprintf(svg_out,
               "</g><g stroke-width=\"2\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">",
               plot_style.label_font_size);
  std::fprintf(svg_out, "<text x=\"%.1f\"  y=\"%.1f\" stroke-width=\"1\">%i</text>\n", x + plot_style.label_dx,
               y - plot_style.label_dy, plot_style.point_label);
}

// Placement of the current panel and the mapping of data to pixels.
struct PanelMap {
  int x0, y0;
  double sx, sy;
  double px(double x) const { return x0 + (x - plot_range.min[0]) * sx; }
  // SVG counts y downward, so the largest value lands at the top. With y0 20, height 200 and a
  // range of 0 to 50, sy is 4: 50 maps to 20 and 0 maps to 220.
  double py(double y) const { return y0 + (plot_range.max[1] - y) * sy; }
};

// Panels lie on a grid whose pitch is the graph size plus a margin on both sides. With margin 40
// and width 300, column 0 starts at 55 and column 1 at 435. Each range needs a maximum above its
// minimum, as their difference is the divisor.
PanelMap panel_map() {
  const GraphLayout& g = graph_layout;
  PanelMap m;
  m.x0 = g.graph_margin + 15 + (g.graph_width + 2 * g.graph_margin) * g.graph_column;
  m.y0 = g.graph_margin + (g.graph_height + 2 * g.graph_margin) * g.graph_row;
  m.sx = g.graph_width / (plot_range.max[0] - plot_range.min[0]);
  m.sy = g.graph_height / (plot_range.max[1] - plot_range.min[1]);
  return m;
}

// Red is in the lowest byte here: 255 is pure red and 65280 pure green. The cells read by
// apply_style_arrays use the opposite order.
void colour_bytes(int packed, int* rgb) {
  rgb[0] = packed & 255;
  rgb[1] = (packed >> 8) & 255;
  rgb[2] = (packed >> 16) & 255;
}

void draw_user_lines(const PanelMap& m) {
  for (int i = 0; i < user_line_count; ++i) {
    const UserLine& u = user_lines[i];
    set_user_line_format(i);
    set_line_start(m.px(u.x1), m.py(u.y1));
    draw_line_to(m.px(u.x2), m.py(u.y2));
  }
}

// The limits themselves count as inside. A NaN coordinate fails the comparisons and is therefore
// outside.
bool inside_ranges(double x, double y) {
  return x >= plot_range.min[0] && x <= plot_range.max[0] && y >= plot_range.min[1] && y <= plot_range.max[1];
}

// One series of ticks on an axis: values 0, step, 2 step, ... (or downward)
// while they stay within the limit.
template <class Tick>
void tick_series(double step, double limit, int sign, int long_every, Tick tick) {
  // Multiplying k by the step avoids the rounding error that repeated addition would build up. The
  // step must be positive for the loop to end, which the callers check. Step 2.5, limit 10 and
  // long_every 2 give ticks at 0, 2.5, 5, 7.5 and 10, with long ones at 0, 5 and 10.
  for (long long k = 0;; ++k) {
    double v = sign * k * step;
    if (sign > 0 ? v > limit : v < limit) break;
    bool long_tick = long_every != 0 && k % long_every == 0;
    tick(v, long_tick);
  }
}


}  // namespace

void write_text_insert(const TextInsert& t, double x, double y, bool own_font_size) {
  int rgb[3];
  colour_bytes(t.colour, rgb);
  if (own_font_size) std::fprintf(svg_out, "<text font-size=\"%.1f\" ", plot_style.text_font_size);
  else std::fputs("<text ", svg_out);
  std::fprintf(svg_out, "x=\"%.1f\" y=\"%.1f\" stroke-width=\"%.2f\" style=\"stroke:rgb(%i,%i,%i)\"", x, y, t.stroke,
               rgb[0], rgb[1], rgb[2]);
  // The rotation is about the text's own anchor, so the angle does not shift its position.
  // Escaping keeps characters such as "<" and "&" from being taken as markup.
  std::fprintf(svg_out, " transform=\"rotate(%.1f,%.1f,%.1f )\">%s</text>\n", t.angle, x, y,
               svg_escape(t.text).c_str());
}

// Overrides the defaults the caller has put in size, shape and rgb; a negative cell number means
// there is no such array. The top byte of a colour holds the shape plus one, so that zero can mean
// no change: 33554687 is 2 in the top byte and 255 in the lowest, hence shape 1 in blue.
void apply_style_arrays(int i, int* size, int* shape, int* rgb) {
  if (plot_data.colour_cell >= 0) {
    const int v = static_cast<int>(cell_value(plot_data.colour_cell + i));
    rgb[0] = (v >> 16) & 255;
    rgb[1] = (v >> 8) & 255;
    rgb[2] = v & 255;
    const int top = (v >> 24) & 255;
    if (top) *shape = top - 1;
  }
  if (plot_data.size_cell >= 0) *size = static_cast<int>(cell_value(plot_data.size_cell + i));
}


// Gives the small pixel shift that lengthens a segment at its end. Differences of 3 and 2 give a
// ratio of 1.5 and a shift in both directions; 3 and 1 give a ratio of 3 and a shift in x alone.
// Two equal points give NaN, which fails both tests, and end with mx 0 and my equal to oy.
void joint_offset(double dx, double dy, double ox, double oy, double* mx, double* my) {
  // The ratio of the two parts (IEEE division: a level or upright segment
  // gives an infinite or undefined ratio and takes the one-part branch).
  double r = dx / dy;
  if (r < 1) r = dy / dx;
  r = std::fabs(r);
  double part_x = dx > 0 ? ox : -ox;
  double part_y = dy > 0 ? -oy : oy;  // a rise moves the end up the page
  if (r < 2) {
    *mx = part_x;
    *my = part_y;
  } else if (std::fabs(dy) >= std::fabs(dx)) {
    *mx = 0;
    *my = part_y;
  } else {
    *mx = part_x;
    *my = 0;
  }
}

// The doubled percent signs survive this first formatting as placeholders for write_element. The
// shape comes from plot_style, so it must be set there before the call. Size is a radius or half a
// side, hence the doubled width and height.
void set_marker_format(int size, int red, int green, int blue) {
  switch (plot_style.marker_shape) {
    case 0:
      std::snprintf(element_format, sizeof element_format,
                    "<circle cx=\"%%.3f\" cy=\"%%.3f\" r=\"%i\" fill=\"rgb(%i,%i,%i)\" />", size, red, green, blue);
      break;
    case 1:
      std::snprintf(element_format, sizeof element_format,
                    "<rect x=\"%%.3f\" y=\"%%.3f\" width=\"%i\" height=\"%i\" "
                    "style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\" />",
                    2 * size, 2 * size, red, green, blue);
      break;
    default:
      std::snprintf(element_format, sizeof element_format,
                    "<rect x=\"%%.3f\" y=\"%%.3f\" width=\"%i\" height=\"%i\" "
                    "style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\" transform=\"rotate(45 %%.3f,%%.3f)\" />",
                    2 * size, 2 * size, red, green, blue);
  }
}

void draw_marker(double x, double y) {
  const int s = plot_style.marker_size;
  const int shape = plot_style.marker_shape;
  // A rect is placed by its upper left corner, so it is moved back by half a side. For shape 2 at
  // (100,50) with size 5 the corner is (95,45), and the centre of rotation passed below is
  // (100,50) again.
  if (shape == 1 || shape == 2) {
    x -= s;
    y -= s;
  }
  if (shape >= 2) write_element(x, y, x + s, y + s);
  else write_element(x, y);
  write_point_label(x, y);
}

void set_axis_line_format() {
  std::snprintf(element_format, sizeof element_format,
                "<line x1=\"%%.3f\" y1=\"%%.3f\" x2=\"%%.3f\" y2=\"%%.3f\" stroke-width=\"%.2f\" stroke=\"rgb(0,0,0)\" />",
                plot_style.line_thickness);
}

void set_connect_line_format(int width, int red, int green, int blue) {
  std::snprintf(element_format, sizeof element_format,
                "<line x1=\"%%.3f\" y1=\"%%.3f\" x2=\"%%.3f\" y2=\"%%.3f\" stroke-width=\"%i\" stroke=\"rgb(%i,%i,%i)\" />",
                width, red, green, blue);
}

void set_user_line_format(int line) {
  const UserLine& u = user_lines[line];
  int rgb[3];
  colour_bytes(u.colour, rgb);
  if (u.width > 0)
    std::snprintf(
        element_format, sizeof element_format,
        "<line x1=\"%%.3f\" y1=\"%%.3f\" x2=\"%%.3f\" y2=\"%%.3f\" stroke-width=\"%.2f\" stroke=\"rgb(%i,%i,%i)\" />",
        u.width, rgb[0], rgb[1], rgb[2]);
  else {
    // A negative width asks for a dashed line of that thickness: -2 gives dashes of 6, gaps of 2
    // and a stroke of 2.
    const double w = std::fabs(u.width);
    std::snprintf(element_format, sizeof element_format,
                  "<line x1=\"%%.3f\" y1=\"%%.3f\" x2=\"%%.3f\" y2=\"%%.3f\" stroke-dasharray=\"%.2f,%.2f\" "
                  "stroke-width=\"%.2f\" stroke=\"rgb(%i,%i,%i)\" />",
                  3 * w, w, w, rgb[0], rgb[1], rgb[2]);
  }
}

void set_line_start(double x, double y) {
  line_start[0] = x;
  line_start[1] = y;
}

void draw_line_to(double x, double y) {
  // Thickness 0 suppresses the label along with the line, and applies to user lines too, whatever
  // their own width.
  if (plot_style.line_thickness == 0) return;
  write_element(line_start[0], line_start[1], x, y);
  write_point_label(line_start[0], line_start[1]);
}

void read_xy_cells(int first, int second, int i, int index_flag, double* x, double* y) {
  // With index_flag there is a single array: the point's number serves as x, and second is not
  // used.
  if (index_flag) {
    *x = i;
    *y = cell_value(first + i);
  } else {
    *x = cell_value(first + i);
    *y = cell_value(second + i);
  }
}

void read_xyz_cells(int first, int second, int third, int i, double* x, double* y, double* z) {
  *x = cell_value(first + i);
  *y = cell_value(second + i);
  *z = cell_value(third + i);
}

// Adds user lines and texts without axes or points, placed by the current layout and ranges. The
// texts carry their own font size because no group is opened for them here.
void draw_lines_and_inserts(FILE* stream) {
  svg_out = stream;
  const PanelMap m = panel_map();
  draw_user_lines(m);
  for (int i = 0; i < text_insert_count; ++i) {
    const TextInsert& t = text_inserts[i];
    write_text_insert(t, m.px(t.x), m.py(t.y), true);
  }
}

void draw_xy_panel(FILE* stream, int frame_mode) {
  svg_out = stream;
  set_axis_line_format();
  const GraphLayout& g = graph_layout;
  const PlotRange& r = plot_range;
  const PanelMap m = panel_map();
  const double xmin = r.min[0], xmax = r.max[0], ymin = r.min[1], ymax = r.max[1];

  // The panel background goes first: painted after the axes it would hide
  // them wherever they cross the panel.
  if (frame_mode == 1)
    std::fprintf(svg_out,
                 "<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" "
                 "style=\"fill:rgb(230,230,230);stroke:black;stroke-width:1\" />\n",
                 m.x0, m.y0, g.graph_width, g.graph_height);
  else if (frame_mode == 2) {
    const int c = plot_style.background_colour;
    std::fprintf(svg_out,
                 "<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" "
                 "style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\" />\n",
                 m.x0, m.y0, g.graph_width, g.graph_height, c & 255, (c >> 8) & 255, (c >> 16) & 255);
  }

  // An axis passes through zero if its range starts below zero, and otherwise lies on the panel's
  // edge. For y from -10 to 30 and height 200, it is 200 * 30 / 40 = 150 pixels below the top.
  const double ya = ymin < 0 ? m.y0 + g.graph_height * ymax / (ymax - ymin) : m.y0 + g.graph_height;
  const double xa = xmin < 0 ? m.x0 + g.graph_width * xmin / (xmin - xmax) : m.x0;
  set_line_start(m.x0, ya);
  draw_line_to(m.x0 + g.graph_width, ya);
  set_line_start(xa, m.y0);
  draw_line_to(xa, m.y0 + g.graph_height);

  if (r.tick_step[1] > 0) {
    const double X0 = m.x0 - xmin * m.sx;
    auto tick = [&](double v, bool long_tick) {
      set_line_start(X0, m.py(v));
      draw_line_to(X0 - (long_tick ? 13 : 5), m.py(v));
    };
    tick_series(r.tick_step[1], ymax, 1, r.long_tick[1], tick);
    // The downward series starts at zero again, so the tick there is drawn twice in the same
    // place.
    if (ymin < 0) tick_series(r.tick_step[1], ymin, -1, r.long_tick[1], tick);
  }
  if (r.tick_step[0] > 0) {
    const double Y0 = m.y0 + ymax * m.sy;
    auto tick = [&](double v, bool long_tick) {
      set_line_start(m.px(v), Y0);
      draw_line_to(m.px(v), Y0 + (long_tick ? 13 : 5));
    };
    tick_series(r.tick_step[0], xmax, 1, r.long_tick[0], tick);
    if (xmin < 0) tick_series(r.tick_step[0], xmin, -1, r.long_tick[0], tick);
  }

  const double font = plot_style.text_font_size;
  std::fprintf(svg_out, "<g stroke-width=\"1\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n", font);
  if (font > 0) {
    if (!(r.no_labels & 1)) {
      // Shifts the label left by 14 pixels for each digit beyond the first: 250 has a logarithm of
      // about 2.4, cut to 2, so d is 28.
      const int d = xmax > 10 ? 14 * static_cast<int>(std::log10(xmax)) : 0;
      std::fprintf(svg_out, "<text x=\"%i\" y=\"%i\" stroke-width=\"1\">%.4f</text>\n", m.x0 + g.graph_width - 85 - d,
                   m.y0 + g.graph_height + 35, xmax);
      std::fprintf(svg_out, "<text x=\"%i\" y=\"%i\" stroke-width=\"1\">%.4f</text>\n", m.x0,
                   m.y0 + g.graph_height + 35, xmin);
    }
    if (!(r.no_labels & 2)) {
      const int d = ymax > 10 ? 14 * static_cast<int>(std::log10(ymax)) : 0;
      auto label = [&](int x, int y, double v) {
        std::fprintf(svg_out, "<text x=\"%i\" y=\"%i\" stroke-width=\"1\" transform=\"rotate(-90 %i,%i )\">%.4f</text>\n",
                     x, y, x, y, v);
      };
      label(m.x0 - 25, m.y0 + 85 + d, ymax);
      label(m.x0 - 25, m.y0 + g.graph_height, ymin);
    }
  }
  std::fputs("</g>\n", svg_out);

  // Points.
  PlotStyle command_style = plot_style;
  const PlotData& data = plot_data;
  const int n = static_cast<int>(data.points);
  const double ox = 0.0005 * g.graph_width, oy = 0.0005 * g.graph_height;
  for (int i = 0; i < n; ++i) {
    // Each point starts from the saved command_style, so a shape or size taken from one point's
    // cells does not carry over to the next.
    int size = command_style.marker_size, shape = command_style.marker_shape;
    int rgb[3] = {command_style.marker_colour[0], command_style.marker_colour[1], command_style.marker_colour[2]};
    apply_style_arrays(i, &size, &shape, rgb);
    // set_marker_format and draw_marker read the shape from plot_style, so the point's values must
    // be there before they run.
    plot_style.marker_size = size;
    plot_style.marker_shape = shape;
    double x, y;
    read_xy_cells(data.cells[0], data.cells[1], i, data.index_flag, &x, &y);
    if (shape == 3 && !data.index_flag) {
      set_connect_line_format(size, rgb[0], rgb[1], rgb[2]);
      // The last point has no successor to be joined to. Leaving here skips the restoring at the
      // end of the loop body, which is why it is repeated after the loop.
      if (i == n - 1) break;
      double x2, y2;
      read_xy_cells(data.cells[0], data.cells[1], i + 1, 0, &x2, &y2);
      // A segment with either end outside the ranges is dropped whole, not clipped at the border.
      if (inside_ranges(x, y) && inside_ranges(x2, y2)) {
        double mx, my;
        joint_offset(x2 - x, y2 - y, ox, oy, &mx, &my);
        set_line_start(m.px(x), m.py(y));
        plot_style.point_label = i + data.skipped;
        draw_line_to(m.px(x2) + mx, m.py(y2) + my);
        // A negative label switches labelling off again; otherwise the user lines drawn later
        // would repeat this number.
        plot_style.point_label = -1;
      }
    } else {
      set_marker_format(size, rgb[0], rgb[1], rgb[2]);
      if (inside_ranges(x, y)) {
        plot_style.point_label = i + data.skipped;
        draw_marker(m.px(x), m.py(y));
        plot_style.point_label = -1;
      }
    }
    plot_style.marker_size = command_style.marker_size;
    plot_style.marker_shape = command_style.marker_shape;
  }
  plot_style.marker_size = command_style.marker_size;
  plot_style.marker_shape = command_style.marker_shape;

  draw_user_lines(m);
  for (int i = 0; i < text_insert_count; ++i) {
    const TextInsert& t = text_inserts[i];
    write_text_insert(t, m.px(t.x), m.py(t.y), false);
  }
}

// Having no open file counts as success. The shared pointers are cleared before finish is called,
// so svg_out does not go on referring to the finished file, and the closing tags must be written
// while it is still open.
bool close_graph_file(int* error) {
  *error = 0;
  if (!graph_file) return true;
  FILE* file = graph_file;
  graph_file = nullptr;
  if (svg_out == file) svg_out = nullptr;
  std::fputs("</g>\n</svg>\n", file);
  return graph_output.finish(error);
}

