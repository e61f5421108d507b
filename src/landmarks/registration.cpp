// Superimposition of 2-D configurations on a reference taxon in closed
// form: a resistant fit (repeated medians of scale, rotation and shift over
// the pairs of landmarks) and two-point registration on a baseline. Both
// change the data set's coordinates in place, x and y only.
#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/errors.h"
#include "landmarks/realignment.h"

namespace {

// The once-per-run note bits of realign_warned.
constexpr int warned_reference = 1;

bool has_config(int t, int cfg) { return config_points[t][cfg].count > 0 && config_points[t][cfg].points; }

// Turns (x, y) about the origin by theta through its polar angle; a point
// at the origin stays there.
void rotate_about_origin(LandmarkPoint& q, double theta) {
  const double r = std::sqrt(q.x * q.x + q.y * q.y);
  if (r == 0) return;
  double phi = std::acos(std::fmax(-1.0, std::fmin(1.0, q.x / r)));
  if (q.y < 0) phi = -phi;
  q.x = r * std::cos(theta + phi);
  q.y = r * std::sin(theta + phi);
}

// The angle from the reference segment to the taxon segment, with the
// corrections that keep the two on the same turn.
double segment_angle_difference(const LandmarkPoint& r1, const LandmarkPoint& r2, const LandmarkPoint& t1,
                                const LandmarkPoint& t2, double full_turn) {
  double alpha = std::atan2(r2.y - r1.y, r2.x - r1.x);
  double beta = std::atan2(t2.y - t1.y, t2.x - t1.x);
  if (alpha < 0 && beta > 0) alpha += full_turn;
  if (beta < 0 && alpha > 0) beta += full_turn;
  return alpha - beta;
}

// The median over i of the median over j != i of value(i, j); values that
// are not finite are left out (a zero distance gives none), and a row left
// empty gives no m_i. False when nothing remains.
template <class Value>
bool repeated_median(int k, Value value, double* result) {
  std::vector<double> row, medians;
  for (int i = 0; i < k; ++i) {
    row.clear();
    for (int j = 0; j < k; ++j) {
      if (j == i) continue;
      const double v = value(i, j);
      if (std::isfinite(v)) row.push_back(v);
    }
    if (!row.empty()) medians.push_back(median_sorted(row.data(), static_cast<int>(row.size())));
  }
  if (medians.empty()) return false;
  *result = median_sorted(medians.data(), static_cast<int>(medians.size()));
  return true;
}

void scale_taxon_2d(ConfigPoints& e, double s) {
  for (int p = 0; p < e.count; ++p)
    if (point_observed(e.points[p])) {
      e.points[p].x *= s;
      e.points[p].y *= s;
    }
}

void rotate_taxon_2d(ConfigPoints& e, double theta) {
  for (int p = 0; p < e.count; ++p)
    if (point_observed(e.points[p])) rotate_about_origin(e.points[p], theta);
}

void shift_taxon_2d(ConfigPoints& e, double dx, double dy) {
  for (int p = 0; p < e.count; ++p)
    if (point_observed(e.points[p])) {
      e.points[p].x += dx;
      e.points[p].y += dy;
    }
}

void rftra_align_taxon(int ref, int t, int cfg) {
  ConfigPoints& e = config_points[t][cfg];
  const ConfigPoints& r = config_points[ref][cfg];
  std::vector<LandmarkPoint> rp, tp;
  for (int p = 0; p < config_npoints[cfg]; ++p)
    if (point_observed(r.points[p]) && point_observed(e.points[p])) {
      rp.push_back(r.points[p]);
      tp.push_back(e.points[p]);
    }
  const int k = static_cast<int>(rp.size());
  // Fewer than two shared landmarks leave no pairs to take medians over.
  if (k < 2) return;
  if (realign_scaling == 1) {
    double s = 0;
    auto ratio = [&](int i, int j) {
      const double dr = observed_distance_2d(&rp[static_cast<size_t>(i)], &rp[static_cast<size_t>(j)]);
      const double dt = observed_distance_2d(&tp[static_cast<size_t>(i)], &tp[static_cast<size_t>(j)]);
      return dr > 0 && dt > 0 ? dr / dt : std::nan("");
    };
    if (repeated_median(k, ratio, &s)) {
      for (LandmarkPoint& q : tp) q.x *= s, q.y *= s;
      scale_taxon_2d(e, s);
    }
  }
  double theta = 0;
  auto raw_angle = [&](int i, int j) {
    const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
    return segment_angle_difference(rp[a], rp[b], tp[a], tp[b], 6.283185308);
  };
  // The corrections keep the differences on one turn only for small
  // rotations; near half a turn some land a full turn away from the others
  // and the medians mix them. Each is taken on the turn nearest the
  // differences' circular mean, which changes none of them when they agree.
  double sum_sin = 0, sum_cos = 0;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j)
      if (i != j && observed_distance_2d(&rp[static_cast<size_t>(i)], &rp[static_cast<size_t>(j)]) > 0 &&
          observed_distance_2d(&tp[static_cast<size_t>(i)], &tp[static_cast<size_t>(j)]) > 0) {
        sum_sin += std::sin(raw_angle(i, j));
        sum_cos += std::cos(raw_angle(i, j));
      }
  const double centre = std::atan2(sum_sin, sum_cos);
  auto angle = [&](int i, int j) -> double {
    const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
    // A segment of zero length has no direction.
    if (observed_distance_2d(&rp[a], &rp[b]) == 0 || observed_distance_2d(&tp[a], &tp[b]) == 0) return std::nan("");
    const double d = raw_angle(i, j);
    return d - 6.283185308 * std::round((d - centre) / 6.283185308);
  };
  if (repeated_median(k, angle, &theta)) {
    for (LandmarkPoint& q : tp) rotate_about_origin(q, theta);
    rotate_taxon_2d(e, theta);
  }
  std::vector<double> dx(static_cast<size_t>(k)), dy(static_cast<size_t>(k));
  for (size_t i = 0; i < static_cast<size_t>(k); ++i) {
    dx[i] = rp[i].x - tp[i].x;
    dy[i] = rp[i].y - tp[i].y;
  }
  shift_taxon_2d(e, median_sorted(dx.data(), k), median_sorted(dy.data(), k));
}

}  // namespace

double observed_distance_2d(const LandmarkPoint* p, const LandmarkPoint* q) {
  if (!p || !q || !point_observed(*p) || !point_observed(*q)) return 0.0;
  const double dx = p->x - q->x, dy = p->y - q->y;
  return std::sqrt(dx * dx + dy * dy);
}

double median_sorted(double* v, int n) {
  // An exchange sort of adjacent elements: n - 1 passes.
  for (int pass = 0; pass < n - 1; ++pass)
    for (int i = 0; i + 1 < n; ++i)
      if (v[i] > v[i + 1]) {
        const double h = v[i];
        v[i] = v[i + 1];
        v[i + 1] = h;
      }
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

int choose_reference_taxon(int ref, int cfg) {
  auto usable = [cfg](int t) { return t >= 0 && t < ntax && has_config(t, cfg) && point_observed(config_points[t][cfg].points[0]); };
  if (usable(ref)) return ref;
  int used = -1;
  for (int t = 0; t < ntax && used < 0; ++t)
    if (usable(t)) used = t;
  if (used >= 0 && !(realign_warned & warned_reference)) {
    realign_warned |= warned_reference;
    warn_printf(
        "Configurations where reference taxon is missing\nwill be aligned by reference to the first\nnon-missing "
        "taxon in the configuration.");
  }
  return used;
}

void rftra_align_config(int ref, int cfg) {
  if (config_dims[cfg] == 3) err_abort("Sorry, cannot realign 3D characters with RFTRA");
  ref = choose_reference_taxon(ref, cfg);
  if (ref < 0) return;
  for (int t = 0; t < ntax; ++t)
    if (t != ref && has_config(t, cfg)) rftra_align_taxon(ref, t, cfg);
}

void twopoint_align_config(int ref, int cfg, int a, int b) {
  if (!has_config(ref, cfg))
    err_printf("Reference (taxon %s) is unobserved for configuration %i --cannot use as reference for realignment",
               taxon_names[ref], cfg);
  const LandmarkPoint* r = config_points[ref][cfg].points;
  if (!point_observed(r[a]) || !point_observed(r[b]))
    err_printf("Reference (taxon %s) has a missing entry for a registration point --can't align from it",
               taxon_names[ref]);
  if (config_dims[cfg] == 3) err_abort("Baseline cannot be used for 3D characters");
  const double base = observed_distance_2d(&r[a], &r[b]);
  if (base == 0)
    err_printf("Reference (taxon %s) has its two registration points on one spot --can't align from it",
               taxon_names[ref]);
  for (int t = 0; t < ntax; ++t) {
    if (t == ref || !has_config(t, cfg)) continue;
    ConfigPoints& e = config_points[t][cfg];
    if (!point_observed(e.points[a]) || !point_observed(e.points[b])) {
      warn_printf("Taxon %i (%s) has a missing entry for a registration point --can't align it", t, taxon_names[t]);
      continue;
    }
    const double d = observed_distance_2d(&e.points[a], &e.points[b]);
    // A zero baseline has no length to scale and no direction to turn.
    if (d == 0) {
      warn_printf("Taxon %i (%s) has its two registration points on one spot --can't align it", t, taxon_names[t]);
      continue;
    }
    scale_taxon_2d(e, base / d);
    rotate_taxon_2d(e, segment_angle_difference(r[a], r[b], e.points[a], e.points[b], 6.283185));
    shift_taxon_2d(e, r[a].x - e.points[a].x, r[a].y - e.points[a].y);
  }
}
