// What the rest of the program uses of the macro language: its switch, the
// reader position the input stack saves and restores per level, the per-level
// bookkeeping of variables and loops, the error context, and the readers of
// numeric arguments.
#pragma once
#include "interp/run_state.h"


// The macro reader's position in a text of its own (a loop body or a
// conversion), or null while it reads the current input level's line. The
// input stack keeps it per level.
char* get_macro_cursor();
// Null, or a position in the current level's line, reads the line again.
void set_macro_cursor(char* p);
// The next non-blank character, unread and unexpanded.
int peek_nonblank_macro();
// Suspends (1) every substitution, so that a command can copy bracketed
// command text unchanged, or lifts (0) one such suspension.
void set_raw_reading(int on);

// Per input level (called by the input stack).
int get_loop_level();
void* get_pool_mark();
void release_pool_to_mark(void* mark);
int private_var_top();
// Added to variable numbers written as numbers in the current level.
int get_var_shift();
void set_level_base(int loop_level, int var_mark);
void restore_private_top(int mark);
void select_iter_level(int level);

// Error context and recovery.
void print_loop_position(int inside_file);
void print_macro_context();
void clear_macro_error_flags();

void set_float_digits(int n);

// Numeric arguments: a number, a parenthesised expression, a bit set, a user
// variable's name (giving its number) or an expression function. A ";" gives
// -1 and is consumed.
double read_value();
int read_int_expr();
