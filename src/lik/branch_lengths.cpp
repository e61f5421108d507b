#include "lik/branch_lengths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
    optimize_mask.clear();
  }
  return finish();
}
