#include "macro/array_interface.h"

#include "interp/errors.h"

// Nothing sets tables_to_arrays until `maketable` is built, so no table
// reaches these.
void copy_int_table_to_array(int, const int*) {}
void copy_real_table_to_array(int, const double*) {}

void swap_trees_and_vars() { err_abort("Sorry, exchanging trees with user variables is not built yet"); }
