/*
 * Allocates square and rectangular matrices from the arena as arrays of row pointers and provides
 * the basic operations on them, with callers supplying the storage for results.
 */
#include "lik/dense_matrices.h"

#include <cmath>

#include "interp/arena.h"
#include "interp/bits_strings.h"

double** arena_matrix(int rows, int cols) {
  return reinterpret_cast<double**>(ram_rows(usize(rows), usize(cols), sizeof(double)));
}

Complex** arena_complex_matrix(int rows, int cols) {
  return reinterpret_cast<Complex**>(ram_rows(usize(rows), usize(cols), sizeof(Complex)));
}

double* arena_vector(int n) { return ram_new<double>(usize(n)); }
Complex* arena_complex_vector(int n) { return ram_new<Complex>(usize(n)); }

void copy_matrix(int n, const double* const* from, double** to) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) to[i][j] = from[i][j];
}

void set_identity(int n, double** m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[i][j] = i == j ? 1.0 : 0.0;
}

// Each row of out is cleared and filled while a and b are still being read, so out must be neither
// of them.
void multiply_matrices(int n, const double* const* a, const double* const* b, double** out) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) out[i][j] = 0.0;
    for (int k = 0; k < n; ++k) {
      const double aik = a[i][k];
      for (int j = 0; j < n; ++j) out[i][j] += aik * b[k][j];
    }
  }
}

// std::fmax ignores a NaN operand, so a row containing NaN leaves the norm unchanged; all_finite
// is the function that detects one.
double infinity_norm(int n, const double* const* m) {
  double norm = 0.0;
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) row += std::fabs(m[i][j]);
    norm = std::fmax(norm, row);
  }
  return norm;
}

int all_finite(int n, const double* const* m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (!std::isfinite(m[i][j])) return 0;
  return 1;
}
