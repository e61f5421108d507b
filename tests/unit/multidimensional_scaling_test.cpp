// Multidimensional scaling: configurations of known points are recovered up
// to rotation and reflection (their distances come back), the run depends
// only on the seed, and degenerate inputs give numbers, never NaN or a hang.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dense_matrix_fixture.h"
#include "interp/arena.h"
#include "interp/timers.h"
#include "lik/multidimensional_scaling.h"
#include "test_support.h"

namespace {

// Euclidean distances between points given as rows of coordinates.
TestMatrix distances_of(const std::vector<std::vector<double>>& points) {
  const int n = static_cast<int>(points.size());
  TestMatrix d(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (size_t k = 0; k < points[i].size(); ++k) s += (points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
      d(i, j) = std::sqrt(s);
    }
  }
  return d;
}

struct Placement {
  TestMatrix coords;
  double fit;
};

Placement place(const TestMatrix& d, int dims, const TestMatrix* weights = nullptr) {
  Placement p{TestMatrix(dims, d.rows), 0.0};
  p.fit = run_mds(d.data(), d.rows, p.coords.data(), dims, weights ? weights->data() : nullptr);
  return p;
}

// The largest difference between the placed distances and the given ones.
double distance_error(const Placement& p, const TestMatrix& d) {
  double worst = 0.0;
  for (int i = 0; i < d.rows; ++i) {
    for (int j = 0; j < d.rows; ++j) {
      double s = 0.0;
      for (int k = 0; k < p.coords.rows; ++k) s += (p.coords(k, i) - p.coords(k, j)) * (p.coords(k, i) - p.coords(k, j));
      worst = std::fmax(worst, std::fabs(std::sqrt(s) - d(i, j)));
    }
  }
  return worst;
}

class Scaling : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    random_seed = 1;
    timeout = 0;
  }
  void TearDown() override { random_seed = 1; }
};

TEST_F(Scaling, KnownConfigurationsAreRecovered) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> points;
    int dims;
  } cases[] = {
      {"3-4-5 triangle", {{0, 0}, {3, 0}, {0, 4}}, 2},
      {"irregular plane", {{0, 0}, {4, 1}, {1, 3}, {-2, 2}, {3, -2}, {-1, -3}, {5, 4}}, 2},
      {"regular hexagon", {{1, 0}, {0.5, 0.866025403784}, {-0.5, 0.866025403784}, {-1, 0}, {-0.5, -0.866025403784},
                           {0.5, -0.866025403784}}, 2},
      {"space", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1.5}, {1, 1, 1}, {-1, 2, 0.5}, {2, -1, -1}, {0.5, 0.5, -2}}, 3},
      {"collinear, placed in a plane", {{0}, {1}, {3}, {7}, {8}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestMatrix d = distances_of(c.points);
    unsigned char* mark = ram_low_mark();
    const Placement p = place(d, c.dims);
    EXPECT_EQ(ram_low_mark(), mark);
    // The refinement stops at a relative change of 1e-3 per sweep: the
    // distances are as good as that, and the fit, quadratic in the errors,
    // is 1 to six places.
    double largest = 0.0;
    for (double x : d.cells) largest = std::fmax(largest, x);
    EXPECT_LT(distance_error(p, d), 1e-3 * largest);
    EXPECT_NEAR(p.fit, 1.0, 1e-6);
  }
}

TEST_F(Scaling, TheSameSeedGivesTheSameCoordinates) {
  const TestMatrix d = distances_of({{0, 0}, {4, 1}, {1, 3}, {-2, 2}, {3, -2}, {0.5, 0.2}});
  random_seed = 7;
  const Placement a = place(d, 2);
  const Placement b = place(d, 2);
  EXPECT_EQ(a.coords.cells, b.coords.cells);
  EXPECT_EQ(a.fit, b.fit);
  // Weights of 1 everywhere are the unweighted method.
  TestMatrix ones(d.rows);
  for (double& w : ones.cells) w = 1.0;
  const Placement weighted = place(d, 2, &ones);
  EXPECT_EQ(weighted.coords.cells, a.coords.cells);
  EXPECT_EQ(weighted.fit, a.fit);
}

TEST_F(Scaling, AnObjectWithoutWeightKeepsItsStartingPlace) {
  // Distances that no plane holds exactly, so the refinement moves things.
  const TestMatrix d = distances_of({{0, 0, 0}, {4, 1, 2}, {1, 3, -1}, {-2, 2, 1}, {3, -2, 0}});
  TestMatrix w(d.rows);
  for (int i = 0; i < d.rows; ++i)
    for (int j = 0; j < d.rows; ++j) w(i, j) = i == 2 || j == 2 ? 0.0 : 1.0 + 0.1 * (i + j);
  const Placement p = place(d, 2, &w);
  // The classical start, made again from the same seed.
  mds_points = d.rows;
  mds_dims = 2;
  TestMatrix copy(d);
  double** start = classical_scaling(copy.data());
  EXPECT_EQ(p.coords(0, 2), start[0][2]);
  EXPECT_EQ(p.coords(1, 2), start[1][2]);
  EXPECT_NE(p.coords(0, 1), start[0][1]);
  // The fit counts only the weighted pairs.
  EXPECT_GT(p.fit, 0.0);
  EXPECT_LE(p.fit, 1.0);
}

TEST_F(Scaling, DegenerateDistancesGiveNumbers) {
  // All objects at the same place.
  const TestMatrix zero(4);
  const Placement same = place(zero, 2);
  for (double x : same.coords.cells) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(same.fit, 1.0);
  // Distances that break the triangle inequality have negative eigenvalues;
  // the axes they would need stay at 0.
  TestMatrix broken{{0, 10, 1, 1}, {10, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}};
  const Placement p = place(broken, 3);
  for (double x : p.coords.cells) EXPECT_TRUE(std::isfinite(x));
  EXPECT_TRUE(std::isfinite(p.fit));
  EXPECT_LT(p.fit, 1.0);
  // No weight at all: nothing moves and nothing is divided by zero.
  const TestMatrix d = distances_of({{0, 0}, {1, 0}, {0, 1}});
  const TestMatrix none(3);
  const Placement q = place(d, 2, &none);
  for (double x : q.coords.cells) EXPECT_TRUE(std::isfinite(x));
  EXPECT_EQ(q.fit, 1.0);  // no pair counts, so none is misfitted
}

}  // namespace
