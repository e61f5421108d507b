// Working copies of configurations, their centres, the tables of rotation
// angles and the rigid moves (rotations about a copy's centre, shifts,
// changes of size) that the realignment searches make.
#include <cmath>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/arena.h"
#include "landmarks/realignment.h"

namespace {

// sin(a_k), sin(-a_k), cos(a_k) and cos(-a_k) of a_k = 0.5^(k+1) radians
// for step index k = 1 to 19 (entry 0 is not used); made once.
struct RotationTables {
  double sin_plus[20] = {}, sin_minus[20] = {}, cos_plus[20] = {}, cos_minus[20] = {};
  RotationTables() {
    double a = 0.5;
    for (int k = 1; k < 20; ++k) {
      // Halved before it is used, so k = 1 holds the sines and cosines of 0.25 and k = 19 those of
      // 0.5^20, about 0.00000095.
      a *= 0.5;
      sin_plus[k] = std::sin(a);
      sin_minus[k] = std::sin(-a);
      cos_plus[k] = std::cos(a);
      cos_minus[k] = std::cos(-a);
    }
  }
};

const RotationTables& tables() {
  static const RotationTables t;
  return t;
}

enum class Axis { x, y, z };

// The matrix of a turn about one axis: the axis's own row and column are
// those of the identity, the other four entries the cosines and sines.
void fill_axis_matrix(Axis axis, double c, double s, double (*m)[3]) {
  // Starting from the identity leaves the switch only four entries to set. With c = 0 and s = 1
  // the z matrix sends (1, 0, 0) to (0, 1, 0).
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m[r][k] = r == k ? 1.0 : 0.0;
  switch (axis) {
    case Axis::x: m[1][1] = c, m[1][2] = s, m[2][1] = -s, m[2][2] = c; break;
    case Axis::y: m[0][0] = c, m[0][2] = s, m[2][0] = -s, m[2][2] = c; break;
    case Axis::z: m[0][0] = c, m[0][1] = -s, m[1][0] = s, m[1][1] = c; break;
  }
}

LandmarkPoint centre_of(int t) { return centerpts ? centerpts[t] : LandmarkPoint{0, 0, 0}; }

// Turns the observed points about the copy's centre, or about the origin while centerpts is null.
// A turn about the mean leaves the mean where it was, so centerpts needs no update here.
void rotate_copy(Axis axis, double c, double s, int t) {
  ConfigCopy& copy = config_copies[t];
  if (!copy.points) return;
  double m[3][3];
  fill_axis_matrix(axis, c, s, m);
  const LandmarkPoint o = centre_of(t);
  for (int p = 0; p < copy.count; ++p) {
    LandmarkPoint& q = copy.points[p];
    if (!point_observed(q)) continue;
    const double v[3] = {q.x - o.x, q.y - o.y, q.z - o.z};
    double r[3];
    matrix_times_vector(3, 3, m, v, r);
    q = LandmarkPoint{r[0] + o.x, r[1] + o.y, r[2] + o.z};
  }
}

void rotate_copy_step(Axis axis, int k, int t) {
  const RotationTables& tb = tables();
  const int i = k < 0 ? -k : k;
  // Step 0 and steps beyond 19 either way have no table entry: the copy stays as it is.
  if (i < 1 || i > 19) return;
  rotate_copy(axis, k > 0 ? tb.cos_plus[i] : tb.cos_minus[i], k > 0 ? tb.sin_plus[i] : tb.sin_minus[i], t);
}

}  // namespace

// The angle behind a step index: 1 gives 0.25, -3 gives -0.0625. It must follow the same halving
// as RotationTables.
double rotation_step_angle(int k) { return std::ldexp(1.0, -((k < 0 ? -k : k) + 1)) * (k < 0 ? -1.0 : 1.0); }

// Every copy that gets points has config_npoints[cfg] of them, so a source that is not empty must
// hold at least that many. Entries from ntax on have no source: they get missing points with
// points_for_all, otherwise none. The loop leaves the one extra entry at the end unset.
ConfigCopy* make_config_copies(int count, int cfg, bool points_for_all) {
  const int n = config_npoints[cfg];
  ConfigCopy* copies = ram_new<ConfigCopy>(static_cast<size_t>(count) + 1);
  for (int t = 0; t < count; ++t) {
    copies[t] = ConfigCopy{};
    const bool has = t < ntax && config_points[t][cfg].count > 0;
    if (!has && !points_for_all) continue;
    copies[t].points = ram_new<LandmarkPoint>(static_cast<size_t>(n));
    copies[t].count = n;
    for (int p = 0; p < n; ++p) copies[t].points[p] = has ? config_points[t][cfg].points[p] : missing_point;
  }
  return copies;
}

void copy_config_copy(ConfigCopy& to, const ConfigCopy& from) {
  if (!to.points || !from.points) return;
  for (int p = 0; p < to.count && p < from.count; ++p) to.points[p] = from.points[p];
}

// Needs ntax copies, each with at least as many points as the configuration it goes back to. A
// terminal whose configuration is empty stays empty, even when its copy was given points.
void write_copies_back(const ConfigCopy* copies, int cfg) {
  for (int t = 0; t < ntax; ++t) {
    ConfigPoints& e = config_points[t][cfg];
    if (e.count == 0 || !copies[t].points) continue;
    for (int p = 0; p < e.count; ++p) e.points[p] = copies[t].points[p];
  }
}

// The mean of the observed points among the first n: x values 1 and 3 with a missing third give 2,
// not 4/3. centerpts must be allocated; the entry of a copy without points is left alone.
void update_copy_centre(int t, int n) {
  const ConfigCopy& copy = config_copies[t];
  if (!copy.points) return;
  double x = 0, y = 0, z = 0;
  int seen = 0;
  for (int p = 0; p < n && p < copy.count; ++p) {
    const LandmarkPoint& q = copy.points[p];
    if (!point_observed(q)) continue;
    x += q.x, y += q.y, z += q.z;
    ++seen;
  }
  // A copy with nothing observed is never moved; its centre is the origin.
  centerpts[t] = seen ? LandmarkPoint{x / seen, y / seen, z / seen} : LandmarkPoint{0, 0, 0};
}

void compute_copy_centres(int count, int n) {
  for (int t = 0; t < count; ++t) update_copy_centre(t, n);
}

void rotate_copy_step_x(int k, int t) { rotate_copy_step(Axis::x, k, t); }
void rotate_copy_step_y(int k, int t) { rotate_copy_step(Axis::y, k, t); }
void rotate_copy_step_z(int k, int t) { rotate_copy_step(Axis::z, k, t); }
void rotate_copy_angle_x(double a, int t) { rotate_copy(Axis::x, std::cos(a), std::sin(a), t); }
void rotate_copy_angle_y(double a, int t) { rotate_copy(Axis::y, std::cos(a), std::sin(a), t); }
void rotate_copy_angle_z(double a, int t) { rotate_copy(Axis::z, std::cos(a), std::sin(a), t); }

// The result must not overlap the vector, because each row reads the whole vector after earlier
// rows have been stored.
void matrix_times_vector(int rows, int cols, const double (*matrix)[3], const double* vector, double* result) {
  for (int r = 0; r < rows; ++r) {
    double s = 0;
    for (int c = 0; c < cols; ++c) s += matrix[r][c] * vector[c];
    result[r] = s;
  }
}

void translate_copy(int t, double dx, double dy, double dz) {
  ConfigCopy& copy = config_copies[t];
  if (!copy.points) return;
  for (int p = 0; p < copy.count; ++p) {
    LandmarkPoint& q = copy.points[p];
    if (!point_observed(q)) continue;
    if (dx != 0) q.x += dx;
    if (dy != 0) q.y += dy;
    if (dz != 0) q.z += dz;
  }
  // The centre moves with the points, so later turns need no new mean.
  if (centerpts) {
    centerpts[t].x += dx;
    centerpts[t].y += dy;
    centerpts[t].z += dz;
  }
}

// Turns first, about the centre before the shift, then shifts; z is untouched. With centre (1, 1),
// the point (1, 0) has phi = -pi/2, and an angle of pi/2 takes it to (2, 1) before dx and dy are
// added.
void transform_copy_planar(int t, int cfg, double dx, double dy, double angle) {
  ConfigCopy& copy = config_copies[t];
  if (!copy.points) return;
  const int n = config_npoints[cfg] < copy.count ? config_npoints[cfg] : copy.count;
  const LandmarkPoint o = centre_of(t);
  for (int p = 0; p < n; ++p) {
    LandmarkPoint& q = copy.points[p];
    if (!point_observed(q)) continue;
    if (angle != 0) {
      const double x = q.x - o.x, y = q.y - o.y;
      const double r = std::sqrt(x * x + y * y);
      // A point on the centre has no direction, and dividing by r would fail; it is only shifted.
      if (r > 0) {
        // Rounding can take x / r just past 1, where acos gives NaN. As acos covers only 0 to pi,
        // the sign of y picks the half-plane.
        double phi = std::acos(std::fmax(-1.0, std::fmin(1.0, x / r)));
        if (y < 0) phi = -phi;
        q.x = o.x + r * std::cos(phi + angle);
        q.y = o.y + r * std::sin(phi + angle);
      }
    }
    q.x += dx;
    q.y += dy;
  }
  if (centerpts) {
    centerpts[t].x += dx;
    centerpts[t].y += dy;
  }
}

// Scales about the origin, not the copy's centre, and leaves centerpts alone: with f = 2 a mean at
// x = 2 moves to 4, so update_copy_centre must run before a turn about the new mean.
void scale_copy(int t, double f) {
  ConfigCopy& copy = config_copies[t];
  if (!copy.points) return;
  for (int p = 0; p < copy.count; ++p) {
    LandmarkPoint& q = copy.points[p];
    if (!point_observed(q)) continue;
    q.x *= f, q.y *= f, q.z *= f;
  }
}
