// Interpolation in tables: knots are reproduced, straight stretches and
// the end segments are linear, and on tables of smooth convex or concave
// functions the curve leaves the chord toward the function and follows the
// function well more closely than the chord.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "lik/interpolation.h"

namespace {

std::vector<double> table_of(const std::function<double(double)>& f, int n) {
  std::vector<double> a(n);
  for (int k = 0; k < n; ++k) a[k] = f(k);
  return a;
}

double chord(const std::vector<double>& a, int i, double pos) { return a[i] + (a[i + 1] - a[i]) * (pos - i); }

TEST(Interpolation, KnotsAreReproducedExactly) {
  const std::vector<double> a = table_of([](double k) { return std::exp(k / 3.0) - 2.0 * k; }, 10);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(interpolate_array(k, a.data(), 10), a[k]) << k;
  // Near a knot the curve runs into it from both sides.
  for (int k = 2; k <= 7; ++k) {
    EXPECT_NEAR(interpolate_array(k + 1e-7, a.data(), 10), a[k], 1e-5) << k;
    EXPECT_NEAR(interpolate_array(k - 1e-7, a.data(), 10), a[k], 1e-5) << k;
  }
}

TEST(Interpolation, StraightLinesWhereNoCurveApplies) {
  const std::vector<double> convex = table_of([](double k) { return k * k; }, 10);
  const std::vector<double> tiny = {0.0002, 0.0005, 0.0001, 0.0009, 0.0003, 0.0007};
  // A point of inflection in the middle of segment 4..5.
  const std::vector<double> cubic = table_of([](double k) { return std::pow(k - 4.5, 3); }, 10);
  const std::vector<double> line = table_of([](double k) { return 3.0 * k - 2.0; }, 8);
  struct Case {
    const char* name;
    const std::vector<double>& a;
    double pos;
    int segment;  // the straight line through entries segment and segment + 1
  } cases[] = {
      {"first segment", convex, 0.4, 0},
      {"before the table", convex, -2.5, 0},
      {"last segment", convex, 8.7, 8},
      {"beyond the table", convex, 12.25, 8},
      {"neighbours below 0.001", tiny, 2.5, 2},
      {"inflection", cubic, 4.3, 4},
      {"straight table", line, 3.6, 3},
      {"straight table, end", line, 7.5, 6},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.a.size());
    EXPECT_NEAR(interpolate_array(c.pos, c.a.data(), n), chord(c.a, c.segment, c.pos), 1e-12) << c.name;
  }
  // A table of two entries is one straight line, in both directions.
  const double two[] = {1.0, -3.0};
  EXPECT_DOUBLE_EQ(interpolate_array(0.25, two, 2), 0.0);
  EXPECT_DOUBLE_EQ(interpolate_array(3.0, two, 2), -11.0);
}

TEST(Interpolation, SmoothTablesAreFollowedMoreCloselyThanByChords) {
  struct Function {
    const char* name;
    std::function<double(double)> f;
  } functions[] = {
      {"k^2", [](double k) { return k * k; }},
      {"sqrt", [](double k) { return std::sqrt(k); }},
      {"exp", [](double k) { return std::exp(k / 3.0); }},
      {"log", [](double k) { return std::log1p(k); }},
      {"falling convex", [](double k) { return 1.0 / (k + 1.0); }},
      {"falling concave", [](double k) { return 10.0 - 0.3 * k * k; }},
  };
  for (const Function& fn : functions) {
    SCOPED_TRACE(fn.name);
    const std::vector<double> a = table_of(fn.f, 10);
    double worst_curve = 0.0, worst_chord = 0.0;
    for (int i = 1; i <= 7; ++i) {
      for (double frac = 0.05; frac < 1.0; frac += 0.1) {
        const double pos = i + frac;
        const double value = interpolate_array(pos, a.data(), 10);
        const double truth = fn.f(pos);
        const double line = chord(a, i, pos);
        // Off the chord toward the function, and nowhere farther from it.
        EXPECT_LE(std::fabs(value - truth), std::fabs(line - truth) + 1e-12) << pos;
        EXPECT_GT((value - line) * (truth - line), 0.0) << pos;
        worst_curve = std::fmax(worst_curve, std::fabs(value - truth));
        worst_chord = std::fmax(worst_chord, std::fabs(line - truth));
      }
    }
    EXPECT_LT(worst_curve, 0.5 * worst_chord);
  }
  // Between entries 2 and 3 of k^2 the value is below the chord (6.5 at 2.5).
  const std::vector<double> squares = table_of([](double k) { return k * k; }, 10);
  const double v = interpolate_array(2.5, squares.data(), 10);
  EXPECT_LT(v, 6.5);
  EXPECT_GT(v, 6.25);
}

TEST(Interpolation, InputsOutsideTheTableAreSafe) {
  const double one[] = {4.5};
  EXPECT_EQ(interpolate_array(0.0, one, 1), 4.5);
  EXPECT_EQ(interpolate_array(7.0, one, 1), 4.5);
  EXPECT_TRUE(std::isnan(interpolate_array(0.5, nullptr, 0)));
  const std::vector<double> a = table_of([](double k) { return k * k; }, 6);
  EXPECT_TRUE(std::isnan(interpolate_array(std::nan(""), a.data(), 6)));
  // Far positions extrapolate without converting them to an index.
  EXPECT_DOUBLE_EQ(interpolate_array(1e300, a.data(), 6), 25.0 + 9.0 * (1e300 - 5.0));
  EXPECT_DOUBLE_EQ(interpolate_array(-1e300, a.data(), 6), -1e300);
  // A value that is not a number among the neighbours ends the same way as
  // any other: no endless search.
  std::vector<double> holed = a;
  holed[3] = std::nan("");
  EXPECT_TRUE(std::isnan(interpolate_array(2.5, holed.data(), 6)));
  holed[3] = HUGE_VAL;
  EXPECT_FALSE(std::isfinite(interpolate_array(2.5, holed.data(), 6)));
}

TEST(Interpolation, LinesAndRotations) {
  double slope = 0.0, intercept = 0.0;
  line_through(1.0, 2.0, 3.0, 8.0, &slope, &intercept);
  EXPECT_DOUBLE_EQ(slope, 3.0);
  EXPECT_DOUBLE_EQ(intercept, -1.0);
  line_through(-2.0, 1.0, 2.0, -1.0, &slope, &intercept);
  EXPECT_DOUBLE_EQ(slope, -0.5);
  EXPECT_DOUBLE_EQ(intercept, 0.0);

  const double pi = std::numbers::pi;
  struct Case {
    double angle, x, y, want_x, want_y;
  } cases[] = {
      {pi / 2, 1, 0, 0, 1},                  // first quadrant start
      {pi / 2, 0, -2, 2, 0},                 // from the negative y axis
      {pi, -1, -1, 1, 1},                    // third quadrant
      {-pi / 4, 1, 1, std::sqrt(2.0), 0},    // back onto the x axis
      {pi / 3, -3, 0, -1.5, -1.5 * std::sqrt(3.0)},
      {1.0, 1e-25, -1e-25, 1e-25, -1e-25},   // at the origin: left alone
  };
  for (const Case& c : cases) {
    double x = c.x, y = c.y;
    rotate_point(c.angle, &x, &y);
    EXPECT_NEAR(x, c.want_x, 1e-12) << c.angle << " " << c.x << " " << c.y;
    EXPECT_NEAR(y, c.want_y, 1e-12) << c.angle << " " << c.x << " " << c.y;
  }
}

}  // namespace
