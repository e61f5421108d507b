#include <gtest/gtest.h>

#include <cmath>

#include "landmarks/view_projection.h"
#include "macro/svg_plot.h"
#include "platform/windows.h"
#include "xml_check.h"

namespace {

class ViewProjection : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_tilt = view_tilt;
    kept_rotation = view_rotation;
    kept_width = box_width;
  }
  void TearDown() override {
    view_tilt = kept_tilt;
    view_rotation = kept_rotation;
    box_width = kept_width;
    view_extent = ViewExtent{};
    build_view_rotation(0);
  }
  int kept_tilt = 0, kept_rotation = 0, kept_width = 0;
};

}  // namespace

TEST_F(ViewProjection, AnglesStayWithinNinetyDegreesAndMatricesFollow) {
  view_tilt = 0;
  view_rotation = 90;
  build_view_rotation(key_f1);
  build_view_rotation(key_f12);
  EXPECT_EQ(view_tilt, 0);
  EXPECT_EQ(view_rotation, 90);
  // Rotation 0 is the identity; tilt 90 stores its cosines as exact zeros.
  view_rotation = 1;
  view_tilt = 89;
  build_view_rotation(key_f11);
  build_view_rotation(key_f2);
  EXPECT_EQ(view_rotation, 0);
  EXPECT_EQ(view_tilt, 90);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(view_3d.rotation_matrix[i][j], i == j ? 1.0 : 0.0);
  EXPECT_EQ(view_3d.tilt_matrix[1][1], 0.0);
  EXPECT_EQ(view_3d.tilt_matrix[2][2], 0.0);
  EXPECT_EQ(view_3d.tilt_matrix[1][2], -1.0);
}

TEST_F(ViewProjection, BoxLinesAreFlippedIntoTheBoxAroundItsAnchor) {
  view_tilt = 0;
  view_rotation = 0;
  build_view_rotation(0);
  box_width = 50;
  box_anchor_x = 100;
  box_anchor_y = 200;
  DeviceContext dc;
  // Without rotation or tilt: X = x0 - 25 + (50 - x), Y = y0 - 25 + (50 - y).
  draw_box_line_3d(dc, 0, 0, 0, 50, 10, 7);
  ASSERT_EQ(dc.ops().size(), 1u);
  const DrawOp& op = dc.ops()[0];
  EXPECT_EQ(op.x, 125);
  EXPECT_EQ(op.y, 225);
  EXPECT_EQ(op.x2, 75);
  EXPECT_EQ(op.y2, 215);
  EXPECT_EQ(xml_problem(dc.to_svg(300, 300)), "");
  // With a tilt of 90 the depth becomes the vertical: Y = y0 - 25 - z.
  view_tilt = 90;
  build_view_rotation(0);
  dc.clear();
  draw_box_line_3d(dc, 50, 50, 0, 50, 50, 20);
  EXPECT_EQ(dc.ops()[0].y, 175);
  EXPECT_EQ(dc.ops()[0].y2, 155);
}

TEST_F(ViewProjection, DataPointsProjectFromTheExtentAndMissingOnesAreFlagged) {
  view_tilt = 0;
  view_rotation = 0;
  build_view_rotation(0);
  view_extent.min[0] = 1;
  view_extent.min[1] = 2;
  view_extent.min[2] = 3;
  view_extent.max[1] = 10;
  double a = 0, b = 0, c = 0;
  project_view_point(4, 5, 9, &a, &b, &c);
  EXPECT_DOUBLE_EQ(a, 3);            // x - min x
  EXPECT_DOUBLE_EQ(b, 10 - 5 + 2);   // (max y - y) + min y
  EXPECT_DOUBLE_EQ(c, -6);           // -(z - min z)
  b = c = 42;
  project_view_point(-2000000, 0, 0, &a, &b, &c);
  EXPECT_EQ(a, -1000001.0);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(c, 42);
}

TEST_F(ViewProjection, ARotationOfNinetyDegreesTurnsXIntoY) {
  view_tilt = 0;
  view_rotation = 90;
  build_view_rotation(0);
  // r = (-v, u, w): cos 90 is stored as an exact zero.
  EXPECT_EQ(view_3d.rotation_matrix[0][0], 0.0);
  EXPECT_EQ(view_3d.rotation_matrix[0][1], -1.0);
  EXPECT_EQ(view_3d.rotation_matrix[1][0], 1.0);
  view_extent.min[0] = view_extent.min[1] = view_extent.min[2] = 0;
  view_extent.max[1] = 10;
  double a = 0, b = 0, c = 0;
  // u = 3, v = (10 - 4) + 0 = 6, w = 5.
  project_view_point(3, 4, 5, &a, &b, &c);
  EXPECT_DOUBLE_EQ(a, -6);
  EXPECT_DOUBLE_EQ(b, 3);
  EXPECT_DOUBLE_EQ(c, -5);
  // In box space (W = 50, anchor 100, 200): (10, 20, 0) gives u = 40,
  // v = 30, turned into (-30, 40): X = 100 - 25 - 30, Y = 200 - 25 + 40.
  box_width = 50;
  box_anchor_x = 100;
  box_anchor_y = 200;
  int x = 0, y = 0;
  box_screen_point(10, 20, 0, &x, &y);
  EXPECT_EQ(x, 45);
  EXPECT_EQ(y, 215);
  // A tilt of 30 degrees after it: t1 = cos 30 x 40 - sin 30 x 0, t0 = -30.
  view_tilt = 30;
  build_view_rotation(0);
  box_screen_point(10, 20, 0, &x, &y);
  EXPECT_EQ(x, 45);
  EXPECT_EQ(y, static_cast<int>(175 + 40 * std::cos(3.141592654 / 6)));
  // The depth row takes -sin: (0, 0, 5) at tilt 30 has depth -(-sin 30 x 0 + cos 30 x 5).
  view_rotation = 0;
  build_view_rotation(0);
  project_view_point(0, 10, 5, &a, &b, &c);
  EXPECT_NEAR(b, -0.5 * 5, 1e-9);
  EXPECT_NEAR(c, -std::cos(3.141592654 / 6) * 5, 1e-9);
}
