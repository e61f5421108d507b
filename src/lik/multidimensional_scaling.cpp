#include "lik/multidimensional_scaling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/timers.h"
#include "lik/dense_matrices.h"

namespace {

// More than enough for any gap between eigenvalues met in practice; only
// values of equal size and opposite sign keep the vectors from settling.
constexpr int max_orthogonal_iterations = 10000;

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Scales v to unit length and returns the former length; a zero vector is
// left as it is.
double normalise(double* v, int n) {
  const double length = std::sqrt(dot(v, v, n));
  if (length > 0.0)
    for (int i = 0; i < n; ++i) v[i] /= length;
  return length;
}

double distance(const double* const* x, int i, int j) {
  double d2 = 0.0;
  for (int k = 0; k < mds_dims; ++k) d2 += (x[k][i] - x[k][j]) * (x[k][i] - x[k][j]);
  return std::sqrt(d2);
}

// One sweep of the Guttman transform, object by object (later objects see
// the new places of earlier ones). Returns the change relative to the size
// of the configuration.
double guttman_sweep(double** x, const double* const* d, const double* const* w, double* moved) {
  const int n = mds_points;
  double sv = 0.0, sx = 0.0;
  for (int i = 0; i < n; ++i) {
    double total_weight = n;
    if (w) {
      total_weight = 0.0;
      for (int j = 0; j < n; ++j) total_weight += w[j][i];
      if (total_weight == 0.0) continue;
    }
    for (int k = 0; k < mds_dims; ++k) moved[k] = 0.0;
    for (int j = 0; j < n; ++j) {
      double d2 = 0.0;
      for (int k = 0; k < mds_dims; ++k) d2 += (x[k][i] - x[k][j]) * (x[k][i] - x[k][j]);
      const double inverse = d2 > 0.0 ? 1.0 / std::sqrt(d2) : 0.0;
      const double weight = w ? w[j][i] : 1.0;
      for (int k = 0; k < mds_dims; ++k)
        moved[k] += weight * ((x[k][i] - x[k][j]) * d[j][i] * inverse + x[k][j]);
    }
    for (int k = 0; k < mds_dims; ++k) {
      const double v = moved[k] / total_weight - x[k][i];
      sv += v * v;
      sx += x[k][i] * x[k][i];
      x[k][i] = moved[k] / total_weight;
    }
  }
  // A configuration collapsed onto the origin has no size to compare with.
  if (sx == 0.0) return sv == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
  return std::sqrt(sv / sx);
}

void refine(double** x, const double* const* d, int max_iter, int tol_exp, const double* const* w) {
  const double tolerance = std::pow(10.0, -tol_exp);
  const long long iterations = max_iter == 0 ? 10000000 : max_iter;
  const uint64_t start = clock_ms();
  ArenaScope work;
  double* moved = arena_vector(mds_dims);
  for (long long it = 0; it < iterations; ++it) {
    const double change = guttman_sweep(x, d, w, moved);
    if (timeout && seconds_since(start) >= timeout) break;
    if (tol_exp > 0 && change < tolerance) break;
  }
}

double fit(const double* const* d, const double* const* x, const double* const* w) {
  double misfit = 0.0, size = 0.0;
  for (int i = 0; i < mds_points; ++i) {
    for (int j = i + 1; j < mds_points; ++j) {
      const double weight = w ? w[i][j] : 1.0;
      const double e = d[i][j] - distance(x, i, j);
      misfit += weight * e * e;
      size += weight * d[i][j] * d[i][j];
    }
  }
  // No distance to fit (all zero, or no weight): perfect when nothing is off.
  if (size == 0.0) return misfit == 0.0 ? 1.0 : 0.0;
  return 1.0 - misfit / size;
}

}  // namespace

void orthogonal_iteration(const double* const* B, double** V, double* lambda) {
  const int n = mds_points, dims = mds_dims;
  for (int k = 0; k < dims; ++k) lambda[k] = normalise(V[k], n);
  ArenaScope work;
  double** z = arena_matrix(dims, n);
  for (int iteration = 1;; ++iteration) {
    for (int k = 0; k < dims; ++k) {
      std::copy(V[k], V[k] + n, z[k]);
      for (int i = 0; i < n; ++i) V[k][i] = dot(B[i], z[k], n);
    }
    for (int k = 1; k < dims; ++k) {
      for (int m = 0; m < k; ++m) {
        const double mm = dot(V[m], V[m], n);
        if (mm == 0.0) continue;
        const double f = dot(V[m], V[k], n) / mm;
        for (int i = 0; i < n; ++i) V[k][i] -= f * V[m][i];
      }
    }
    double largest = 0.0;
    for (int k = 0; k < dims; ++k) {
      const double length = normalise(V[k], n);
      if (length == 0.0) std::copy(z[k], z[k] + n, V[k]);
      // B turns the vector around along a negative eigenvalue.
      lambda[k] = dot(V[k], z[k], n) < 0.0 ? -length : length;
      largest = std::max(largest, length);
    }
    // Directions with eigenvalue 0 (fewer independent dimensions in the
    // distances than asked for) never settle and need not: their
    // coordinates are 0.
    double c = 1.0;
    for (int k = 0; k < dims; ++k)
      if (std::fabs(lambda[k]) > 1e-12 * largest) c = std::min(c, std::fabs(dot(V[k], z[k], n)));
    if (c >= 0.99999 || iteration >= max_orthogonal_iterations) return;
  }
}

double** classical_scaling(double** D) {
  const int n = mds_points, dims = mds_dims;
  seed_random();
  double** v = arena_matrix(dims, n);
  for (int k = 0; k < dims; ++k)
    for (int i = 0; i < n; ++i) v[k][i] = random_below(10000) * 0.0001;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[i][j] *= D[i][j];
  for (int i = 0; i < n; ++i) {
    double mean = 0.0;
    for (int j = 0; j < n; ++j) mean += D[i][j];
    mean /= n;
    for (int j = 0; j < n; ++j) D[i][j] -= mean;
  }
  for (int j = 0; j < n; ++j) {
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += D[i][j];
    mean /= n;
    for (int i = 0; i < n; ++i) D[i][j] -= mean;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[i][j] *= -0.5;
  double* lambda = arena_vector(dims);
  orthogonal_iteration(D, v, lambda);
  double** x = arena_matrix(dims, n);
  for (int k = 0; k < dims; ++k) {
    // A negative eigenvalue has no real coordinates: that axis stays at 0.
    const double root = std::sqrt(std::max(0.0, lambda[k]));
    for (int i = 0; i < n; ++i) x[k][i] = root * v[k][i];
  }
  return x;
}

void guttman_refine(double** X, const double* const* D, int max_iter, int tol_exp) {
  refine(X, D, max_iter, tol_exp, nullptr);
}

void guttman_refine_weighted(double** X, const double* const* D, int max_iter, int tol_exp, const double* const* W) {
  refine(X, D, max_iter, tol_exp, W);
}

double mds_fit(const double* const* D, const double* const* X) { return fit(D, X, nullptr); }

double mds_fit_weighted(const double* const* D, const double* const* X, const double* const* W) {
  return fit(D, X, W);
}

double run_mds(const double* const* dist, int n, double** coords, int dims, const double* const* weights) {
  if (n <= 0 || dims <= 0) return 0.0;
  mds_points = n;
  mds_dims = dims;
  ArenaScope work;
  double** d = arena_matrix(n, n);
  copy_matrix(n, dist, d);
  double** x = classical_scaling(d);
  refine(x, dist, 100, 3, weights);
  for (int k = 0; k < dims; ++k) std::copy(x[k], x[k] + n, coords[k]);
  return fit(dist, x, weights);
}
