// Where commands below the macro language hand their results to it: the
// values that expressions read back (listsize, the last regression), and
// the user arrays that take lists, matrices and tags or give values to
// commands. The macro language fills macro_results at start-up (in
// macro/macro_registration.cpp); each call is per command or per value
// stored, never inside a search.
#pragma once
#include <vector>

// The number of values that the last list-making function stored.
inline int listsize = 0;

// The variable named as the target of a result and the cell where the
// result begins (after subscripts, the addressed cell).
inline int result_target_var = 0;
inline int result_target_cell = 0;

// The last regression or correlation: the values of the expressions regr,
// regalfa and regbeta. Scaling and other numerics leave their fit in r.
struct RegressionResult {
  double r = 0.0;
  double alfa = 0.0;
  double beta = 0.0;
};
inline RegressionResult regression_result;

inline void set_reg_values(int a, int b, int c) {
  regression_result.r = b;
  regression_result.alfa = c;
  regression_result.beta = a;
}

// The user arrays as the commands below see them (see macro/array_interface.h,
// macro/user_vars.h and macro/tag_variables.h for what each does).
struct MacroResults {
  // n values (or a rows x cols matrix) are about to be stored in the target.
  void (*check_result_1d)(int n, const char* what) = [](int, const char*) {};
  void (*check_result_2d)(int rows, int cols, const char* what) = [](int, int, const char*) {};
  // Reads a variable reference and makes it the result target.
  int (*read_var_target)() = [] { return 0; };
  // Reads a one-dimensional array of at least n cells; its number.
  int (*read_1d_var)(int n) = [](int) { return 0; };
  // Reads a reference leaving one dimension with at least n values (more
  // warn); the cell of its first value.
  int (*read_1d_values)(int n) = [](int) { return 0; };
  // `hambaln =`: the groups matrix of the variable read into table.
  void (*read_align_groups_var)(int cell, std::vector<std::vector<int>>& table, int rows, int cols,
                                const char* name) = [](int, std::vector<std::vector<int>>&, int, int, const char*) {};
  double (*cell_value)(int cell) = [](int) { return 0.0; };
  void (*store_cell)(int cell, double value) = [](int, double) {};
  bool (*cells_are_integers)() = [] { return false; };
  const char* (*var_name)(int v) = [](int) { return ""; };
  // A numeric argument (a number, an expression, a variable).
  int (*read_int_expr)() = [] { return 0; };
  // The tags of nodes j below count from (or into) cells first + j.
  void (*copy_var_to_tags)(int first, int count, int codes, int internal_only, int character) =
      [](int, int, int, int, int) {};
  void (*copy_tags_to_var)(int first, int count, int codes) = [](int, int, int) {};
  // `tvault !`: a stored tree exchanged with a user variable.
  void (*swap_trees_and_vars)() = [] {};
};
constinit inline MacroResults macro_results;
