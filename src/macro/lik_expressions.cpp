/*
 * Evaluates the likelihood and matrix exponential functions of macro expressions.
 * eval_lik_function finds the name in a table and calls the function of its row, which reads its
 * own bracketed arguments from the input and returns a number. The matrix functions also fill a
 * whole array, the one being set, which they find through result_target_var and
 * result_target_cell, so these must be set before the call.
 */
#include "macro/lik_expressions.h"

#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "lik/dense_matrices.h"
#include "lik/jc_likelihood.h"
#include "lik/likelihood_scores.h"
#include "lik/matrix_exp.h"
#include "interp/arena.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/regression.h"
#include "macro/user_vars.h"

namespace {

int read_tree_argument() {
  const int t = read_bracketed_int();
  check_tree_number(t);
  return t;
}

double score_of_tree(double (*score)(int)) {
  const int t = read_tree_argument();
  // The bracket is checked before the score is asked for, so a syntax error stops before the
  // computing starts.
  expect_close_bracket();
  return score(t);
}

// fixlik[T (A)]: lengths from the array A, one per node, or from the tags.
double fixlik_function() {
  const int t = read_tree_argument();
  int first_cell = -1;
  if (peek_nonblank() != ']') {
    const int v = read_var_number();
    check_var_exists(v);
    const int cell = resolve_subscripts(v, 0);
    const int start = part_start(v, cell);
    // Dimensions left after the subscripts: a 3 by 10 array with one subscript leaves 1, a row of
    // 10 cells that can serve as the list.
    const int dims = var_dim_count(v) - last_subscript_count;
    if (macro_protection == 2 && dims != 1) err_abort("List of branch lengths must be a 1-dimensional array");
    if (start < 0 || start >= var_count) err_abort("Only", int_text(var_count), "variables available");
    // With no dimension left the list may run on to the last variable, so the room is counted up
    // to var_count. A tree of 9 nodes needs 9 cells, and the test below also keeps a dimensioned
    // list within the variables.
    const int room = dims >= 1 ? var_dim_sizes(start)[0] : var_count - start;
    const int needed = tree_node_count(tree_buffer[t]);
    if (room < needed || start + needed > var_count)
      err_abort("List of branch lengths must hold at least", int_text(needed), "values;\narray given can store only",
                int_text(room));
    first_cell = start;
  }
  expect_close_bracket();
  return score_fixlik(t, first_cell, nullptr);
}

double lik_function() {
  const int t = read_tree_argument();
  // The optional list and the closing bracket are left to lik_value.
  return lik_value(t);
}

// matexp[V (t)] and mateexp[V (t)]: e^(tM) of the square array V into the
// array being set, which must have the same dimensions.
double matrix_exp_function(bool by_eigenvectors) {
  if (next_nonblank() != '[') need_open_bracket();
  const int source = read_var_number();
  check_var_exists(source);
  double t = 1.0;
  if (peek_nonblank() != ']') t = read_value();
  expect_close_bracket();
  if (macro_protection == 0) err_abort("Matrix exponential available only with protection mode 1 or 2");
  const int dims = var_dim_count(source);
  // Protection mode 2 wants exactly two dimensions; mode 1 lets more pass, and then the first two
  // sizes count.
  if (dims < 2 || (macro_protection == 2 && dims > 2)) err_abort("Matrix exponential requires 2-dimensional arrays");
  const int* sizes = var_dim_sizes(source);
  const int n = sizes[0];
  if (sizes[1] != n) err_abort("Matrix exponential requires square arrays");
  const int target_cell = result_target_cell;
  const int* target_sizes = var_dim_sizes(result_target_var);
  if (var_dim_count(result_target_var) >= 2 && (target_sizes[0] != n || target_sizes[1] != n))
    err_abort("Both arrays must have same dimensions");
  check_result_2d(n, n, "Matrix exponential");
  ArenaScope scope;
  double** m = arena_matrix(n, n);
  double** out = arena_matrix(n, n);
  for (int i = 0; i < n; ++i) {
    // Each cell of the first dimension holds the number of the first cell of its row: if cell
    // source + 1 holds 40 and n is 3, row 1 lies in cells 40 to 42.
    const int row = static_cast<int>(cell_value(source + i));
    for (int j = 0; j < n; ++j) m[i][j] = cell_value(row + j);
  }
  // Only the eigenvector way sets regression_result.r; the other leaves the earlier value there.
  if (by_eigenvectors)
    regression_result.r = matrix_exp_eigen(n, m, t, out);  // regr: 1 when all eigenvalues were real
  else
    matrix_exp_pade(n, m, t, out);
  // The whole of V was copied into m before this first store, so V can be its own target.
  for (int i = 0; i < n; ++i) {
    const int row = static_cast<int>(cell_value(result_target_cell + i));
    for (int j = 0; j < n; ++j) store_cell(row + j, out[i][j]);
  }
  // The caller stores the value returned into the target's cell: give it
  // what it holds.
  return cell_value(target_cell);
}

struct LikFunction {
  const char* name;
  double (*evaluate)();
  const char* help;
};

const LikFunction functions[] = {
    {"mklik", [] { return score_of_tree(score_mk); },
     "\n   [ T ]\n      -ln likelihood of tree T under the Mk model (branch lengths optimized)"},
    {"fixlik", fixlik_function,
     "\n   [ T (A) ]\n      -ln likelihood of tree T under the Mk model, branch lengths from the array A\n      "
     "(one per node) or from the tree-tags; negative lengths are optimized"},
    {"implik", [] { return score_of_tree(score_implik); },
     "\n   [ T ]\n      -ln likelihood of tree T, one probability of change per character, all paths"},
    {"simplik", [] { return score_of_tree(score_simplik); },
     "\n   [ T ]\n      -ln likelihood of tree T, one probability of change per character, single path"},
    {"mplik", [] { return score_of_tree(score_mplik); },
     "\n   [ T ]\n      -ln likelihood of tree T, one probability of change for all characters, all paths"},
    {"smplik", [] { return score_of_tree(score_smplik); },
     "\n   [ T ]\n      -ln likelihood of tree T, one probability of change for all characters, single path"},
    {"lik", lik_function, "\n   [ T (list) ]\n      -ln likelihood of tree T under Jukes-Cantor (characters in list)"},
    {"matexp", [] { return matrix_exp_function(false); },
     "\n   [ V (t) ]\n      stores e^(tV) of the square array V (Pade approximation) in the target"},
    {"mateexp", [] { return matrix_exp_function(true); },
     "\n   [ V (t) ]\n      stores e^(tV) of the square array V (eigenvectors) in the target;\n      regr is 0 when "
     "some eigenvalues are complex"},
};

}  // namespace

double eval_lik_function(const char* name, int& found) {
  // Whole names are compared, so "lik" does not answer for "mklik" or "fixlik" and the rows can
  // stand in any order.
  for (const LikFunction& f : functions)
    if (std::strcmp(f.name, name) == 0) {
      // Set before the arguments are read. A 0.0 returned with found 0 means that no row matched
      // and no input was consumed.
      found = 1;
      return f.evaluate();
    }
  found = 0;
  return 0.0;
}

const char* lik_function_help(const char* name) {
  for (const LikFunction& f : functions)
    if (std::strcmp(f.name, name) == 0) return f.help;
  return nullptr;
}
