/*
 * Reads the operands of a whole-array command as addressed parts of variables, checks that their
 * dimensions agree, and writes the results cell by cell. A part with more than one dimension is
 * walked through index cells: the cell of row r holds the number of that row's first cell, and
 * this number is range-checked before use. The element-wise form keeps its operands and operator
 * in file-level state, which the parser must fill before the recursive walk starts. That walk only
 * collects results, and they are stored once it has finished. The other forms check their shapes
 * first and then store directly.
 */
#include "macro/array_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/tree_vectors.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// One operand of an array operation: an addressed part of a variable, or a
// plain value.
struct ArrayOperand {
  // For a variable, start is the first cell of the part left after nsubs subscripts: a data cell
  // when at most one dimension is left, otherwise the first index cell. A plain value uses
  // is_value and value alone.
  int var = 0;
  int nsubs = 0;
  int start = 0;
  bool is_value = false;
  double value = 0.0;
  // Dimensions after the subscripts, and their sizes.
  int dims_left() const { return is_value ? 0 : std::max(0, var_dim_count(var) - nsubs); }
  // Has dims_left() entries, so callers must check is_value and dims_left() before they index it.
  // For a 4 x 5 matrix with one subscript, dims_left() is 1 and sizes()[0] is 5.
  const int* sizes() const { return var_dim_sizes(var) + nsubs; }
  const char* label() const { return var_name(var) ? var_name(var) : int_text(var); }
};

// Each code is a bit of its own, so op_random can be combined with op_fill and uses_second() can
// test for op_fill alone.
enum ArrayOpCode {
  op_times = 1,
  op_divide = 2,
  op_plus = 4,
  op_minus = 8,
  op_and = 16,
  op_or = 32,
  op_max = 64,
  op_min = 128,
  op_xor = 256,
  op_fill = 512,
  op_equal = 1024,
  op_differ = 2048,
  op_above = 4096,
  op_below = 8192,
  op_at_least = 16384,
  op_at_most = 32768,
  op_random = 65536,
};

// Set by parse_array_op and read by array_op_value, uses_second and apply_array_op. The other
// commands use local operands.
ArrayOperand target, first_operand, second_operand;
int op_code = op_fill;

void end_command() {
  if (peek_nonblank() == ';') input_getc();
}

// A variable with its subscripts; by_name refuses one written as a number.
ArrayOperand read_array_operand(bool by_name) {
  ArrayOperand op;
  op.var = read_var_number();
  if (by_name && !number_from_name) err_abort("Arrays must be specified with names, not numbers");
  int cell = resolve_subscripts(op.var, 0);
  // last_subscript_count is left behind by resolve_subscripts, so it is picked up right after that
  // call, before another reference is read.
  op.nsubs = last_subscript_count;
  op.start = part_start(op.var, cell);
  if (op.start < 0 || op.start >= var_count) err_abort("Variable does not exist");
  return op;
}

ArrayOperand value_operand(double value) {
  ArrayOperand op;
  op.is_value = true;
  op.value = value;
  return op;
}

// A letter starts an array name, so an expression that begins with a name has to be put in
// parentheses to be read as a value.
bool starts_value(int c) { return (c >= '0' && c <= '9') || c == '(' || c == '-'; }

ArrayOperand read_second_operand() {
  if (starts_value(peek_nonblank())) return value_operand(read_value());
  return read_array_operand(true);
}

// Here ">" and "<" stand for the larger and the smaller of two elements; comparisons are spelled
// with "?" and handled in read_operator. The 0 for other characters lets read_operator go on to
// its two-character forms.
int operator_code(int c) {
  switch (c) {
    case '*':
      return op_times;
    case '/':
      return op_divide;
    case '+':
      return op_plus;
    case '-':
      return op_minus;
    case '&':
      return op_and;
    case '|':
      return op_or;
    case '^':
      return op_xor;
    case '>':
      return op_max;
    case '<':
      return op_min;
    default:
      return 0;
  }
}

// The operator after the first operand; false when ";" ends the command.
bool read_operator() {
  int c = next_nonblank();
  if (c == ';') return false;
  if (int code = operator_code(c)) {
    op_code = code;
    return true;
  }
  if (c == '=') {
    if (input_getc() != '=') err_abort("Wrong symbol; did you mean \"==\"?");
    op_code = op_equal;
  } else if (c == '!') {
    if (input_getc() != '=') err_abort("Wrong symbol; did you mean \"!=\"?");
    op_code = op_differ;
  } else if (c == '?') {
    int d = input_getc();
    if (d != '>' && d != '<') err_abort("Wrong symbol; did you mean \"?>\" or \"?<\"?");
    // One character is read ahead to tell "?>=" from "?>". If it is not "=", it belongs to the
    // second operand and goes back to the input.
    if (input_getc() == '=') {
      op_code = d == '>' ? op_at_least : op_at_most;
    } else {
      input_ungetc();
      op_code = d == '>' ? op_above : op_below;
    }
  } else {
    err_abort("Expected operator");
  }
  return true;
}

// Comparisons give 1 or 0, so their result can be stored like a number. Plain op_fill ends in the
// default branch, which returns the first operand unchanged.
double array_op_value(double a, double b) {
  switch (op_code) {
    case op_times:
      return combine_cell_values('*', a, b);
    case op_divide:
      return combine_cell_values('/', a, b);
    case op_plus:
      return combine_cell_values('+', a, b);
    case op_minus:
      return combine_cell_values('-', a, b);
    case op_and:
      return combine_cell_values('&', a, b);
    case op_or:
      return combine_cell_values('|', a, b);
    case op_xor:
      return combine_cell_values('^', a, b);
    case op_max:
      return std::max(a, b);
    case op_min:
      return std::min(a, b);
    case op_equal:
      return a == b;
    case op_differ:
      return a != b;
    case op_above:
      return a > b;
    case op_below:
      return a < b;
    case op_at_least:
      return a >= b;
    case op_at_most:
      return a <= b;
    // The limit itself can be drawn: a value of 5 asks for a number below 6, so 0 to 5. Each
    // element gets its own draw.
    case op_fill | op_random:
      return macro_random_below(checked_int(std::trunc(a)) + 1);
    default:
      return a;
  }
}

// A row start read from an index cell must leave room for the row.
int checked_row(int cell, int size) {
  // The sum is made in double and tested before the cast, so a large number in an index cell is
  // refused instead of overflowing an int.
  double row = cell_value(cell);
  if (row < 0 || row + size > var_count) err_abort("Variable does not exist");
  return static_cast<int>(row);
}

bool uses_second() { return (op_code & op_fill) == 0; }

// The results wait here until every element is computed, so that a refused
// element (a zero divisor) leaves the target as it was.
std::vector<std::pair<int, double>> pending_stores;

// Walks the three parts in parallel; t, a and b are the cells where they begin at this depth.
// Above the last dimension it follows the index cells and calls itself for each row; at the last
// one it queues one result per element. The dimension counts must already have been matched by
// parse_array_op.
void apply_array_op(int t, int a, int b, int depth) {
  const ArrayOperand& A = first_operand;
  const ArrayOperand& B = second_operand;
  auto element = [](const ArrayOperand& op, int cell) { return op.is_value ? op.value : cell_value(cell); };
  // A fully subscripted target, or a variable without dimensions, is a single cell and has no
  // sizes to look up.
  if (target.dims_left() == 0) {
    pending_stores.emplace_back(t, array_op_value(element(A, a), uses_second() ? element(B, b) : 0.0));
    return;
  }
  // Sizes may differ, and the smallest one decides. With a target of 4 elements and an operand of
  // 3, three results are stored and the fourth element keeps its value.
  int count = target.sizes()[depth];
  if (!A.is_value) count = std::min(count, A.sizes()[depth]);
  if (!B.is_value && uses_second()) count = std::min(count, B.sizes()[depth]);
  const bool last = depth + 1 == target.dims_left();
  if (!last) {
    const int row_size = target.sizes()[depth + 1];
    for (int i = 0; i < count; ++i) {
      int ta = checked_row(t + i, row_size);
      // A value operand has no rows, so its cell number is passed down unused.
      int aa = A.is_value ? a : checked_row(a + i, A.sizes()[depth + 1]);
      int bb = B.is_value || !uses_second() ? b : checked_row(b + i, B.sizes()[depth + 1]);
      apply_array_op(ta, aa, bb, depth + 1);
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    double av = element(A, a + i);
    double bv = uses_second() ? element(B, b + i) : 0.0;
    pending_stores.emplace_back(t + i, array_op_value(av, bv));
  }
}

void check_one_dim_part(const ArrayOperand& op) {
  if (op.dims_left() != 1) err_abort("One-dim arrays required");
}

}  // namespace

int macro_random_below(int n) {
  if (n < 32767) return macro_random() % n;
  // n + 16382 does not fit an int when n is near INT_MAX.
  int chunks = static_cast<int>((static_cast<long long>(n) + 16382) / 16383);
  // For n = 40000 there are 3 chunks of 13333 with a rest of 1. That is less than half a width, so
  // the last chunk grows to 13334 and the highest result is 2 * 13333 + 13333 = 39999. A larger
  // rest becomes a chunk of its own.
  int width = n / chunks;
  int rest = n - chunks * width;
  int last_size = width;
  if (rest > 0) {
    if (rest < width / 2) {
      last_size = width + rest;
    } else {
      ++chunks;
      last_size = rest;
    }
  }
  int q = macro_random() % chunks;
  int size = q == chunks - 1 ? last_size : width;
  return width * q + macro_random() % size;
}

// Decides from the first character after the target which form follows: "*" without "=" for random
// filling, a value, an operator such as "+=" that uses the target as first operand, or an array
// name. All forms end in the same dimension check, walk and store.
void parse_array_op() {
  target = read_array_operand(false);
  if (target.start >= var_count) err_abort("Only", int_text(var_count), "variables available");
  if (peek_nonblank() == ';') err_abort("Value or expression required");
  op_code = op_fill;
  bool random = false;
  if (peek_nonblank() == '*') {
    input_getc();
    if (input_getc() == '=') {
      // Both characters go back, so that "*=" is recognized further down together with the other
      // compound operators.
      input_ungetc();
      input_ungetc();
    } else {
      input_ungetc();
      random = true;
    }
  }
  bool has_operator = true;
  int c = peek_nonblank();
  if (random) {
    int top = read_int_expr();
    if (top < 0) err_abort("Give number");
    first_operand = value_operand(top);
    // Only fills the slot: op_fill makes uses_second() false, so this operand takes no part in the
    // check or the walk.
    second_operand = target;
    op_code = op_fill | op_random;
    has_operator = false;
  } else if ((c >= '0' && c <= '9') || c == '(') {
    first_operand = value_operand(read_value());
  } else if (c != 0 && std::strchr("+-*/&|^<>", c)) {
    input_getc();
    int d = input_getc();
    if (d == '=') {
      // The larger-of and smaller-of operators have no compound form.
      if (c == '<' || c == '>') err_printf("Invalid operator: %c=", c);
      // The target is also the first operand, so "-=" stores target minus second operand.
      first_operand = target;
      op_code = operator_code(c);
      second_operand = read_second_operand();
    } else {
      if (c != '-') err_abort("Invalid syntax in set command");
      first_operand = read_array_operand(true);
      op_code = op_minus;
      second_operand = read_second_operand();
    }
    has_operator = false;
  } else {
    if (c == '=') input_getc();
    first_operand = read_array_operand(true);
  }
  if (has_operator) {
    if (read_operator()) {
      second_operand = read_second_operand();
    } else if (first_operand.is_value) {
      op_code = op_fill;
      second_operand = value_operand(0);
    } else {
      // A plain copy runs through the same walk as an addition of 0.
      op_code = op_plus;
      second_operand = value_operand(0);
    }
  }
  end_command();
  const int dims = target.dims_left();
  // Only the number of dimensions has to agree here; differing sizes are settled in
  // apply_array_op. Plain values fit a target of any shape.
  bool match = first_operand.is_value || first_operand.dims_left() == dims;
  if (!second_operand.is_value && uses_second() && second_operand.dims_left() != dims) match = false;
  if (!match) err_abort("Dimensions of arrays to operate do not match!");
  // A command refused in the middle of the walk leaves its results behind, and they must not be
  // stored by this one.
  pending_stores.clear();
  apply_array_op(target.start, first_operand.start, second_operand.start, 0);
  // Storing after the walk also means that operands overlapping the target are read with their old
  // values throughout.
  for (const auto& [cell, value] : pending_stores) store_cell(cell, value);
  pending_stores.clear();
}

void set_order_array() {
  ArrayOperand to = read_array_operand(true);
  check_one_dim_part(to);
  if (to.start >= var_count) err_abort("Only", int_text(var_count), "variables available");
  if (peek_nonblank() == ';') err_abort("A second (source) variable is required");
  ArrayOperand from = read_array_operand(true);
  check_one_dim_part(from);
  end_command();
  const int n = to.sizes()[0];
  // Unlike the element-wise form, sorting needs equal sizes, since the order has one entry per
  // source element.
  if (n != from.sizes()[0]) {
    std::string t = to.label(), s = from.label();
    err_printf("Arrays \"%s\" and \"%s\" have different sizes (%s=%i and %s=%i)", t.c_str(), s.c_str(), t.c_str(), n,
               s.c_str(), from.sizes()[0]);
  }
  std::vector<double> values(static_cast<size_t>(n));
  std::vector<int> order(static_cast<size_t>(n));
  // The values are copied out before anything is stored, so source and destination may be the same
  // array.
  for (int i = 0; i < n; ++i) values[static_cast<size_t>(i)] = cell_value(from.start + i);
  sort_index_by_double(values.data(), order.data(), n);
  for (int i = 0; i < n; ++i) store_cell(to.start + i, order[static_cast<size_t>(i)]);
}

void extract_column() {
  ArrayOperand to = read_array_operand(false);
  if (next_nonblank() != ':') err_abort("Expected \":\" after first array");
  int column = read_int_expr();
  ArrayOperand from = read_array_operand(false);
  end_command();
  // The dimension counts are tested first, because sizes() has the entries compared here only when
  // they are right.
  if (from.dims_left() != 2 || to.dims_left() != 1 || from.sizes()[0] != to.sizes()[0])
    err_abort(
        "The \"set ~\" option extracts a colum from a 2-dim array,\nand copies onto a 1-dim array; dimensions must "
        "match!");
  const int columns = from.sizes()[1];
  if (column < 0 || column >= columns) err_printf("Only %i columns (0-%i) in source array", columns, columns - 1);
  // The whole row is checked before the column is added. Column 2 of a 3 x 4 matrix takes the
  // third cell of each of its 3 rows.
  for (int i = 0; i < to.sizes()[0]; ++i) store_cell(to.start + i, cell_value(checked_row(from.start + i, columns) + column));
}

// The source comes first here and the destination second, the reverse of the other forms.
void reshape_square() {
  ArrayOperand from = read_array_operand(false);
  ArrayOperand to = read_array_operand(false);
  end_command();
  if (from.dims_left() != 1) err_abort("Option \"set ^\" requires a lineal array as input");
  const int n = from.sizes()[0];
  // The root is truncated and then squared again to test it: 9 elements give side 3, while 12 also
  // give 3 and are refused because 3 * 3 is not 12.
  const int side = static_cast<int>(std::sqrt(static_cast<double>(n)));
  if (side * side != n) err_abort("Dimensions of input array cannot be made into a square matrix");
  if (to.dims_left() != 2 || to.sizes()[0] != to.sizes()[1]) err_abort("Option \"set ^\" requires a squared matrix as output");
  if (to.sizes()[0] != side) err_printf("A matrix with %ix%i cells is needed to store input array", side, side);
  for (int i = 0; i < side; ++i) {
    int row = checked_row(to.start + i, side);
    // The list fills the matrix row by row: with side 3, row 1, column 2 receives element 1 * 3 +
    // 2 = 5.
    for (int j = 0; j < side; ++j) store_cell(row + j, cell_value(from.start + i * side + j));
  }
}
