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
