// Square and rectangular matrices of doubles for the tests of the matrix
// numerics, in the row-pointer form the routines take, and the references
// the tests check them against.
#pragma once
#include <cmath>
#include <initializer_list>
#include <vector>

struct TestMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<double> cells;
  std::vector<double*> row_pointers;

  TestMatrix(int r, int c) : rows(r), cols(c), cells(static_cast<size_t>(r) * c, 0.0), row_pointers(r) {
    for (int i = 0; i < r; ++i) row_pointers[i] = cells.data() + static_cast<size_t>(i) * c;
  }
  explicit TestMatrix(int n) : TestMatrix(n, n) {}
  TestMatrix(std::initializer_list<std::initializer_list<double>> values)
      : TestMatrix(static_cast<int>(values.size()), static_cast<int>(values.begin()->size())) {
    int i = 0;
    for (const auto& row : values) {
      int j = 0;
      for (double v : row) row_pointers[i][j++] = v;
      ++i;
    }
  }
  TestMatrix(const TestMatrix& other) : TestMatrix(other.rows, other.cols) { cells = other.cells; }
  TestMatrix& operator=(const TestMatrix&) = delete;

  double** data() { return row_pointers.data(); }
  const double* const* data() const { return row_pointers.data(); }
  double& operator()(int i, int j) { return row_pointers[i][j]; }
  double operator()(int i, int j) const { return row_pointers[i][j]; }
};

// The symmetric k-state Mk rate matrix: every change at rate 1 / (k - 1),
// so that a branch of length t carries t expected changes.
inline TestMatrix mk_rate_matrix(int k) {
  TestMatrix q(k);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) q(i, j) = i == j ? -1.0 : 1.0 / (k - 1);
  return q;
}

// A reversible rate matrix of 4 states that is not symmetric: q(i, j) =
// s(i, j) pi(j) with symmetric exchangeabilities s and frequencies pi, so its
// eigenvalues are real.
inline TestMatrix reversible_rate_matrix() {
  const double pi[4] = {0.1, 0.2, 0.3, 0.4};
  const double s[4][4] = {{0, 1.0, 2.5, 0.7}, {1.0, 0, 0.4, 3.1}, {2.5, 0.4, 0, 1.3}, {0.7, 3.1, 1.3, 0}};
  TestMatrix q(4);
  for (int i = 0; i < 4; ++i) {
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
      if (j == i) continue;
      q(i, j) = s[i][j] * pi[j];
      sum += q(i, j);
    }
    q(i, i) = -sum;
  }
  return q;
}

// Largest |a - b| over all cells.
inline double max_difference(const TestMatrix& a, const TestMatrix& b) {
  double d = 0.0;
  for (size_t i = 0; i < a.cells.size(); ++i) d = std::fmax(d, std::fabs(a.cells[i] - b.cells[i]));
  return d;
}
