/*
 * Scores landmark characters on one tree, for the tree-length engine or for the expression
 * functions, and works out the least and greatest score a landmark can have. Both scoring paths
 * check the basal dichotomy on the node lists built last, so those lists must belong to the tree
 * being scored. Every landmark is optimised separately into a length; under implied weighting that
 * length becomes a fit against the record's minimum, which drops when a tree beats it. Negative
 * entries in landmark_minima are markers, not scores.
 */
#include "landmarks/landmark_scores.h"

#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "interp/settings.h"
#include "landmarks/fermat.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_threads.h"
#include "weights/implied_weights.h"

void check_basal_dichotomy() {
  int children = 0;
  for (int ch = first_child[ntax]; ch >= 0; ch = next_sister[ch]) ++children;
  if (children > 2) err_abort("To optimize landmarks, trees must have a basal dichotomy");
}

void update_landmark_minimum(LandmarkRecord& r, double s) {
  // The negated test also leaves the minimum alone when s is NaN.
  if (!(s < r.minimum)) return;
  // With a minimum of 10, a score of 9.995 lowers it silently (0.005 is under 0.009995), while 9.9
  // also prints the warning.
  if (r.minimum - s > 0.001 * s)
    warn_printf(
        "Ch. %i, landmark %i, user min. set to %6f, but found a tree with %6f\nMinimum will be updated (this may "
        "affect previous calculations).",
        r.char_number, r.point, r.minimum, s);
  r.minimum = s;
}

namespace {

struct OptimiseJob {
  const int* tree;
  LandmarkRecord* records;
  double* scores;
};

// One landmark of a job: every landmark starts from the seed, so that its
// result does not depend on the thread that takes it.
void optimise_one(int p, void* context) {
  auto* job = static_cast<OptimiseJob*>(context);
  LandmarkRecord& r = job->records[p];
  // The slot keeps the 0.0 that score_landmark_char() put there, and the summing loop skips the
  // same records.
  if (!r.node_points) return;
  seed_landmark_random(-1);
  job->scores[p] = optimize_landmark(job->tree, r);
}

// Workers write single elements through a raw pointer into this vector, so it must not be resized
// while a job runs.
std::vector<double> landmark_values;

}  // namespace

double score_landmark_char(const int* tree, int c) {
  CharRecord& record = char_records[c];
  const int k = landmark_config_of(c);
  record.fit = 0.0;
  record.continuous_score = 0.0;
  if (k < 0 || !landmark_records) return 0.0;
  check_basal_dichotomy();
  LandmarkRecord* records = landmark_records + config_first_landmark[k];
  const int n = config_npoints[k];
  landmark_values.assign(static_cast<size_t>(n), 0.0);
  OptimiseJob job{tree, records, landmark_values.data()};
  run_landmark_job(n, optimise_one, &job);
  // The values are combined here, on the main thread and in landmark order:
  // the same sum, minima and warnings whichever thread optimised them.
  const double concavity = kval, fit_factor = 1.0;
  // Dividing the fit by the character's weight keeps the stored fit per unit of weight; the return
  // value multiplies it back. A weight of zero or less divides by 1 instead.
  const double char_weight = record.weight > 0 ? static_cast<double>(record.weight) : 1.0;
  double total = 0.0;
  for (int p = 0; p < n; ++p) {
    LandmarkRecord& r = records[p];
    if (!r.node_points) continue;
    const double s = landmark_values[static_cast<size_t>(p)];
    r.length = s;
    if (store_clip_scores) r.clip_score = s;
    if (!kimp_on) {
      total += s;
      r.score = s;
      continue;
    }
    // The minimum is lowered first, so e cannot be negative below. For s = 12, minimum 10 and kval
    // 3, e is 2 and e / (e + kval) is 0.4; with effective weight 2 and character weight 2 the fit
    // is 0.4 and contributes 0.8 to the return value.
    update_landmark_minimum(r, s);
    const double e = s - r.minimum;
    const double fit = e / (e + concavity) * (r.eff_weight / char_weight) * fit_factor;
    total += fit;
    r.score = fit;
  }
  record.fit = total;
  record.continuous_score = total;
  store_clip_scores = 0;
  return kimp_on ? record.weight * total : total;
}

void invalidate_landmark_minima(int mode) {
  if (!landmark_minima) return;
  // Entries that are already negative keep their marker, so the first reason for invalidation
  // stands and minima that were never known are not reported as outdated.
  for (int l = 0; l < landmark_count; ++l)
    if (landmark_minima[l] >= 0) landmark_minima[l] = mode == 0 ? -2.0 : -3.0;
}

void check_invalid_minimum(int k) {
  if (landmark_minima[k] == -2.0)
    err_abort(
        "Sorry, under implied weighs, activating/deactivating taxa\nrequires re-calculation of minima.  Calculate "
        "again, \nwith Settings/Landmarks/GeneralOptions");
  if (landmark_minima[k] == -3.0)
    err_abort(
        "Sorry, under implied weighs, rescaling requires re-calculation of minima.\nCalculate again, with "
        "Settings/Landmarks/GeneralOptions");
}

double get_landmark_min_score(int c, int point) {
  const int k = landmark_config_of(c);
  if (k < 0) return 0.0;
  const int dims = config_dims[k];
  double sum = 0;
  for (int p = 0; p < config_npoints[k]; ++p) {
    if (point >= 0 && p != point) continue;
    const int l = config_first_landmark[k] + p;
    // Only the -2.0 marker stops here. Any other negative entry is worked out afresh below, and
    // the result is not stored in landmark_minima.
    if (landmark_minima[l] == -2.0) check_invalid_minimum(l);
    if (landmark_minima[l] >= 0) {
      sum += landmark_minima[l];
      continue;
    }
    std::vector<LandmarkPoint> points(static_cast<size_t>(ntax) + 1, missing_point);
    std::vector<unsigned char> takes_part(static_cast<size_t>(ntax) + 1, 0);
    for (int t = 0; t < ntax; ++t) {
      const ConfigPoints& e = config_points[t][k];
      // The count is tested first because a taxon without this configuration may have no points to
      // read. Taxa left out keep missing_point and a zero flag.
      if (e.count == 0 || !point_observed(e.points[p]) || (taxon_active && !taxon_active[t])) continue;
      points[static_cast<size_t>(t)] = e.points[p];
      if (dims == 2) points[static_cast<size_t>(t)].z = 0;
      takes_part[static_cast<size_t>(t)] = 1;
    }
    double largest = 0;
    for (int a = 0; a < ntax; ++a)
      for (int b = a + 1; b < ntax; ++b)
        if (takes_part[static_cast<size_t>(a)] && takes_part[static_cast<size_t>(b)])
          largest = std::fmax(largest, point_distance(points[static_cast<size_t>(a)], points[static_cast<size_t>(b)], dims));
    // The scale is the largest distance between two participating terminals and must be set before
    // the triples are tried.
    fermat_scale = largest;
    const double best = largest_triple_tree(points.data(), takes_part.data(), ntax, dims);
    sum += best;
  }
  return sum;
}

double get_landmark_max_score(int c, int point) {
  const int k = landmark_config_of(c);
  if (k < 0) return 0.0;
  // Activity, implied weighting and the optimisation data come back however
  // the scoring ends.
  struct Restore {
    std::vector<unsigned char> active;
    unsigned char kimp = kimp_on;
    Restore() {
      active.resize(static_cast<size_t>(nchar));
      for (int i = 0; i < nchar; ++i) active[static_cast<size_t>(i)] = char_records[i].active;
    }
    ~Restore() {
      for (int i = 0; i < nchar; ++i) char_records[i].active = active[static_cast<size_t>(i)];
      kimp_on = kimp;
      ram_unlock_if_held(&opt_lock);
    }
  } restore;
  kimp_on = 1;
  ram_unlock_if_held(&opt_lock);
  for (int i = 0; i < nchar; ++i) char_records[i].active = i == c;
  prepare_optimization();
  // The bush: the outgroup at the root, every other active taxon on one node.
  std::vector<int> bush(static_cast<size_t>(node_slots) + 1, 0);
  // With ntax 4 and outgroup 0, bush[0] is 4, bush[1] to bush[3] are 5, bush[5] is 4 and bush[4],
  // the next free node number, is 6. The root thus has two children and passes the dichotomy
  // check.
  const int inner = ntax + 1;
  for (int t = 0; t < ntax; ++t)
    if (!taxon_active || taxon_active[t]) bush[static_cast<size_t>(t)] = t == outgroup ? ntax : inner;
  bush[static_cast<size_t>(inner)] = ntax;
  bush[static_cast<size_t>(ntax)] = ntax + 2;
  // Taken only after prepare_optimization(), which may build a new record array.
  LandmarkRecord* records = landmark_records + config_first_landmark[k];
  if (point >= 0) records[point].factor = 1.0;
  score_tree_by_chars(bush.data());
  return point >= 0 ? records[point].score : char_records[c].fit;
}

namespace {

// Scores landmarks first .. end - 1 of configuration k on the current tree
// (node lists built) for the expression functions: raw lengths, or fits
// under implied weighting with the minimum lowered when a tree beats it.
double expression_score(const int* tree, int k, int first, int end) {
  double total = 0;
  seed_landmark_random(-1);
  for (int p = first; p < end && p < config_npoints[k]; ++p) {
    LandmarkRecord& r = landmark_records[config_first_landmark[k] + p];
    if (!r.node_points) continue;
    // Reseeding for each landmark gives the same length whether it is scored alone, within a range
    // or by a worker.
    seed_landmark_random(-1);
    const double s = optimize_landmark(tree, r);
    if (!kimp_on) {
      total += s;
      continue;
    }
    update_landmark_minimum(r, s);
    const double e = s - r.minimum;
    // Here the effective weight is not divided by the character's weight, so the sum is already
    // weighted.
    total += e / (e + kval) * r.eff_weight;
  }
  return total;
}

const int* expression_tree(int t) {
  const int* tree = tree_buffer[t];
  require_trees_match_taxa(tree);
  // The order matters: the node lists are built after the preparation, and the dichotomy check
  // reads those lists.
  prepare_optimization();
  build_node_lists(node_list, tree);
  check_basal_dichotomy();
  return tree;
}

}  // namespace

double eval_lmscore_tree(int t) {
  const int* tree = expression_tree(t);
  double total = 0;
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    // Inactive characters are skipped here, whereas eval_lmscore_char() scores the character it is
    // given without looking at its activity.
    if (k < 0 || !char_records[c].active) continue;
    total += expression_score(tree, k, 0, config_npoints[k]);
  }
  return total;
}

double eval_lmscore_char(int t, int c, int first, int end) {
  const int* tree = expression_tree(t);
  const int k = landmark_config_of(c);
  if (k < 0) return 0.0;
  return expression_score(tree, k, first, end);
}
