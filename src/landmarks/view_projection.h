// Oblique pictures of landmark points: lines in the box space of one node's
// box, and depth values of data points, both through the view matrices that
// build_view_rotation makes (rotation about the vertical axis, then tilt).
#pragma once
#include "platform/windows.h"

// Box size in pixels and the anchor of the box being painted.
inline int box_width = 55, box_height = 55;
inline int box_anchor_x = 0, box_anchor_y = 0;

// Minimum and maximum of x, y and z over the observed terminal points.
struct ViewExtent {
  double min[3] = {100000000.0, 100000000.0, 100000000.0};
  double max[3] = {-100000000.0, -100000000.0, -100000000.0};
};
inline ViewExtent view_extent;

// One straight line between two points of box space (normally 0 to
// box_width), with the pen the caller selected.
void draw_box_line_3d(DeviceContext& dc, double x1, double y1, double z1, double x2, double y2, double z2);
// The screen position of a point of box space (the ends of box lines).
void box_screen_point(double x, double y, double z, int* sx, int* sy);
// A data point projected for depth: out3 is the depth. A missing point
// (x below -1000000) gives out1 = -1000001 and leaves the others.
void project_view_point(double x, double y, double z, double* out1, double* out2, double* out3);
