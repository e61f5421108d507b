// The trial moves of the realignment searches: one or two working copies
// moved together, their best state kept so that a trial that does not help
// is undone, and the line search along one degree of freedom.
#pragma once
#include <cmath>
#include <functional>
#include <vector>

#include "data/landmark_tables.h"
#include "landmarks/realignment.h"

struct MovedCopies {
  int t = 0;        // the moved copy (the first of a joint move)
  int second = -1;  // the other copy of a joint move, or -1
  int n = 0;        // points per copy
  int cfg = 0;
  std::function<double()> measure;
  double* best = nullptr;
  std::vector<LandmarkPoint> saved[2];
  LandmarkPoint saved_centre[2]{};

  MovedCopies(int t_, int second_, int n_, int cfg_, std::function<double()> m, double* best_)
      : t(t_), second(second_), n(n_), cfg(cfg_), measure(std::move(m)), best(best_) {
    save();
  }
  int moved(int i) const { return i == 0 ? t : second; }
  int moved_count() const { return second >= 0 ? 2 : 1; }
  void save() {
    for (int i = 0; i < moved_count(); ++i) {
      const ConfigCopy& c = config_copies[moved(i)];
      saved[i].assign(c.points, c.points + c.count);
      saved_centre[i] = centerpts[moved(i)];
    }
  }
  void restore() {
    for (int i = 0; i < moved_count(); ++i) {
      ConfigCopy& c = config_copies[moved(i)];
      for (int p = 0; p < c.count; ++p) c.points[p] = saved[i][static_cast<size_t>(p)];
      centerpts[moved(i)] = saved_centre[i];
    }
  }
  // Applies one move to every moved copy (each about its own centre).
  template <class Move>
  void each(Move move) {
    for (int i = 0; i < moved_count(); ++i) move(moved(i));
  }
};

// 2 x |the mean of (moved - other) x landmark weight| along one axis, over
// the landmarks observed in both copies: the first step of a shift search.
inline double mean_shift_step(int moved, int other, int n, int cfg, int axis) {
  const LandmarkPoint *m = config_copies[moved].points, *o = config_copies[other].points;
  double sum = 0;
  int seen = 0;
  for (int p = 0; p < n; ++p) {
    if (!point_observed(m[p]) || !point_observed(o[p])) continue;
    const double d = axis == 0 ? m[p].x - o[p].x : axis == 1 ? m[p].y - o[p].y : m[p].z - o[p].z;
    sum += d * realign_weight(cfg, p);
    ++seen;
  }
  return seen ? 2.0 * std::fabs(sum / seen) : 0.0;
}

inline void shift_copy_along(int t, int axis, double g) {
  translate_copy(t, axis == 0 ? g : 0, axis == 1 ? g : 0, axis == 2 ? g : 0);
}

inline void rotate_copy_about(int t, int axis, double angle) {
  if (axis == 0) rotate_copy_angle_x(angle, t);
  else if (axis == 1) rotate_copy_angle_y(angle, t);
  else rotate_copy_angle_z(angle, t);
}

// The line search of one degree of freedom: move(u) puts the copies at
// position u from their saved state. A tiny probe each way (none better:
// 0), bracketing with steps of inc until the distance stops falling, then
// halving to tol. Keeps the best position seen and returns 1.
template <class Move>
int line_search(MovedCopies& mc, double probe, double inc, double tol, Move move) {
  double best_u = 0, best_f = *mc.best;
  auto at = [&](double u) {
    mc.restore();
    move(u);
    const double f = mc.measure();
    if (f < best_f) {
      best_f = f;
      best_u = u;
    }
    return f;
  };
  const double up = at(probe), down = at(-probe);
  if (!(up < *mc.best) && !(down < *mc.best)) {
    mc.restore();
    return 0;
  }
  const double dir = up <= down ? 1.0 : -1.0;
  double lo = 0, previous = *mc.best, u = 0;
  // The distance grows far away, so the bracket closes; the cap only guards
  // against a distance that rounding keeps falling on a flat stretch.
  for (int step = 0; step < 100000; ++step) {
    const double next = u + dir * inc;
    const double f = at(next);
    if (!(f < previous)) {
      u = next;
      break;
    }
    lo = u;
    u = next;
    previous = f;
  }
  double a = lo, b = u;
  for (int i = 0; i < 200 && std::fabs(b - a) >= tol; ++i) {
    const double mid = (a + b) * 0.5;
    if (at(mid - tol) < at(mid + tol)) b = mid;
    else a = mid;
  }
  at((a + b) * 0.5);
  mc.restore();
  if (!(best_f < *mc.best)) return 0;
  move(best_u);
  *mc.best = best_f;
  mc.save();
  return 1;
}

// A rotation line search about one axis: probes of 0.5^20 radians,
// brackets of 0.5^7, tolerance 0.5^20.
inline int line_search_copy_rotation(MovedCopies& mc, int axis) {
  return line_search(mc, rotation_step_angle(19), std::ldexp(1.0, -7), std::ldexp(1.0, -20),
                     [&](double u) { mc.each([&](int t) { rotate_copy_about(t, axis, u); }); });
}

// A shift line search with bracket step g (0.001 when below 0.002), probes
// of 1e-7 and tolerance g x tolerance_share.
inline int line_search_copy_shift(MovedCopies& mc, int axis, double g, double tolerance_share) {
  if (g < 0.002) g = 0.001;
  return line_search(mc, 1e-7, g, g * tolerance_share,
                     [&](double u) { mc.each([&](int t) { shift_copy_along(t, axis, u); }); });
}
