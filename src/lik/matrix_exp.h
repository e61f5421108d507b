// Matrix exponentials e^(tQ): transition probabilities of a rate matrix Q
// over a branch of length t, and the exponentials that users ask for of
// their own square arrays. Matrices are n x n row pointers; work space comes
// from the arena and is given back before each routine returns.
#pragma once

// Set once the warning on long branches under the Pade approximant has been
// given; any non-zero value keeps it from being given again in the run.
inline int pade_warning = 0;

// out = e^(tQ) by scaling and squaring with a diagonal Pade approximant.
// The matrix is halved until its infinity norm is at most 1/2, where the
// approximant's error bound holds, and the denominator is solved with
// partial pivoting. The result is the exponential itself (entries may be
// negative for a general matrix; a caller that wants probabilities of a
// rate matrix clamps its roundoff). Returns 1; returns 0, with out filled
// with NaN, when tQ has an entry that is not finite or the denominator is
// singular.
int matrix_exp_pade(int n, const double* const* Q, double t, double** out);

// out = e^(tQ) from the decomposition made by eigen_decompose: out(i, j) =
// the sum over k of C(i, j, k) e^(t lambda(k)), and 0 where that sum is
// negative (rounding of transition probabilities).
void eigen_transition_matrix(int n, const double* C, const double* lambda, double t, double** out);

// out = e^(tM) through the eigenvalues and eigenvectors of M (M is not
// changed). With complex eigenvalues the result is Re(Vc e^(t Lambda)
// Vc^-1), the full complex form. Returns 1 when every eigenvalue was real,
// 0 otherwise (the value the expression "regr" gives afterwards). A matrix
// that cannot be decomposed stops the command with "Error calculating Eigen
// values/vectors".
int matrix_exp_eigen(int n, const double* const* M, double t, double** out);
