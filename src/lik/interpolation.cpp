#include "lik/interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

void line_through(double x1, double y1, double x2, double y2, double* slope, double* intercept) {
  *slope = (y2 - y1) / (x2 - x1);
  *intercept = y1 + x1 * (y1 - y2) / (x2 - x1);
}

void rotate_point(double angle, double* x, double* y) {
  if (std::fabs(*x) < 1e-24 && std::fabs(*y) < 1e-24) return;
  const double r = std::sqrt(*x * *x + *y * *y);
  // Rounding can put x / r a little outside [-1, 1].
  double polar = std::acos(std::clamp(*x / r, -1.0, 1.0));
  if (*y < 0.0) polar = -polar;
  *x = r * std::cos(angle + polar);
  *y = r * std::sin(angle + polar);
}

namespace {

struct Line {
  double slope = 0.0;
  double intercept = 0.0;
  double at(double x) const { return slope * x + intercept; }
};

Line line_between(double x1, double y1, double x2, double y2) {
  Line l;
  line_through(x1, y1, x2, y2, &l.slope, &l.intercept);
  return l;
}

// The straight line through entries i and i + 1, at pos.
double on_segment(const double* a, int i, double pos) { return a[i] + (a[i + 1] - a[i]) * (pos - i); }

// Whether a rotated tangent line is too steep to work with.
bool unusable(const Line& l) { return !(std::fabs(l.slope) <= 1e201) || !(std::fabs(l.intercept) <= 1e201); }

// The search below ends in a few hundred steps; this bound only guards
// against shapes that would keep it from closing in.
constexpr int max_search_steps = 100000;

}  // namespace

double interpolate_array(double pos, const double* a, int n) {
  if (n <= 0 || std::isnan(pos)) return std::numeric_limits<double>::quiet_NaN();
  if (n == 1) return a[0];
  // The first and the last segment (and everything beyond them) are
  // straight lines.
  if (pos < 1.0) return on_segment(a, 0, pos);
  if (pos == n - 1) return a[n - 1];
  if (pos > n - 1) return on_segment(a, n - 2, pos);
  const int i = static_cast<int>(pos);
  if (std::fabs(i - pos) < 1e-11) return a[i];
  const double linear = on_segment(a, i, pos);
  if (n <= i + 2) return linear;
  bool small = true;
  for (int k = i - 1; k <= i + 2; ++k) {
    if (!std::isfinite(a[k])) return linear;
    small = small && std::fabs(a[k]) < 0.001;
  }
  if (small) return linear;

  // Rotate so that the segment from entry i to entry i + 1 is horizontal.
  // When it falls, the angle is pi - theta and the frame runs right to left.
  const double c = 1.0 / std::sqrt(1.0 + (a[i] - a[i + 1]) * (a[i] - a[i + 1]));
  double angle = 0.0;
  if (!(c <= 1.0 ? 1.0 - c < 1e-10 : c - 1.0 < 1e-9)) {
    angle = std::acos(std::min(c, 1.0));
    if (a[i] > a[i + 1]) angle = std::numbers::pi - angle;
  }
  double x[4], y[4];
  for (int m = 0; m < 4; ++m) {
    x[m] = i - 1 + m;
    y[m] = a[i - 1 + m];
    rotate_point(-angle, &x[m], &y[m]);
  }
  double qx = pos, qy = linear;
  rotate_point(-angle, &qx, &qy);
  const double y0 = y[1];

  // The neighbouring segments must both bend the same way over the central
  // one, and the points must keep their order; otherwise a straight line.
  Line first = line_between(x[0], y[0], x[1], y[1]);
  Line second = line_between(x[2], y[2], x[3], y[3]);
  if (unusable(first) || unusable(second)) return linear;
  if (*std::max_element(y, y + 4) - *std::min_element(y, y + 4) < 1e-9) return linear;
  const double mid = (x[1] + x[2]) / 2.0;
  const double v1 = first.at(mid), v2 = second.at(mid);
  if (!(v1 > y0 && v2 > y0) && !(v1 < y0 && v2 < y0)) return linear;
  const bool rising = x[0] < x[1] && x[1] < x[2] && x[2] < x[3];
  const bool falling = x[0] > x[1] && x[1] > x[2] && x[2] > x[3];
  if (!rising && !falling) return linear;
  if (std::fabs(first.slope) < 1e-10 || std::fabs(second.slope) < 1e-10) return linear;

  // The corner: halfway from the central segment to where the tangent
  // lines meet. The curve runs through entries i and i + 1 and passes a
  // third of the way to the corner below it.
  const double corner_x = (second.intercept - first.intercept) / (first.slope - second.slope);
  const double corner_y = (y0 + first.at(corner_x)) / 2.0;
  first = line_between(x[1], y0, corner_x, corner_y);
  second = line_between(corner_x, corner_y, x[2], y[2]);
  const double depth = std::fabs(corner_y - y0);
  const double toward = corner_y > y0 ? 1.0 : -1.0;
  const bool first_side_left = x[1] < corner_x;
  auto curve = [&](double along) {
    const bool on_first = first_side_left ? along < corner_x : along > corner_x;
    const double yb = on_first ? first.at(along) : second.at(along);
    const double r = (yb - y0) / (corner_y - y0);
    return y0 + toward * 0.5 * depth * r / (r + 0.5);
  };

  // Walk along the curve from the rotated query point until the point,
  // rotated back, falls on pos; bracket it with ever shorter steps.
  double h = std::fabs(x[2] - x[1]) / 10.0;
  h = std::min({h, std::fabs(qx - x[1]) / 3.0, std::fabs(qx - x[2]) / 3.0});
  double along = qx;
  bool run_start = true;
  double start_x = 0.0, start_y = 0.0;
  int brackets = 0;
  for (int step = 0; step < max_search_steps; ++step) {
    along += h;
    double px = along, py = curve(along);
    rotate_point(angle, &px, &py);
    const double miss = std::fabs(px - pos);
    if ((miss < 1e-9 && miss / px < 1e-8) || px == pos) return py;
    if (run_start) {
      start_x = px;
      start_y = py;
      run_start = false;
      continue;
    }
    const bool started_below = start_x < pos;
    if (started_below ? px < start_x : px > start_x) {  // walking away
      h = -h;
      run_start = true;
      continue;
    }
    if (started_below ? px > pos : px < pos) {  // pos lies between start and here
      if (std::fabs(h) < 1e-7 || ++brackets == 501)
        return start_y + (py - start_y) * (pos - start_x) / (px - start_x);
      h = -h / 2.0;
      run_start = true;
    }
  }
  return linear;
}
