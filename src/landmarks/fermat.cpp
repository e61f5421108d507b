/*
 * Finds the point with the least summed distance to three points, in the plane or in space. Both
 * solvers first settle the simple cases: missing points, coinciding points and a corner beyond 120
 * degrees. Other triangles go to the crossing of two construction lines; the 3-D solver works that
 * out in a flat local frame and carries the answer back as shares along the triangle's lines. If
 * the construction gives no usable number, a coordinate-wise descent starts from the centroid. The
 * public entries differ in dimension and in where the length unit of the coincidence tests comes
 * from.
 */
#include "landmarks/fermat.h"

#include <cmath>

#include "data/landmark_tables.h"

double distance_2d(double ax, double ay, double bx, double by) {
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

double distance_3d(double ax, double ay, double az, double bx, double by, double bz) {
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by) + (az - bz) * (az - bz));
}

namespace {

constexpr double half_pi = 1.570796327;
constexpr double sixth_pi = 0.5235987756;
// The two degree factors differ slightly: a straight angle comes to about 180.00015 degrees with
// this one and to a little under 180 with the 3-D one. The two solvers can therefore judge a
// corner very close to 120 degrees differently.
constexpr double degrees_2d = 180 * 0.31831015504887655;
constexpr double degrees_3d = 180 * 0.31830988614222805;

struct Planar {
  double x, y;
};

// The first value takes the second's when they differ by less than tol
// units. Written as a product so that a unit of 0 snaps only equal values.
void snap(double& a, double b, double tol, double unit) {
  if (std::fabs(a - b) < tol * unit) a = b;
}

LandmarkPoint midpoint(const LandmarkPoint& a, const LandmarkPoint& b) {
  return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5};
}

// Expects exactly three points at p. With dims 2 the z values are ignored.
double summed_distance(const LandmarkPoint& q, const LandmarkPoint* p, int dims) {
  double s = 0;
  for (int i = 0; i < 3; ++i)
    s += dims == 2 ? distance_2d(q.x, q.y, p[i].x, p[i].y) : distance_3d(q.x, q.y, q.z, p[i].x, p[i].y, p[i].z);
  return s;
}

// Coordinate-wise descent from the centroid; never leaves out worse than
// the point it held on entry, when that was a real point.
void fallback_descent(const LandmarkPoint* p, LandmarkPoint* out, int dims) {
  const LandmarkPoint previous = *out;
  const double s_previous = summed_distance(previous, p, dims);
  double reference = s_previous;
  // Starting from the old point keeps its z in the plane case, where only x and y are replaced by
  // the centroid's.
  LandmarkPoint q = *out;
  q.x = (p[0].x + p[1].x + p[2].x) * 0.3333333333333333;
  q.y = (p[0].y + p[1].y + p[2].y) * 0.3333333333333333;
  if (dims == 3) q.z = (p[0].z + p[1].z + p[2].z) * 0.3333333333333333;
  double final_sum = summed_distance(q, p, dims);
  for (int sweep = 0; sweep < 10000; ++sweep) {
    for (int axis = 0; axis < dims; ++axis) {
      double LandmarkPoint::*v = axis == 0 ? &LandmarkPoint::x : axis == 1 ? &LandmarkPoint::y : &LandmarkPoint::z;
      // The first step is the gap to the nearest of the three points along this axis. If the gap
      // is zero the sum does not change and the coordinate stays where it is.
      double step = std::fabs(q.*v - p[0].*v);
      step = std::fmin(step, std::fabs(q.*v - p[1].*v));
      step = std::fmin(step, std::fabs(q.*v - p[2].*v));
      double direction = 1.0;
      for (int round = 0; round < 4000; ++round) {
        double s_old, s_new;
        // Walks on while the sum falls, so the loop ends one step past the lowest position
        // reached.
        do {
          s_old = summed_distance(q, p, dims);
          q.*v += direction * step;
          s_new = summed_distance(q, p, dims);
        } while (s_new < s_old);
        // A NaN difference ends the coordinate too.
        if (!(s_new - s_old >= 1e-7)) break;
        // Goes back by half the step and turns round. If a step of 1 from 0 to 1 made the sum
        // worse, q moves to 0.5 and the next trial goes towards 0.
        step *= 0.5;
        q.*v -= direction * step;
        direction = -direction;
      }
    }
    final_sum = summed_distance(q, p, dims);
    if (final_sum - reference >= 1e-7) reference = final_sum;
    else break;
  }
  // A previous point that is no real point (a scratch slot) is not kept.
  const bool previous_real = point_observed(previous) && std::isfinite(s_previous);
  if (!previous_real || s_previous >= final_sum) *out = q;
  else *out = previous;
}

// Steps 7.2 to 7.6 of the planar construction: B the base, Q the upper and
// R the lower point. False when the two lines do not cross in one point.
bool torricelli_crossing(Planar B, Planar Q, Planar R, double bq, double br, Planar* result) {
  // The arctangent gives angles between -90 and 90 degrees only, so Q must lie to the right of B.
  // R may also lie straight below B, which is the case handled apart on the next line. The callers
  // choose B so that this holds.
  const double tq = std::atan((Q.y - B.y) / (Q.x - B.x));
  const double tr = R.x == B.x ? -std::atan(1.0) * 2 : std::atan((R.y - B.y) / (R.x - B.x));
  const double cos_sixth = std::cos(sixth_pi);
  // E1 is the end of BQ turned by +60 degrees about B, the apex of the equilateral triangle on
  // that side; E2 is BR turned by -60 degrees. With B at the origin and Q at (1, 0), E1 is (0.5,
  // 0.866). Both triangles point outwards because Q is the upper and R the lower point.
  const Planar E1{B.x + bq * (0.5 * std::cos(tq) - std::cos(half_pi - tq) * cos_sixth),
                  B.y + bq * (0.5 * std::sin(tq) + std::sin(half_pi - tq) * cos_sixth)};
  const Planar E2{B.x + br * (0.5 * std::cos(tr) + std::cos(half_pi - tr) * cos_sixth),
                  B.y + br * (0.5 * std::sin(tr) - std::sin(half_pi - tr) * cos_sixth)};
  const double dx1 = R.x - E1.x, dx2 = Q.x - E2.x;
  if (dx1 == 0.0 && dx2 == 0.0) return false;
  Planar F;
  if (dx1 == 0.0) {
    // The line through R and E1 is vertical.
    const double k2 = (Q.y - E2.y) / dx2;
    F = {R.x, k2 * R.x + (E2.y - k2 * E2.x)};
  } else if (dx2 == 0.0) {
    const double k1 = (R.y - E1.y) / dx1;
    F = {Q.x, k1 * Q.x + (E1.y - k1 * E1.x)};
  } else {
    const double k1 = (R.y - E1.y) / dx1, c1 = E1.y - k1 * E1.x;
    const double k2 = (Q.y - E2.y) / dx2, c2 = E2.y - k2 * E2.x;
    if (k2 - k1 == 0.0) return false;
    // The lines R-E1 and Q-E2 meet in the wanted point. For B (0, 0), Q (1, 0.577) and R (1,
    // -0.577) the slopes are -1.732 and 1.732 and the intercepts 1.155 and -1.155, so x = 2.309 /
    // 3.464 = 0.667 and y = 0, the centre of that equilateral triangle.
    F.x = (c1 - c2) / (k2 - k1);
    F.y = k1 * F.x + c1;
  }
  if (!std::isfinite(F.x) || !std::isfinite(F.y)) return false;
  *result = F;
  return true;
}

// The vertex opposite the longest side.
const LandmarkPoint& far_vertex(const LandmarkPoint& p1, const LandmarkPoint& p2, const LandmarkPoint& p3, double d12,
                                double d13, double d23) {
  if (d13 <= d12) return d12 <= d23 ? p1 : p3;
  return d13 <= d23 ? p1 : p2;
}

// Two angles that sum to less than 60 leave more than 120 for the third: with 130, 30 and 20 the
// last pair gives 50. The three pairs cover the three corners.
bool obtuse_beyond_120(double a1, double a2, double a3) { return a1 + a2 < 60 || a1 + a3 < 60 || a2 + a3 < 60; }

// Rounding can push the cosine of a nearly straight triangle just beyond 1 or -1, where acos would
// return NaN.
void clamp_cosine(double& c) {
  if (c > 1) c = 1;
  if (c < -1) c = -1;
}

void fermat_2d(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out, double unit) {
  const double tol = 1e-12;
  // Nearly equal coordinates are made exactly equal, one axis at a time, because the coincidence
  // and leftmost tests further down compare with ==. The parameters are copies, so the caller's
  // points do not change.
  snap(p1.x, p2.x, tol, unit);
  snap(p1.y, p2.y, tol, unit);
  snap(p1.x, p3.x, tol, unit);
  snap(p1.y, p3.y, tol, unit);
  snap(p2.x, p3.x, tol, unit);
  snap(p2.y, p3.y, tol, unit);
  auto write = [out](const LandmarkPoint& r) {
    out->x = r.x;
    out->y = r.y;
  };
  const bool m1 = !point_observed(p1), m2 = !point_observed(p2), m3 = !point_observed(p3);
  // With p3 missing the answer is the midpoint of the other two, or the one that is left. If p1
  // and p2 are missing as well, the coordinates of p2 are written.
  if (m3) {
    write(m1 ? p2 : !m2 ? midpoint(p1, p2) : p1);
    return;
  }
  if (m1 || m2) {
    write(m1 && m2 ? p3 : m1 ? midpoint(p3, p2) : midpoint(p3, p1));
    return;
  }
  const double d12 = distance_2d(p2.x, p2.y, p1.x, p1.y);
  const double d13 = distance_2d(p3.x, p3.y, p1.x, p1.y);
  const double d23 = distance_2d(p3.x, p3.y, p2.x, p2.y);
  const bool e12 = p1.x == p2.x && p1.y == p2.y, e13 = p1.x == p3.x && p1.y == p3.y,
             e23 = p2.x == p3.x && p2.y == p3.y;
  // When two points coincide, their common position is the answer, since moving away from it costs
  // more than the third point can give back. Leaving here also keeps zero lengths out of the
  // divisions below.
  if (e12 || e13 || e23) {
    write(e23 ? p2 : p1);
    return;
  }
  double c1 = (d12 * d12 + d13 * d13 - d23 * d23) / (2 * d12 * d13);
  double c2 = (d12 * d12 + d23 * d23 - d13 * d13) / (2 * d12 * d23);
  double c3 = (d13 * d13 + d23 * d23 - d12 * d12) / (2 * d13 * d23);
  clamp_cosine(c1);
  clamp_cosine(c2);
  clamp_cosine(c3);
  const double a1 = std::acos(c1) * degrees_2d, a2 = std::acos(c2) * degrees_2d, a3 = std::acos(c3) * degrees_2d;
  // At such a corner the corner itself is the best point. The widest angle faces the longest side,
  // which is how far_vertex finds it.
  if (obtuse_beyond_120(a1, a2, a3)) {
    write(far_vertex(p1, p2, p3, d12, d13, d23));
    return;
  }
  // B leftmost; of two leftmost points B is the upper one.
  const LandmarkPoint* pts[3] = {&p1, &p2, &p3};
  int b = 0;
  for (int i = 1; i < 3; ++i)
    if (pts[i]->x < pts[b]->x) b = i;
  int others[2], n = 0;
  for (int i = 0; i < 3; ++i)
    if (i != b) others[n++] = i;
  int q, r;
  const int tie = pts[others[0]]->x == pts[b]->x ? others[0] : pts[others[1]]->x == pts[b]->x ? others[1] : -1;
  if (tie >= 0) {
    // Two leftmost points: B the upper, R straight below it.
    const int upper = pts[tie]->y > pts[b]->y ? tie : b;
    r = upper == tie ? b : tie;
    q = others[0] == tie ? others[1] : others[0];
    b = upper;
  } else {
    // No other point shares the leftmost x here, so neither slope divides by zero. The smaller
    // slope marks the lower point R, the larger one Q.
    const double s0 = (pts[others[0]]->y - pts[b]->y) / (pts[others[0]]->x - pts[b]->x);
    const double s1 = (pts[others[1]]->y - pts[b]->y) / (pts[others[1]]->x - pts[b]->x);
    r = s0 < s1 ? others[0] : others[1];
    q = r == others[0] ? others[1] : others[0];
  }
  const LandmarkPoint &B = *pts[b], &Q = *pts[q], &R = *pts[r];
  Planar F;
  if (torricelli_crossing({B.x, B.y}, {Q.x, Q.y}, {R.x, R.y}, distance_2d(Q.x, Q.y, B.x, B.y),
                          distance_2d(R.x, R.y, B.x, B.y), &F)) {
    out->x = F.x;
    out->y = F.y;
    return;
  }
  const LandmarkPoint p[3] = {p1, p2, p3};
  fallback_descent(p, out, 2);
}

void fermat_3d(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out, double unit) {
  const bool m3 = !point_observed(p3);
  if (m3) {
    const bool m1 = !point_observed(p1), m2 = !point_observed(p2);
    *out = m1 ? p2 : m2 ? p1 : midpoint(p1, p2);
    return;
  }
  const double tol = 1e-10;
  snap(p1.x, p2.x, tol, unit);
  snap(p1.y, p2.y, tol, unit);
  snap(p1.x, p3.x, tol, unit);
  snap(p1.y, p3.y, tol, unit);
  snap(p2.x, p3.x, tol, unit);
  snap(p2.y, p3.y, tol, unit);
  snap(p1.z, p2.z, tol, unit);
  snap(p3.z, p2.z, tol, unit);
  snap(p1.z, p3.z, tol, unit);
  const bool m1 = !point_observed(p1), m2 = !point_observed(p2);
  if (m1 || m2) {
    *out = m1 && m2 ? p3 : m1 ? midpoint(p3, p2) : midpoint(p3, p1);
    return;
  }
  const double d12 = distance_3d(p2.x, p2.y, p2.z, p1.x, p1.y, p1.z);
  const double d13 = distance_3d(p3.x, p3.y, p3.z, p1.x, p1.y, p1.z);
  const double d23 = distance_3d(p3.x, p3.y, p3.z, p2.x, p2.y, p2.z);
  auto same = [](const LandmarkPoint& a, const LandmarkPoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  LandmarkPoint result;
  if (same(p1, p2) || same(p1, p3) || same(p2, p3)) {
    // p2 is taken only when p2 and p3 are the sole equal pair; in the other cases p1 belongs to
    // the coinciding points.
    result = same(p2, p3) && !same(p1, p2) && !same(p1, p3) ? p2 : p1;
  } else {
    double c1 = (d12 * d12 + d13 * d13 - d23 * d23) / (2 * d12 * d13);
    double c2 = (d12 * d12 + d23 * d23 - d13 * d13) / (2 * d12 * d23);
    double c3 = (d13 * d13 + d23 * d23 - d12 * d12) / (2 * d13 * d23);
    clamp_cosine(c1);
    clamp_cosine(c2);
    clamp_cosine(c3);
    const double r1 = std::acos(c1), r2 = std::acos(c2), r3 = std::acos(c3);
    const double a1 = r1 * degrees_3d, a2 = r2 * degrees_3d, a3 = r3 * degrees_3d;
    if (obtuse_beyond_120(a1, a2, a3)) {
      result = far_vertex(p1, p2, p3, d12, d13, d23);
    } else {
      // Local frame: origin O, R on the x axis at L, Q above the axis.
      LandmarkPoint O3, Q3, R3;
      double L, qr;
      Planar Q;
      // The angle at p1 is tested by its cosine too: the degree factor is
      // a little short of 180/pi, so a right angle there reads as 89.99999999
      // degrees, and with p1 as the origin Q would lie left of it.
      if (a1 >= 90 || c1 <= 0) {
        O3 = p2;
        R3 = p1;
        Q3 = p3;
        L = d12;
        // Q is placed by its distance from the origin and the angle there. That angle is acute,
        // because the origin moves to p2 when the one at p1 is right or obtuse, so Q lies to the
        // right of the origin as torricelli_crossing requires.
        Q = {d23 * std::cos(r2), d23 * std::sin(r2)};
        qr = d13;
      } else {
        O3 = p1;
        R3 = p3;
        Q3 = p2;
        L = d13;
        Q = {d12 * std::cos(r1), d12 * std::sin(r1)};
        qr = d23;
      }
      Planar F{0, 0};
      bool crossed = torricelli_crossing({0, 0}, Q, {L, 0}, distance_2d(Q.x, Q.y, 0, 0), L, &F);
      // NaN runs through the rest of the arithmetic and fails the range test at the end, which
      // sends the case to the descent.
      if (!crossed) F = {std::nan(""), std::nan("")};
      const double m = F.y / F.x;
      Planar G;
      double qg;
      if (L - Q.x >= 1e-9 || L - Q.x <= -1e-9) {
        // G is where the line from the origin through F meets the side QR. If that side is nearly
        // vertical its slope is unusable, and the other branch takes G at x = L.
        const double mq = (0 - Q.y) / (L - Q.x);
        G.x = (0 - (Q.y - mq * Q.x)) / (mq - m);
        G.y = m * G.x;
        qg = distance_2d(Q.x, Q.y, G.x, G.y);
      } else {
        G = {L, m * L};
        qg = Q.y - G.y;
      }
      const double of = distance_2d(0, 0, F.x, F.y), og = distance_2d(0, 0, G.x, G.y);
      const double t = 1 - (qr - qg) / qr;
      // Flat positions are carried into space as shares: t is QG / QR and s is OF / OG. In an
      // equilateral triangle of side 1, G is halfway along QR (t = 0.5) and F two thirds of the
      // way to G (s = 0.667), and the same shares are applied to the real points.
      const LandmarkPoint G3{Q3.x + t * (R3.x - Q3.x), Q3.y + t * (R3.y - Q3.y), Q3.z + t * (R3.z - Q3.z)};
      const double s = 1 - (og - of) / og;
      result = {O3.x + s * (G3.x - O3.x), O3.y + s * (G3.y - O3.y), O3.z + s * (G3.z - O3.z)};
    }
  }
  // Written so that NaN fails as well as values beyond ten million; either one leads to the
  // descent.
  auto inside = [](double v) { return v >= -10000000.0 && v <= 10000000.0; };
  if (inside(result.x) && inside(result.y) && inside(result.z)) {
    *out = result;
    return;
  }
  const LandmarkPoint p[3] = {p1, p2, p3};
  fallback_descent(p, out, 3);
}

// A negative thread number, or a table that is not set up, falls back on the calling thread's own
// fermat_scale.
double thread_unit(int thread) { return thread >= 0 && thread_fermat_scale ? thread_fermat_scale[thread] : fermat_scale; }

}  // namespace

void fermat_point_2d(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out) {
  fermat_2d(p1, p2, p3, out, fermat_scale);
}
void fermat_point_2d_threaded(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out, int thread) {
  fermat_2d(p1, p2, p3, out, thread_unit(thread));
}
void fermat_point_3d(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out) {
  fermat_3d(p1, p2, p3, out, fermat_scale);
}
void fermat_point_3d_threaded(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out, int thread) {
  fermat_3d(p1, p2, p3, out, thread_unit(thread));
}
