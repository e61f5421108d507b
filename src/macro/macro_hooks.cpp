#include "macro/macro_hooks.h"

#include "interp/input_stack.h"

// The macro language is not built yet: while it is off its reader is the
// plain input reader and it keeps no per-level state.
char* get_macro_cursor() { return input_cursor(); }
void set_macro_cursor(char*) {}
int peek_nonblank_macro() { return peek_nonblank(); }
int get_loop_level() { return -1; }
void* get_pool_mark() { return nullptr; }
void release_pool_to_mark(void*) {}
int private_var_top() { return 0; }
void set_level_base(int, int) {}
void restore_private_top(int) {}
void select_iter_level(int) {}
void print_loop_position(int) {}
void print_macro_context() {}
void set_float_digits(int) {}
void clear_macro_error_flags() {}
// Nothing sets tables_to_arrays until `maketable` is built, so no table
// reaches these.
void copy_int_table_to_array(int, const int*) {}
void copy_real_table_to_array(int, const double*) {}

#include "interp/errors.h"

// User variables do not exist until the macro language is built.
void swap_trees_and_vars() { err_abort("Sorry, exchanging trees with user variables is not built yet"); }
