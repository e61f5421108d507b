/*
 * Runs statistics over arrays of macro variables: a least-squares line, a rank correlation with an
 * optional permutation test, and a projection of distances into fewer dimensions. Each of these
 * reads its arguments from the input, checks the sizes, copies the cells into local storage and
 * calculates there. The line, the correlation and the projection share regression_result, so the
 * latest one to finish sets its r. The last two functions work as a pair: one remembers a target
 * array for node coordinates, and the other fills it later, doing nothing if no target was chosen.
 */
#include "macro/regression.h"

#include <cmath>
#include <string>
#include <vector>

#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "lik/dense_matrices.h"
#include "lik/multidimensional_scaling.h"
#include "macro/array_interface.h"
#include "macro/expressions.h"
#include "macro/graphs.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// "name" or "variable N" (prefix "variable " or "var. ").
std::string array_name(int cell, const char* numbered) {
  if (const char* name = var_name(cell)) return name;
  return std::string(numbered) + int_text(cell);
}

// The cell where the values of an array start, before its "+N" limit.
int array_start(const GraphArray& a) { return a.first - a.skipped; }

// The number of pairs after an optional count N.
int read_pair_count(int available) {
  // Zero passes here; both callers reject it later, one because the weights sum to 0, the other
  // because it needs at least 2 values.
  int n = read_int_expr();
  if (n < 0) err_abort("Cannot regress a negative number of values");
  if (n > available) err_printf("Cannot regress %i values (only %i available in the arrays)", n, available);
  return n;
}

// Dense ranks: tied values share one rank and no rank is skipped.
std::vector<double> ranks_of(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  std::vector<int> order(static_cast<size_t>(n));
  sort_index_by_double(values.data(), order.data(), n);
  std::vector<double> ranks(static_cast<size_t>(n));
  // Ranks start at 0 and grow only when the sorted value changes: 5, 2, 5, 9 gives 1, 0, 1, 2.
  int rank = 0;
  for (int i = 0; i < n; ++i) {
    const int at = order[static_cast<size_t>(i)];
    if (i > 0 && values[static_cast<size_t>(at)] != values[static_cast<size_t>(order[static_cast<size_t>(i - 1)])])
      ++rank;
    ranks[static_cast<size_t>(at)] = rank;
  }
  return ranks;
}

double mean_of(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// Divides by one less than the count, so the caller must supply at least 2 values; the subtraction
// is unsigned and would wrap on an empty vector.
double sample_stddev(const std::vector<double>& v, double mean) {
  double squares = 0;
  for (double x : v) squares += (x - mean) * (x - mean);
  return std::sqrt(squares / static_cast<double>(v.size() - 1));
}

// Pearson's formula applied to ranks. The means and deviations are passed in because reordering
// the ranks doesn't change them, so the permutation test computes them just once. Dividing by n -
// 1 matches sample_stddev, and both deviations must be above 0.
double rank_correlation(const std::vector<double>& rx, const std::vector<double>& ry, double mx, double my, double sx,
                        double sy) {
  double sum = 0;
  for (size_t i = 0; i < rx.size(); ++i) sum += (rx[i] - mx) * (ry[i] - my);
  return sum / static_cast<double>(rx.size() - 1) / (sx * sy);
}

std::vector<double> values_from(int first, int n) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = cell_value(first + i);
  return v;
}

// First cell of the array chosen for node coordinates; -1 while none has been chosen.
int svg_coords_target = -1;

}  // namespace

// Arguments come in a fixed order: the two arrays, an optional "*" with weights, an optional
// count, an optional semicolon. The weights are read against the full array length, before the
// count can shorten it.
void report_regression() {
  GraphArrays arrays = read_xy_arrays();
  if (!arrays.has_y) err_abort("Must give two variables to regress");
  int n = arrays.count;
  int weight_cell = -1;
  if (peek_nonblank() == '*') {
    input_getc();
    weight_cell = read_xy_vector(n);
  }
  if (peek_nonblank() != ';') n = read_pair_count(n);
  if (peek_nonblank() == ';') input_getc();

  out_string("Correlation of ");
  out_string(array_name(array_start(arrays.x), "variable ").c_str());
  out_string(" (X) and ");
  out_string(array_name(array_start(arrays.y), "variable ").c_str());
  out_string(" (Y)");
  if (weight_cell >= 0) {
    out_string(" (weighted by ");
    out_string(array_name(weight_cell, "var. ").c_str());
    out_string(")");
  }
  out_string(": ");
  out_endline();

  const std::vector<double> x = values_from(arrays.x.first, n), y = values_from(arrays.y.first, n);
  std::vector<double> w(static_cast<size_t>(n), 1.0);
  if (weight_cell >= 0) {
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      w[static_cast<size_t>(i)] = cell_value(weight_cell + i);
      if (w[static_cast<size_t>(i)] < 0) err_printf("Can't regress with negative weights (check cell %i)", i);
      if (w[static_cast<size_t>(i)] > largest) largest = w[static_cast<size_t>(i)];
    }
    // Scaling all weights by one factor leaves the line and r as they were: 2 and 4 become 0.5 and
    // 1. Weights already within 1 are kept as given.
    if (largest > 1)
      for (double& v : w) v /= largest;
  }
  double s = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    s += w[k];
    sx += w[k] * x[k];
    sy += w[k] * y[k];
    sxy += w[k] * x[k] * y[k];
    sxx += w[k] * x[k] * x[k];
  }
  // Must come before the divisions by s; written as a negated test so that a NaN sum is refused
  // too.
  if (!(s > 0)) err_abort("Cannot regress: no values (or only weights of 0) to use");
  const double mx = sx / s, my = sy / s;
  double var_x = 0, var_y = 0;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    var_x += w[k] * (x[k] - mx) * (x[k] - mx);
    var_y += w[k] * (y[k] - my) * (y[k] - my);
  }
  // Values that do not vary give no line and no correlation.
  if (!(var_x > 0)) err_abort("Cannot regress: the X values do not vary");
  if (!(var_y > 0)) err_abort("Cannot correlate: the Y values do not vary");
  double beta;
  // Without weights each w is 1, so s equals n and var_x serves as the denominator. For X 1, 2, 3
  // and Y 2, 4, 7: (31 - 6 * 13 / 3) / 2 = 2.5, and the intercept is 13/3 - 5 = -0.666667.
  if (weight_cell >= 0) beta = (sxy - sx * sy / s) / (sxx - sx * sx / s);
  else beta = (sxy - sx * sy / n) / var_x;
  const double alfa = my - beta * mx;
  // Rescaling the slope by the ratio of the two spreads gives r, which keeps the slope's sign; the
  // example above gives about 0.9934.
  regression_result = {beta * std::sqrt(var_x / var_y), alfa, beta};
  append_printf("    Y=%.6f%+.6f*X", alfa, beta);
  append_printf(" (r=%.6f)", regression_result.r);
  out_endline();
}

// Returns the rank correlation, or the permutation p-value when a test is requested; r in
// regression_result gets the same number, and its other fields stay untouched.
double regress_vars() {
  if (next_nonblank() != '[') err_abort("Expected variables to correlate, in brackets");
  GraphArrays arrays = read_xy_arrays();
  if (!arrays.has_y) err_abort("Must give two variables to regress");
  int n = arrays.count;
  bool count_given = false;
  int c = peek_nonblank();
  // Anything but the closing bracket or a test symbol is taken as the start of a count.
  if (c != ']' && c != '*' && c != '>' && c != '<') {
    n = read_pair_count(n);
    count_given = true;
  }
  if (n < 2) err_abort("Spearman correlation must be done for 2 or more values!");
  int test = 0, permutations = 0;
  c = peek_nonblank();
  if (c == '*' || c == '>' || c == '<') {
    input_getc();
    test = c;
    permutations = read_int_expr();
    if (permutations < 0) err_abort("Give number of permutations");
  }
  if (next_nonblank() != ']') err_abort("Expected closing bracket");

  if (macro_reports) {
    out_string("Correlation of ");
    out_string(array_name(array_start(arrays.x), "variable ").c_str());
    out_string(" and ");
    out_string(array_name(array_start(arrays.y), "variable ").c_str());
    if (count_given && n != arrays.count) append_printf(", using %i of %i values", n, arrays.count);
    out_endline();
  }

  const std::vector<double> rx = ranks_of(values_from(arrays.x.first, n));
  const std::vector<double> ry = ranks_of(values_from(arrays.y.first, n));
  const double mx = mean_of(rx), my = mean_of(ry);
  const double sx = sample_stddev(rx, mx), sy = sample_stddev(ry, my);
  if (!(sx > 0) || !(sy > 0)) err_abort("Spearman correlation is undefined when all values of an array are equal");
  double rho = rank_correlation(rx, ry, mx, my, sx, sy);
  if (test) {
    // The two-sided test compares sizes only, so the observed value loses its sign here and each
    // permuted one does in the loop. ">" and "<" keep the signs and count one tail.
    if (test == '*') rho = std::fabs(rho);
    seed_random();
    // One seeding for the whole test: every permutation continues the run.
    struct SeedHold {
      // The member initializer runs before the constructor body, so the seed is saved before -1
      // replaces it; the destructor puts it back when the test block ends.
      int kept = random_seed;
      SeedHold() { random_seed = -1; }
      ~SeedHold() { random_seed = kept; }
    } hold;
    std::vector<int> order(static_cast<size_t>(n));
    std::vector<double> permuted(static_cast<size_t>(n));
    int count = 0;
    for (int p = 0; p < permutations; ++p) {
      progress_update(p, permutations, "Permuting");
      const std::vector<double> y = values_from(arrays.y.first, n);
      random_addition_sequence(n, order.data(), -1, nullptr);
      // Only Y is shuffled while X stays in place, which is enough to break the pairing.
      for (int i = 0; i < n; ++i) permuted[static_cast<size_t>(i)] = y[static_cast<size_t>(order[static_cast<size_t>(i)])];
      const double r = rank_correlation(rx, ranks_of(permuted), mx, my, sx, sy);
      if ((test == '*' && std::fabs(r) >= rho) || (test == '>' && r >= rho) || (test == '<' && r <= rho)) ++count;
    }
    progress_end();
    // The observed arrangement counts as one of the outcomes, so the p-value can't be 0: 4 hits in
    // 99 permutations give 5/100 = 0.05, and 0 permutations give 1.
    rho = (count + 1.0) / (permutations + 1.0);
  }
  regression_result.r = rho;
  return rho;
}

void mds_to_coords() {
  Array2D out, in;
  if (read_array_part(out) != 2) err_abort("\"Set :\" requires 2-dimensional arrays for output coordinates");
  if (read_array_part(in) != 2) err_abort("\"Set :\" requires 2-dimensional arrays as input distances");
  if (in.rows != in.cols) err_printf("Input array must be squared (array given is %ix%i)", in.rows, in.cols);
  const int n = in.rows, k = out.rows;
  // The output has one row per dimension and one column per object, so its row count sets the
  // dimensions and must be below the number of objects.
  if (k >= n) err_abort("Requested projection is no reduction in dimensionality!");
  if (out.cols != n)
    err_printf("Dimensions for input and output array do not match\nInput has distances between %i objects, output is for %i",
               n, out.cols);
  ArenaScope work;
  double** weights = nullptr;
  if (peek_nonblank() == '/') {
    input_getc();
    Array2D w;
    const int dims = read_array_part(w);
    if (dims != 1 && dims != 2) err_abort("Weights for \"set :\" must be 1- or 2-dimensional arrays");
    weights = arena_matrix(n, n);
    // One weight per object: a pair takes the larger of its two, so 0.2 and 0.9 give 0.9 in both
    // directions. The two-dimensional form likewise takes the larger of cells (i, j) and (j, i),
    // which makes the matrix symmetric.
    if (dims == 1) {
      if (w.rows != n) err_printf("Weight array must have %i values (i.e. same as number of elements)", n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) weights[i][j] = std::max(cell_value(w.start + i), cell_value(w.start + j));
    } else {
      if (w.rows != n || w.cols != n)
        err_printf("Weight array must have %ix%i values (i.e. same as number of elements)", n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) weights[i][j] = std::max(cell_value(w.cell(i, j)), cell_value(w.cell(j, i)));
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (weights[i][j] < 0) err_abort("User weights can't be negative!");
  }
  if (peek_nonblank() == ';') input_getc();
  double** dist = arena_matrix(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) dist[i][j] = cell_value(in.cell(i, j));
  // Comparisons are exact, with no tolerance, so distances that differ only by rounding between
  // the two halves are refused.
  for (int i = 0; i < n; ++i) {
    if (dist[i][i] != 0) err_abort("Diagonals for input distances must be 0");
    for (int j = 0; j < i; ++j)
      if (dist[i][j] != dist[j][i]) err_abort("Input distances must be symmetric");
  }
  double** coords = arena_matrix(k, n);
  regression_result.r = run_mds(dist, n, coords, k, weights);
  // Copies the result out of the arena matrix while its scope is still open.
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < n; ++j) store_cell(out.cell(i, j), coords[i][j]);
}

void read_svg_coords_var(int nodes) {
  if (peek_nonblank() == ';') err_abort("Expected name/number of variable");
  read_var_target();
  check_result_2d(nodes, 2, "Saving SVG node coordinates");
  // Kept separately from the shared result_target_cell, since the coordinates are stored in a
  // later call.
  svg_coords_target = result_target_cell;
}

void store_svg_coords(const int* x, const int* y, int nodes) {
  if (svg_coords_target < 0) return;
  for (int j = 0; j < nodes; ++j) {
    // The array's leading cells hold, for each node, the index of the cell where its row starts.
    // With the target at 100 and cell 103 holding 216, node 3 puts x in cell 216 and y in 217.
    const int row = static_cast<int>(cell_value(svg_coords_target + j));
    store_cell(row, x[j]);
    store_cell(row + 1, y[j]);
  }
}
