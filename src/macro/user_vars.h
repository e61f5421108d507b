// User variables: numbered cells (doubles, or 32-bit integers under
// `macfloat -`), optional names, arrays of up to five dimensions whose first
// cells are index cells pointing to rows, strings packed four characters to a
// 32-bit word. Also the per-level numbering (private variables) and the
// commands var, private and safe.
#pragma once
#include <string>

inline constexpr int max_var_dims = 5;
inline constexpr int max_var_name_length = 50;

// Added to every variable number written as a number in the current input
// level; one above the highest cell any declaration has taken.
inline int var_shift = 0;
inline int private_top = 0;
// Set only while `return =` leaves an input level: its names stay.
inline int keep_vars_on_return = 0;
// The subscripts of the last reference read, and its range.
inline int last_subscripts[max_var_dims] = {};
inline int last_subscript_count = 0;
inline int range_end = -1;
inline int range_separator = ' ';

// Tables made when macros go on and dropped when they go off.
void init_user_vars();
void free_user_vars();

double cell_value(int cell);
// Integer cells take the value truncated toward zero (saturated at the ends
// of the 32-bit range).
void store_cell(int cell, double value);
bool cells_are_integers();
// cell op value for op one of + - * / & | ^, as the cells store it: 32-bit
// wrapping arithmetic for integer cells; a zero divisor is refused.
double combine_cell_values(int op, double cell, double value);
const char* var_name(int v);
int var_dim_count(int v);
const int* var_dim_sizes(int v);
// The number of the named variable, searching from the highest; -1 if none.
int find_named_var(const char* name);

// The cell addressed by the subscripts after variable v; close is 0 or the
// quote that ends a quoted reference.
int resolve_subscripts(int v, int close);
int build_index_cells(int v);
// The first cell of the part that a reference to variable v addresses (cell,
// from resolve_subscripts): with fewer subscripts than v has dimensions, the
// row that the addressed index cell holds; otherwise the cell itself.
int part_start(int v, int cell);
void check_var_exists(int n);
void check_reserved_name(const char* name);
void check_reset_array(int v, int n);
int free_var_count();
// The variables numbered from lowest up (by default those of the current
// level, from var_shift) whose names lie at or above mark in the pool (every
// one when mark is null) lose their names: the pool is about to be given
// back to mark.
void forget_names_above(const char* mark, int lowest = -1);

// The value of a cell as the substitutions write it: "%i" when integral,
// else the float format.
std::string cell_text(int cell);
// The packed text starting at a cell.
std::string cell_string(int cell);
// Reads a text up to ";" into the cells from cell on (the opening character
// is read and dropped first); raw reads straight from the macro text.
void store_string_cells(int first, int cell, int raw);
// Copies bytes and a NUL into the storage of the cells from cell on (cut to
// the room left in the store).
void store_bytes_in_cells(int cell, const std::string& bytes);
// "Var. N name[subscripts] (=cell): value", the value as a number, a bit
// set or a string.
void print_var(int n, int cell, int bits, int string);
