#include "lik/branch_lengths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/tree_tag_store.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "lik/complex_passes.h"
#include "lik/mk_model.h"
#include "interp/macro_results.h"

namespace {

MkTreeState& T = mk_tree;

// The branches an optimisation may change (empty: all of them).
std::vector<unsigned char> optimize_mask;

bool may_change(int node) { return optimize_mask.empty() || optimize_mask[usize(node)]; }

}  // namespace

void reconstruct_parsimony_sets(const int* tree) {
  struct KeepImplied {
    unsigned char kept = kimp_on;
    ~KeepImplied() { kimp_on = kept; }
  } keep;
  kimp_on = 0;
  prepare_optimization();
  score_chars(tree);
  reconstruct_chars(tree);
}

namespace {

// Starting length of every changeable branch: the changes the parsimony
// sets imply per unit of weight, times a random factor.
void estimate_starting_lengths(int n) {
  const int root = ntax;
  for (int x = n - 1; x >= 0; --x) {
    if (x == root || !T.in_use[usize(x)] || !may_change(x)) continue;
    const int p = T.tree[x];
    int changes = 0;
    for (int c = 0; c < nchar; ++c)
      if (mk_model.included[usize(c)] && (get_cell(x, c) & get_cell(p, c)) == 0) ++changes;
    const int r = next_random() % 3 + 1;
    double f = next_random() % 2 == 0 ? 1.0 / r : r;
    if (lik_settings.random_shift) f = (next_random() % 20 + 90) * 0.01;
    double w = std::max(1, mk_model.weight_total);
    if (changes == 0) {
      w *= 3;
      changes = 1;
    }
    double length = changes * f / w;
    if (length <= 0) length = 1e-11;
    if (lik_settings.perturb_percent) {
      const double d = (random_below(lik_settings.perturb_percent) + 1) * 0.01;
      if (next_random() % 2 == 0) {
        length -= d * length;
        if (length <= 0) length = 1e-11;
      } else {
        length += d * length;
      }
    }
    T.branch_lengths[usize(x)] = length;
  }
}

// -ln L with the branch of x at its current length.
double loglik_at_branch(int x) {
  if (T.tree[x] == ntax) {
    mk_down_root_up();
    return -mk_root_loglik_up();
  }
  return mk_branch_loglik(x);
}

std::string indent(int pass) { return std::string(usize(std::min(pass, 60)), ' '); }

void run_passes(int n, const std::vector<int>& order) {
  double l0 = mk_evaluate_tree();
  double step = lik_settings.speed > 0 ? lik_settings.speed : 0.0666;
  std::vector<double> saved(T.branch_lengths);
  for (int pass = 1;; ++pass) {
    if (pass - 1 >= lik_settings.outer_passes || step < 1e-6) return;
    if (report_on) out_printf("%sPass %i (%.4f) LN %f to", indent(pass).c_str(), pass, step, l0);
    bool improved = false;
    double best_gain = 0;
    int best_node = -1;
    for (int i = n - 1; i >= 0; --i) {
      const int x = order[usize(i)];
      if (!T.in_use[usize(x)]) continue;
      saved[usize(x)] = T.branch_lengths[usize(x)];
      if (x == ntax || !may_change(x)) continue;
      double current = loglik_at_branch(x);
      int dir = 1;
      double s = step;
      for (int trial = 1; pass > 4 || trial < 3; ++trial) {
        double q = 0.5 + 0.5 * std::exp(-T.branch_lengths[usize(x)]) + dir * s;
        if (q >= 1) q = 0.9999999999999;
        if (q <= 0.5) q = 0.5000000000001;
        const double old = T.branch_lengths[usize(x)];
        double t = length_from_q(q);
        if (t > 29) t = 30;
        T.branch_lengths[usize(x)] = t;
        const double now = loglik_at_branch(x);
        if (now < current) {
          if (l0 - now > best_gain) {
            best_gain = l0 - now;
            best_node = x;
          }
          improved = true;
          current = now;
          continue;
        }
        T.branch_lengths[usize(x)] = old;
        s *= 0.9;
        if (s < 1e-6 || dir == -1) break;
        dir = -1;
      }
    }
    step = step > 0.005 ? step / 3 : step * 2 / 3;
    double l1 = improved ? mk_evaluate_tree() : l0;
    if (l1 > l0) {
      // The single changes made the whole tree worse: keep only the best.
      for (int v = 0; v < n; ++v)
        if (v != best_node && T.in_use[usize(v)]) T.branch_lengths[usize(v)] = saved[usize(v)];
      l1 = mk_evaluate_tree();
    }
    if (report_on) {
      out_printf(" %f ", l1);
      out_newline();
    }
    if (!(pass < 6 || (improved && l0 - l1 >= lik_settings.ldelta))) {
      if (report_on) out_printf("%sSTABILIZED - imprvd = %i , diff. %g!\n", indent(pass).c_str(), improved, l0 - l1);
      return;
    }
    l0 = l1;
  }
}

// The passes above change one branch against partials left from the last
// full evaluation and end on the step schedule, so they can stop short of
// the maximum, or on a plateau where every branch is saturated and no
// single branch can improve. What follows finishes the job: an exact
// search of each branch in turn, from the passes' lengths and from a few
// other starts, keeping the best.

// Lengths at or below 1e-9 all count as 1e-9 (the transition probabilities).
constexpr double min_length = 1e-9, max_length = 30.0;

// -ln L over the branch of x with length t (partials must be fresh).
double loglik_with_length(int x, double t) {
  T.branch_lengths[usize(x)] = t;
  return loglik_at_branch(x);
}

// The best length of branch x with every other branch fixed. The search
// runs on u = e^-t in [e^-30, 1], where every character's likelihood is a
// sum of powers of u: a coarse scan finds the basin, Brent's search
// narrows it.
double best_branch_length(int x, double current_score) {
  const double kept = T.branch_lengths[usize(x)];
  double best_t = kept, best = current_score;
  auto try_u = [&](double u) {
    const double t = u >= 1 ? min_length : std::clamp(-std::log(u), min_length, max_length);
    const double v = loglik_with_length(x, t);
    if (v < best) best = v, best_t = t;
    return v;
  };
  // Scan points spread over the lengths, short and long alike.
  static const double scan_lengths[] = {max_length, 2, 0.5, 0.1, 0.02, 0};
  constexpr int scan_points = static_cast<int>(std::size(scan_lengths)) - 1;
  auto scan_u = [&](int i) { return std::exp(-scan_lengths[i]); };
  int at = 0;
  double at_score = 0;
  for (int i = 0; i <= scan_points; ++i) {
    const double v = try_u(scan_u(i));
    if (i == 0 || v < at_score) at = i, at_score = v;
  }
  // Brent's search for a minimum between the scan points around the best.
  double lo = scan_u(std::max(0, at - 1)), hi = scan_u(std::min(scan_points, at + 1));
  const double golden = (3 - std::sqrt(5.0)) / 2;
  double v = scan_u(at), w = v, m = v;
  double fm = at_score, fv = fm, fw = fm;
  double step = 0, last_step = 0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double mid = (lo + hi) / 2, tol = 1e-8 * std::abs(m) + 1e-11;
    if (std::abs(m - mid) <= 2 * tol - (hi - lo) / 2) break;
    bool parabolic = false;
    if (std::abs(last_step) > tol) {
      const double r = (m - w) * (fm - fv), q0 = (m - v) * (fm - fw);
      double p = (m - v) * q0 - (m - w) * r, q = 2 * (q0 - r);
      if (q > 0) p = -p;
      q = std::abs(q);
      if (std::abs(p) < std::abs(q * last_step / 2) && p > q * (lo - m) && p < q * (hi - m)) {
        last_step = step;
        step = p / q;
        parabolic = true;
        const double u = m + step;
        if (u - lo < 2 * tol || hi - u < 2 * tol) step = m < mid ? tol : -tol;
      }
    }
    if (!parabolic) {
      last_step = (m < mid ? hi : lo) - m;
      step = golden * last_step;
    }
    const double u = std::abs(step) >= tol ? m + step : m + (step > 0 ? tol : -tol);
    const double fu = try_u(u);
    if (fu <= fm) {
      (u < m ? hi : lo) = m;
      v = w, fv = fw, w = m, fw = fm, m = u, fm = fu;
    } else {
      (u < m ? lo : hi) = u;
      if (fu <= fw || w == m) {
        v = w, fv = fw, w = u, fw = fu;
      } else if (fu <= fv || v == m || v == w) {
        v = u, fv = fu;
      }
    }
  }
  T.branch_lengths[usize(x)] = best < current_score ? best_t : kept;
  return std::min(best, current_score);
}

// Branch x at its best length, then the same below it, depth first. On
// entry the partials of x are those of the current lengths; each step
// keeps them so (the up vectors of a child follow its parent's new length,
// a node's down vectors are rebuilt once its clade is done), which costs
// one node step per node instead of a whole evaluation per branch.
void search_clade(int x, double& score) {
  if (may_change(x)) score = best_branch_length(x, loglik_at_branch(x));
  if (x < ntax) return;
  // Below a child of the root its up vectors see both root branches as one.
  const int parent = T.tree[x];
  const double own = T.branch_lengths[usize(x)];
  const double joined = parent == ntax ? own + T.branch_lengths[usize(T.sister[usize(x)])] : own;
  for (int child : {T.first[usize(x)], T.second[usize(x)]}) {
    T.branch_lengths[usize(x)] = joined;
    mk_up_node(child);
    T.branch_lengths[usize(x)] = own;
    search_clade(child, score);
  }
  mk_down_node(x);
}

// One pass of branch searches over the tree, partials kept up to date.
double sweep_branches(int n) {
  double score = mk_evaluate_tree();
  if (complex_passes_in_use()) {
    // The up vectors of complexes come only from a whole pass.
    for (int x = 0; x < n; ++x) {
      if (x == ntax || !T.in_use[usize(x)] || !may_change(x)) continue;
      score = best_branch_length(x, mk_evaluate_tree());
    }
  } else {
    const int a = T.first[usize(ntax)], b = T.second[usize(ntax)];
    search_clade(a, score);
    mk_up_root_children();
    search_clade(b, score);
  }
  return mk_evaluate_tree();
}

// Each changeable branch in turn at its best length, every other fixed,
// until a sweep gains less than stop_gain.
double coordinate_search(int n, double stop_gain) {
  double score = mk_evaluate_tree();
  for (int sweep = 0; sweep < 200; ++sweep) {
    const double before = score;
    score = sweep_branches(n);
    if (before - score < stop_gain) break;
  }
  return mk_evaluate_tree();
}

void set_changeable_lengths(int n, double (*length_of)(int)) {
  for (int x = 0; x < n; ++x)
    if (x != ntax && T.in_use[usize(x)] && may_change(x)) T.branch_lengths[usize(x)] = length_of(x);
}

double random_start_length(int) {
  // Log-uniform between 0.01 and 3.
  return 0.01 * std::pow(300.0, next_random() / 32767.0);
}

// The passes' lengths, then uniform and random starting lengths, each
// searched roughly to its local maximum, until a number of starts in a row
// find nothing better; the best of them all is then searched to the full
// precision and kept. Small trees get more starts: they are cheap, and
// their maxima are no fewer.
void search_from_several_starts(int n) {
  constexpr double rough_gain = 1e-3;
  double best = coordinate_search(n, rough_gain);
  std::vector<double> best_lengths(T.branch_lengths);
  const double work = static_cast<double>(n) * std::max(1, nchar);
  const int fruitless_to_stop = std::clamp(static_cast<int>(2e4 / work), 10, 60);
  const int most_starts = 3 * fruitless_to_stop;
  int fruitless = 0;
  for (int start = 0; start < most_starts && fruitless < fruitless_to_stop; ++start) {
    if (start == 0) set_changeable_lengths(n, [](int) { return 0.1; });
    else set_changeable_lengths(n, random_start_length);
    const double score = coordinate_search(n, rough_gain);
    if (score < best - lik_settings.ldelta) fruitless = 0;
    else ++fruitless;
    if (score < best) {
      best = score;
      best_lengths = T.branch_lengths;
    }
  }
  T.branch_lengths = std::move(best_lengths);
  coordinate_search(n, std::min(lik_settings.ldelta, 1e-6));
}

// The common preparation: node order, parsimony sets, the bound tree.
std::vector<int> prepare_tree(const int* tree, int tree_number) {
  bind_mk_tree(tree, tree_number);
  const int n = T.node_count;
  std::vector<int> order(usize(n));
  random_addition_sequence(n, order.data(), -1, nullptr);
  reconstruct_parsimony_sets(tree);
  return order;
}

double finish() {
  const double score = mk_evaluate_tree();
  T.branch_lengths[usize(ntax)] = 0;
  const int a = T.first[usize(ntax)], b = T.second[usize(ntax)];
  for (int v = 0; v < T.node_count; ++v) {
    if (v == ntax || !T.in_use[usize(v)]) continue;
    const double t = v == a || v == b ? T.branch_lengths[usize(a)] + T.branch_lengths[usize(b)] : T.branch_lengths[usize(v)];
    branch_min = std::min(branch_min, t);
    branch_max = std::max(branch_max, t);
  }
  return score;
}

}  // namespace

double length_from_q(double q) { return std::log(0.5) - std::log(q - 0.5); }

double length_from_tag(const char* text) {
  if (!text || !(is_digit(*text) || *text == '.')) return 0;
  std::string mantissa;
  const char* p = text;
  for (; *p && (is_digit(*p) || *p == '.'); ++p) mantissa.push_back(*p);
  double value = std::strtod(mantissa.c_str(), nullptr);
  if ((*p == 'e' || *p == 'E') && (p[1] == '-' || is_digit(p[1]))) value *= std::pow(10.0, std::atoi(p + 1));
  return value;
}

double optimize_branch_lengths(const int* tree, int tree_number) {
  optimize_mask.clear();
  const std::vector<int> order = prepare_tree(tree, tree_number);
  estimate_starting_lengths(T.node_count);
  run_passes(T.node_count, order);
  // Without passes the starting estimates are the answer, as asked.
  if (lik_settings.outer_passes > 0) search_from_several_starts(T.node_count);
  return finish();
}

double fixed_branch_lengths(const int* tree, int tree_number, int var_cell, const double* lengths) {
  optimize_mask.clear();
  if (!lengths && var_cell < 0 && !(tree_tags_present && tag_texts))
    err_abort("For fixed branch-length likelihood calculations,\nmust give branch lengths as tags");
  const std::vector<int> order = prepare_tree(tree, tree_number);
  const int n = T.node_count;
  bool any_negative = false;
  std::vector<unsigned char> mask(usize(std::max(n, node_slots)), 0);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || !T.in_use[usize(v)]) continue;
    const double t = lengths ? lengths[v] : var_cell >= 0 ? macro_results.cell_value(var_cell + v) : length_from_tag(tag_texts[v]);
    T.branch_lengths[usize(v)] = t;
    if (t < 0) mask[usize(v)] = 1, any_negative = true;
  }
  if (any_negative) {
    optimize_mask = std::move(mask);
    estimate_starting_lengths(n);
    run_passes(n, order);
    if (lik_settings.outer_passes > 0) search_from_several_starts(n);
    optimize_mask.clear();
  }
  return finish();
}
