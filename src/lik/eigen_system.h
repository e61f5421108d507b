// Eigenvalues and eigenvectors of a real, generally non-symmetric matrix
// (a rate matrix of a likelihood model, or a user's array), and the inverse
// of the eigenvector matrix: balancing, reduction to upper Hessenberg form,
// shifted QR iteration with eigenvectors, back-transformation, then an LU
// inverse of the eigenvectors.
//
// Matrices are n x n row pointers (indices from 0). In the real storage of
// the eigenvectors V, a real eigenvalue k has its vector in column k; a
// complex pair k, k+1 (wi[k] > 0) holds the real and imaginary parts of the
// vector of eigenvalue k in columns k and k+1, the vector of k+1 being its
// conjugate. Work space comes from the arena and is given back on return.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lik/dense_matrices.h"

// A value counts as zero when its magnitude is at most this, in every test
// where the textbook routines test for exact zero.
inline constexpr double eigen_zero = 1e-20;

// Fills wr, wi with the eigenvalues of A (A is overwritten). Returns 0 when
// every eigenvalue is real: V and its inverse Vinv are filled. Returns 1 when
// some are complex: Vc (complex eigenvectors, one per column) and its inverse
// Vcinv are filled when they are given (either may be left null to skip
// them). A failed iteration, a singular eigenvector matrix, an input that is
// not finite, or eigenvectors that do not reproduce A (a defective matrix,
// which has no basis of eigenvectors) stop the command with
// "Error calculating Eigen values/vectors".
int eigen_system(int n, double** A, double* wr, double* wi, double** V, double** Vinv, Complex** Vc,
                 Complex** Vcinv);

// The decomposition the transition matrices of a rate matrix Q are made
// from: lambda gets the n eigenvalues and C (eigen_table_length(n) doubles)
// C(i, j, k) = V(i, k) x Vinv(k, j) at [(i x n + j) x n + k]. Q is not
// changed. Returns 1 when that was done; 0 when some eigenvalue is complex
// or Q has no basis of eigenvectors: the caller then uses the Pade method.
// Other failures stop the command as eigen_system does.
int eigen_decompose(int n, const double* const* Q, double* C, double* lambda);

// The number of doubles of the table C for an n x n matrix, in 64 bits;
// SIZE_MAX (which no arena can give) when the count does not fit.
inline size_t eigen_table_length(int n) {
  const size_t m = n > 0 ? static_cast<size_t>(n) : 0;
  if (m > (size_t{1} << 21)) return SIZE_MAX;
  return m * m * m;
}

// Stops the command with "Error calculating Eigen values/vectors".
[[noreturn]] void eigen_error();
