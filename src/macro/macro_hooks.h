// What the interpreter needs of the macro language: its switch, its reader
// position and its per-level bookkeeping.
#pragma once

inline unsigned char macros_on = 0;
inline int macro_progress_on = 0;

char* get_macro_cursor();
void set_macro_cursor(char* p);
int peek_nonblank_macro();
int get_loop_level();
void* get_pool_mark();
void release_pool_to_mark(void* mark);
int private_var_top();
void set_level_base(int loop_level, int var_mark);
void restore_private_top(int mark);
void select_iter_level(int level);
void print_loop_position(int inside_file);
void print_macro_context();
void set_float_digits(int n);
void clear_macro_error_flags();
// The value of the expression function exstatus, set by commands that report
// whether they changed something.
inline double exstatus = 0.0;

// Set by `maketable +`: the tables that commands print go into a user array
// instead of the display, through the two copy routines.
inline int tables_to_arrays = 0;
void copy_int_table_to_array(int n, const int* values);
void copy_real_table_to_array(int n, const double* values);
// While set, the macro reader returns quoted text unchanged (the matrix
// reader sets it around a title).
inline int macro_literal_quotes = 0;
// The "!" option of `tvault`: reads the rest of the command and exchanges a
// stored tree with a user variable.
void swap_trees_and_vars();
