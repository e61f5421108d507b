// `set`: a user variable receives the value of an expression, an increment,
// a compound operation or a string; its array forms hand over to array_ops.
// Also `setarray`, which reads the values of an array or of a part of one.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "macro/array_interface.h"
#include "macro/array_ops.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_reader.h"
#include "macro/macro_settings.h"
#include "macro/plots_3d.h"
#include "macro/regression.h"
#include "macro/user_vars.h"

namespace {

// Reads one value per cell of the part at start, the last dimension running
// fastest, following the index cells of the outer dimensions.
void read_array_values(int start, const int* sizes, int dims) {
  for (int i = 0; i < sizes[0]; ++i) {
    // An outer dimension holds one index cell per row, and its value is the number of the row's
    // first cell. With sizes 2 and 3, the cells start and start + 1 lead to two rows of three
    // values each.
    if (dims > 1) {
      double row = cell_value(start + i);
      // A row may end exactly at var_count: with 100 variables, a row of 3 can begin at 97 but not
      // at 98.
      if (row < 0 || row + sizes[1] > var_count) err_abort("Variable does not exist");
      read_array_values(static_cast<int>(row), sizes + 1, dims - 1);
      continue;
    }
    if (start + i >= var_count) err_abort("Only", int_text(var_count), "variables available");
    int c = peek_nonblank();
    // This test has to precede strchr, which would also match a zero character against the end of
    // its list.
    if (c <= 0 || input_at_eof()) err_abort("End of file while reading array");
    if (std::strchr("!&)*+./;<=>@[]{|}", c)) err_abort("Not enough values specified in array");
    store_cell(start + i, read_value());
  }
}

// dims counts the subscripts given as well as the sizes, while sizes covers just the part being
// filled: "setarray 3,2 x[4]" reports a 3-dimensional array of 3x2 values going into x[4]. The
// text uses last_subscripts, so the call has to come before the values are read, as their own
// subscripts could replace it.
void report_setarray(int v, int dims, const int* sizes, int count) {
  out_string("Reading ");
  out_string(int_text(dims));
  out_string("-dimensional array (");
  for (int k = 0; k < count; ++k) {
    if (k) out_string("x");
    out_string(int_text(sizes[k]));
  }
  out_string(" values) into ");
  if (var_name(v)) out_string(var_name(v));
  else {
    out_string("var. ");
    out_string(int_text(v));
  }
  if (last_subscript_count > 0) {
    out_string("[");
    for (int i = 0; i < last_subscript_count; ++i) {
      if (i) out_string(",");
      out_string(int_text(last_subscripts[i]));
    }
    out_string("]");
  }
  out_endline();
}

// Evaluates the right side from the outermost level: paren_mode is zero while eval_expr runs, and
// the depth count starts again from zero.
double read_set_expression() {
  FlagRaise plain(paren_mode);
  paren_mode = 0;
  expr_depth = 0;
  return eval_expr();
}

}  // namespace

// The first nonblank character picks the form. Array forms consume their sign and return before a
// variable number is read; what remains is a target cell followed by a string, an operator or a
// plain expression.
void cmd_set() {
  check_macro_command("set");
  array_result_stored = 0;
  int c = peek_nonblank();
  if (c == ':' || c == ')') {
    input_getc();
    if (c == ':') mds_to_coords();
    else rotate_xyz_arrays();
    return;
  }
  if (c == '^' || c == '~' || c == '!' || c == '*') {
    input_getc();
    if (c == '^') reshape_square();
    else if (c == '~') extract_column();
    else if (c == '!') set_order_array();
    else parse_array_op();
    return;
  }
  bool raw_string = false;
  if (c == '=') {
    input_getc();
    raw_string = true;
    c = peek_nonblank();
  }
  if (c == ';') {
    input_getc();
    return;
  }
  // A sign alone before the semicolon is a setting for string conversions. Otherwise the sign is
  // put back, because it belongs to the number that read_var_number is about to read.
  if (!raw_string && (c == '+' || c == '-')) {
    input_getc();
    int d = peek_nonblank();
    if (d == ';') {
      add_blank_to_strings = c == '+';
      out_words(c == '+' ? "Adding space in string conversions" : "Not adding space in string conversions");
      return;
    }
    input_ungetc();
  }
  int v = read_var_number();
  int cell;
  {
    // A "$" after the variable opens a string: it is not a conversion.
    FlagRaise literal(raw_dollar);
    cell = resolve_subscripts(v, 0);
    c = peek_nonblank();
  }
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  // Kept in a local because subscripts resolved while the right side is evaluated can change the
  // shared count, and check_reset_array needs the count of the target.
  const int subscripts = last_subscript_count;
  // The target is published before evaluation: functions that yield a whole list, such as
  // impwtlist, write their cells from result_target_cell onward.
  result_target_var = v;
  result_target_cell = cell;
  if (c == '$') {
    check_reset_array(v, subscripts);
    store_string_cells(v, cell, raw_string);
    return;
  }
  if (c == ';') err_abort("Set requires a value or expression");
  double value;
  // Two characters decide the operation. With the cell at 4, "++" gives 5 and "+=3" gives 7,
  // whereas "-3" is a plain assignment of -3.
  if (c == '+' || c == '-' || c == '*' || c == '/' || c == '&' || c == '|' || c == '^') {
    input_getc();
    int d = input_getc();
    if ((c == '+' || c == '-') && d == c) {
      value = combine_cell_values(c, cell_value(cell), 1.0);
    } else if (d == '=') {
      double operand = read_set_expression();
      value = combine_cell_values(c, cell_value(cell), operand);
    } else if (c == '-') {
      // A negative value written right after the variable.
      input_ungetc();
      // Both the minus and the character after it were consumed, so two steps back are needed for
      // the expression to see its sign.
      input_ungetc();
      value = read_set_expression();
    } else {
      err_abort("Invalid syntax in set command");
    }
  } else {
    if (c == '=') input_getc();
    value = read_set_expression();
  }
  check_reset_array(v, subscripts);
  store_cell(cell, value);
  if (macro_reports) print_var(v, cell, 0, 0);
}

// The sizes come first, then the variable, whose subscripts may select a part. For "setarray 2,3
// x[1]" count is 2, subscripts is 1 and total is 3, the number of dimensions x must have under
// protection.
void cmd_setarray() {
  check_macro_command("setarray");
  if (peek_nonblank() == ';') {
    input_getc();
    return;
  }
  int sizes[max_var_dims] = {};
  int count = 0;
  for (;;) {
    if (count >= max_var_dims) err_abort("Variables cannot have more than", int_text(max_var_dims), "dimensions");
    int size = read_int_expr();
    if (size <= 0) err_abort("Must specify dimension", int_text(count));
    sizes[count++] = size;
    if (peek_nonblank() != ',') break;
    input_getc();
  }
  int v = read_var_number();
  int cell = resolve_subscripts(v, 0);
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  const int subscripts = last_subscript_count;
  const int total = subscripts + count;
  if (total > max_var_dims) err_abort("Variables cannot have more than", int_text(max_var_dims), "dimensions");
  int start = cell;
  if (macro_protection > 0) {
    const int dims = var_dim_count(v);
    if (dims < total)
      err_abort("Variable", int_text(v), "has", int_text(dims), "dimensions, not", int_text(total));
    // More dimensions than declared were refused above, so mode 2 accepts just an exact match.
    if (macro_protection == 2 && total < dims)
      err_abort("Too few dimensions to set (under protection mode 2, cannot re-set arrays)");
    // Skips the dimensions fixed by subscripts, so sizes[k] is compared with the dimension it
    // fills. Sizes smaller than declared are accepted and fill the leading cells.
    const int* declared = var_dim_sizes(v) + subscripts;
    for (int k = 0; k < count; ++k)
      if (sizes[k] > declared[k])
        err_abort("Dimension", int_text(k), "of variable", int_text(v), "has", int_text(declared[k]), "cells, not",
                  int_text(sizes[k]));
    start = part_start(v, cell);
  }
  if (macro_reports) report_setarray(v, total, sizes, count);
  read_array_values(start, sizes, count);
  // Surplus values are noticed here, after the cells have been filled.
  if (peek_nonblank() != ';') err_abort("Setarray must end with a semicolon");
  input_getc();
}
