// Where commands of other subsystems hand lists and trees to user arrays.
// Copying tables into arrays (`maketable +`) and exchanging trees with
// variables (`tvault !`) are not built yet.
#pragma once

// Set by `maketable +`: the tables that commands print go into a user array
// instead of the display, through the two copy routines.
inline int tables_to_arrays = 0;
void copy_int_table_to_array(int n, const int* values);
void copy_real_table_to_array(int n, const double* values);
// The "!" option of `tvault`: reads the rest of the command and exchanges a
// stored tree with a user variable.
void swap_trees_and_vars();
