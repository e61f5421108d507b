// Matrix exponentials by the Pade approximant and by eigenvectors, checked
// against closed forms (the Mk model, rotations, a Jordan block) and against
// a Taylor series of high order computed here in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dense_matrix_fixture.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "lik/eigen_system.h"
#include "lik/matrix_exp.h"
#include "test_support.h"

namespace {

// e^(tA) by its Taylor series: the matrix is first divided by 2^m so that
// its norm is below 1/64, 40 terms are summed, and the result is squared m
// times.
TestMatrix taylor_exp(const TestMatrix& a, double t) {
  const int n = a.rows;
  long double norm = 0.0L;
  for (int i = 0; i < n; ++i) {
    long double row = 0.0L;
    for (int j = 0; j < n; ++j) row += std::fabs(t * a(i, j));
    norm = std::max(norm, row);
  }
  int m = 0;
  while (norm > 1.0L / 64) {
    norm /= 2;
    ++m;
  }
  using Cells = std::vector<std::vector<long double>>;
  Cells x(n, std::vector<long double>(n)), sum(n, std::vector<long double>(n)), term(n, std::vector<long double>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) x[i][j] = std::ldexp(static_cast<long double>(t) * a(i, j), -m);
  for (int i = 0; i < n; ++i) sum[i][i] = term[i][i] = 1.0L;
  auto product = [n](const Cells& p, const Cells& q) {
    Cells r(n, std::vector<long double>(n, 0.0L));
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j) r[i][j] += p[i][k] * q[k][j];
    return r;
  };
  for (int k = 1; k <= 40; ++k) {
    term = product(term, x);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        term[i][j] /= k;
        sum[i][j] += term[i][j];
      }
  }
  for (int s = 0; s < m; ++s) sum = product(sum, sum);
  TestMatrix out(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out(i, j) = static_cast<double>(sum[i][j]);
  return out;
}

TestMatrix pade(const TestMatrix& q, double t) {
  TestMatrix out(q.rows);
  EXPECT_EQ(matrix_exp_pade(q.rows, q.data(), t, out.data()), 1);
  return out;
}

TestMatrix eigen(const TestMatrix& q, double t, int* all_real = nullptr) {
  TestMatrix out(q.rows);
  const int real = matrix_exp_eigen(q.rows, q.data(), t, out.data());
  if (all_real) *all_real = real;
  return out;
}

TestMatrix from_table(const TestMatrix& q, double t) {
  const int n = q.rows;
  std::vector<double> c(eigen_table_length(n)), lambda(n);
  EXPECT_EQ(eigen_decompose(n, q.data(), c.data(), lambda.data()), 1);
  TestMatrix out(n);
  eigen_transition_matrix(n, c.data(), lambda.data(), t, out.data());
  return out;
}

// Largest difference relative to the size of the entries (at least 1).
double relative_difference(const TestMatrix& got, const TestMatrix& want) {
  double scale = 1.0;
  for (double x : want.cells) scale = std::max(scale, std::fabs(x));
  return max_difference(got, want) / scale;
}

class MatrixExp : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    pade_warning = 1;  // the warning has a test of its own
  }
  void TearDown() override { pade_warning = 0; }
};

TEST_F(MatrixExp, SymmetricMkModelHasItsClosedForm) {
  // P_ii(t) = 1/k + (k-1)/k e^(-k t / (k-1)), P_ij = (1 - P_ii) / (k-1):
  // short and long branches, both sides of the Pade tolerance changes, and
  // branches long enough that every row is the uniform distribution.
  for (int k = 2; k <= 6; ++k) {
    const TestMatrix q = mk_rate_matrix(k);
    for (double t : {0.0, 1e-4, 0.1, 1.0, 4.9, 5.0, 10.0, 10.5, 50.0, 1000.0}) {
      SCOPED_TRACE("k = " + std::to_string(k) + ", t = " + std::to_string(t));
      TestMatrix want(k);
      const double same = 1.0 / k + (k - 1.0) / k * std::exp(-k * t / (k - 1.0));
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) want(i, j) = i == j ? same : (1.0 - same) / (k - 1);
      // The approximant is as good as its degree; the eigenvectors are exact
      // to rounding.
      const TestMatrix results[] = {pade(q, t), eigen(q, t), from_table(q, t)};
      for (const TestMatrix& got : results) {
        EXPECT_LT(max_difference(got, want), &got == &results[0] ? 1e-9 : 1e-12);
        for (int i = 0; i < k; ++i) {
          double row = 0.0;
          for (int j = 0; j < k; ++j) row += got(i, j);
          EXPECT_NEAR(row, 1.0, 1e-12);
        }
      }
    }
  }
  // The values of the two-state case at t = 1.
  const TestMatrix p = pade(TestMatrix{{-1, 1}, {1, -1}}, 1.0);
  EXPECT_NEAR(p(0, 0), 0.5677, 1e-4);
  EXPECT_NEAR(p(0, 1), 0.4323, 1e-4);
}

TEST_F(MatrixExp, AgreesWithTaylorSeriesOnSmallAndLargeNorms) {
  TestMatrix scrambled(5);
  unsigned seed = 99u;
  for (double& x : scrambled.cells) {
    seed = seed * 1664525u + 1013904223u;
    x = (seed >> 8) / double(1u << 24) * 2.0 - 1.0;
  }
  struct Case {
    const char* name;
    TestMatrix m;
    bool real_eigenvalues;
  };
  const Case cases[] = {
      {"reversible_rates", reversible_rate_matrix(), true},
      {"mk_3", mk_rate_matrix(3), true},
      // The cubic of this one has a negative discriminant: a complex pair.
      {"general_complex_pair", TestMatrix{{0.5, -1.2, 0.3}, {0.1, -0.4, 2.0}, {0.0, 0.2, -1.1}}, false},
      // Companion matrix of (x + 1)(x - 0.5)(x - 2): real and growing.
      {"companion", TestMatrix{{1.5, 1.5, -1}, {1, 0, 0}, {0, 1, 0}}, true},
      {"scrambled", TestMatrix(scrambled), false},
      {"one_by_one", TestMatrix{{-0.7}}, true},
  };
  for (const Case& c : cases) {
    for (double t : {1e-3, 0.3, 1.0, 4.0, 12.0, 40.0}) {
      SCOPED_TRACE(std::string(c.name) + ", t = " + std::to_string(t));
      const TestMatrix want = taylor_exp(c.m, t);
      EXPECT_LT(relative_difference(pade(c.m, t), want), 1e-9);
      int all_real = -1;
      EXPECT_LT(relative_difference(eigen(c.m, t, &all_real), want), 1e-11);
      EXPECT_EQ(all_real, c.real_eigenvalues ? 1 : 0);
    }
  }
}

TEST_F(MatrixExp, NegativeEntriesAndComplexEigenvaluesAreKept) {
  // e^(t [[0, 1], [-1, 0]]) is the rotation [[cos t, sin t], [-sin t, cos t]]:
  // the eigen form must use the imaginary parts of the eigenvalues, and
  // neither form may change the sign of -sin t.
  for (double t : {0.5, 1.0, 2.0, 7.0}) {
    SCOPED_TRACE(t);
    const TestMatrix want{{std::cos(t), std::sin(t)}, {-std::sin(t), std::cos(t)}};
    int all_real = -1;
    EXPECT_LT(max_difference(eigen(TestMatrix{{0, 1}, {-1, 0}}, t, &all_real), want), 1e-12);
    EXPECT_EQ(all_real, 0);
    EXPECT_LT(max_difference(pade(TestMatrix{{0, 1}, {-1, 0}}, t), want), 1e-9);
  }
  // Real eigenvalues, negative entries: e^[[1, 0], [-5, 2]].
  const double e = std::exp(1.0), e2 = std::exp(2.0);
  const TestMatrix want{{e, 0}, {-5 * (e2 - e), e2}};
  EXPECT_LT(relative_difference(eigen(TestMatrix{{1, 0}, {-5, 2}}, 1.0), want), 1e-12);
  EXPECT_LT(relative_difference(pade(TestMatrix{{1, 0}, {-5, 2}}, 1.0), want), 1e-9);
}

TEST_F(MatrixExp, MatricesWithoutABasisOfEigenvectors) {
  // An irreversible chain with equal rates: P = e^-t [[1, t, .], [0, 1, .],
  // [0, 0, e^t]], rows summing to 1. The Pade form handles it; the eigen
  // form refuses with its message instead of giving a wrong matrix.
  const TestMatrix chain{{-1, 1, 0}, {0, -1, 1}, {0, 0, 0}};
  for (double t : {0.5, 3.0, 20.0}) {
    const double d = std::exp(-t);
    const TestMatrix want{{d, t * d, 1 - d - t * d}, {0, d, 1 - d}, {0, 0, 1}};
    EXPECT_LT(max_difference(pade(chain, t), want), 1e-9) << t;
  }
  OutputCapture capture;
  unsigned char* mark = ram_low_mark();
  EXPECT_THROW(eigen(chain, 1.0), CommandAbort);
  EXPECT_EQ(ram_low_mark(), mark);
  EXPECT_NE(capture.str().find("Error calculating Eigen values/vectors"), std::string::npos) << capture.str();
}

TEST_F(MatrixExp, ZeroBranchEmptyAndNonFiniteMatrices) {
  const TestMatrix q = reversible_rate_matrix();
  TestMatrix identity(4);
  for (int i = 0; i < 4; ++i) identity(i, i) = 1.0;
  EXPECT_LT(max_difference(pade(q, 0.0), identity), 1e-15);
  EXPECT_LT(max_difference(eigen(q, 0.0), identity), 1e-12);
  EXPECT_LT(max_difference(from_table(q, 0.0), identity), 1e-12);
  EXPECT_EQ(matrix_exp_pade(0, nullptr, 1.0, nullptr), 1);
  EXPECT_EQ(matrix_exp_eigen(0, nullptr, 1.0, nullptr), 1);
  // Pade has no message of its own: it says so and leaves NaN, never a
  // number that looks right; the eigen form stops with its message.
  for (double bad : {std::nan(""), HUGE_VAL}) {
    const TestMatrix m{{-1, bad}, {1, -1}};
    TestMatrix out(2);
    EXPECT_EQ(matrix_exp_pade(2, m.data(), 1.0, out.data()), 0);
    for (double x : out.cells) EXPECT_TRUE(std::isnan(x));
    OutputCapture capture;
    EXPECT_THROW(eigen(m, 1.0), CommandAbort);
    EXPECT_NE(capture.str().find("Error calculating Eigen values/vectors"), std::string::npos);
  }
}

TEST_F(MatrixExp, EndlessBranchesReachTheStationaryFrequencies) {
  // Every row of e^(tQ) tends to the frequencies (0.1, 0.2, 0.3, 0.4) of
  // the reversible model on long branches (2^20 squarings for the longest).
  const TestMatrix q = reversible_rate_matrix();
  for (double t : {1e3, 1e6}) {
    SCOPED_TRACE(t);
    const TestMatrix results[] = {pade(q, t), eigen(q, t), from_table(q, t)};
    for (const TestMatrix& p : results)
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(p(i, j), 0.1 * (j + 1), 1e-9) << i << "," << j;
  }
}

TEST_F(MatrixExp, LongBranchWarningIsGivenOncePerRun) {
  pade_warning = 0;
  const TestMatrix q = mk_rate_matrix(2);
  OutputCapture capture;
  pade(q, 4.9);
  EXPECT_EQ(capture.str().find("Please beware"), std::string::npos);
  EXPECT_EQ(pade_warning, 0);
  pade(q, 5.0);
  EXPECT_NE(capture.str().find("Please beware... transition probabilities of very long\nbranches calculated under "
                               "Pade's approximmation are\nvery inaccurate."),
            std::string::npos)
      << capture.str();
  EXPECT_EQ(pade_warning, 1);
  capture.clear();
  pade(q, 20.0);
  EXPECT_EQ(capture.str().find("Please beware"), std::string::npos);
}

}  // namespace
