// Reference pieces of the likelihood tests, computed without the program's
// own code: the exponential of a rate matrix by a Taylor series, and the
// F81 / Mk rate matrix.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"

namespace mk_reference {

using Matrix = std::vector<std::vector<double>>;

inline Matrix multiply(const Matrix& a, const Matrix& b) {
  const size_t n = a.size();
  Matrix r(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k)
      for (size_t j = 0; j < n; ++j) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// e^(tQ): scaled down by 2^m to a norm below 0.1, 25 Taylor terms, squared
// back m times.
inline Matrix exponential(const Matrix& q, double t) {
  const size_t n = q.size();
  double norm = 0;
  for (size_t i = 0; i < n; ++i) {
    double row = 0;
    for (size_t j = 0; j < n; ++j) row += std::fabs(t * q[i][j]);
    norm = std::max(norm, row);
  }
  int m = 0;
  while (std::ldexp(norm, -m) > 0.1) ++m;
  Matrix x(n, std::vector<double>(n)), sum(n, std::vector<double>(n, 0.0)), term(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) x[i][j] = std::ldexp(t * q[i][j], -m);
  for (size_t i = 0; i < n; ++i) sum[i][i] = term[i][i] = 1.0;
  for (int k = 1; k <= 25; ++k) {
    term = multiply(term, x);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) sum[i][j] += term[i][j] /= k;
  }
  for (int s = 0; s < m; ++s) sum = multiply(sum, sum);
  return sum;
}

// The rate matrix of k states with frequencies pi (F81; equal pi is Mk),
// scaled so that a branch length of G states is the expected number of
// changes under equal frequencies: rate of i -> j is G/(G-1) x pi_j.
inline Matrix rate_matrix(const std::vector<double>& pi, double g) {
  const size_t k = pi.size();
  Matrix q(k, std::vector<double>(k, 0.0));
  const double beta = g / (g - 1);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j)
      if (i != j) {
        q[i][j] = beta * pi[j];
        q[i][i] -= beta * pi[j];
      }
  return q;
}

// Σ over every assignment of states to the internal nodes of
// prior(root state) x Π P_v(parent state, state of v), each terminal summing
// over the states of its cell. p[v] is the matrix of the branch of v;
// cells[t] a bit set (missing: all k bits). With marginals, the share of
// each state of node `at` is added up there (not normalised).
inline double enumerate_likelihood(const std::vector<int>& tree, const std::vector<uint32_t>& cells,
                                   const std::vector<Matrix>& p, const std::vector<double>& prior, int at = -1,
                                   std::vector<double>* marginals = nullptr) {
  const int k = static_cast<int>(prior.size());
  const int n = tree[usize(ntax)];
  const int internal = n - ntax;
  std::vector<int> state(usize(n), 0);
  long long combos = 1;
  for (int i = 0; i < internal; ++i) combos *= k;
  if (marginals) marginals->assign(usize(k), 0.0);
  double total = 0;
  for (long long code = 0; code < combos; ++code) {
    long long rest = code;
    for (int v = ntax; v < n; ++v) {
      state[usize(v)] = static_cast<int>(rest % k);
      rest /= k;
    }
    double product = prior[usize(state[usize(ntax)])];
    for (int v = 0; v < n; ++v) {
      if (v == ntax || (v < ntax && tree[usize(v)] == 0)) continue;
      const Matrix& m = p[usize(v)];
      const int from = state[usize(tree[usize(v)])];
      if (v >= ntax) {
        product *= m[usize(from)][usize(state[usize(v)])];
      } else {
        double leaf = 0;
        for (int j = 0; j < k; ++j)
          if ((cells[usize(v)] >> j) & 1) leaf += m[usize(from)][usize(j)];
        product *= leaf;
      }
    }
    total += product;
    if (marginals) (*marginals)[usize(state[usize(at)])] += product;
  }
  return total;
}

// The Mk / F81 likelihood of a tree with given lengths (0 or less: 1e-9).
inline double brute_force_likelihood(const std::vector<int>& tree, const std::vector<uint32_t>& cells,
                                     const std::vector<double>& lengths, const std::vector<double>& pi, double g,
                                     int at = -1, std::vector<double>* marginals = nullptr) {
  const int n = tree[usize(ntax)];
  const Matrix q = rate_matrix(pi, g);
  std::vector<Matrix> p(usize(n));
  for (int v = 0; v < n; ++v)
    if (v != ntax) p[usize(v)] = exponential(q, lengths[usize(v)] <= 0 ? 1e-9 : lengths[usize(v)]);
  return enumerate_likelihood(tree, cells, p, pi, at, marginals);
}

// Cells of character c as bit sets over k states ("?" = all k).
inline std::vector<uint32_t> cells_of(int c, int k) {
  std::vector<uint32_t> cells(usize(ntax));
  for (int t = 0; t < ntax; ++t) {
    const uint32_t cell = get_cell(t, c);
    cells[usize(t)] = cell_is_missing(cell) ? (uint32_t{1} << k) - 1 : cell;
  }
  return cells;
}

}  // namespace mk_reference
