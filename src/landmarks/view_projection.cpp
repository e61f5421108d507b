// Box-space lines and depth projection of the landmark viewers.
#include "landmarks/view_projection.h"

#include "landmarks/svg_view_3d.h"

namespace {

// t = tilt x (rotation x (u, v, w)).
void rotate_and_tilt(double u, double v, double w, double t[3]) {
  const double in[3] = {u, v, w};
  double r[3];
  for (int i = 0; i < 3; ++i)
    r[i] = view_3d.rotation_matrix[i][0] * in[0] + view_3d.rotation_matrix[i][1] * in[1] + view_3d.rotation_matrix[i][2] * in[2];
  for (int i = 0; i < 3; ++i)
    t[i] = view_3d.tilt_matrix[i][0] * r[0] + view_3d.tilt_matrix[i][1] * r[1] + view_3d.tilt_matrix[i][2] * r[2];
}

}  // namespace

// Mirrors x and y within the box before rotating, then places the result relative to the anchor
// less half the box. With w = 55, identity matrices and the anchor at 0, the origin turns to (55,
// 55, 0) and lands at 0 - 27 + 55 = 28 on both axes.
void box_screen_point(double x, double y, double z, int* sx, int* sy) {
  const int w = box_width;
  double t[3];
  rotate_and_tilt(w - x, w - y, z, t);
  *sx = static_cast<int>(box_anchor_x - w / 2 + t[0]);
  *sy = static_cast<int>(box_anchor_y - w / 2 + t[1]);
}

void draw_box_line_3d(DeviceContext& dc, double x1, double y1, double z1, double x2, double y2, double z2) {
  int ax = 0, ay = 0, bx = 0, by = 0;
  box_screen_point(x1, y1, z1, &ax, &ay);
  box_screen_point(x2, y2, z2, &bx, &by);
  dc.move_to(ax, ay);
  dc.line_to(bx, by);
}

void project_view_point(double x, double y, double z, double* out1, double* out2, double* out3) {
  if (x < -1000000.0) {
    *out1 = -1000001.0;
    return;
  }
  const ViewExtent& e = view_extent;
  double t[3];
  // Here y is mirrored within its own range, so with min 2 and max 10 a value of 3 becomes 9,
  // while x and z are measured from their minimum.
  rotate_and_tilt(x - e.min[0], (e.max[1] - y) + e.min[1], z - e.min[2], t);
  *out1 = t[0];
  *out2 = t[1];
  *out3 = -t[2];
}
