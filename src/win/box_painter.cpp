// Boxes of landmark points beside the nodes of the landmark viewer.
#include "win/box_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/view_projection.h"
#include "landmarks/svg_view_3d.h"
#include "win/display_engine.h"

namespace {

void use_pen(DeviceContext& dc, const BoxPen& pen) { dc.set_pen(pen.width, pen.colour, pen.style); }

void line(DeviceContext& dc, int x1, int y1, int x2, int y2) {
  dc.move_to(x1, y1);
  dc.line_to(x2, y2);
}

// A terminal counts as in the tree only when its parent entry is nonzero; a number from ntax
// upward counts when it lies below the tree's node count.
bool node_in_tree(const int* tree, int v) { return v < ntax ? v != ntax && tree[v] != 0 : v < tree_node_count(tree); }

// Scans the whole parent array for entries equal to v, so the result is in ascending node order.
// The root, ntax, is left out because its own entry is not read as a parent link.
std::vector<int> children(const int* tree, int v) {
  std::vector<int> kids;
  const int n = tree_node_count(tree);
  for (int c = 0; c < n; ++c)
    if (c != ntax && node_in_tree(tree, c) && tree[c] == v) kids.push_back(c);
  return kids;
}

// The global number of a record's landmark (the numbering of `lmark connect`).
int global_landmark(const LandmarkRecord& r) {
  // With a first-landmark table, configuration start 10 and point 3 give 13; without the table the
  // point number stands alone.
  return config_first_landmark ? config_first_landmark[r.config] + r.point : r.point;
}

// The list position of a global landmark number, or -1.
int list_position(int global) {
  // The first match wins, and the result is an index into the records, not a landmark number.
  for (int i = 0; i < box_content.count; ++i)
    if (global_landmark(box_content.records[i]) == global) return i;
  return -1;
}

// The user pairs of which both ends are in the viewer's list, as list positions.
std::vector<std::pair<int, int>> shown_user_pairs() {
  std::vector<std::pair<int, int>> pairs;
  if (!landmark_connections) return pairs;
  for (int i = 0; i < connection_count; ++i) {
    const int a = list_position(landmark_connections[i][0]), b = list_position(landmark_connections[i][1]);
    // A pair with one end outside the list is dropped, so callers can index the records with both
    // members unchecked.
    if (a >= 0 && b >= 0) pairs.emplace_back(a, b);
  }
  return pairs;
}

// The r > 0 test must come first, since record 0 has nothing before it. A change of configuration
// breaks the chain of default lines.
bool same_configuration_as_previous(int r) {
  return r > 0 && box_content.records[r].config == box_content.records[r - 1].config;
}

// ---- Two dimensions ---------------------------------------------------------

struct FlatBox {
  // Pixel position of the lower left corner. Screen y grows downward, so py subtracts where px
  // adds: with minimum 2 and scale 10, a coordinate of 5 lies 30 pixels right of left, or 30 above
  // bottom.
  int left = 0, bottom = 0;
  int px(const LandmarkPoint& p) const { return left + scaled_pixels((p.x - view_extent.min[0]) * view_scale); }
  int py(const LandmarkPoint& p) const { return bottom - scaled_pixels((p.y - view_extent.min[1]) * view_scale); }
};

// The segment is one pixel long, so the visible size of the dot comes from the pen's width.
void flat_dot(DeviceContext& dc, const FlatBox& b, const LandmarkPoint& p, const BoxPen& pen) {
  use_pen(dc, pen);
  line(dc, b.px(p), b.py(p), b.px(p) + 1, b.py(p));
}

void flat_line(DeviceContext& dc, const FlatBox& b, const LandmarkPoint& p, const LandmarkPoint& q, const BoxPen& pen) {
  use_pen(dc, pen);
  line(dc, b.px(p), b.py(p), b.px(q), b.py(q));
}

// Paints one node's box in layers, from the cleared ground up through the parent's points, the
// numbers and the user lines to the node's own points. A later layer covers an earlier one, so
// moving a step changes what stays visible.
void paint_flat_box(const int* tree, int n, DeviceContext& dc, int shift) {
  const BoxContent& c = box_content;
  const int W = box_width, H = box_height;
  const int x = node_x[static_cast<size_t>(n)] + shift, y = node_y[static_cast<size_t>(n)];
  FlatBox b;
  b.left = x - W / 2;
  b.bottom = y + H / 2;
  const bool root = n == ntax;
  // The root has no parent, and -1 is no valid index: each use of parent below has to stay behind
  // a test of root.
  const int parent = root ? -1 : tree[n];

  // 1. The box, cleared; without the frame its white border hides the branch under it.
  use_pen(dc, lmark_lines.show_frame ? box_pens.black1 : box_pens.white);
  dc.rectangle(x - W / 2, y - H / 2, x + W / 2, y + H / 2, 0xffffff);

  // 2. Grid.
  if (lmark_lines.show_grid && lmark_cells > 1) {
    // The test for more than one cell keeps the divisor above zero. A width of 100 with 5 cells
    // gives a step of 25 and lines at 0, 25, 50 and 75; the one at 100 is left to the border.
    const int gx = std::max(1, W / (lmark_cells - 1)), gy = std::max(1, H / (lmark_cells - 1));
    use_pen(dc, box_pens.black1);
    for (int k = 0, off = 0; k < lmark_cells && off < H; ++k, off += gy) line(dc, b.left, b.bottom - off, b.left + W, b.bottom - off);
    for (int k = 0, off = 0; k < lmark_cells && off < W; ++k, off += gx) line(dc, b.left + off, b.bottom, b.left + off, b.bottom - H);
  }

  // Built once and used for both the parent's and the node's lines, as each lookup searches the
  // list. It is empty when user lines are off, so the loops over it need no test of their own.
  const std::vector<std::pair<int, int>> pairs = lmark_lines.user_lines ? shown_user_pairs() : std::vector<std::pair<int, int>>{};

  // 3. The parent's points.
  if (lmark_lines.overlap_ancestor && !root) {
    for (int r = 0; r < c.count; ++r) {
      const LandmarkPoint& p = c.records[r].node_points[parent];
      flat_dot(dc, b, p, box_pens.grey_ancestor);
      if (lmark_lines.default_lines && same_configuration_as_previous(r))
        flat_line(dc, b, c.records[r - 1].node_points[parent], p, box_pens.dotted_grey);
    }
    for (const auto& [i, j] : pairs)
      flat_line(dc, b, c.records[i].node_points[parent], c.records[j].node_points[parent], box_pens.dotted_grey);
  }

  // 4. Numbers.
  if (lmark_lines.show_numbers) {
    for (int r = 0; r < c.count; ++r) {
      bool missing = false;
      const LandmarkPoint p = landmark_point_at(tree, c.records[r], n, &missing);
      char text[16];
      std::snprintf(text, sizeof text, "%i ", r);
      // The number shown is the position in the list, counted from 0, and not the global landmark
      // number that the user pairs are stored with.
      dc.text_out(b.px(p), b.py(p), text);
    }
  }

  // 5. User lines.
  for (const auto& [i, j] : pairs) {
    bool missing_i = false, missing_j = false;
    const LandmarkPoint p = landmark_point_at(tree, c.records[i], n, &missing_i);
    const LandmarkPoint q = landmark_point_at(tree, c.records[j], n, &missing_j);
    flat_line(dc, b, p, q, missing_i || missing_j ? box_pens.dashed_grey : box_pens.red_thin);
  }

  // 6. Trajectories, markers and the lines between successive points.
  int missing_state = 0;
  LandmarkPoint previous{};
  // Only nodes from ntax upward can have children, and the search runs once per box rather than
  // once per landmark.
  const std::vector<int> kids = lmark_lines.descendant_paths && n >= ntax ? children(tree, n) : std::vector<int>{};
  for (int r = 0; r < c.count; ++r) {
    const LandmarkRecord& record = c.records[r];
    bool missing = false;
    const LandmarkPoint p = landmark_point_at(tree, record, n, &missing);
    if (missing) missing_state = 2;
    // A missing point has no path of its own to show, since it is normally drawn at the parent's
    // position.
    if (lmark_lines.apomorphy_paths && !root && !missing) flat_line(dc, b, record.node_points[parent], p, box_pens.blue);
    for (int kid : kids) {
      const LandmarkPoint& q = record.node_points[kid];
      // Inner nodes are drawn without a test, while a terminal without an observation gets no
      // line.
      if (kid >= ntax || point_observed(q)) flat_line(dc, b, p, q, box_pens.green);
    }
    // The marks array is optional, so it is tested before the node indexes it.
    if (c.edit_mode && r == c.edit_landmark)
      flat_dot(dc, b, p, c.edit_marks && c.edit_marks[n] ? box_pens.dark_red : box_pens.cyan);
    else
      flat_dot(dc, b, p, missing_state == 2 ? box_pens.grey_missing : box_pens.red_point);
    if (lmark_lines.default_lines && same_configuration_as_previous(r)) {
      if (missing_state) {
        flat_line(dc, b, previous, p, box_pens.dashed_grey);
        --missing_state;
      } else {
        flat_line(dc, b, previous, p, box_pens.red_thin);
      }
    }
    // This keeps the point as drawn, which for a missing one may be the parent's, so the next line
    // starts where the last one ended.
    previous = p;
  }

  // 7.
  use_pen(dc, box_pens.black2);
}

// ---- Three dimensions -------------------------------------------------------

struct CubePoint {
  double a = 0, b = 0, c = 0;
};

// Turns a landmark into cube pixels measured from the minimum of the extent. The first axis is
// mirrored: in a box 100 wide, an offset of 30 pixels becomes 70. The other two grow with the
// coordinate.
CubePoint cube_point(const LandmarkPoint& p) {
  const int W = box_width;
  return {static_cast<double>(W - scaled_pixels((p.x - view_extent.min[0]) * view_scale)),
          static_cast<double>(scaled_pixels((p.y - view_extent.min[1]) * view_scale)),
          static_cast<double>(scaled_pixels((p.z - view_extent.min[2]) * view_scale))};
}

void cube_line(DeviceContext& dc, const CubePoint& p, const CubePoint& q, const BoxPen& pen) {
  use_pen(dc, pen);
  draw_box_line_3d(dc, p.a, p.b, p.c, q.a, q.b, q.c);
}

void cube_dot(DeviceContext& dc, const CubePoint& p, const BoxPen& pen) {
  cube_line(dc, p, CubePoint{p.a - 1, p.b, p.c}, pen);
}

// One point of the 3-D list: a landmark's point at the node, or its parent's.
struct CubeEntry {
  int landmark = 0;
  bool parent_point = false;
  double depth = 0;
};

// Ranges of the projected corners of the extent, for the depth colours.
struct DepthRanges {
  // The limits start reversed, so the first point taken replaces both of them.
  double min[3] = {1e300, 1e300, 1e300}, max[3] = {-1e300, -1e300, -1e300};
  void take(const double p[3]) {
    for (int i = 0; i < 3; ++i) {
      min[i] = std::min(min[i], p[i]);
      max[i] = std::max(max[i], p[i]);
    }
  }
};

// Maps a position within its range to 0 to 15. A flat, reversed or infinite range adds nothing
// instead of dividing by it.
double depth_term(double numerator, double range) { return range > 0 && std::isfinite(range) ? numerator * 15 / range : 0.0; }

// Three terms of up to 15 sum to 45, which the factor and the offset turn into -2 to 8. A sum of
// 22.5 gives d = 3, v = 5 and the colour red 175 with green and blue 25; sums up to 9 give the
// darkest, red 50 alone. The parent's points skip this and are plain grey.
BoxPen depth_pen(const double p[3], const DepthRanges& r, bool parent_point) {
  if (parent_point) return BoxPen{box_pens.w1 + 4, 0x787878};
  double d = (depth_term(p[0] - r.min[0], r.max[0] - r.min[0]) + depth_term(r.max[1] - p[1], r.max[1] - r.min[1]) +
              depth_term(p[2] - r.min[2], r.max[2] - r.min[2])) *
                 0.2222222222222222 -
             2.0;
  // Written as a negated test so that NaN also becomes 0; a negative base would make the power
  // below NaN.
  if (!(d > 0)) d = 0;
  const int v = scaled_pixels(std::pow(d, 1.5));
  const int red = std::min(255, 25 * v + 50), other = std::min(255, 5 * v);
  return BoxPen{box_pens.w1, static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(other) << 8 | static_cast<uint32_t>(other)};
}

// Paints one node's cube from back to front: hidden edges, floor grid, points with their lines,
// user lines, visible edges. Points pass through cube_point for drawing, while project_view_point
// supplies only the depth order and the colours.
void paint_box_3d(int n, DeviceContext& dc, int shift, const int* tree) {
  const BoxContent& c = box_content;
  const int W = box_width, H = box_height;
  const int x = node_x[static_cast<size_t>(n)] + shift, y = node_y[static_cast<size_t>(n)];
  const bool root = n == ntax;
  const int parent = root ? -1 : tree[n];
  const LandmarkLines& lines = lmark_lines;

  // 1. Erase, and anchor the projection.
  use_pen(dc, box_pens.white);
  dc.rectangle(x - 2 * W - 15, y - H, x + 2 * W / 3, y + 2 * H / 3, 0xffffff);
  // The anchor is shared state, set anew for each node before its first line. With a width of 90
  // it lies 60 pixels left of the node, which is why the erased area reaches further left than
  // right.
  box_anchor_x = x - (W / 2 + 15);
  box_anchor_y = y + H / 2;

  auto own_point = [&](int r, bool* missing) { return landmark_point_at(tree, c.records[r], n, missing); };

  // 2. The order of drawing: by depth in volume mode, else the list order.
  std::vector<CubeEntry> entries;
  DepthRanges ranges;
  for (int r = 0; r < c.count; ++r) entries.push_back({r, false, 0});
  if (lmark_volume) {
    // The three bits of corner choose minimum or maximum on x, y and z: corner 5, binary 101,
    // takes the maximum of x and z and the minimum of y.
    for (int corner = 0; corner < 8; ++corner) {
      double p[3] = {0, 0, 0};
      project_view_point(view_extent.min[0] + (corner & 1 ? view_extent.max[0] - view_extent.min[0] : 0),
                         view_extent.min[1] + (corner & 2 ? view_extent.max[1] - view_extent.min[1] : 0),
                         view_extent.min[2] + (corner & 4 ? view_extent.max[2] - view_extent.min[2] : 0), &p[0], &p[1], &p[2]);
      ranges.take(p);
    }
    // The parent's points join the same list so that they are sorted by depth among the node's
    // own.
    if (lines.overlap_ancestor && !root)
      for (int r = 0; r < c.count; ++r) entries.push_back({r, true, 0});
    for (CubeEntry& e : entries) {
      bool missing = false;
      const LandmarkPoint p = e.parent_point ? c.records[e.landmark].node_points[parent] : own_point(e.landmark, &missing);
      double out[3] = {0, 0, 0};
      project_view_point(p.x, p.y, p.z, &out[0], &out[1], &out[2]);
      e.depth = out[2];
      // Only the depth range is widened by the points themselves; the other two ranges stay those
      // of the corners.
      ranges.min[2] = std::min(ranges.min[2], out[2]);
      ranges.max[2] = std::max(ranges.max[2], out[2]);
    }
    // Greater depth is drawn later, and so on top. The sort is stable, so at equal depth the
    // parent's point, appended later, covers the node's own. From here on an entry's index no
    // longer tells its landmark.
    std::stable_sort(entries.begin(), entries.end(), [](const CubeEntry& a, const CubeEntry& b) { return a.depth < b.depth; });
  }

  const double w = W;
  // 3. The hidden edges.
  if (lines.show_frame) {
    // These three edges meet at the corner (w, w, 0) and come first, so that everything else is
    // painted over them.
    cube_line(dc, {w, w, 0}, {0, w, 0}, box_pens.grey160);
    cube_line(dc, {w, w, 0}, {w, 0, 0}, box_pens.grey160);
    cube_line(dc, {w, w, 0}, {w, w, w}, box_pens.grey160);
  }
  // 4. The floor grid.
  if (lines.show_grid) {
    // Both lower limits matter: the inner one prevents division by zero, the outer one a step of
    // 0, with which the loops would never end. A width of 100 with 5 cells gives lines at 0, 20,
    // 40, 60 and 80.
    const int step = std::max(1, W / std::max(1, lmark_cells));
    for (int k = 0; k < W; k += step) cube_line(dc, {double(k), 0, 0}, {double(k), w, 0}, box_pens.black1);
    for (int k = 0; k < W; k += step) cube_line(dc, {0, double(k), 0}, {w, double(k), 0}, box_pens.black1);
  }
  // 5. The parent's points in list order.
  if (lines.overlap_ancestor && !lmark_volume && !root) {
    for (int r = 0; r < c.count; ++r) {
      const CubePoint p = cube_point(c.records[r].node_points[parent]);
      cube_dot(dc, p, box_pens.grey_ancestor);
      if (lines.default_lines && same_configuration_as_previous(r))
        cube_line(dc, cube_point(c.records[r - 1].node_points[parent]), p, box_pens.dotted_grey);
    }
  }
  // 6. The entries.
  const std::vector<int> kids = lines.descendant_paths && n >= ntax ? children(tree, n) : std::vector<int>{};
  for (const CubeEntry& e : entries) {
    const LandmarkRecord& record = c.records[e.landmark];
    bool missing = false;
    const LandmarkPoint point = e.parent_point ? record.node_points[parent] : own_point(e.landmark, &missing);
    const CubePoint p = cube_point(point);
    // Drops a line from the point straight down to the floor, where the third coordinate is 0.
    if (lines.show_connectors) cube_line(dc, p, {p.a, p.b, 0}, box_pens.black1);
    if (!e.parent_point && c.edit_mode && e.landmark == c.edit_landmark) {
      cube_dot(dc, p, c.edit_marks && c.edit_marks[n] ? box_pens.dark_red : box_pens.cyan);
    } else if (lmark_volume) {
      double out[3] = {0, 0, 0};
      project_view_point(point.x, point.y, point.z, &out[0], &out[1], &out[2]);
      BoxPen ring = box_pens.point_ring;
      ring.colour = 0;  // the dark ring between the halo and the core
      // The three dots share a place and shrink in width, so each leaves a rim of the one before.
      // A parent's core is as wide as the halo after remake_box_pens and then covers both.
      cube_dot(dc, p, box_pens.white);
      cube_dot(dc, p, ring);
      cube_dot(dc, p, depth_pen(out, ranges, e.parent_point));
    } else {
      cube_dot(dc, p, missing ? box_pens.grey_missing : box_pens.red_point);
    }
    if (!e.parent_point) {
      if (lines.apomorphy_paths && !root && !missing) cube_line(dc, cube_point(record.node_points[parent]), p, box_pens.blue);
      for (int kid : kids) {
        const LandmarkPoint& q = record.node_points[kid];
        if (kid >= ntax || point_observed(q)) cube_line(dc, p, cube_point(q), box_pens.green);
      }
    }
    if (lines.default_lines && e.landmark + 1 < c.count) {
      bool next_missing = false;
      const LandmarkPoint next = e.parent_point ? c.records[e.landmark + 1].node_points[parent] : own_point(e.landmark + 1, &next_missing);
      const BoxPen& pen = e.parent_point ? box_pens.dotted_grey : missing ? box_pens.dashed_grey : box_pens.red_thin;
      cube_line(dc, p, cube_point(next), pen);
    }
  }
  // 7. User lines: the parent's, then the node's.
  if (lines.user_lines) {
    const std::vector<std::pair<int, int>> pairs = shown_user_pairs();
    if (lines.overlap_ancestor && !root)
      for (const auto& [i, j] : pairs)
        cube_line(dc, cube_point(c.records[i].node_points[parent]), cube_point(c.records[j].node_points[parent]), box_pens.red_thin);
    for (const auto& [i, j] : pairs) {
      bool missing_i = false, missing_j = false;
      const CubePoint p = cube_point(own_point(i, &missing_i)), q = cube_point(own_point(j, &missing_j));
      cube_line(dc, p, q, missing_i || missing_j ? box_pens.dashed_grey : box_pens.red_thin);
    }
  }
  // 8. The visible edges.
  if (lines.show_frame) {
    // Edges of a unit cube, two end points per row, scaled by w when drawn. They are the nine that
    // do not touch (1, 1, 0); the other three were drawn as hidden edges.
    static const double edges[9][6] = {{0, 0, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 1},
                                       {1, 0, 0, 1, 0, 1}, {0, 1, 1, 1, 1, 1}, {0, 1, 0, 0, 1, 1},
                                       {0, 0, 1, 0, 1, 1}, {1, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 0}};
    for (const auto& e : edges) cube_line(dc, {e[0] * w, e[1] * w, e[2] * w}, {e[3] * w, e[4] * w, e[5] * w}, box_pens.black2);
  }
}

}  // namespace

// Clamps before the cast, because converting a double outside the range of int is undefined. The
// cast cuts toward zero: 3.9 gives 3 and -0.5 gives 0.
int scaled_pixels(double value) {
  if (!(value > -1000000.0)) return -1000000;  // NaN as well
  if (value > 1000000.0) return 1000000;
  return static_cast<int>(value);
}

// Only a terminal can be missing. Its place is then taken by the parent's point if the parent is
// an inner node; otherwise the unobserved point itself is returned. The flag is written on each
// call, so the pointer must not be null.
LandmarkPoint landmark_point_at(const int* tree, const LandmarkRecord& record, int node, bool* missing) {
  const LandmarkPoint& own = record.node_points[node];
  *missing = node < ntax && !point_observed(own);
  if (*missing && tree[node] >= ntax) return record.node_points[tree[node]];
  return own;
}

// Returns all pens and base widths to their defaults, which also discards earlier thickness
// changes.
void make_box_pens() { box_pens = BoxPens{}; }

// Steps the base widths up or down, with floors of 4, 3 and 1. Because of the floors a step down
// and up need not cancel: a w1 of 5 goes to 4 and then to 6.
void remake_box_pens(int thicker) {
  BoxPens& p = box_pens;
  if (thicker) {
    p.w1 += 2;
    p.w2 += 2;
    p.w3 += 1;
  } else {
    p.w1 = std::max(4, p.w1 - 2);
    p.w2 = std::max(3, p.w2 - 2);
    p.w3 = std::max(1, p.w3 - 1);
  }
  // Pens hold copies of the widths, so they have to be rebuilt after a change; only depth_pen
  // reads w1 directly.
  p.red_point = {p.w1, 0xff0000};
  p.point_ring = {p.w1 + 2, 0x000000};
  p.grey_ancestor = {p.w1, 0x787878};
  p.grey_missing = {p.w2, 0x787878};
  p.red_thin = {p.w3, 0xff0000};
  p.dotted_grey = {p.w3, 0x787878, PenStyle::dotted};
  p.dark_red = {p.w1 + 2, 0xb40000};
  p.white = {p.w1 + 4, 0xffffff};
}

// Takes the smallest ratio of pixels to span, so that the tightest axis still fits. A width of 100
// over a span of 4 gives 25, a height of 80 over 2 gives 40, and the result is 25. Depth counts
// only for 3-D data.
double compute_view_scale() {
  // Zero or unset extents give no bound: a scale of 1 stands when none is left.
  double s = 0;
  auto bound = [&](double size, double span) {
    if (!(span > 0) || !std::isfinite(span)) return;
    const double v = size / span;
    // Here s == 0 means that no axis has set a bound yet.
    if (s == 0 || v < s) s = v;
  };
  bound(box_width, view_extent.max[0] - view_extent.min[0]);
  bound(box_height, view_extent.max[1] - view_extent.min[1]);
  if (box_content.is_3d) bound(box_height, view_extent.max[2] - view_extent.min[2]);
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

void paint_landmark_viewer(const int* tree, int node, DeviceContext& dc, int shift) {
  if (!box_content.records || box_content.count <= 0) return;
  // The scale has to be set before painting, since the point conversions read the global value.
  // The 3-D view receives the same factor on every axis, which keeps proportions equal.
  view_scale = compute_view_scale();
  for (double& s : view_3d.scale) s = view_scale;
  if (box_content.is_3d) paint_box_3d(node, dc, shift, tree);
  else paint_flat_box(tree, node, dc, shift);
}
