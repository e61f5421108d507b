/*
 * Answers questions about single tree branches from the node points that an earlier optimisation
 * stored in the landmark records; nothing here moves a point. The per-branch functions loop over
 * the search landmarks, skip those of inactive characters, and take their distance from
 * branch_distance, whose -1 marks a missing end. When no records are held they answer 0, and only
 * the factor and maxdist getters prepare records on demand.
 */
#include "landmarks/landmark_queries.h"

#include <cmath>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "engine/optimisation.h"
#include "interp/settings.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "weights/implied_weights.h"

namespace {

bool records_ready() { return landmark_records && opt_lock; }

const LandmarkRecord& record_of(int c, int p) { return landmark_records[config_first_landmark[c] + p]; }

// The distance along the branch below n of one record, or -1 when an end
// is missing.
double branch_distance(const LandmarkRecord& r, int n, int parent) {
  if (!r.node_points) return -1.0;
  const LandmarkPoint &a = r.node_points[n], &b = r.node_points[parent];
  if (!point_observed(a) || !point_observed(b)) return -1.0;
  return point_distance(a, b, r.dims);
}

void prepare_records() {
  if (!opt_lock && !search_lock) prepare_optimization();
}

}  // namespace

int test_landmark_change(int a, int b, int c, int p) {
  // Only c is range-checked here; p must already be a valid point of configuration c.
  if (!records_ready() || c < 0 || c >= config_count) return 0;
  const LandmarkRecord& r = record_of(c, p);
  if (!r.node_points || r.node_points[a].x == missing_coord) return 0;
  const double d[3] = {std::fabs(r.node_points[a].x - r.node_points[b].x),
                       std::fabs(r.node_points[a].y - r.node_points[b].y),
                       std::fabs(r.node_points[a].z - r.node_points[b].z)};
  // Each axis is tested alone, and z counts only in three dimensions. With lmark_maxprec 0.4,
  // shifts of 0.3 in x and 0.3 in y give 0 here, while test_landmark_move sees a distance of about
  // 0.424 and gives 1.
  for (int axis = 0; axis < (r.dims == 3 ? 3 : 2); ++axis)
    if (d[axis] > lmark_maxprec && d[axis] > 1e-8) return 1;
  return 0;
}

double get_landmark_branch_length(int n, const int* parents) {
  // Node ntax is the root and has no branch below it, so parents is not read for it.
  if (n == ntax || !records_ready()) return 0.0;
  double total = 0;
  for (int l = 0; l < search_landmark_count; ++l) {
    const LandmarkRecord& r = landmark_records[l];
    if (!char_records[r.char_number].active) continue;
    const double d = branch_distance(r, n, parents[n]);
    if (d < 0) continue;
    total += d * r.factor * static_cast<double>(char_records[r.char_number].weight) * r.weight;
  }
  return total;
}

int test_landmark_branch(int n, const int* parents) { return n == ntax ? 0 : test_landmark_move(n, parents[n]); }

int test_landmark_move(int n, int ancestor) {
  if (n == ntax || !records_ready()) return 0;
  for (int l = 0; l < search_landmark_count; ++l) {
    const LandmarkRecord& r = landmark_records[l];
    if (!char_records[r.char_number].active) continue;
    const double d = branch_distance(r, n, ancestor);
    if (d >= 0 && d > lmark_maxprec && d >= 1e-8) return 1;
  }
  return 0;
}

double get_landmark_branch_cost(int n, const int* parents) {
  if (n == ntax || !records_ready()) return 0.0;
  double total = 0;
  for (int l = 0; l < search_landmark_count; ++l) {
    const LandmarkRecord& r = landmark_records[l];
    if (!char_records[r.char_number].active) continue;
    const double d = branch_distance(r, n, parents[n]);
    if (d < 0) continue;
    const double wc = static_cast<double>(char_records[r.char_number].weight);
    if (kimp_on) {
      // eff_weight already holds the character's weight, as in the fits.
      const double e = r.clip_score - r.minimum;
      // The cost is the rise in the fit when d is added to the landmark's extra length e. With e =
      // 2, d = 1 and kval = 3 it is 3/6 - 2/5 = 0.1, times eff_weight.
      total += ((e + d) / (e + d + kval) - e / (kval + e)) * r.eff_weight;
    } else {
      total += d * r.factor * wc * r.weight;
    }
  }
  return total;
}

double get_landmark_factor(int c, int p) {
  prepare_records();
  return records_ready() ? record_of(c, p).factor : 0.0;
}

double get_landmark_weight(int c, int p) {
  const double w = landmark_weights[config_first_landmark[c] + p];
  return w < 0 ? 1.0 : w;
}

double get_landmark_maxdist(int c, int p) {
  prepare_records();
  return records_ready() ? record_of(c, p).maxdist : 0.0;
}

int get_landmark_dims(int c) {
  const int k = landmark_config_of(c);
  if (k >= 0) return config_dims[k];
  return char_records[c].is_continuous ? 1 : 0;
}
