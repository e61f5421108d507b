// Alignment of every taxon's configuration on a reference taxon by making
// the summed landmark distances small: continuous line searches along each
// degree of freedom for 2-D configurations, stepwise searches over the
// tabulated angles and over shifts for 3-D ones. Works on working copies and
// writes them back when the configuration is done.
#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "landmarks/copy_moves.h"
#include "landmarks/realignment.h"

namespace {

// One trial of the stepwise searches: kept when it improves by more than
// 1e-12, else undone.
bool keep_if_better(MovedCopies& mc) {
  const double d = mc.measure();
  // The second test matters when the distance is large: at 1e6 adding 1e-12 is lost in rounding,
  // so an equal distance would pass the first test and the repeat loop of search_copy_rotation
  // would not end.
  if (d + 1e-12 <= *mc.best && d < *mc.best) {
    *mc.best = d;
    mc.save();
    return true;
  }
  mc.restore();
  return false;
}

// Goes through step numbers 1 to 19 in both directions and repeats a step for as long as it lowers
// the distance. A rejected trial has already been undone by keep_if_better, so the next step
// starts from the best state.
int search_copy_rotation(MovedCopies& mc, int axis) {
  int improved = 0;
  for (int i = 1; i <= 19; ++i)
    for (int sign = 1; sign >= -1; sign -= 2)
      for (;;) {
        const int k = sign * i;
        if (axis == 0) rotate_copy_step_x(k, mc.t);
        else if (axis == 1) rotate_copy_step_y(k, mc.t);
        else rotate_copy_step_z(k, mc.t);
        if (!keep_if_better(mc)) break;
        improved = 1;
      }
  return improved;
}

// Walks along one axis with a signed step that begins at the mean offset from the reference, but
// at least 0.02. With g = 0.02 and no success the trials are 0.02, -0.02, 0.01, -0.01 and so on
// until the step is under 1e-8. A success leaves the failure count alone, so a later failure goes
// on from the same phase.
int search_copy_shift(MovedCopies& mc, int ref, int axis) {
  double g = mean_shift_step(mc.t, ref, mc.n, mc.cfg, axis);
  if (g < 0.02) g = 0.02;
  int improved = 0, in_a_row = 0, failures = 0;
  for (int trial = 0; trial < 100000 && std::fabs(g) >= 1e-8; ++trial) {
    shift_copy_along(mc.t, axis, g);
    if (keep_if_better(mc)) {
      improved = 1;
      // Three gains in a row double the step, so a distant optimum is reached in fewer trials.
      if (++in_a_row == 3) {
        g *= 2;
        in_a_row = 0;
      }
      continue;
    }
    // The first failure reverses the step, the second goes back to the
    // first direction with half the step.
    in_a_row = 0;
    g = failures == 0 ? -g : -g / 2;
    failures = 1 - failures;
  }
  return improved;
}

// The centre is recomputed from the scaled points, since a rotation after this turns the copy
// about its centre. The saved state holds the centre too, so a rejected scale puts both back.
void scale_moved(MovedCopies& mc, double f) {
  scale_copy(mc.t, f);
  update_copy_centre(mc.t, mc.n);
}

// Repeats a factor while it helps; failures give 1.05, 0.95, 1.025, 0.975 and so on towards 1. It
// ends within 1e-8 of 1 or after 100 trials, and a distance under 1e-11 counts as solved and
// returns 1 at once.
int search_copy_scale(MovedCopies& mc) {
  double f = 1.05;
  int improved = 0;
  bool halve_next = false;
  for (int trial = 0; trial < 100 && !(f > 0.99999999 && f < 1.00000001); ++trial) {
    scale_moved(mc, f);
    const bool better = keep_if_better(mc);
    if (*mc.best < 1e-11) return 1;
    if (better) {
      improved = 1;
      continue;
    }
    f = halve_next ? 1 + (1 - f) / 2 : 2 - f;
    halve_next = !halve_next;
  }
  return improved;
}

// Tries growing by s, then shrinking by s, and halves s only after the shrinking trial fails. A
// step that helps is repeated in the same direction. Here a decrease of whatever size is kept,
// without the 1e-12 margin of keep_if_better.
int search_copy_scale_steps(MovedCopies& mc) {
  const double entry = *mc.best;
  double s = 0.05;
  bool growing = true;
  for (int trial = 0; trial < 100000 && s > 1e-5; ++trial) {
    scale_moved(mc, growing ? 1 + s : 1 - s);
    const double d = mc.measure();
    if (d < *mc.best) {
      *mc.best = d;
      mc.save();
      continue;
    }
    mc.restore();
    if (!growing) s *= 0.5;
    growing = !growing;
  }
  mc.restore();
  *mc.best = mc.measure();
  return *mc.best != entry;
}

// Tells the alignment loops to stop when a round gained less than 5e-7 of the distance. From 200
// to 199.99995 the share is 2.5e-7, so they stop. The test for zero comes first because it guards
// the division.
bool relative_gain_small(double previous, double best) {
  return previous <= 0 || (previous - best) / previous < 5e-7;
}

// Repeats rounds of one rotation about z and one shift along x and y until a round brings nothing
// or too little. The searches share best through the pointer held by mc, so best must outlive mc.
double align_taxon_2d(int ref, int t, int n, int cfg) {
  double best = get_config_distance(ref, t, n, cfg);
  MovedCopies mc(t, -1, n, cfg, [=] { return get_config_distance(ref, t, n, cfg); }, &best);
  for (int round = 0; round < 100000; ++round) {
    const double previous = best;
    int improved = 0;
    if (!skip_rotations) improved += line_search_copy_rotation(mc, 2);
    // The bracket step is measured anew for each call, because the searches before it may have
    // moved the copy.
    improved += line_search_copy_shift(mc, 0, mean_shift_step(t, ref, n, cfg, 0), 0.0001);
    improved += line_search_copy_shift(mc, 1, mean_shift_step(t, ref, n, cfg, 1), 0.0001);
    if (realign_scaling == 1) improved += search_copy_scale_steps(mc);
    if (!improved || relative_gain_small(previous, best)) break;
  }
  return best;
}

// Same rounds as in the plane, but with three axes and the stepwise searches, and measured by
// copy_distance_mean. Scaling is searched at both ends of a round, coarse factors first.
void align_taxon_3d(int ref, int t, int n, int cfg) {
  double best = copy_distance_mean(ref, t, n, cfg);
  MovedCopies mc(t, -1, n, cfg, [=] { return copy_distance_mean(ref, t, n, cfg); }, &best);
  for (int round = 0; round < 100000; ++round) {
    const double previous = best;
    int improved = 0;
    if (realign_scaling == 1) improved += search_copy_scale(mc);
    if (!skip_rotations)
      for (int axis = 0; axis < 3; ++axis) improved += search_copy_rotation(mc, axis);
    for (int axis = 0; axis < 3; ++axis) improved += search_copy_shift(mc, ref, axis);
    if (realign_scaling == 1) improved += search_copy_scale_steps(mc);
    if (!improved || relative_gain_small(previous, best)) break;
  }
  mc.restore();
}

}  // namespace

// Sums distance times weight over the points observed in both copies; z counts only when the
// configuration has three dimensions. A pair 5 apart with weight 4 adds 20, whereas
// copy_distance_mean takes the weight under the root and adds 10.
double get_config_distance(int a, int b, int n, int cfg) {
  const ConfigCopy &ca = config_copies[a], &cb = config_copies[b];
  if (!ca.points || !cb.points) return 0.0;
  const bool flat = config_dims[cfg] != 3;
  double sum = 0;
  for (int p = 0; p < n; ++p) {
    const LandmarkPoint &u = ca.points[p], &v = cb.points[p];
    if (!point_observed(u) || !point_observed(v)) continue;
    const double dx = u.x - v.x, dy = u.y - v.y, dz = flat ? 0.0 : u.z - v.z;
    sum += std::sqrt(dx * dx + dy * dy + dz * dz) * realign_weight(cfg, p);
  }
  return sum;
}

double copy_distance_mean(int a, int b, int n, int cfg) {
  const ConfigCopy &ca = config_copies[a], &cb = config_copies[b];
  if (!ca.points || !cb.points || n <= 0) return 0.0;
  double sum = 0;
  for (int p = 0; p < n; ++p) {
    const LandmarkPoint &u = ca.points[p], &v = cb.points[p];
    if (!point_observed(u) || !point_observed(v)) continue;
    const double dx = u.x - v.x, dy = u.y - v.y, dz = u.z - v.z;
    sum += std::sqrt((dx * dx + dy * dy + dz * dz) * realign_weight(cfg, p));
  }
  // The divisor is the number of points, not of observed pairs: four points with one missing and
  // three distances of 2 at weight 1 give 6 / 4 = 1.5.
  return sum / n;
}

// Brings the copy to the size of the reference before the search. For each landmark it takes the
// median ratio of reference to copy distances, then the median of those medians, so a few
// displaced points hardly sway the factor. A reference twice as large gives ratios of 2 and a
// factor of 2.
void sizeado_3D(int ref, int t, int n) {
  if (!centerpts) err_abort("OOPS!! ... internal error, sizeado_3D called without allocating centerpts");
  const ConfigCopy &r = config_copies[ref], &m = config_copies[t];
  if (!r.points || !m.points) return;
  auto distance = [](const LandmarkPoint& a, const LandmarkPoint& b) {
    if (!point_observed(a) || !point_observed(b)) return 0.0;
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  std::vector<double> row, medians;
  for (int i = 0; i < n; ++i) {
    if (!point_observed(m.points[i])) continue;
    row.clear();
    for (int j = 0; j < n; ++j) {
      if (j == i || !point_observed(m.points[j])) continue;
      const double dr = distance(r.points[i], r.points[j]), dt = distance(m.points[i], m.points[j]);
      // A zero or missing distance gives no ratio.
      if (dr > 0 && dt > 0) row.push_back(dr / dt);
    }
    if (!row.empty()) medians.push_back(median_sorted(row.data(), static_cast<int>(row.size())));
  }
  if (medians.empty()) return;
  const double s = median_sorted(medians.data(), static_cast<int>(medians.size()));
  scale_copy(t, s);
  // The centre gets the same factor as the points, so the two stay in step without a
  // recomputation.
  centerpts[t].x *= s;
  centerpts[t].y *= s;
  centerpts[t].z *= s;
}

void align_config_to_reference(int ref, int cfg) {
  ref = choose_reference_taxon(ref, cfg);
  if (ref < 0) return;
  const int n = config_npoints[cfg];
  ArenaScope scope;
  ConfigCopy* const kept_copies = config_copies;
  LandmarkPoint* const kept_centres = centerpts;
  struct PutBack {
    ConfigCopy* copies;
    LandmarkPoint* centres;
    // Puts the global tables back on leaving the function. Being declared after the arena scope,
    // this object is destroyed before it, so the globals stop pointing at the working arrays
    // first.
    ~PutBack() {
      config_copies = copies;
      centerpts = centres;
    }
  } put_back{kept_copies, kept_centres};
  config_copies = make_config_copies(ntax, cfg, false);
  centerpts = ram_new_zero<LandmarkPoint>(static_cast<size_t>(ntax) + 1);
  compute_copy_centres(ntax, n);
  const bool three_d = config_dims[cfg] == 3;
  for (int t = 0; t < ntax; ++t) {
    if (t == ref || !config_copies[t].points) continue;
    // A 3-D copy whose first point is missing is left out of the alignment, and its points stay as
    // they were copied.
    if (three_d && !point_observed(config_copies[t].points[0])) continue;
    if (realign_scaling == 1) sizeado_3D(ref, t, n);
    if (three_d) align_taxon_3d(ref, t, n, cfg);
    else align_taxon_2d(ref, t, n, cfg);
  }
  write_copies_back(config_copies, cfg);
}
