// `lmbox`: the landmark configuration of one character on one tree as an
// SVG picture, one row of boxes per chosen node.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/bits_strings.h"
#include "interp/tree_vectors.h"
#include "interp/written_files.h"
#include "landmarks/landmark_data.h"
#include "landmarks/lmark_command.h"
#include "landmarks/svg_view_3d.h"

namespace {

// The series of views of 3-D boxes, kept between commands.
struct AngleSeries {
  // Both angles are clamped to 0 to 90 when read, and count, the number of views, stays between 1
  // and 1000.
  int first, last, count;
};
// Each series starts as a single view. An option writes straight into these, so its setting holds
// for later commands even if this one ends in an error.
AngleSeries tilt_series{60, 60, 1};
AngleSeries rotation_series{30, 30, 1};

// The minima start high and the maxima low, so that the first observed coordinate within these
// bounds replaces both. If nothing is observed the span stays negative, which both box writers
// treat like a flat axis.
struct Extent {
  double min[3] = {100000000.0, 100000000.0, 100000000.0};
  double max[3] = {-100000000.0, -100000000.0, -100000000.0};
};

// What one picture is drawn from.
struct BoxPicture {
  FILE* f = nullptr;
  // Parent of each node, indexed by node number. The root, ntax, is treated as having no parent,
  // and a terminal whose entry is 0 is not on the tree.
  const int* tree = nullptr;
  const LandmarkRecord* records = nullptr;
  int npoints = 0;
  // Number of the configuration's first landmark among all landmarks; user connections are stored
  // with global numbers and are made local by subtracting it.
  int first_landmark = 0;
  int width = 120, height = 120;
  bool bigframe = false;
  Extent extent;
  // 2-D: the scale and the centre of the current box.
  double scale = 1.0;
  // In 3-D these only place the projection's origin, while in 2-D px and py measure from them.
  int cx = 0, cy = 0;
};

int clamp_angle(long long v) { return v < 0 ? 0 : v > 90 ? 90 : static_cast<int>(v); }

// An angle of a series, which may be negative (it is clamped after), so
// that "-10-100" is a range from -10 to 100.
long long read_angle() {
  bool negative = false;
  if (peek_nonblank() == '-') {
    input_getc();
    negative = true;
  }
  const long long v = read_int();
  return negative && v >= 0 ? -v : v;
}

// Reads "first", "first-last" or either with "/count". Without a "-" the last angle equals the
// first; without a "/", or with a count below 1, the earlier count is kept.
void read_series(AngleSeries& s) {
  s.first = clamp_angle(read_angle());
  s.last = s.first;
  if (peek_nonblank() == '-') {
    input_getc();
    s.last = clamp_angle(read_angle());
  }
  if (peek_nonblank() == '/') {
    input_getc();
    const long long n = read_int();
    if (n >= 1) s.count = n > 1000 ? 1000 : static_cast<int>(n);
  }
}

// The point of node v, a terminal's missing point replaced by its parent's.
LandmarkPoint node_point(const BoxPicture& b, int p, int v) {
  const LandmarkPoint* points = b.records[p].node_points;
  if (!points) return missing_point;
  // Only the direct parent is tried, and its point is returned even if that is missing too. The
  // test against ntax keeps terminals that are off the tree, whose entry is 0, from borrowing the
  // point of terminal 0.
  if (v < ntax && !point_observed(points[v]) && b.tree[v] >= ntax) return points[b.tree[v]];
  return points[v];
}

// Looks at the node's own point, not the one borrowed by node_point, so a terminal drawn at its
// parent's position is still styled as missing.
bool point_missing(const BoxPicture& b, int p, int v) {
  return !b.records[p].node_points || !point_observed(b.records[p].node_points[v]);
}

// A pixel coordinate; a value that is not finite or does not fit an int
// becomes 0 rather than an undefined conversion.
int pixel(double v) {
  // The test is written in the negative so that NaN, which fails every comparison, also gives 0.
  if (!(v > -1e9 && v < 1e9)) return 0;
  return static_cast<int>(v);
}

// The smallest x falls on the left edge of the box. With x from 2 to 6, scale 30, width 120 and cx
// 140, x = 4 gives 140 - 60 + 60 = 140.
int px(const BoxPicture& b, double x) { return b.cx - b.width / 2 + pixel(std::trunc((x - b.extent.min[0]) * b.scale)); }
// Pixel rows grow downwards in SVG, so the scaled distance is subtracted from the bottom edge and
// larger y values appear higher.
int py(const BoxPicture& b, double y) {
  return b.cy + b.height / 2 - pixel(std::trunc((y - b.extent.min[1]) * b.scale));
}

void line2d(const BoxPicture& b, int style, const LandmarkPoint& a, const LandmarkPoint& c) {
  set_svg_line_style(style);
  write_svg_element(px(b, a.x), py(b, a.y), px(b, c.x), py(b, c.y));
}

// A circle goes through the same writer as a line, with zeros in place of the second end point, so
// the style has to be set first.
void circle2d(const BoxPicture& b, int style, const LandmarkPoint& a) {
  set_svg_line_style(style);
  write_svg_element(px(b, a.x), py(b, a.y), 0, 0);
}

void number_text(FILE* f, int x, int y, int r, int font) {
  std::fprintf(f, "<text x=\"%i\" y=\"%i\" stroke-width=\"1\" font-family=\"Verdana\" font-size=\"%i\">%i </text>\n", x,
               y, font, r);
}

// Pairs of user lines between the points of one node.
template <class Draw>
void user_line_pairs(const BoxPicture& b, int v, int style, Draw draw) {
  // With first_landmark 10 and 5 points, the connection 12-14 becomes 2-4, while 9-12 is skipped
  // because one end lies in another configuration. The drawing function is a parameter so that the
  // 2-D and 3-D boxes share this loop.
  for (int i = 0; i < connection_count; ++i) {
    const int a = landmark_connections[i][0] - b.first_landmark, c = landmark_connections[i][1] - b.first_landmark;
    if (a < 0 || c < 0 || a >= b.npoints || c >= b.npoints) continue;
    // One missing end is enough to replace the caller's style with 9.
    const bool missing = point_missing(b, a, v) || point_missing(b, c, v);
    draw(missing ? 9 : style, node_point(b, a, v), node_point(b, c, v));
  }
}

// Draws in layers, since later SVG elements cover earlier ones: frame and grid, then the
// ancestor's points, then the node's own lines and points, and the numbers last.
void write_svg_box(BoxPicture& b, int v) {
  const LandmarkLines& l = lmark_lines;
  const double ex = b.extent.max[0] - b.extent.min[0], ey = b.extent.max[1] - b.extent.min[1];
  // A zero extent on one axis leaves the other to set the scale.
  double sx = ex > 0 ? b.height / ex : HUGE_VAL, sy = ey > 0 ? b.width / ey : HUGE_VAL;
  // One scale serves both axes, so shapes keep their proportions. In a box of 120, extents of 2
  // and 4 allow 60 and 30, and 30 is used. If both axes are flat or empty the scale is 1.
  b.scale = std::fmin(sx, sy);
  if (!std::isfinite(b.scale)) b.scale = 1.0;
  const int W = b.width, H = b.height, cx = b.cx, cy = b.cy;
  int fw = W, fh = H, fx = cx, fy = cy;
  // The frame grows by one cell while the points stay where they are. With W = 120, 10 cells and
  // an x extent that fills the box, the width becomes 132 and the centre moves 6 to the left: the
  // right edge stays at cx + 60 and the left one goes from cx - 60 to cx - 72. Vertically the
  // growth is at the bottom.
  if (b.bigframe) {
    const int e = W / lmark_cells;
    fw += e;
    fh += e;
    fy += pixel(std::trunc(ey * b.scale / lmark_cells * 0.5));
    fx -= pixel(std::trunc(ex * b.scale / lmark_cells * 0.5));
  }
  auto raw_line = [&](int style, int x1, int y1, int x2, int y2) {
    set_svg_line_style(style);
    write_svg_element(x1, y1, x2, y2);
  };
  if (l.show_frame) {
    raw_line(1, fx - fw / 2, fy - fh / 2, fx + fw / 2, fy - fh / 2);
    raw_line(1, fx - fw / 2, fy - fh / 2, fx - fw / 2, fy + fh / 2);
    raw_line(1, fx + fw / 2, fy - fh / 2, fx + fw / 2, fy + fh / 2);
    raw_line(1, fx - fw / 2, fy + fh / 2, fx + fw / 2, fy + fh / 2);
  }
  // Here lmark_cells counts the lines in each direction, so 10 lines have 9 gaps. The test for
  // more than one also keeps the divisor from being zero.
  if (l.show_grid && lmark_cells > 1) {
    const int stepx = fw / (lmark_cells - 1), stepy = fh / (lmark_cells - 1);
    for (int i = 0; i < lmark_cells; ++i) {
      const int y = fy + fh / 2 - i * stepy;
      raw_line(3, fx - fw / 2, y, fx + fw / 2, y);
    }
    for (int i = 0; i < lmark_cells; ++i) {
      const int x = fx - fw / 2 + i * stepx;
      raw_line(3, x, fy - fh / 2, x, fy + fh / 2);
    }
  }
  const int parent = v != ntax ? b.tree[v] : -1;
  auto draw = [&](int style, const LandmarkPoint& a, const LandmarkPoint& c) { line2d(b, style, a, c); };
  if (l.overlap_ancestor && parent >= 0) {
    for (int p = 0; p < b.npoints; ++p) {
      circle2d(b, 5, node_point(b, p, parent));
      if (l.default_lines && p > 0) line2d(b, 8, node_point(b, p - 1, parent), node_point(b, p, parent));
    }
    if (l.user_lines) user_line_pairs(b, parent, 8, draw);
  }
  if (l.user_lines) user_line_pairs(b, v, 7, draw);
  int state = 0;
  for (int p = 0; p < b.npoints; ++p) {
    const LandmarkPoint here = node_point(b, p, v);
    if (point_missing(b, p, v)) state = 2;
    // For a terminal's missing point both ends are the parent's point, so the path has no length.
    if (l.apomorphy_paths && parent >= 0) line2d(b, 10, node_point(b, p, parent), here);
    if (l.descendant_paths && v >= ntax)
      for (int ch = 0; ch < tree_node_count(b.tree); ++ch)
        if (ch != ntax && b.tree[ch] == v && (ch >= ntax || b.tree[ch] != 0) && !point_missing(b, p, ch))
          line2d(b, 11, here, node_point(b, p, ch));
    circle2d(b, state == 2 ? 6 : 4, here);
    if (l.default_lines && p > 0) {
      line2d(b, state ? 9 : 7, node_point(b, p - 1, v), here);
      if (state) --state;
    }
  }
  if (l.show_numbers)
    for (int p = 0; p < b.npoints; ++p) {
      const LandmarkPoint q = node_point(b, p, v);
      number_text(b.f, px(b, q.x), py(b, q.y), p, 8);
    }
  set_svg_line_style(1);
}

void line3d(int style, const LandmarkPoint& a, const LandmarkPoint& c) {
  set_svg_line_style(style);
  draw_svg_line_3d(a.x, a.y, a.z, c.x, c.y, c.z);
}

// The view_3d fields must be filled before anything is drawn, because the lines and the projected
// circles depend on them. The caller must already have built the rotation for this view.
void write_svg_box_3d(BoxPicture& b, int v) {
  const LandmarkLines& l = lmark_lines;
  const Extent& e = b.extent;
  for (int a = 0; a < 3; ++a) {
    view_3d.box_min[a] = e.min[a];
    view_3d.box_max[a] = e.max[a];
    const double span = e.max[a] - e.min[a];
    const double size = a == 0 ? b.width : b.height;
    // Each axis has its own scale, unlike in 2-D, so the configuration is stretched to fill the
    // box: at size 120, spans of 4 and 2 give 30 and 60. A flat or empty axis gets 1.
    view_3d.scale[a] = span > 0 ? size / span : 1.0;
  }
  view_3d.origin_x = b.cx - (b.width / 2 + 15);
  view_3d.origin_y = b.cy;
  const double x0 = e.min[0], x1 = e.max[0], y0 = e.min[1], y1 = e.max[1], z0 = e.min[2], z1 = e.max[2];
  auto edge = [](int style, double ax, double ay, double az, double bx, double by, double bz) {
    set_svg_line_style(style);
    draw_svg_line_3d(ax, ay, az, bx, by, bz);
  };
  // The three edges that meet at corner (x0, y1, z0) are drawn before the points, so that the
  // points cover them; the other nine follow at the end.
  if (l.show_frame) {
    edge(2, x0, y1, z0, x1, y1, z0);
    edge(2, x0, y1, z0, x0, y0, z0);
    edge(2, x0, y1, z0, x0, y1, z1);
  }
  // Here lmark_cells counts gaps, so up to one line more than that is drawn each way, on the plane
  // of the lowest z.
  if (l.show_grid && lmark_cells > 0) {
    const double dx = (x1 - x0) / lmark_cells, dy = (y1 - y0) / lmark_cells;
    for (int i = 0; i <= lmark_cells; ++i) {
      const double x = x0 + i * dx;
      // On a flat axis the step is zero, and the loop stops after one line instead of drawing the
      // same one repeatedly.
      if (x > x1 || (dx <= 0 && i > 0)) break;
      edge(3, x, y0, z0, x, y1, z0);
    }
    for (int i = 0; i <= lmark_cells; ++i) {
      const double y = y0 + i * dy;
      if (y > y1 || (dy <= 0 && i > 0)) break;
      edge(3, x0, y, z0, x1, y, z0);
    }
  }
  // Circles and numbers need a pixel position of their own, so the point is projected here and its
  // depth is dropped.
  auto projected = [](const LandmarkPoint& q, int* sx, int* sy) {
    double a = 0, c = 0, depth = 0;
    project_3d_point(q.x, q.y, q.z, &a, &c, &depth);
    *sx = pixel(a);
    *sy = pixel(c);
  };
  auto circle = [&](int style, const LandmarkPoint& q) {
    int sx, sy;
    projected(q, &sx, &sy);
    set_svg_line_style(style);
    write_svg_element(sx, sy, 0, 0);
  };
  const int parent = v != ntax ? b.tree[v] : -1;
  if (l.overlap_ancestor && parent >= 0) {
    for (int p = 0; p < b.npoints; ++p) {
      circle(5, node_point(b, p, parent));
      if (l.default_lines && p > 0) line3d(8, node_point(b, p - 1, parent), node_point(b, p, parent));
    }
    if (l.user_lines) user_line_pairs(b, parent, 8, line3d);
  }
  if (l.user_lines) user_line_pairs(b, v, 7, line3d);
  int state = 0;
  for (int p = 0; p < b.npoints; ++p) {
    const LandmarkPoint here = node_point(b, p, v);
    if (point_missing(b, p, v)) state = 2;
    if (l.apomorphy_paths && parent >= 0) line3d(10, node_point(b, p, parent), here);
    if (l.descendant_paths && v >= ntax)
      for (int ch = 0; ch < tree_node_count(b.tree); ++ch)
        if (ch != ntax && b.tree[ch] == v && !point_missing(b, p, ch)) line3d(11, here, node_point(b, p, ch));
    // Drops a line from the point straight to the lowest z, the plane that holds the grid.
    if (l.show_connectors) line3d(3, here, LandmarkPoint{here.x, here.y, z0});
    circle(state == 2 ? 6 : 4, here);
    if (l.default_lines && p > 0) {
      line3d(state ? 9 : 7, node_point(b, p - 1, v), here);
      if (state) --state;
    }
  }
  if (l.show_numbers)
    for (int p = 0; p < b.npoints; ++p) {
      int sx, sy;
      projected(node_point(b, p, v), &sx, &sy);
      // The number is shifted by 4 pixels each way from the centre of the circle.
      number_text(b.f, sx + 4, sy + 4, p, 6);
    }
  // Drawn last, these nine edges pass over the points and lines inside the box.
  if (l.show_frame) {
    edge(1, x1, y1, z0, x1, y0, z0);
    edge(1, x0, y0, z0, x1, y0, z0);
    edge(1, x1, y1, z0, x1, y1, z1);
    edge(1, x1, y0, z0, x1, y0, z1);
    edge(1, x0, y0, z0, x0, y0, z1);
    edge(1, x0, y1, z1, x1, y1, z1);
    edge(1, x0, y1, z1, x0, y0, z1);
    edge(1, x1, y1, z1, x1, y0, z1);
    edge(1, x0, y0, z1, x1, y0, z1);
  }
}

// Every character inactive but c for the scoring; put back however it ends.
struct OnlyCharActive {
  // The former active flags, one per character; nchar must not change while the object lives.
  std::vector<unsigned char> kept;
  explicit OnlyCharActive(int c) {
    kept.resize(static_cast<size_t>(nchar));
    for (int i = 0; i < nchar; ++i) {
      kept[static_cast<size_t>(i)] = char_records[i].active;
      char_records[i].active = i == c;
    }
  }
  ~OnlyCharActive() {
    for (int i = 0; i < nchar; ++i) char_records[i].active = kept[static_cast<size_t>(i)];
  }
};

}  // namespace

// Reads the file name, tree, character, options and an optional "=" node list, then scores the
// tree for that character alone, measures the extent shared by all boxes and writes one row per
// node.
void cmd_lmbox() {
  need_data("drawing");
  need_trees();
  if (!read_word() || !token[0] || token[0] == ';') err_abort("Must specify name of SVG file after \"&\"");
  // Copied because later reads put their words in token, while the name is needed until the final
  // message.
  std::string name = token;
  // A "^" stands for a space, so "my^boxes.svg" names the file "my boxes.svg".
  for (char& ch : name)
    if (ch == '^') ch = ' ';
  name = forward_slashes(name);
  const long long t = read_int();
  check_tree_number(t);
  const long long c = read_int();
  check_char_number(c);
  const int k = landmark_config_of(static_cast<int>(c));
  // The configuration tables are indexed by k further down, so this error must not return.
  if (k < 0) err_printf("Char. %lli is not a landmark", c);
  prepare_optimization();
  BoxPicture b;
  while (peek_nonblank() != ';' && peek_nonblank() != '=' && peek_nonblank() > 0) {
    if (!read_name()) {
      read_word();
      err_printf("Unrecognized option: %s", token);
    }
    // The positions are the case numbers of the switch below, and the search stops at the first
    // match, so the order also decides between names that share a beginning. The loop bound has to
    // follow the length of the table.
    static const char* const options[] = {"lines", "bw", "nobw", "bigframe", "color", "nocolor", "size", "tilt", "rot"};
    int option = -1;
    for (int i = 0; i < 9 && option < 0; ++i)
      if (prefix_match(token, options[i]) == 0) option = i;
    switch (option) {
      case 0: read_line_switches(true); break;
      case 1:
      case 5: svg_black_and_white = 1; break;
      case 2:
      case 4: svg_black_and_white = 0; break;
      case 3: b.bigframe = true; break;
      case 6: {
        const long long n = read_int();
        if (n < 0) err_abort("Box size must be > 0 ");
        // A size of 0 brings back the default of 120, and larger sizes are capped at 10000. Width
        // and height are set together, so the box stays square.
        b.width = b.height = n == 0 ? 120 : n > 10000 ? 10000 : static_cast<int>(n);
        break;
      }
      case 7: read_series(tilt_series); break;
      case 8: read_series(rotation_series); break;
      default: err_printf("Unrecognized option: %s", token);
    }
  }
  const int* tree = tree_buffer[t];
  const int nodes = tree_node_count(tree);
  std::vector<signed char> chosen(static_cast<size_t>(node_slots) + 1, 0);
  bool any = false;
  if (peek_nonblank() == '=') {
    input_getc();
    parse_list(chosen.data(), nodes, "node", taxon_names);
    for (int v = 0; v < nodes; ++v) any = any || chosen[static_cast<size_t>(v)] > 0;
  }
  // With no list, or a list that picks nothing, every node is drawn.
  for (int v = 0; v < nodes && !any; ++v) chosen[static_cast<size_t>(v)] = 1;
  {
    // The inner block ends the object's life right after scoring, so the active flags are back
    // before any drawing starts.
    OnlyCharActive only(static_cast<int>(c));
    score_tree_by_chars(tree);
  }
  const int count = std::max(tilt_series.count, rotation_series.count);
  // Tilt and rotation advance together, one pair of angles per view, so both take the larger
  // count: "tilt 0-90/4" with a rotation count of 1 makes up to four views.
  tilt_series.count = rotation_series.count = count;
  auto step_of = [count](const AngleSeries& s) {
    // The range 0-90 with count 4 gives a step of 30 and the angles 0, 30, 60 and 90. The division
    // drops fractions, so count 5 gives 22 and ends at 88.
    const int step = count > 1 ? (s.last - s.first) / (count - 1) : 0;
    // A zero step becomes 1 so that a constant series still moves past its last angle. With 60-60
    // and 30-30 at count 4, both have passed their ends after one view and the loops stop there.
    return step == 0 ? 1 : step;
  };
  const int tilt_step = step_of(tilt_series), rotation_step = step_of(rotation_series);
  b.records = landmark_records + config_first_landmark[k];
  b.first_landmark = config_first_landmark[k];
  b.npoints = config_npoints[k];
  b.tree = tree;
  const bool three_d = config_dims[k] == 3;
  // Opened only once the input is read and the tree scored, so an error in either comes before the
  // file is touched.
  WrittenFile file(name, "wb");
  if (!file) err_abort(file.open_failure("Cannot open file " + name));
  b.f = file.get();
  FILE* const previous_svg = svg_out;
  // Restores svg_out on every way out, errors included. Being declared after file, it is destroyed
  // first.
  struct SvgTarget {
    FILE* previous;
    ~SvgTarget() { svg_out = previous; }
  } target{previous_svg};
  svg_out = b.f;
  int series = 0;
  {
    int tl = tilt_series.first, ro = rotation_series.first;
    // Must keep the same bounds and steps as the drawing loop below, since the picture's width is
    // computed from this count before any view is drawn.
    for (int i = 0; i < count && !(tl > tilt_series.last && ro > rotation_series.last); ++i) {
      ++series;
      tl += tilt_step;
      ro += rotation_step;
    }
  }
  // Only observed points of terminals on the tree count. All nodes share the one extent, so a
  // position means the same in every box.
  for (int p = 0; p < b.npoints; ++p)
    for (int v = 0; v < ntax; ++v) {
      if (!tree[v] || !b.records[p].node_points) continue;
      const LandmarkPoint& q = b.records[p].node_points[v];
      if (!point_observed(q)) continue;
      const double xyz[3] = {q.x, q.y, q.z};
      for (int a = 0; a < 3; ++a) {
        if (xyz[a] < b.extent.min[a]) b.extent.min[a] = xyz[a];
        if (xyz[a] > b.extent.max[a]) b.extent.max[a] = xyz[a];
      }
    }
  const int W = b.width, H = b.height;
  int rows = 0;
  for (int v = 0; v < nodes; ++v) rows += chosen[static_cast<size_t>(v)] > 0;
  const int width = three_d ? (series + 1) * (2 * W + 30 + W / 2) + 10 : 2 * W + 20;
  // A 2-D row moves y by H + 30 without bigframe, 150 at the default size, and one spare row is
  // added: two rows give 3 * 150 + 10 = 460.
  const int height = three_d ? (rows + 1) * (2 * H + 70) + 10 : (rows + 1) * (H + 30) + 10;
  std::fprintf(b.f, "<?xml version=\"1.0\"?>\n<svg width=\"%i\" height=\"%i\"%s>\n", width, height, svg_namespace);
  std::fprintf(b.f, "<g stroke-width=\"2\" stroke=\"black\" font-family=\"Verdana\" font-size=\"8\">\n");
  int y = 10;
  for (int v = 0; v < nodes; ++v) {
    if (chosen[static_cast<size_t>(v)] <= 0) continue;
    // Such a terminal was still counted in rows, so it leaves spare height at the bottom.
    if (v < ntax && !tree[v]) continue;
    // Taxon names are escaped because they become text inside the XML; internal nodes are labelled
    // by number.
    std::string label = v < ntax ? svg_escape(taxon_names[v]) + " " : "HTU " + std::to_string(v) + " ";
    std::fprintf(b.f, "<text x=\"25\" y=\"%i\" stroke-width=\"1\" font-family=\"Verdana\" font-size=\"12\">%s</text>\n",
                 y + H / 3, label.c_str());
    // Moves y from the top of the row to the centre line of its boxes; the rest of the row's
    // height is added after drawing.
    y += three_d ? H / 2 + H + 10 : H / 2 + 10;
    int x = three_d ? W + 30 + W / 2 : W + 20;
    b.cy = y;
    if (!three_d) {
      b.cx = x;
      write_svg_box(b, v);
      y += H / 2 + 20;
      if (b.bigframe) y += H / lmark_cells;
    } else {
      int tl = tilt_series.first, ro = rotation_series.first;
      for (int i = 0; i < count && !(tl > tilt_series.last && ro > rotation_series.last); ++i) {
        view_tilt = tl;
        view_rotation = ro;
        // The angles are set first, so that the rotation is built from this view's pair before its
        // box is drawn.
        build_view_rotation(0);
        b.cx = x;
        write_svg_box_3d(b, v);
        x += W / 2 + W + 30;
        tl += tilt_step;
        ro += rotation_step;
      }
      y += H + 10;
    }
  }
  std::fprintf(b.f, "</g>\n</svg>\n");
  file.close();
  out_printf("Saved landmark boxes to %s", name.c_str());
  out_newline();
}
