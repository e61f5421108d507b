// Where commands and expression functions of other subsystems hand lists and
// matrices to user arrays: the shared result target, the checks that a
// target can hold a result, readers of variable references, and the copying
// of printed tables into an array (`maketable +`), and trees exchanged with
// variables (`tvault !`).
#pragma once
#include <vector>

#include "interp/macro_results.h"
#include "interp/run_state.h"

// The result target (result_target_var, result_target_cell) is in
// interp/macro_results.h.
// Set by the result checks; `set` clears it before it evaluates its
// expression, and skips its refusal to re-set an array while it is set.
inline int array_result_stored = 0;

// A variable reference with its subscripts: a name as it is, a number
// offset by the private-variable shift. Returns the addressed cell.
int read_var_ref(int& var, int& cell);
// The same, making the reference the result target.
int read_var_target();
// A variable number (no subscripts) that must be a one-dimensional array of
// at least n cells; returns it.
int read_1d_var(int n);
// A reference leaving one dimension (an array, or a row of a matrix) read
// with read_xy_vector for n values: fewer stop the command, more warn.
// Returns the cell of its first value.
int read_1d_values(int n);
// A reference to a one-dimensional array (or row) of at least nchar values,
// as `scores :` takes it; returns the array's first cell.
int read_table_input_array();
void prepare_result_array(int var, int cell, int n, const char* what);
// n values are about to be stored from result_target_cell on.
void check_result_1d(int n, const char* what);
// A rows x cols matrix is about to be stored in the target; row r goes to
// the cell whose number the target's cell r holds.
void check_result_2d(int rows, int cols, const char* what);
void store_int_cell(int cell, int index, int value);
// `hambaln =`: after check_result_2d, copies the matrix whose index cells
// begin at `cell` into table (rows x cols integers, truncated). Row 0 must
// list the groups 0 .. cols - 1 and is not copied; name is the variable's,
// for the refusal.
void read_align_groups_var(int cell, std::vector<std::vector<int>>& table, int rows, int cols, const char* name);

void set_table_target();
void copy_int_table_to_array(int n, const int* values);
void copy_real_table_to_array(int n, const double* values);
// The "!" option of `tvault`: reads the rest of the command and exchanges a
// stored tree with a user variable.
void swap_trees_and_vars();
