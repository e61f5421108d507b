// Eigenvalues and eigenvectors of real matrices: every decomposition must
// satisfy A v = lambda v column by column and rebuild A from V, the
// eigenvalues and the inverse of V; eigenvalues known in closed form are
// checked as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "dense_matrix_fixture.h"
#include "interp/arena.h"
#include "lik/eigen_system.h"
#include "test_support.h"

namespace {

using Complex = std::complex<double>;

struct Decomposition {
  int complex_result = 0;
  std::vector<Complex> values;
  // Eigenvectors (one per column) and their inverse, complex in both cases.
  std::vector<std::vector<Complex>> vectors, inverse;
};

Decomposition decompose(const TestMatrix& m) {
  const int n = m.rows;
  TestMatrix a(m), v(n), v_inverse(n);
  std::vector<double> wr(n), wi(n);
  std::vector<Complex> vc_cells(n * n), vci_cells(n * n);
  std::vector<Complex*> vc(n), vci(n);
  for (int i = 0; i < n; ++i) {
    vc[i] = vc_cells.data() + i * n;
    vci[i] = vci_cells.data() + i * n;
  }
  Decomposition d;
  d.complex_result = eigen_system(n, a.data(), wr.data(), wi.data(), v.data(), v_inverse.data(), vc.data(), vci.data());
  d.vectors.assign(n, std::vector<Complex>(n));
  d.inverse.assign(n, std::vector<Complex>(n));
  for (int k = 0; k < n; ++k) d.values.emplace_back(wr[k], wi[k]);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      d.vectors[i][j] = d.complex_result ? vc[i][j] : Complex(v(i, j), 0.0);
      d.inverse[i][j] = d.complex_result ? vci[i][j] : Complex(v_inverse(i, j), 0.0);
    }
  }
  return d;
}

double largest_entry(const TestMatrix& m) {
  double s = 0.0;
  for (double x : m.cells) s = std::max(s, std::fabs(x));
  return s;
}

bool by_real_then_imaginary(Complex a, Complex b) {
  return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
}

struct EigenCase {
  const char* name;
  TestMatrix matrix;
  std::vector<Complex> expected;  // empty: not known in closed form
};

// A fixed pseudo-random non-symmetric matrix with entries in [-1, 1).
TestMatrix scrambled(int n, unsigned seed) {
  TestMatrix m(n);
  for (double& x : m.cells) {
    seed = seed * 1664525u + 1013904223u;
    x = (seed >> 8) / double(1u << 24) * 2.0 - 1.0;
  }
  return m;
}

// A non-reversible rate matrix of 4 states: rows sum to 0.
TestMatrix asymmetric_rates() {
  TestMatrix q{{0, 0.3, 1.2, 0.1}, {0.7, 0, 0.2, 0.4}, {0.05, 0.9, 0, 0.6}, {1.5, 0.2, 0.3, 0}};
  for (int i = 0; i < 4; ++i) {
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) sum += q(i, j);
    q(i, i) = -sum;
  }
  return q;
}

std::vector<EigenCase> eigen_cases() {
  const double r2 = std::sqrt(2.0);
  const double mk = -4.0 / 3.0;
  // 0 once and -k / (k - 1) k - 1 times.
  std::vector<Complex> mk20(19, -20.0 / 19.0);
  mk20.emplace_back(0.0);
  return {
      {"one_by_one", TestMatrix{{-3.5}}, {-3.5}},
      {"diagonal", TestMatrix{{3, 0, 0}, {0, -1, 0}, {0, 0, 2}}, {-1, 2, 3}},
      {"two_state_rates", TestMatrix{{-1, 1}, {1, -1}}, {-2, 0}},
      {"symmetric_tridiagonal", TestMatrix{{2, 1, 0}, {1, 2, 1}, {0, 1, 2}}, {2 - r2, 2, 2 + r2}},
      {"mk_four_states_repeated", mk_rate_matrix(4), {mk, mk, mk, 0}},
      {"scaled_identity", TestMatrix{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}, {5, 5, 5}},
      {"zero_matrix", TestMatrix(2), {0, 0}},
      // (x - 1)(x - 2)(x - 3)(x - 4)
      {"companion", TestMatrix{{10, -35, 50, -24}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {1, 2, 3, 4}},
      {"upper_triangular", TestMatrix{{1, 2, 3}, {0, 4, 5}, {0, 0, 6}}, {1, 4, 6}},
      {"badly_scaled", TestMatrix{{1, 1e6}, {1e-6, 1}}, {0, 2}},
      {"rotation_generator", TestMatrix{{0, 1}, {-1, 0}}, {{0, -1}, {0, 1}}},
      {"complex_pair_and_real", TestMatrix{{1, -2, 0}, {2, 1, 0}, {0, 0, 3}}, {{1, -2}, {1, 2}, {3, 0}}},
      {"asymmetric_rates", asymmetric_rates(), {}},
      {"reversible_rates", reversible_rate_matrix(), {}},
      {"scrambled_8", scrambled(8, 12345u), {}},
      {"scrambled_13", scrambled(13, 777u), {}},
      {"scrambled_40", scrambled(40, 4242u), {}},
      {"mk_twenty_states", mk_rate_matrix(20), mk20},
  };
}

class EigenSystem : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
};

TEST_F(EigenSystem, VectorsSatisfyTheEigenEquationAndRebuildTheMatrix) {
  for (const EigenCase& c : eigen_cases()) {
    SCOPED_TRACE(c.name);
    const TestMatrix& a = c.matrix;
    const int n = a.rows;
    unsigned char* mark = ram_low_mark();
    const Decomposition d = decompose(a);
    EXPECT_EQ(ram_low_mark(), mark) << "work space given back";
    const double scale = std::max(1.0, largest_entry(a));
    bool any_complex = false;
    for (Complex v : d.values) any_complex = any_complex || v.imag() != 0.0;
    EXPECT_EQ(d.complex_result, any_complex ? 1 : 0);
    for (int k = 0; k < n; ++k) {
      double length = 0.0;
      for (int i = 0; i < n; ++i) length = std::max(length, std::abs(d.vectors[i][k]));
      ASSERT_GT(length, 0.0) << "column " << k;
      for (int i = 0; i < n; ++i) {
        Complex av = 0.0;
        for (int j = 0; j < n; ++j) av += a(i, j) * d.vectors[j][k];
        EXPECT_LT(std::abs(av - d.values[k] * d.vectors[i][k]) / length, 1e-10 * scale) << "row " << i << " column " << k;
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        Complex rebuilt = 0.0;
        for (int k = 0; k < n; ++k) rebuilt += d.vectors[i][k] * d.values[k] * d.inverse[k][j];
        EXPECT_NEAR(rebuilt.real(), a(i, j), 1e-10 * scale) << i << "," << j;
        EXPECT_NEAR(rebuilt.imag(), 0.0, 1e-10 * scale) << i << "," << j;
      }
    }
    // Complex eigenvalues come in conjugate pairs, stored first the one
    // with the positive imaginary part; their sum is the trace.
    Complex sum = 0.0;
    for (int k = 0; k < n; ++k) {
      sum += d.values[k];
      if (d.values[k].imag() > 0.0) {
        ASSERT_LT(k + 1, n);
        EXPECT_EQ(d.values[k + 1], std::conj(d.values[k]));
      }
    }
    double trace = 0.0;
    for (int i = 0; i < n; ++i) trace += a(i, i);
    EXPECT_NEAR(sum.real(), trace, 1e-10 * scale * n);
    if (!c.expected.empty()) {
      std::vector<Complex> got = d.values;
      std::vector<Complex> want = c.expected;
      std::sort(got.begin(), got.end(), by_real_then_imaginary);
      std::sort(want.begin(), want.end(), by_real_then_imaginary);
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(got[k].real(), want[k].real(), 1e-10 * scale) << k;
        EXPECT_NEAR(got[k].imag(), want[k].imag(), 1e-10 * scale) << k;
      }
    }
  }
}

TEST_F(EigenSystem, DecompositionTableOfARateMatrix) {
  // C(i, j, k) = V(i, k) Vinv(k, j): summed over k it is the identity,
  // weighted by the eigenvalues it is the matrix.
  for (const TestMatrix& q : {TestMatrix{{-1, 1}, {1, -1}}, mk_rate_matrix(5), reversible_rate_matrix()}) {
    const int n = q.rows;
    const TestMatrix kept(q);
    std::vector<double> c(eigen_table_length(n)), lambda(n);
    ASSERT_EQ(eigen_decompose(n, q.data(), c.data(), lambda.data()), 1);
    EXPECT_EQ(max_difference(q, kept), 0.0) << "Q is not changed";
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double identity = 0.0, rebuilt = 0.0;
        for (int k = 0; k < n; ++k) {
          identity += c[(i * n + j) * n + k];
          rebuilt += c[(i * n + j) * n + k] * lambda[k];
        }
        EXPECT_NEAR(identity, i == j ? 1.0 : 0.0, 1e-10);
        EXPECT_NEAR(rebuilt, q(i, j), 1e-10);
      }
    }
  }
  // A diagonal matrix: C is 1 only where i = j = k.
  const TestMatrix diagonal{{-2, 0, 0}, {0, -0.5, 0}, {0, 0, 0}};
  std::vector<double> c(27), lambda(3);
  ASSERT_EQ(eigen_decompose(3, diagonal.data(), c.data(), lambda.data()), 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[(i * 3 + j) * 3 + k], i == j && j == k ? 1.0 : 0.0, 1e-15);
}

TEST_F(EigenSystem, WhenTheDecompositionCannotServeTransitionMatrices) {
  std::vector<double> c(27), lambda(3);
  // Complex eigenvalues: the caller uses the Pade method instead.
  const TestMatrix rotation{{0, 1}, {-1, 0}};
  EXPECT_EQ(eigen_decompose(2, rotation.data(), c.data(), lambda.data()), 0);
  EXPECT_EQ(decompose(rotation).complex_result, 1);
  // No basis of eigenvectors: an irreversible chain with equal rates (a
  // Jordan block of eigenvalue -1) goes to the Pade method too...
  const TestMatrix chain{{-1, 1, 0}, {0, -1, 1}, {0, 0, 0}};
  EXPECT_EQ(eigen_decompose(3, chain.data(), c.data(), lambda.data()), 0);
  // ...and eigen_system, which has no such fallback, stops with its message
  // rather than hand back vectors that do not rebuild the matrix.
  OutputCapture capture;
  unsigned char* mark = ram_low_mark();
  EXPECT_THROW(decompose(TestMatrix{{2, 1}, {0, 2}}), CommandAbort);
  EXPECT_EQ(ram_low_mark(), mark);
  EXPECT_NE(capture.str().find("Error calculating Eigen values/vectors"), std::string::npos) << capture.str();
}

TEST_F(EigenSystem, APairJustOnTheComplexSideCountsAsReal) {
  // p = 0 and q = -1e-14: within the -1e-12 allowance for rounding.
  const Decomposition d = decompose(TestMatrix{{1, 1e-7}, {-1e-7, 1}});
  EXPECT_EQ(d.complex_result, 0);
  for (Complex v : d.values) {
    EXPECT_EQ(v.imag(), 0.0);
    EXPECT_NEAR(v.real(), 1.0, 1e-6);
  }
  // Well outside it, the pair is complex.
  EXPECT_EQ(decompose(TestMatrix{{1, 1e-3}, {-1e-3, 1}}).complex_result, 1);
}

TEST_F(EigenSystem, NumbersThatAreNotFiniteAreRefused) {
  const double inf = HUGE_VAL;
  for (double bad : {std::nan(""), inf, -inf}) {
    OutputCapture capture;
    EXPECT_THROW(decompose(TestMatrix{{1, bad}, {0.5, -1}}), CommandAbort);
    EXPECT_NE(capture.str().find("Error calculating Eigen values/vectors"), std::string::npos) << capture.str();
  }
  // An empty matrix has nothing to decompose.
  EXPECT_EQ(eigen_system(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(eigen_decompose(0, nullptr, nullptr, nullptr), 1);
  // The table of a matrix too large for any arena is counted without wrapping.
  EXPECT_EQ(eigen_table_length(32768), size_t{32768} * 32768 * 32768);
  EXPECT_EQ(eigen_table_length(1 << 30), SIZE_MAX);
}

}  // namespace
