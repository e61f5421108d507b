// `set`: a user variable receives the value of an expression, an increment,
// or a compound operation. The array, sorting and scaling forms are not
// built yet.
#include <cmath>
#include <cstdint>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/macro_reader.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// 32-bit wrapping arithmetic of integer cells (division truncates toward
// zero); the operands are 32-bit values, so the 64-bit results are exact
// before they wrap.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

double compound(int op, double cell, double value) {
  // Integer cells divide by the truncated value.
  if (op == '/' && (cells_are_integers() ? std::trunc(value) : value) == 0) err_abort("Can't divide by zero");
  if (cells_are_integers()) {
    int64_t a = static_cast<int32_t>(cell);
    int64_t b = checked_int(std::trunc(value));
    switch (op) {
      case '+':
        return wrap32(a + b);
      case '-':
        return wrap32(a - b);
      case '*':
        return wrap32(a * b);
      case '/':
        return wrap32(a / b);
      case '&':
        return wrap32(a & b);
      case '|':
        return wrap32(a | b);
      default:
        return wrap32(a ^ b);
    }
  }
  switch (op) {
    case '+':
      return cell + value;
    case '-':
      return cell - value;
    case '*':
      return cell * value;
    case '/':
      return cell / value;
    case '&':
      return checked_int(std::trunc(cell)) & checked_int(std::trunc(value));
    case '|':
      return checked_int(std::trunc(cell)) | checked_int(std::trunc(value));
    default:
      return checked_int(std::trunc(cell)) ^ checked_int(std::trunc(value));
  }
}

double read_set_expression() {
  FlagRaise plain(paren_mode);
  paren_mode = 0;
  expr_depth = 0;
  return eval_expr();
}

}  // namespace

void cmd_set() {
  check_macro_command("set");
  array_result_stored = 0;
  int c = peek_nonblank();
  if (c == '^' || c == '~' || c == '!' || c == '*' || c == ':' || c == ')')
    err_abort("Sorry, this form of set is not built yet");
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
  const int subscripts = last_subscript_count;
  if (c == '$') {
    check_reset_array(v, subscripts);
    store_string_cells(v, cell, raw_string);
    return;
  }
  if (c == ';') err_abort("Set requires a value or expression");
  double value;
  if (c == '+' || c == '-' || c == '*' || c == '/' || c == '&' || c == '|' || c == '^') {
    input_getc();
    int d = input_getc();
    if ((c == '+' || c == '-') && d == c) {
      value = compound(c, cell_value(cell), 1.0);
    } else if (d == '=') {
      double operand = read_set_expression();
      value = compound(c, cell_value(cell), operand);
    } else if (c == '-') {
      // A negative value written right after the variable.
      input_ungetc();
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
