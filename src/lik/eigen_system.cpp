#include "lik/eigen_system.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"

namespace {

bool is_zero(double x) { return std::fabs(x) <= eigen_zero; }

// |a| with the sign of b (positive when b is zero).
double with_sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// (ar + i ai) / (br + i bi), dividing by the larger of br and bi so that
// nothing overflows on the way.
void complex_divide(double ar, double ai, double br, double bi, double* cr, double* ci) {
  if (std::fabs(br) >= std::fabs(bi)) {
    const double ratio = bi / br;
    const double d = br + bi * ratio;
    *cr = (ar + ai * ratio) / d;
    *ci = (ai - ar * ratio) / d;
  } else {
    const double ratio = br / bi;
    const double d = bi + br * ratio;
    *cr = (ar * ratio + ai) / d;
    *ci = (ai * ratio - ar) / d;
  }
}

Complex complex_divide(Complex a, Complex b) {
  double r = 0.0;
  double i = 0.0;
  complex_divide(a.real(), a.imag(), b.real(), b.imag(), &r, &i);
  return {r, i};
}

// The range of rows and columns still coupled after balancing, the
// interchanges that isolated the others, and the scale factors.
struct Balancing {
  int low = 0;
  int high = 0;
  int* swapped_with = nullptr;  // row and column m were interchanged with this one
  double* scale = nullptr;      // 1 outside low..high
};

// Moves rows and columns that hold only their diagonal entry out of the way
// (eigenvalues isolated at the bottom and the top), then scales rows and
// columns of the rest by powers of 2 until their sums of magnitudes are
// comparable, which keeps the QR iteration accurate.
Balancing balance(int n, double** a) {
  Balancing b;
  b.swapped_with = ram_new<int>(usize(n));
  b.scale = arena_vector(n);
  for (int i = 0; i < n; ++i) {
    b.swapped_with[i] = i;
    b.scale[i] = 1.0;
  }
  int k = 0;
  int l = n - 1;
  auto exchange = [&](int j, int m) {
    b.swapped_with[m] = j;
    if (j == m) return;
    for (int i = 0; i <= l; ++i) std::swap(a[i][j], a[i][m]);
    for (int i = k; i < n; ++i) std::swap(a[j][i], a[m][i]);
  };
  // Rows that are zero off the diagonal go to the bottom.
  for (bool found = true; found;) {
    found = false;
    for (int j = l; j >= 0; --j) {
      bool isolated = true;
      for (int i = 0; i <= l && isolated; ++i) isolated = i == j || is_zero(a[j][i]);
      if (!isolated) continue;
      exchange(j, l);
      if (l == 0) {
        b.low = b.high = 0;
        return b;
      }
      --l;
      found = true;
      break;
    }
  }
  // Columns that are zero off the diagonal go to the left.
  for (bool found = true; found;) {
    found = false;
    for (int j = k; j <= l; ++j) {
      bool isolated = true;
      for (int i = k; i <= l && isolated; ++i) isolated = i == j || is_zero(a[i][j]);
      if (!isolated) continue;
      exchange(j, k);
      ++k;
      found = true;
      break;
    }
  }
  for (bool scaled = true; scaled;) {
    scaled = false;
    for (int i = k; i <= l; ++i) {
      double c = 0.0;
      double r = 0.0;
      for (int j = k; j <= l; ++j) {
        if (j == i) continue;
        c += std::fabs(a[j][i]);
        r += std::fabs(a[i][j]);
      }
      if (is_zero(c) || is_zero(r)) continue;
      const double sum = c + r;
      double f = 1.0;
      while (c < r / 2.0) {
        f *= 2.0;
        c *= 4.0;
      }
      while (c >= r * 2.0) {
        f /= 2.0;
        c /= 4.0;
      }
      if ((c + r) / f >= 0.95 * sum) continue;
      b.scale[i] *= f;
      scaled = true;
      for (int j = k; j < n; ++j) a[i][j] /= f;
      for (int j = 0; j <= l; ++j) a[j][i] *= f;
    }
  }
  b.low = k;
  b.high = l;
  return b;
}

// Reduces rows and columns low..high to upper Hessenberg form by stabilised
// elementary similarity transformations; the multipliers stay below the
// subdiagonal and the interchanges in pivot_row.
void reduce_to_hessenberg(int n, int low, int high, double** a, int* pivot_row) {
  for (int m = low + 1; m <= high - 1; ++m) {
    double x = 0.0;
    int i = m;
    for (int j = m; j <= high; ++j) {
      if (std::fabs(a[j][m - 1]) > std::fabs(x)) {
        x = a[j][m - 1];
        i = j;
      }
    }
    pivot_row[m] = i;
    if (i != m) {
      for (int j = m - 1; j < n; ++j) std::swap(a[i][j], a[m][j]);
      for (int j = 0; j <= high; ++j) std::swap(a[j][i], a[j][m]);
    }
    if (is_zero(x)) continue;
    for (int r = m + 1; r <= high; ++r) {
      double y = a[r][m - 1];
      if (is_zero(y)) continue;
      y /= x;
      a[r][m - 1] = y;
      for (int j = m; j < n; ++j) a[r][j] -= y * a[m][j];
      for (int j = 0; j <= high; ++j) a[j][m] += y * a[j][r];
    }
  }
}

// z = the product of the transformations of reduce_to_hessenberg.
void accumulate_hessenberg(int n, int low, int high, double* const* a, const int* pivot_row, double** z) {
  set_identity(n, z);
  for (int mp = high - 1; mp >= low + 1; --mp) {
    for (int i = mp + 1; i <= high; ++i) z[i][mp] = a[i][mp - 1];
    const int i = pivot_row[mp];
    if (i == mp) continue;
    for (int j = mp; j <= high; ++j) {
      z[mp][j] = z[i][j];
      z[i][j] = 0.0;
    }
    z[i][mp] = 1.0;
  }
}

// A subdiagonal term small beside tst1 counts as zero.
bool negligible_beside(double tst1, double term) { return std::fabs((tst1 + term) - tst1) < eigen_zero; }

// The shifted double QR iteration on rows and columns low..high of the
// Hessenberg matrix h, down to upper triangular form (2 x 2 blocks for
// complex pairs), with the eigenvalues in wr, wi and the transformations
// accumulated in z. Returns false when the budget of 30 x n iterations runs
// out.
bool qr_iterations(int n, int low, int high, double norm, double** h, double* wr, double* wi, double** z) {
  int en = high;
  double t = 0.0;
  int budget = 30 * n;
  double p = 0.0, q = 0.0, r = 0.0, s = 0.0, w = 0.0, x = 0.0, y = 0.0, zz = 0.0;
  while (en >= low) {
    int its = 0;
    const int na = en - 1;
    const int enm2 = na - 1;
    for (;;) {
      // Look for a single small subdiagonal entry.
      int l = en;
      for (; l > low; --l) {
        double tst1 = std::fabs(h[l - 1][l - 1]) + std::fabs(h[l][l]);
        if (is_zero(tst1)) tst1 = norm;
        if (negligible_beside(tst1, std::fabs(h[l][l - 1]))) break;
      }
      x = h[en][en];
      if (l == en) {  // one root
        h[en][en] = x + t;
        wr[en] = h[en][en];
        wi[en] = 0.0;
        en = na;
        break;
      }
      y = h[na][na];
      w = h[en][na] * h[na][en];
      if (l == na) {  // two roots
        p = (y - x) / 2.0;
        q = p * p + w;
        zz = std::sqrt(std::fabs(q));
        h[en][en] = x + t;
        x = h[en][en];
        h[na][na] = y + t;
        // Rounding can leave a real pair slightly on the complex side.
        if (q >= -1e-12) {
          zz = p + with_sign(zz, p);
          wr[na] = x + zz;
          wr[en] = wr[na];
          if (!is_zero(zz)) wr[en] = x - w / zz;
          wi[na] = 0.0;
          wi[en] = 0.0;
          x = h[en][na];
          s = std::fabs(x) + std::fabs(zz);
          p = x / s;
          q = zz / s;
          r = std::sqrt(p * p + q * q);
          p /= r;
          q /= r;
          for (int j = na; j < n; ++j) {
            zz = h[na][j];
            h[na][j] = q * zz + p * h[en][j];
            h[en][j] = q * h[en][j] - p * zz;
          }
          for (int i = 0; i <= en; ++i) {
            zz = h[i][na];
            h[i][na] = q * zz + p * h[i][en];
            h[i][en] = q * h[i][en] - p * zz;
          }
          for (int i = low; i <= high; ++i) {
            zz = z[i][na];
            z[i][na] = q * zz + p * z[i][en];
            z[i][en] = q * z[i][en] - p * zz;
          }
        } else {
          wr[na] = x + p;
          wr[en] = x + p;
          wi[na] = zz;
          wi[en] = -zz;
        }
        en = enm2;
        break;
      }
      if (budget == 0) return false;
      if (its == 10 || its == 20) {  // exceptional shift
        t += x;
        for (int i = low; i <= en; ++i) h[i][i] -= x;
        s = std::fabs(h[en][na]) + std::fabs(h[na][enm2]);
        x = 0.75 * s;
        y = x;
        w = -0.4375 * s * s;
      }
      ++its;
      --budget;
      // Look for two consecutive small subdiagonal entries.
      int m = enm2;
      for (; m >= l; --m) {
        zz = h[m][m];
        r = x - zz;
        s = y - zz;
        p = (r * s - w) / h[m + 1][m] + h[m][m + 1];
        q = h[m + 1][m + 1] - zz - r - s;
        r = h[m + 2][m + 1];
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l) break;
        const double tst1 = std::fabs(p) * (std::fabs(h[m - 1][m - 1]) + std::fabs(zz) + std::fabs(h[m + 1][m + 1]));
        if (negligible_beside(tst1, std::fabs(h[m][m - 1]) * (std::fabs(q) + std::fabs(r)))) break;
      }
      for (int i = m + 2; i <= en; ++i) {
        h[i][i - 2] = 0.0;
        if (i != m + 2) h[i][i - 3] = 0.0;
      }
      // Double QR step on rows l..en and columns m..en.
      for (int k = m; k <= na; ++k) {
        const bool not_last = k != na;
        if (k != m) {
          p = h[k][k - 1];
          q = h[k + 1][k - 1];
          r = not_last ? h[k + 2][k - 1] : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (is_zero(x)) continue;
          p /= x;
          q /= x;
          r /= x;
        }
        s = with_sign(std::sqrt(p * p + q * q + r * r), p);
        if (k != m)
          h[k][k - 1] = -s * x;
        else if (l != m)
          h[k][k - 1] = -h[k][k - 1];
        p += s;
        x = p / s;
        y = q / s;
        zz = r / s;
        q /= p;
        r /= p;
        const int last_row = std::min(en, k + 3);
        if (!not_last) {
          for (int j = k; j < n; ++j) {
            p = h[k][j] + q * h[k + 1][j];
            h[k][j] -= p * x;
            h[k + 1][j] -= p * y;
          }
          for (int i = 0; i <= last_row; ++i) {
            p = x * h[i][k] + y * h[i][k + 1];
            h[i][k] -= p;
            h[i][k + 1] -= p * q;
          }
          for (int i = low; i <= high; ++i) {
            p = x * z[i][k] + y * z[i][k + 1];
            z[i][k] -= p;
            z[i][k + 1] -= p * q;
          }
        } else {
          for (int j = k; j < n; ++j) {
            p = h[k][j] + q * h[k + 1][j] + r * h[k + 2][j];
            h[k][j] -= p * x;
            h[k + 1][j] -= p * y;
            h[k + 2][j] -= p * zz;
          }
          for (int i = 0; i <= last_row; ++i) {
            p = x * h[i][k] + y * h[i][k + 1] + zz * h[i][k + 2];
            h[i][k] -= p;
            h[i][k + 1] -= p * q;
            h[i][k + 2] -= p * r;
          }
          for (int i = low; i <= high; ++i) {
            p = x * z[i][k] + y * z[i][k + 1] + zz * z[i][k + 2];
            z[i][k] -= p;
            z[i][k + 1] -= p * q;
            z[i][k + 2] -= p * r;
          }
        }
      }
    }
  }
  return true;
}

// Back-substitution: the eigenvectors of the upper triangular form, in
// place in h.
void back_substitute_vectors(int n, double norm, double** h, const double* wr, const double* wi) {
  double p = 0.0, q = 0.0, r = 0.0, s = 0.0, t = 0.0, w = 0.0, x = 0.0, y = 0.0, zz = 0.0;
  for (int en = n - 1; en >= 0; --en) {
    p = wr[en];
    q = wi[en];
    const int na = en - 1;
    if (q == 0.0) {  // real vector
      int m = en;
      h[en][en] = 1.0;
      for (int i = en - 1; i >= 0; --i) {
        w = h[i][i] - p;
        r = 0.0;
        for (int j = m; j <= en; ++j) r += h[i][j] * h[j][en];
        if (wi[i] < 0.0) {
          zz = w;
          s = r;
          continue;
        }
        m = i;
        if (wi[i] == 0.0) {
          t = w;
          if (is_zero(t)) {
            // A repeated eigenvalue: perturb the divisor to the size of
            // the rounding of the norm.
            t = norm;
            do t *= 0.01;
            while (norm + t > norm);
          }
          h[i][en] = -r / t;
        } else {
          x = h[i][i + 1];
          y = h[i + 1][i];
          const double d = (wr[i] - p) * (wr[i] - p) + wi[i] * wi[i];
          t = (x * s - zz * r) / d;
          h[i][en] = t;
          if (std::fabs(x) > std::fabs(zz))
            h[i + 1][en] = (-r - w * t) / x;
          else
            h[i + 1][en] = (-s - y * t) / zz;
        }
        t = std::fabs(h[i][en]);
        if (is_zero(t) || t + 1.0 / t > t) continue;
        for (int j = i; j <= en; ++j) h[j][en] /= t;  // overflow control
      }
    } else if (q < 0.0) {  // complex vector, of the pair na, en
      int m = na;
      // The last component is chosen imaginary so that the eigenvector
      // matrix is triangular.
      if (std::fabs(h[en][na]) > std::fabs(h[na][en])) {
        h[na][na] = q / h[en][na];
        h[na][en] = -(h[en][en] - p) / h[en][na];
      } else {
        complex_divide(0.0, -h[na][en], h[na][na] - p, q, &h[na][na], &h[na][en]);
      }
      h[en][na] = 0.0;
      h[en][en] = 1.0;
      double ra = 0.0, sa = 0.0;
      for (int i = na - 1; i >= 0; --i) {
        w = h[i][i] - p;
        ra = 0.0;
        sa = 0.0;
        for (int j = m; j <= en; ++j) {
          ra += h[i][j] * h[j][na];
          sa += h[i][j] * h[j][en];
        }
        if (wi[i] < 0.0) {
          zz = w;
          r = ra;
          s = sa;
          continue;
        }
        m = i;
        if (wi[i] == 0.0) {
          complex_divide(-ra, -sa, w, q, &h[i][na], &h[i][en]);
        } else {
          x = h[i][i + 1];
          y = h[i + 1][i];
          double vr = (wr[i] - p) * (wr[i] - p) + wi[i] * wi[i] - q * q;
          const double vi = (wr[i] - p) * 2.0 * q;
          if (is_zero(vr) && is_zero(vi)) {
            const double tst1 = norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(zz));
            vr = tst1;
            do vr *= 0.01;
            while (tst1 + vr > tst1);
          }
          complex_divide(x * r - zz * ra + q * sa, x * s - zz * sa - q * ra, vr, vi, &h[i][na], &h[i][en]);
          if (std::fabs(x) > std::fabs(zz) + std::fabs(q)) {
            h[i + 1][na] = (-ra - w * h[i][na] + q * h[i][en]) / x;
            h[i + 1][en] = (-sa - w * h[i][en] - q * h[i][na]) / x;
          } else {
            complex_divide(-r - y * h[i][na], -s - y * h[i][en], zz, q, &h[i + 1][na], &h[i + 1][en]);
          }
        }
        t = std::max(std::fabs(h[i][na]), std::fabs(h[i][en]));
        if (is_zero(t) || t + 1.0 / t > t) continue;
        for (int j = i; j <= en; ++j) {  // overflow control
          h[j][na] /= t;
          h[j][en] /= t;
        }
      }
    }
  }
}

// The eigenvectors of the full matrix: those of the isolated roots as they
// stand, the others multiplied by the transformations in z.
void full_matrix_vectors(int n, int low, int high, double** h, double** z) {
  for (int i = 0; i < n; ++i) {
    if (i >= low && i <= high) continue;
    for (int j = i; j < n; ++j) z[i][j] = h[i][j];
  }
  // Multiply by the transformations to get the vectors of the full matrix.
  for (int j = n - 1; j >= low; --j) {
    const int m = std::min(j, high);
    for (int i = low; i <= high; ++i) {
      double zz = 0.0;
      for (int k = low; k <= m; ++k) zz += z[i][k] * h[k][j];
      z[i][j] = zz;
    }
  }
}

// Eigenvalues of the Hessenberg matrix h by the shifted double QR
// iteration, and the eigenvectors of the original matrix in z (which holds
// the accumulated transformations on entry). Returns false when the budget
// of 30 x n iterations runs out.
bool hessenberg_qr(int n, int low, int high, double** h, double* wr, double* wi, double** z) {
  double norm = 0.0;
  for (int i = 0, k = 0; i < n; ++i) {
    for (int j = k; j < n; ++j) norm += std::fabs(h[i][j]);
    k = i;
    if (i >= low && i <= high) continue;
    wr[i] = h[i][i];
    wi[i] = 0.0;
  }
  if (!qr_iterations(n, low, high, norm, h, wr, wi, z)) return false;
  if (is_zero(norm)) return true;
  back_substitute_vectors(n, norm, h, wr, wi);
  full_matrix_vectors(n, low, high, h, z);
  return true;
}

// Undoes the balancing on the eigenvectors in z.
void unbalance_vectors(int n, const Balancing& b, double** z) {
  for (int i = b.low; i <= b.high; ++i)
    for (int j = 0; j < n; ++j) z[i][j] *= b.scale[i];
  for (int ii = 0; ii < n; ++ii) {
    int i = ii;
    if (i >= b.low && i <= b.high) continue;
    if (i < b.low) i = b.low - 1 - ii;
    const int k = b.swapped_with[i];
    if (k == i) continue;
    for (int j = 0; j < n; ++j) std::swap(z[i][j], z[k][j]);
  }
}

double magnitude(double x) { return std::fabs(x); }
double magnitude(Complex x) { return std::hypot(x.real(), x.imag()); }
double divide(double a, double b) { return a / b; }
Complex divide(Complex a, Complex b) { return complex_divide(a, b); }

// inverse = the inverse of m (overwritten) by LU decomposition with
// implicit scaling and partial pivoting. A row without an entry above zero
// stops the command; a vanishing pivot is raised to eigen_zero for real
// matrices (the reconstruction check catches the result) and stops the
// command for complex ones.
template <class T>
void invert_matrix(int n, T** m, T** inverse) {
  double* row_scale = arena_vector(n);
  int* pivot = ram_new<int>(usize(n));
  for (int i = 0; i < n; ++i) {
    double largest = 0.0;
    for (int j = 0; j < n; ++j) largest = std::max(largest, magnitude(m[i][j]));
    if (largest < eigen_zero) eigen_error();
    row_scale[i] = 1.0 / largest;
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      T sum = m[i][j];
      for (int k = 0; k < i; ++k) sum -= m[i][k] * m[k][j];
      m[i][j] = sum;
    }
    double best = -1.0;
    int best_row = j;
    for (int i = j; i < n; ++i) {
      T sum = m[i][j];
      for (int k = 0; k < j; ++k) sum -= m[i][k] * m[k][j];
      m[i][j] = sum;
      const double candidate = row_scale[i] * magnitude(sum);
      if (candidate > best) {
        best = candidate;
        best_row = i;
      }
    }
    if (best_row != j) {
      for (int k = 0; k < n; ++k) std::swap(m[best_row][k], m[j][k]);
      row_scale[best_row] = row_scale[j];
    }
    pivot[j] = best_row;
    if (!(magnitude(m[j][j]) >= eigen_zero)) {
      if constexpr (std::is_same_v<T, Complex>)
        eigen_error();
      else
        m[j][j] = eigen_zero;
    }
    for (int i = j + 1; i < n; ++i) m[i][j] = divide(m[i][j], m[j][j]);
  }
  T* column = ram_new<T>(usize(n));
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < n; ++i) column[i] = i == c ? T(1.0) : T(0.0);
    for (int i = 0; i < n; ++i) {
      const int p = pivot[i];
      T sum = column[p];
      column[p] = column[i];
      for (int j = 0; j < i; ++j) sum -= m[i][j] * column[j];
      column[i] = sum;
    }
    for (int i = n - 1; i >= 0; --i) {
      T sum = column[i];
      for (int j = i + 1; j < n; ++j) sum -= m[i][j] * column[j];
      column[i] = divide(sum, m[i][i]);
    }
    for (int i = 0; i < n; ++i) inverse[i][c] = column[i];
  }
}

// Eigenvectors that reproduce the matrix: |V diag(values) Vinv - A| stays
// within 1e-6 of the largest |entry| of A (what is left of a pair taken as
// real when rounding puts it just on the complex side). A defective matrix
// (a repeated eigenvalue with too few eigenvectors) fails this, because its
// vector matrix is singular to working precision, and exponentials made
// from such vectors would be wrong.
template <class T>
bool reproduces(int n, const double* const* a, T* const* v, const T* values, T* const* v_inverse) {
  double scale = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) scale = std::max(scale, std::fabs(a[i][j]));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      T sum = 0.0;
      for (int k = 0; k < n; ++k) sum += v[i][k] * values[k] * v_inverse[k][j];
      if (!(magnitude(sum - a[i][j]) <= 1e-6 * scale)) return false;
    }
  }
  return true;
}

enum class Spectrum { real, complex, defective };

Spectrum solve_eigen(int n, double** a, double* wr, double* wi, double** v, double** v_inverse, Complex** vc,
                     Complex** vc_inverse) {
  if (n <= 0) return Spectrum::real;
  if (!all_finite(n, a)) eigen_error();
  ArenaScope work;
  double** original = arena_matrix(n, n);
  copy_matrix(n, a, original);
  const Balancing b = balance(n, a);
  int* pivot_row = ram_new<int>(usize(n));
  reduce_to_hessenberg(n, b.low, b.high, a, pivot_row);
  accumulate_hessenberg(n, b.low, b.high, a, pivot_row, v);
  if (!hessenberg_qr(n, b.low, b.high, a, wr, wi, v)) eigen_error();
  unbalance_vectors(n, b, v);
  bool complex = false;
  for (int k = 0; k < n; ++k) complex = complex || !is_zero(wi[k]);
  if (!complex) {
    double** lu = arena_matrix(n, n);
    copy_matrix(n, v, lu);
    invert_matrix(n, lu, v_inverse);
    return reproduces(n, original, v, wr, v_inverse) ? Spectrum::real : Spectrum::defective;
  }
  if (!vc || !vc_inverse) return Spectrum::complex;
  Complex* values = arena_complex_vector(n);
  Complex** lu = arena_complex_matrix(n, n);
  for (int k = 0; k < n; ++k) {
    values[k] = {wr[k], wi[k]};
    for (int i = 0; i < n; ++i) {
      if (is_zero(wi[k]))
        vc[i][k] = {v[i][k], 0.0};
      else if (wi[k] > 0.0)
        vc[i][k] = {v[i][k], v[i][k + 1]};
      else
        vc[i][k] = {v[i][k - 1], -v[i][k]};
      lu[i][k] = vc[i][k];
    }
  }
  invert_matrix(n, lu, vc_inverse);
  return reproduces(n, original, vc, values, vc_inverse) ? Spectrum::complex : Spectrum::defective;
}

}  // namespace

void eigen_error() { err_abort("Error calculating Eigen values/vectors"); }

int eigen_system(int n, double** A, double* wr, double* wi, double** V, double** Vinv, Complex** Vc,
                 Complex** Vcinv) {
  const Spectrum s = solve_eigen(n, A, wr, wi, V, Vinv, Vc, Vcinv);
  if (s == Spectrum::defective) eigen_error();
  return s == Spectrum::complex ? 1 : 0;
}

int eigen_decompose(int n, const double* const* Q, double* C, double* lambda) {
  if (n <= 0) return 1;
  ArenaScope work;
  double** a = arena_matrix(n, n);
  copy_matrix(n, Q, a);
  double* wi = arena_vector(n);
  double** v = arena_matrix(n, n);
  double** v_inverse = arena_matrix(n, n);
  if (solve_eigen(n, a, lambda, wi, v, v_inverse, nullptr, nullptr) != Spectrum::real) return 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) C[(static_cast<size_t>(i) * n + j) * n + k] = v[i][k] * v_inverse[k][j];
  return 1;
}
