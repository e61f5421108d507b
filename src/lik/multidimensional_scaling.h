// Multidimensional scaling: n objects placed in a few dimensions so that
// their Euclidean distances approximate a symmetric distance matrix.
// Classical scaling (double-centred squared distances, leading eigenvectors
// by orthogonal iteration) gives the start, iterations of the Guttman
// transform refine it, and the goodness of fit is returned.
//
// Matrices are row pointers; coordinates are dims rows of n values (row k
// holds coordinate k of every object). The caller checks the arrays
// (square, symmetric, zero diagonal, fewer dimensions than objects,
// weights not negative).
#pragma once

// The number of objects and of dimensions of the current run, set by
// run_mds for the routines below.
inline int mds_points = 0;
inline int mds_dims = 0;

// Writes the coordinates into coords and returns the fit (the value of
// the expression "regr"). weights: n x n, or null for none.
double run_mds(const double* const* dist, int n, double** coords, int dims, const double* const* weights);

// Start coordinates from a copy D of the distances (changed in place):
// mds_dims rows of mds_points values from the arena. The start vectors of
// the iteration are drawn from the run-time generator, seeded by `rseed`.
double** classical_scaling(double** D);
// The leading mds_dims eigenvectors of the symmetric B, starting from the
// rows of V, with their eigenvalues (negative for a direction in which the
// distances are not Euclidean).
void orthogonal_iteration(const double* const* B, double** V, double* lambda);
// Moves the coordinates X toward distances D. max_iter 0: 10,000,000;
// tol_exp > 0 stops when the relative change falls below 10^-tol_exp; a
// `timeout` set stops it when that many seconds have passed.
void guttman_refine(double** X, const double* const* D, int max_iter, int tol_exp);
// The same with weights W; an object whose weights are all 0 stays where it is.
void guttman_refine_weighted(double** X, const double* const* D, int max_iter, int tol_exp, const double* const* W);
// 1 - (sum of (D - d)^2) / (sum of D^2) over the pairs, d the distances
// between the coordinates.
double mds_fit(const double* const* D, const double* const* X);
double mds_fit_weighted(const double* const* D, const double* const* X, const double* const* W);
