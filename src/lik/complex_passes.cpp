/*
 * Computes the likelihood of every complex on the bound tree by pruning, with each combination of
 * member states treated as one state. complex_bind_tree sizes the vectors and fills the terminals,
 * complex_down_step merges children into parents, and complex_up_pass then builds the up rows from
 * the finished down rows. Totals and marginals are read off both with newly filled transition
 * matrices. The two matrices and two scratch rows at file level are shared, so their contents last
 * only until the next call that uses them.
 */
#include "lik/complex_passes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/bits_strings.h"
#include "lik/complex_likelihood.h"
#include "lik/mk_model.h"
#include "links/complexes.h"

namespace {

constexpr double log_of_zero = -1e21;
constexpr double rescale_below = 1e-100;

// down and up hold one row of n entries per node, end to end, and the scales one logarithm per
// node. The true value of an entry is the stored one times e^scale, so a row and its scale must be
// written together.
struct ComplexVectors {
  std::vector<double> down, up, down_scale, up_scale;
};
std::vector<ComplexVectors> vectors;
// Scratch space of the passes, sized for the largest complex once per tree.
std::vector<double> matrix_a, matrix_b, scratch_a, scratch_b;

int root() { return ntax; }

bool scored(int k) { return complex_lik[usize(k)].n >= 2; }

double* row(std::vector<double>& v, int k, int node) {
  return v.data() + usize(node) * usize(complex_lik[usize(k)].n);
}

// out_i = Σ_j P[i][j] v_j.
void apply(const std::vector<double>& P, int n, const double* v, double* out) {
  for (int i = 0; i < n; ++i) {
    const double* p = P.data() + usize(i) * usize(n);
    double s = 0;
    for (int j = 0; j < n; ++j) s += p[j] * v[j];
    out[i] = s;
  }
}

// out_i = Σ_j u_j P[j][i].
void apply_transposed(const std::vector<double>& P, int n, const double* u, double* out) {
  // out is cleared before u is read, so the two must not overlap. Going through P row by row
  // follows its row-major storage.
  std::fill(out, out + n, 0.0);
  for (int j = 0; j < n; ++j) {
    const double* p = P.data() + usize(j) * usize(n);
    for (int i = 0; i < n; ++i) out[i] += u[j] * p[i];
  }
}

// A zero or negative length becomes 1e-9, so that a little change stays possible even on a
// collapsed branch.
double length(int node) {
  const double t = mk_tree.branch_lengths[usize(node)];
  return t <= 0 ? 1e-9 : t;
}

// Divides a row by its largest entry once that is below 1e-100 and returns the logarithm taken
// out, which the caller must add to the row's scale. A largest entry of 1e-120 becomes 1 and the
// result is about -276.3. An all-zero row is left as it is, since it has nothing to divide by.
double rescale(double* v, int n) {
  double largest = 0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, v[i]);
  if (largest > 0 && largest < rescale_below) {
    for (int i = 0; i < n; ++i) v[i] /= largest;
    return std::log(largest);
  }
  return 0;
}

}  // namespace

// Index k picks the tables from complex_lik and the record from complexes, so the two must be in
// step. slots must exceed the highest node number in use.
void complex_bind_tree(int slots) {
  vectors.assign(complex_lik.size(), {});
  size_t largest = 0;
  for (const ComplexLikTables& t : complex_lik) largest = std::max(largest, usize(t.n));
  matrix_a.assign(largest * largest, 0.0);
  matrix_b.assign(largest * largest, 0.0);
  scratch_a.assign(largest, 0.0);
  scratch_b.assign(largest, 0.0);
  for (size_t k = 0; k < complex_lik.size(); ++k) {
    const int n = complex_lik[k].n;
    ComplexVectors& cv = vectors[k];
    cv.down.assign(usize(slots) * usize(n), 0.0);
    cv.up.assign(usize(slots) * usize(n), 0.0);
    cv.down_scale.assign(usize(slots), 0.0);
    cv.up_scale.assign(usize(slots), 0.0);
    const ComplexRecord& rec = complexes[k];
    for (int t = 0; t < ntax; ++t) {
      if (!mk_tree.in_use[usize(t)]) continue;
      double* v = row(cv.down, static_cast<int>(k), t);
      // The row is a likelihood and need not sum to 1: a terminal that fits combinations 0 and 2
      // of three gets 1, 0, 1.
      for (int i = 0; i < n; ++i) v[i] = combination_fits(rec, i, t) ? 1.0 : 0.0;
    }
  }
}

void complex_release_work() {
  for (std::vector<double>* v : {&matrix_a, &matrix_b, &scratch_a, &scratch_b}) {
    v->clear();
    v->shrink_to_fit();
  }
  vectors.clear();
  vectors.shrink_to_fit();
}

// The down rows and scales of both children must be final. They are read from down even with
// to_up, which leaves the node's own down row untouched while another branch length is tried.
void complex_down_step(int node, bool to_up) {
  const int a = mk_tree.first[usize(node)], b = mk_tree.second[usize(node)];
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (!scored(static_cast<int>(k))) continue;
    const int n = complex_lik[k].n;
    ComplexVectors& cv = vectors[k];
    fill_complex_transitions(static_cast<int>(k), length(a), matrix_a.data());
    fill_complex_transitions(static_cast<int>(k), length(b), matrix_b.data());
    double* fa = scratch_a.data();
    double* fb = scratch_b.data();
    apply(matrix_a, n, row(cv.down, static_cast<int>(k), a), fa);
    apply(matrix_b, n, row(cv.down, static_cast<int>(k), b), fb);
    double* out = row(to_up ? cv.up : cv.down, static_cast<int>(k), node);
    for (int i = 0; i < n; ++i) out[i] = fa[i] * fb[i];
    (to_up ? cv.up_scale : cv.down_scale)[usize(node)] =
        cv.down_scale[usize(a)] + cv.down_scale[usize(b)] + rescale(out, n);
  }
}

bool complex_passes_in_use() {
  for (size_t k = 0; k < vectors.size(); ++k)
    if (scored(static_cast<int>(k))) return true;
  return false;
}

// Needs finished down rows below the root. Only children are visited, so the root's up row is
// never written here and stays free for complex_down_step.
void complex_up_pass() {
  const MkTreeState& T = mk_tree;
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (!scored(static_cast<int>(k))) continue;
    const int K = static_cast<int>(k);
    const int n = complex_lik[k].n;
    ComplexVectors& cv = vectors[k];
    double* from_sister = scratch_a.data();
    double* from_parent = scratch_b.data();
    // Every node below the root, parents before children.
    std::vector<int> order;
    for (int v : T.internal_top_down)
      for (int child : {T.first[usize(v)], T.second[usize(v)]}) order.push_back(child);
    for (int v : order) {
      const int p = T.tree[v], s = T.sister[usize(v)];
      fill_complex_transitions(K, length(s), matrix_a.data());
      apply(matrix_a, n, row(cv.down, K, s), from_sister);
      double* out = row(cv.up, K, v);
      double scale = cv.down_scale[usize(s)];
      // The root has no branch above it, so its prior replaces the parent's contribution. Deeper
      // nodes receive the prior through their parents' up rows and must not multiply it in again.
      if (p == root()) {
        const std::vector<double>& prior = complex_lik[k].priors;
        for (int i = 0; i < n; ++i) out[i] = prior[usize(i)] * from_sister[i];
      } else {
        fill_complex_transitions(K, length(p), matrix_b.data());
        // The parent's up row stands at the top of the parent's branch, so it is first carried
        // down that branch. The branch of v itself is left out, as the users of the row apply it.
        apply_transposed(matrix_b, n, row(cv.up, K, p), from_parent);
        for (int i = 0; i < n; ++i) out[i] = from_sister[i] * from_parent[i];
        scale += cv.up_scale[usize(p)];
      }
      cv.up_scale[usize(v)] = scale + rescale(out, n);
    }
  }
}

namespace {

// Adds weight x ln L of complex k, L = Σ_i value(i) x e^scale.
double complex_total(int k, double sum, double scale, bool write_fits) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  if (sum <= 0) {
    if (write_fits)
      for (int c : t.members) char_records[c].fit = 0;
    return log_of_zero;
  }
  // The result is weighted but the fits are not: ln L = -12 with weight 2 and three members
  // returns -24 and gives each member a fit of 4.
  const double ln_l = std::log(sum) + scale;
  if (write_fits)
    for (int c : t.members) char_records[c].fit = -ln_l / t.m;
  return ln_l * t.weight;
}

}  // namespace

double complex_root_loglik(bool from_up, bool write_fits) {
  double total = 0;
  for (size_t k = 0; k < vectors.size(); ++k) {
    const ComplexLikTables& t = complex_lik[k];
    if (!scored(static_cast<int>(k))) {
      if (write_fits)
        for (int c : t.members) char_records[c].fit = 0;
      continue;
    }
    ComplexVectors& cv = vectors[k];
    const double* v = row(from_up ? cv.up : cv.down, static_cast<int>(k), root());
    double sum = 0;
    for (int i = 0; i < t.n; ++i) sum += t.priors[usize(i)] * v[i];
    total += complex_total(static_cast<int>(k), sum, (from_up ? cv.up_scale : cv.down_scale)[usize(root())], write_fits);
  }
  return total;
}

// Neither the up row nor the down row of node depends on the length of its own branch, so that
// length can be varied without repeating the passes. With unchanged lengths any node below the
// root gives the root's total, up to rounding.
double complex_branch_loglik(int node) {
  double total = 0;
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (!scored(static_cast<int>(k))) continue;
    const int n = complex_lik[k].n;
    ComplexVectors& cv = vectors[k];
    fill_complex_transitions(static_cast<int>(k), length(node), matrix_a.data());
    double* below = scratch_a.data();
    apply(matrix_a, n, row(cv.down, static_cast<int>(k), node), below);
    const double* u = row(cv.up, static_cast<int>(k), node);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += u[i] * below[i];
    total += complex_total(static_cast<int>(k), sum, cv.down_scale[usize(node)] + cv.up_scale[usize(node)], false);
  }
  return total;
}

std::vector<double> complex_member_marginals(int node, int c) {
  int k = -1, member = -1;
  for (size_t x = 0; x < complex_lik.size(); ++x)
    for (int mi = 0; mi < complex_lik[x].m; ++mi)
      if (complex_lik[x].members[usize(mi)] == c) k = static_cast<int>(x), member = mi;
  if (k < 0 || usize(k) >= vectors.size()) return {};
  const ComplexLikTables& t = complex_lik[usize(k)];
  const int n = t.n;
  int states = lik_state_count(c);
  for (int i = 0; i < n; ++i) states = std::max(states, t.value(i, member) + 1);
  std::vector<double> out(usize(states) + 1, 0.0);
  std::vector<double> combo(usize(n), 1.0), factor(usize(n));
  // The scales are left out because they are common to all combinations and cancel in the division
  // by total. With a single combination combo stays 1, and its state gets the whole share.
  if (n >= 2) {
    ComplexVectors& cv = vectors[usize(k)];
    for (int child : {mk_tree.first[usize(node)], mk_tree.second[usize(node)]}) {
      fill_complex_transitions(k, length(child), matrix_a.data());
      apply(matrix_a, n, row(cv.down, k, child), factor.data());
      for (int i = 0; i < n; ++i) combo[usize(i)] *= factor[usize(i)];
    }
    if (node == root()) {
      for (int i = 0; i < n; ++i) combo[usize(i)] *= t.priors[usize(i)];
    } else {
      fill_complex_transitions(k, length(node), matrix_a.data());
      apply_transposed(matrix_a, n, row(cv.up, k, node), factor.data());
      for (int i = 0; i < n; ++i) combo[usize(i)] *= factor[usize(i)];
    }
  }
  double total = 0;
  for (int i = 0; i < n; ++i) {
    const int v = t.value(i, member);
    // With two states out has three entries, and an inapplicable value of -1 is added to the last,
    // index 2.
    out[v < 0 ? out.size() - 1 : usize(v)] += combo[usize(i)];
    total += combo[usize(i)];
  }
  if (total > 0)
    for (double& v : out) v /= total;
  return out;
}

// Unlike complex_member_marginals this has no case for the root: it always crosses the branch
// above node and reads its up row.
std::vector<double> complex_combination_marginals(int node, int k) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  const int n = t.n;
  std::vector<double> combo(usize(n), 1.0), factor(usize(n));
  if (n >= 2 && usize(k) < vectors.size()) {
    ComplexVectors& cv = vectors[usize(k)];
    for (int child : {mk_tree.first[usize(node)], mk_tree.second[usize(node)]}) {
      fill_complex_transitions(k, length(child), matrix_a.data());
      apply(matrix_a, n, row(cv.down, k, child), factor.data());
      for (int i = 0; i < n; ++i) combo[usize(i)] *= factor[usize(i)];
    }
    fill_complex_transitions(k, length(node), matrix_a.data());
    apply_transposed(matrix_a, n, row(cv.up, k, node), factor.data());
    for (int i = 0; i < n; ++i) combo[usize(i)] *= factor[usize(i)];
  }
  double total = 0;
  for (double v : combo) total += v;
  if (total > 0)
    for (double& v : combo) v /= total;
  return combo;
}
