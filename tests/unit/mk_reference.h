// Reference pieces of the likelihood tests, computed without the program's
// own code: the exponential of a rate matrix by a Taylor series, and the
// F81 / Mk rate matrix.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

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

}  // namespace mk_reference
