/*
 * Computes e^(tQ) either by a Pade approximant with scaling and squaring or from eigenvalues and
 * eigenvectors. The Pade route picks a degree, shrinks the matrix, builds a numerator and a
 * denominator, solves one against the other and squares the result back up. Work matrices live in
 * an ArenaScope opened by each public routine, so results must reach out before the routine
 * returns. The only state kept between calls is pade_warning.
 */
#include "lik/matrix_exp.h"

#include <cmath>
#include <limits>
#include <utility>

#include "interp/arena.h"
#include "interp/errors.h"
#include "lik/dense_matrices.h"
#include "lik/eigen_system.h"

namespace {

// The error bound of the diagonal Pade approximant of degree q on a matrix
// of infinity norm at most 1/2 (Golub and Van Loan).
double pade_error_bound(int q) {
  // The bound falls fast: about 1.7e-1, 6.9e-4, 1.2e-6, 1.2e-9 and 7.8e-13 for q = 1 to 5. A
  // tolerance of 1e-7 is therefore met at q = 4, while 1e-9 takes q = 5.
  double q_factorial = 1.0;
  for (int k = 2; k <= q; ++k) q_factorial *= k;
  double two_q_factorial = 1.0;
  for (int k = 2; k <= 2 * q; ++k) two_q_factorial *= k;
  return std::pow(2.0, 3 - 2 * q) * q_factorial * q_factorial / (two_q_factorial * two_q_factorial * (2 * q + 1));
}

// Solves d x F = rhs for F (written into rhs) by Gaussian elimination with
// partial pivoting; d is overwritten. False when d is singular.
bool solve_in_place(int n, double** d, double** rhs) {
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(d[i][c]) > std::fabs(d[pivot][c])) pivot = i;
    // The negated comparison refuses a NaN pivot as well as a zero one.
    if (!(std::fabs(d[pivot][c]) > 0.0) || !std::isfinite(d[pivot][c])) return false;
    // Swaps row pointers, not entries, so the caller's pointer arrays come back reordered; rhs[i]
    // still ends up as row i of F.
    std::swap(d[pivot], d[c]);
    std::swap(rhs[pivot], rhs[c]);
    for (int i = c + 1; i < n; ++i) {
      const double f = d[i][c] / d[c][c];
      if (f == 0.0) continue;
      for (int j = c; j < n; ++j) d[i][j] -= f * d[c][j];
      for (int j = 0; j < n; ++j) rhs[i][j] -= f * rhs[c][j];
    }
  }
  // Back substitution runs upward because row i subtracts rows k > i of rhs, which must already be
  // finished rows of F.
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) {
      const double f = d[i][k];
      for (int j = 0; j < n; ++j) rhs[i][j] -= f * rhs[k][j];
    }
    for (int j = 0; j < n; ++j) rhs[i][j] /= d[i][i];
  }
  return true;
}

void fill_not_a_number(int n, double** out) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[i][j] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

int matrix_exp_pade(int n, const double* const* Q, double t, double** out) {
  if (n <= 0) return 1;
  if (t >= 5.0 && pade_warning == 0) {
    pade_warning = 1;
    warn_user(
        "Please beware... transition probabilities of very long\nbranches calculated under Pade's "
        "approximmation are\nvery inaccurate. If possible, use Eigen vectors and values,\nand/or shorter "
        "branches.");
  }
  const double tolerance = t >= 5.0 && t <= 10.0 ? 1e-9 : 1e-7;
  int q = 1;
  while (pade_error_bound(q) > tolerance) ++q;

  ArenaScope work;
  double** a = arena_matrix(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = t * Q[i][j];
  if (!all_finite(n, a)) {
    fill_not_a_number(n, out);
    return 0;
  }
  // Halve until the norm is at most 1/2; the squarings below undo it. (A
  // finite norm is below 2^1024, so this ends.)
  int squarings = 0;
  // A norm of 3 goes 1.5, 0.75, 0.375, so squarings = 3: the scaled matrix is an eighth of tQ, and
  // squaring its exponential three times gives e^(tQ).
  for (double norm = infinity_norm(n, a); norm > 0.5; norm /= 2.0) ++squarings;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = std::ldexp(a[i][j], -squarings);

  double** numerator = arena_matrix(n, n);
  double** denominator = arena_matrix(n, n);
  double** power = arena_matrix(n, n);
  double** product = arena_matrix(n, n);
  set_identity(n, numerator);
  set_identity(n, denominator);
  set_identity(n, power);
  double c = 1.0;
  for (int k = 1; k <= q; ++k) {
    multiply_matrices(n, a, power, product);
    std::swap(power, product);
    // Each coefficient follows from the one before: for q = 2 they are 1/2 and 1/12. The
    // denominator is the numerator taken at -a, so its odd powers change sign.
    c = c * (q - k + 1) / (static_cast<double>(k) * (2 * q - k + 1));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const double term = c * power[i][j];
        numerator[i][j] += term;
        denominator[i][j] += k % 2 == 0 ? term : -term;
      }
    }
  }
  if (!solve_in_place(n, denominator, numerator)) {
    fill_not_a_number(n, out);
    return 0;
  }
  for (int s = 0; s < squarings; ++s) {
    multiply_matrices(n, numerator, numerator, product);
    std::swap(numerator, product);
  }
  copy_matrix(n, numerator, out);
  return 1;
}

void eigen_transition_matrix(int n, const double* C, const double* lambda, double t, double** out) {
  if (n <= 0) return;
  ArenaScope work;
  double* w = arena_vector(n);
  for (int k = 0; k < n; ++k) w[k] = std::exp(t * lambda[k]);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // C is one flat block with k running fastest; the cast keeps the index out of int
      // arithmetic, where n cubed could overflow.
      const double* c = C + (static_cast<size_t>(i) * n + j) * n;
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += c[k] * w[k];
      out[i][j] = sum < 0.0 ? 0.0 : sum;
    }
  }
}

int matrix_exp_eigen(int n, const double* const* M, double t, double** out) {
  if (n <= 0) return 1;
  ArenaScope work;
  double** a = arena_matrix(n, n);
  copy_matrix(n, M, a);
  double* wr = arena_vector(n);
  double* wi = arena_vector(n);
  double** v = arena_matrix(n, n);
  double** v_inverse = arena_matrix(n, n);
  Complex** vc = arena_complex_matrix(n, n);
  Complex** vc_inverse = arena_complex_matrix(n, n);
  // Zero means that all eigenvalues were real, so the real vectors v and v_inverse serve;
  // otherwise the complex pair is used.
  if (eigen_system(n, a, wr, wi, v, v_inverse, vc, vc_inverse) == 0) {
    double* w = arena_vector(n);
    for (int k = 0; k < n; ++k) w[k] = std::exp(t * wr[k]);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) sum += v[i][k] * w[k] * v_inverse[k][j];
        out[i][j] = sum;
      }
    }
    return 1;
  }
  Complex* w = arena_complex_vector(n);
  for (int k = 0; k < n; ++k) w[k] = std::exp(t * Complex(wr[k], wi[k]));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      Complex sum = 0.0;
      for (int k = 0; k < n; ++k) sum += vc[i][k] * w[k] * vc_inverse[k][j];
      // M is real, so complex eigenvalues come in conjugate pairs whose imaginary parts cancel in
      // the sum, leaving only rounding to drop.
      out[i][j] = sum.real();
    }
  }
  return 0;
}
