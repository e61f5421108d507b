/*
 * Writes 3-D pictures to svg_out as flat SVG shapes. build_view_rotation turns the tilt and
 * rotation angles into two matrices in view_3d; project_3d_point scales a data point to the view
 * box, turns it through rotate_3d_point with those matrices and shifts it to the page. The
 * matrices are not refreshed when set_view_angles changes the angles, so a rebuild has to come
 * before the next drawing. Lines and circles take their look from the format that
 * set_svg_line_style stored last, while polygons carry their own colours.
 */
#include "landmarks/svg_view_3d.h"

#include <cmath>

#include "platform/windows.h"

namespace {

// A circle format uses only a and b; fprintf ignores the surplus arguments.
void write_element(int a, int b, int c, int d) {
  std::fprintf(svg_out, svg_element_format, a, b, c, d);
  std::fputs("\n", svg_out);
}

// Clears rounding noise: the cosine of 90 degrees comes out near -2e-10 and becomes 0, and a
// negative zero becomes plain 0.
double matrix_entry(double v) { return v > -1e-07 && v < 1e-07 ? 0.0 : v; }

}  // namespace

void set_svg_line_style(int style) {
  const bool bw = svg_black_and_white != 0;
  const char* line = nullptr;
  const char* circle = nullptr;
  switch (style) {
    case 1: line = bw ? "stroke-width=\"3\" stroke=\"rgb(0,0,0)\"" : "stroke-width=\"2\" stroke=\"rgb(0,0,0)\""; break;
    case 2: line = "stroke-width=\"1\" stroke=\"rgb(160,160,160)\""; break;
    case 3: line = "stroke-width=\"1\" stroke=\"rgb(0,0,0)\""; break;
    case 4: circle = bw ? "r=\"4\" stroke=\"black\" fill=\"black\"" : "r=\"2\" stroke=\"red\" fill=\"red\""; break;
    case 5:
    case 6: circle = bw ? "r=\"4\" stroke=\"gray\" fill=\"gray\"" : "r=\"2\" stroke=\"gray\" fill=\"gray\""; break;
    case 7:
      line = bw ? "stroke-width=\"5\" stroke=\"rgb(100,100,100)\"" : "stroke-width=\"1\" stroke=\"rgb(255,0,0)\"";
      break;
    case 8:
    case 9:
      line = bw ? "stroke-width=\"5\" stroke-dasharray=\"3,2\" stroke=\"gray\""
                : "stroke-width=\"1\" stroke-dasharray=\"2,2\" stroke=\"gray\"";
      break;
    case 10:
      line = bw ? "stroke-width=\"3\" stroke=\"rgb(160,160,160)\"" : "stroke-width=\"1\" stroke=\"rgb(0,0,255)\"";
      break;
    case 11:
      line = bw ? "stroke-width=\"3\" stroke=\"rgb(160,160,160)\"" : "stroke-width=\"2\" stroke=\"rgb(0,255,0)\"";
      break;
    case 12: line = "stroke-width=\"2\" stroke=\"rgb(100,100,100)\""; break;
    default: break;
  }
  // The doubled percent signs come out single, leaving %i places for write_element to fill, while
  // %s takes the style text now.
  if (circle)
    std::snprintf(svg_element_format, sizeof svg_element_format, "<circle cx=\"%%i\" cy=\"%%i\" %s />", circle);
  else if (line)
    std::snprintf(svg_element_format, sizeof svg_element_format, "<line x1=\"%%i\" y1=\"%%i\" x2=\"%%i\" y2=\"%%i\" %s />",
                  line);
  else
    std::snprintf(svg_element_format, sizeof svg_element_format, "<line x1=\"%%i\" y1=\"%%i\" x2=\"%%i\" y2=\"%%i\" />");
}

void write_svg_element(int a, int b, int c, int d) { write_element(a, b, c, d); }

void draw_svg_line_3d(double x1, double y1, double z1, double x2, double y2, double z2) {
  // project_3d_point sets only the x of a missing point, so these zeros are what the y coordinates
  // fall back on.
  double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
  project_3d_point(x1, y1, z1, &a[0], &a[1], &a[2]);
  project_3d_point(x2, y2, z2, &b[0], &b[1], &b[2]);
  write_element(static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(b[0]), static_cast<int>(b[1]));
}

void build_view_rotation(int key) {
  // F1 and F2 tilt, F11 and F12 rotate; other keys (0) only rebuild.
  if (key == key_f1) --view_tilt;
  else if (key == key_f2) ++view_tilt;
  else if (key == key_f11) --view_rotation;
  else if (key == key_f12) ++view_rotation;
  // The limits also catch angles stored by set_view_angles, which does not check them: 120 becomes
  // 90 here.
  if (view_tilt < 0) view_tilt = 0;
  if (view_tilt > 90) view_tilt = 90;
  if (view_rotation < 0) view_rotation = 0;
  if (view_rotation > 90) view_rotation = 90;
  // Degrees to radians with the stored constants (pi to ten digits, 1/180).
  // The last row of the tilt takes -sin as well: depths and stored pictures
  // follow that sign.
  const double r = view_rotation * 3.141592654 * 0.005555555555555556;
  const double t = view_tilt * 3.141592654 * 0.005555555555555556;
  const double rot[3][3] = {{std::cos(r), -std::sin(r), 0}, {std::sin(r), std::cos(r), 0}, {0, 0, 1}};
  const double tilt[3][3] = {{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, -std::sin(t), std::cos(t)}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      view_3d.rotation_matrix[i][j] = matrix_entry(rot[i][j]);
      view_3d.tilt_matrix[i][j] = matrix_entry(tilt[i][j]);
    }
}

int get_view_tilt() { return view_tilt; }
int get_view_rotation() { return view_rotation; }

// A negative argument keeps the current angle.
void set_view_angles(int tilt, int rotation) {
  if (tilt >= 0) view_tilt = tilt;
  if (rotation >= 0) view_rotation = rotation;
}

// Rotation comes first, then tilt, and the depth changes sign. With rotation 0 and tilt 90, (1, 2,
// 3) gives (1, -3, 2).
void rotate_3d_point(double x, double y, double z, double* rx, double* ry, double* rz) {
  const double in[3] = {x, y, z};
  double v[3], w[3];
  for (int i = 0; i < 3; ++i)
    v[i] = view_3d.rotation_matrix[i][0] * in[0] + view_3d.rotation_matrix[i][1] * in[1] +
           view_3d.rotation_matrix[i][2] * in[2];
  for (int i = 0; i < 3; ++i)
    w[i] = view_3d.tilt_matrix[i][0] * v[0] + view_3d.tilt_matrix[i][1] * v[1] + view_3d.tilt_matrix[i][2] * v[2];
  *rx = w[0];
  *ry = w[1];
  *rz = -w[2];
}

void project_3d_point(double x, double y, double z, double* sx, double* sy, double* depth) {
  // An x this low marks a missing point. The value handed back passes the same test, and sy and
  // depth keep what the caller had.
  if (x < -1000000.0) {
    *sx = -1000001.0;
    return;
  }
  const View3D& v = view_3d;
  double X = (x - v.box_min[0]) * v.scale[0];
  // Measured from the top of the box because y grows downwards in SVG: with box_max 10 and scale
  // 2, a y of 4 gives 12.
  double Y = (v.box_max[1] - y) * v.scale[1];
  double Z = (z - v.box_min[2]) * v.scale[2];
  double w1, w2, w3;
  rotate_3d_point(X, Y, Z, &w1, &w2, &w3);
  *sx = v.origin_x + w1;
  *sy = v.origin_y + w2;
  *depth = w3;
}

// SVG closes the outline itself, so the first vertex need not be repeated. Depth is dropped, so
// overlapping faces cover one another in the order they are drawn.
void draw_polygon_3d(const double (*vertices)[3], int count, int red, int green, int blue) {
  std::fputs("<polygon points=\"", svg_out);
  for (int i = 0; i < count; ++i) {
    double sx = 0, sy = 0, depth = 0;
    project_3d_point(vertices[i][0], vertices[i][1], vertices[i][2], &sx, &sy, &depth);
    std::fprintf(svg_out, "%s%i,%i", i ? " " : "", static_cast<int>(sx), static_cast<int>(sy));
  }
  std::fprintf(svg_out, "\" fill=\"rgb(%i,%i,%i)\" stroke=\"rgb(100,100,100)\" stroke-width=\"2\" />\n", red, green,
               blue);
}
