// The SVG stream and the 3-D projection that the landmark views share with
// the graphs and 3-D plots of the macro language: the current SVG output,
// the element styles of landmark boxes and 3-D plots, and the view's
// rotation and tilt.
#pragma once
#include <cstdio>

// The current SVG output (none when null).
inline FILE* svg_out = nullptr;

// The SVG namespace declaration that follows the size of an svg element.
inline constexpr const char* svg_namespace = " xmlns=\"http://www.w3.org/2000/svg\"";

// The current element: a template whose coordinates are "%.3f" (or "%i")
// and whose style values are already filled in (never text from the user).
inline char svg_element_format[300] = "";

struct View3D {
  double box_min[3] = {0, 0, 0};
  double box_max[3] = {1, 1, 1};
  double scale[3] = {1, 1, 1};
  int origin_x = 0;
  int origin_y = 0;
  double rotation_matrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double tilt_matrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int box_width = 30;
  int box_height = 30;
};
inline View3D view_3d;
inline int view_tilt = 60;
inline int view_rotation = 30;

// The integer element styles 1 to 12 of the landmark boxes and the 3-D
// plots: lines (x1 y1 x2 y2) or, for the point styles 4 to 6, circles
// (cx cy); black-and-white forms while svg_black_and_white is set.
inline int svg_black_and_white = 0;
void set_svg_line_style(int style);
// Writes the current element with these coordinates (a circle takes the
// first two).
void write_svg_element(int a, int b, int c, int d);
void draw_svg_line_3d(double x1, double y1, double z1, double x2, double y2, double z2);

// 3-D.
void build_view_rotation(int key);
int get_view_tilt();
int get_view_rotation();
void set_view_angles(int tilt, int rotation);
void project_3d_point(double x, double y, double z, double* sx, double* sy, double* depth);
void rotate_3d_point(double x, double y, double z, double* rx, double* ry, double* rz);
void draw_polygon_3d(const double (*vertices)[3], int count, int red, int green, int blue);
