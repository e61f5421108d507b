/*
 * Keeps the numbered variables of the macro language and runs the commands that name, show and
 * free them. Values lie in one row of cells, doubles or 32-bit integers by integer_macros, while
 * names are pointers into macro_pool. An array takes consecutive cells from its variable on, the
 * leading ones holding the cell numbers of its rows. Access goes from a variable number through
 * resolve_subscripts to a cell, then to cell_value or store_cell; the subscripts stay in
 * last_subscripts for later calls to use. init_user_vars must size the stores first: until then
 * cell_value gives 0 and store_cell aborts.
 */
#include "macro/user_vars.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/graphs.h"
#include "macro/plots_3d.h"
#include "macro/regression.h"
#include "macro/loops.h"
#include "macro/macro_language.h"
#include "macro/macro_pool.h"
#include "macro/macro_reader.h"
#include "macro/macro_settings.h"

namespace {

// Cells: var_count doubles, or var_count 32-bit integers.
std::vector<double> double_cells;
// Only the store chosen by integer_macros has cells; init_user_vars leaves the other empty.
std::vector<int32_t> int_cells;
// Null for an unnamed variable. The text belongs to macro_pool, so an entry must be cleared when
// its part of the pool is released.
std::vector<const char*> var_names;
// Numbers of the named variables, ascending.
std::vector<int> named_vars;
// Under protection: dimensions and sizes of every array and of its rows.
std::vector<signed char> var_dims;
// Indexed by cell, not by array, because each row has an entry of its own. Entries past the number
// of dimensions are 0.
std::vector<std::array<int, max_var_dims>> dim_sizes;

// The cells seen as raw bytes, for strings. There is no range check here, so callers must test
// cell first.
unsigned char* cell_bytes(int cell) {
  return integer_macros ? reinterpret_cast<unsigned char*>(int_cells.data() + cell)
                        : reinterpret_cast<unsigned char*>(double_cells.data() + cell);
}
size_t cell_size() { return integer_macros ? 4 : 8; }

// Drops the name and dimensions of v alone: its value stays, and taking v out of named_vars is
// left to the caller.
void forget_name(int v) {
  var_names[static_cast<size_t>(v)] = nullptr;
  if (macro_protection > 0) var_dims[static_cast<size_t>(v)] = 0;
}

// Keeps the list ascending, which forget_names_above relies on to stop early.
void add_named_var(int v) {
  auto at = named_vars.begin();
  while (at != named_vars.end() && *at < v) ++at;
  named_vars.insert(at, v);
}

// Gives every row of the array at cell the count and sizes of the dimensions
// after it, so that a row can be printed and checked as an array of its own.
void propagate_dims(int cell, int dims, const int* sizes) {
  var_dims[static_cast<size_t>(cell)] = static_cast<signed char>(dims);
  for (int k = 0; k < max_var_dims; ++k) dim_sizes[static_cast<size_t>(cell)][static_cast<size_t>(k)] = k < dims ? sizes[k] : 0;
  if (dims < 2) return;
  // Follows the row numbers that build_index_cells has stored, so it must run after it. A 2x3
  // array at cell 10 has 12 and 15 in cells 10 and 11; cells 12 and 15 are then each entered as an
  // array of one dimension and size 3.
  for (int i = 0; i < sizes[0]; ++i) {
    int row = static_cast<int>(cell_value(cell + i));
    if (row >= 0 && row < var_count) propagate_dims(row, dims - 1, sizes + 1);
  }
}

[[noreturn]] void report_array_too_big(int v, long long total) {
  out_string("A [");
  for (int i = 0; i < last_subscript_count; ++i) {
    if (i) out_string("x");
    out_string(int_text(last_subscripts[i]));
  }
  append_printf("] array uses %lli cells (%i of %i available)", total, var_count - v, var_count);
  out_endline();
  // name_vars has already set the name but not yet listed the variable, so clearing the entry is
  // enough to withdraw it.
  forget_name(v);
  err_abort_parts(nullptr, 0);
}

void print_sizes(int v) {
  const int* sizes = var_dim_sizes(v);
  for (int i = 0; i < var_dim_count(v); ++i) {
    if (i) out_string("x");
    out_string(int_text(sizes[i]));
  }
}

// One size of a declaration into last_subscripts.
void read_dim_size(int number, int index) {
  // index counts from 0 and is tested before the write into last_subscripts, which serves here for
  // the declared sizes.
  if (index >= max_var_dims) err_abort("Variables cannot have more than", int_text(max_var_dims), "dimensions");
  int size = read_int_expr();
  if (size <= 0) err_printf("Dimension %i of var. %i cannot be <= 0!", index, number);
  last_subscripts[index] = size;
  last_subscript_count = index + 1;
}

// Copies a variable name from the input into the pool.
char* read_var_name_into_pool() {
  int c = peek_nonblank();
  if (!is_letter(c)) err_abort("Variable names must start with a letter (missing comma?)");
  // The text is written at the free end of the pool and claimed by pool_alloc only after all
  // checks, so a refused name takes no pool space.
  char* start = macro_pool.next;
  char* p = start;
  int length = 0;
  // Consumes the letter that was only peeked at. The loop stores c and then reads ahead, so the
  // first character after the name has to be given back.
  input_getc();
  {
    FlagRaise suspended(subst_suspended);
    while (is_name_char(c)) {
      if (++length > max_var_name_length) err_abort("Variable name too long (max. 50 chars.)");
      pool_check_room(p);
      *p++ = static_cast<char>(c);
      c = input_getc();
    }
  }
  input_ungetc();
  pool_check_room(p);
  *p = 0;
  check_reserved_name(start);
  pool_alloc(static_cast<size_t>(p - start) + 1);
  return start;
}

// Handles declarations up to the semicolon. With automatic set each name takes the next free
// number; otherwise each starts with a number, counted from var_shift, or with "+" for the next
// free one. With var_shift 100, number 5 means variable 105.
void name_vars(bool automatic) {
  for (;;) {
    at_command_start = 1;
    int c = peek_nonblank();
    at_command_start = 0;
    if (c == ';') {
      input_getc();
      return;
    }
    bool next_free = automatic;
    int number = 0;
    std::string written;
    if (!automatic && c == '+') {
      input_getc();
      next_free = true;
    }
    if (next_free) {
      if (private_top < var_shift) err_abort("Cannot name variables which are private to other files");
      number = private_top;
      written = int_text(number);
    } else {
      int n = read_int_expr();
      number = n + var_shift;
      written = int_text(n);
    }
    if (number < 0) err_abort("Give number of variable to name");
    if (number >= var_count) err_abort("Only", int_text(var_count), "variables available");
    // A variable keeps its name until it is denamed.
    if (var_names[static_cast<size_t>(number)])
      err_abort("Can't rename variables:", int_text(number), "is", var_names[static_cast<size_t>(number)]);
    // Subscripts left by an earlier access would otherwise be taken for the sizes of this
    // variable.
    last_subscript_count = 0;
    // First form of an array: the sizes come before the name, and the first letter ends them.
    if (!automatic && peek_nonblank() == ',') {
      input_getc();
      for (int i = 0;; ++i) {
        if (peek_nonblank() == ',') input_getc();
        if (is_letter(peek_nonblank())) break;
        read_dim_size(number, i);
      }
    }
    char* name = read_var_name_into_pool();
    // Second form: sizes in brackets after the name, looked for only if none came before it.
    if (last_subscript_count == 0 && peek_nonblank() == '[') {
      input_getc();
      for (int i = 0;; ++i) {
        int d = peek_nonblank();
        if (d == ',') {
          input_getc();
          d = peek_nonblank();
        }
        if (d == ']') {
          input_getc();
          break;
        }
        read_dim_size(number, i);
      }
    }
    var_names[static_cast<size_t>(number)] = name;
    int cells = 1;
    if (last_subscript_count > 0) {
      // The row numbers must be in the cells before propagate_dims can follow them.
      cells = build_index_cells(number);
      if (macro_protection > 0) propagate_dims(number, last_subscript_count, last_subscripts);
    }
    if (macro_reports) {
      out_string("Var. ");
      out_string(written.c_str());
      if (var_shift && !next_free) {
        out_string("+");
        out_string(int_text(var_shift));
      }
      out_string(": ");
      out_string(name);
      if (last_subscript_count > 0) {
        out_string(" (");
        out_string(int_text(last_subscript_count));
        out_string("-dimensional, ");
        for (int i = 0; i < last_subscript_count; ++i) {
          if (i) out_string("x");
          out_string(int_text(last_subscripts[i]));
        }
        out_string(")");
      }
      out_endline();
    }
    // A name on the next free number moves the top up by its cells. An explicit number raises the
    // top only if it reaches that far, and never lowers it.
    if (next_free) private_top += cells;
    else if (number + cells >= private_top) private_top = number + cells;
    raise_input_var_mark(private_top);
    add_named_var(number);
  }
}

void dename_vars() {
  if (get_loop_level() > loop_floor) err_abort("Can't dename variables from within a loop");
  char* release = static_cast<char*>(outer_macro_state());
  // Without an outer state, or outside any input file, everything down to the floor of the pool
  // may go.
  if (!release || input_depth() == 0) release = macro_pool.floor;
  int n = var_shift;
  if (peek_nonblank() == ';') {
    input_getc();
    if (macro_reports) out_words("User variables from", input_name(), "will be denamed");
  } else {
    // Here the number is absolute; var_shift is not added.
    n = checked_int(std::trunc(read_value()));
    if (n < 0 || n >= var_count) err_abort("No variable number", int_text(n));
    // Finds the highest named variable not above n. If it lies below var_shift it was named by an
    // outer file, and the command is refused.
    int below = -1;
    for (int v : named_vars)
      if (v <= n) below = v;
    if (below >= 0 && below < var_shift) err_abort("Cannot dename a variable from a previous file");
    const char* name = var_names[static_cast<size_t>(n)];
    // The pool is given back from this name onward. Among the variables from var_shift up, those
    // whose names were stored after it lose them, whatever their numbers.
    if (name) release = const_cast<char*>(name);
    if (macro_reports) {
      if (name) {
        out_string("User variables above ");
        out_string(int_text(n));
        out_string(" (");
        out_string(name);
        out_string(") will be denamed");
        out_endline();
      } else {
        out_words("User variables above", int_text(n), "will be denamed");
      }
    }
    if (peek_nonblank() == ';') input_getc();
  }
  pool_release(release);
  forget_names_above(release);
  // The next automatic name starts again at n.
  private_top = n;
  set_input_var_mark(n);
}

void list_vars() {
  out_string(int_text(static_cast<long long>(named_vars.size())));
  out_string(" variables defined");
  if (!named_vars.empty()) out_string(":");
  out_endline();
  for (int v : named_vars) {
    // Every listed variable has a name: it is listed only after the name is set, and unlisted
    // together with it.
    append_printf("Var. %4i %12s ", v, var_names[static_cast<size_t>(v)]);
    if (macro_protection > 0 && var_dim_count(v) > 0) {
      out_string("[");
      print_sizes(v);
      out_string("]");
    }
    out_endline();
  }
}

// The string form wins if both flags are set. The bit form lists the positions of the set bits
// among the lowest 30: the value 5 prints as { 0 2}.
void print_value(int cell, int bits, int string) {
  if (string) {
    out_string("[string] ");
    out_string(cell_string(cell).c_str());
    return;
  }
  if (bits) {
    uint32_t set = static_cast<uint32_t>(checked_int(cell_value(cell)));
    out_string("{");
    for (int b = 0; b < 30; ++b)
      if (set & (uint32_t{1} << b)) append_printf(" %i", b);
    out_string("}");
    return;
  }
  out_string(cell_text(cell).c_str());
}

// Every element below a part of an array, one line each, with subscripts.
void print_array_part(int cell, std::vector<int>& subscripts, int bits, int string) {
  int dims = var_dim_count(cell);
  const int* sizes = var_dim_sizes(cell);
  for (int i = 0; i < sizes[0]; ++i) {
    // The vector works as a stack: each level adds its own subscript, prints or descends, and
    // takes it off again, so the full list is at hand for every line.
    subscripts.push_back(i);
    int element = cell + i;
    out_blanks(3 * static_cast<int>(subscripts.size()));
    out_string("[");
    for (size_t k = 0; k < subscripts.size(); ++k) {
      if (k) out_string(",");
      out_string(int_text(subscripts[k]));
    }
    out_string("]");
    if (dims > 1) {
      out_endline();
      int row = static_cast<int>(cell_value(element));
      // An index cell can be overwritten like any other cell, so its content is tested before it
      // is followed.
      if (row >= 0 && row < var_count) print_array_part(row, subscripts, bits, string);
    } else {
      out_string(": ");
      print_value(element, bits, string);
      out_endline();
    }
    subscripts.pop_back();
  }
}

// The part as a command that rebuilds it.
void print_setarray(int n, int cell) {
  out_string("Setarray ");
  const int* sizes = var_dim_sizes(cell);
  int dims = var_dim_count(cell);
  for (int i = 0; i < dims; ++i) {
    if (i) out_string(",");
    out_string(int_text(sizes[i]));
  }
  out_string(" ");
  out_string(var_names[static_cast<size_t>(n)] ? var_names[static_cast<size_t>(n)] : int_text(n));
  // These subscripts pick the part being printed within the whole array; the sizes above are those
  // of the part.
  if (last_subscript_count > 0) {
    out_string("[");
    for (int i = 0; i < last_subscript_count; ++i) {
      if (i) out_string(",");
      out_string(int_text(last_subscripts[i]));
    }
    out_string("]");
  }
  out_endline();
  // Rows of the last dimension, one line each.
  std::vector<int> rows{cell};
  // Each pass replaces the rows by the cells their index cells point to. For a 2x3 array at cell
  // 10, {10} becomes {12,15} after one pass, and two lines of three values follow. If a cell
  // number is out of range, var_dim_sizes gives zero sizes and nothing is printed for it.
  for (int d = dims; d > 1; --d) {
    std::vector<int> next;
    for (int r : rows) {
      const int* s = var_dim_sizes(r);
      for (int i = 0; i < s[0]; ++i) next.push_back(static_cast<int>(cell_value(r + i)));
    }
    rows.swap(next);
  }
  for (int r : rows) {
    const int* s = var_dim_sizes(r);
    for (int i = 0; i < s[0]; ++i) {
      if (i) out_string(" ");
      out_string(cell_text(r + i).c_str());
    }
    out_endline();
  }
  out_string(";");
  out_endline();
}

void show_var() {
  int bits = 0, string = 0;
  if (peek_nonblank() == '/') {
    input_getc();
    bits = 1;
  }
  if (peek_nonblank() == '$') {
    input_getc();
    if (peek_nonblank() == ';') err_abort("Must specify number of variable to display as string");
    string = 1;
  }
  int n = read_var_number();
  int cell = resolve_subscripts(n, 0);
  bool matrix_form = false;
  if (peek_nonblank() == '*') {
    input_getc();
    matrix_form = true;
  }
  if (peek_nonblank() == ';') input_getc();
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  // Fewer subscripts than dimensions name a part of an array: the array
  // itself, or the row that the addressed index cell points to.
  bool part = macro_protection > 0 && last_subscript_count < var_dim_count(n);
  int row = last_subscript_count == 0 ? cell : static_cast<int>(cell_value(cell));
  // Falls back to showing the single cell when it no longer leads to something with dimensions.
  if (part && (row < 0 || row >= var_count || var_dim_count(row) == 0)) part = false;
  if (part && matrix_form) {
    if (bits) err_abort("Cannot save in matrix form using bits");
    print_setarray(n, row);
    return;
  }
  print_var(n, cell, bits, string);
  if (part) {
    // Starting from the subscripts already given makes each element print with its full address in
    // the array.
    std::vector<int> subscripts(last_subscripts, last_subscripts + last_subscript_count);
    print_array_part(row, subscripts, bits, string);
  }
}

}  // namespace

// Forgets the names stored at or after mark, among variables numbered lowest or higher; a negative
// lowest stands for var_shift. A null mark forgets them all in that range. Addresses are only
// compared, so the text itself may already have been released.
void forget_names_above(const char* mark, int lowest) {
  if (lowest < 0) lowest = var_shift;
  for (size_t i = named_vars.size(); i-- > 0;) {
    int v = named_vars[i];
    // The list is ascending, so all that remain are lower still.
    if (v < lowest) break;
    const char* name = var_names[static_cast<size_t>(v)];
    if (mark && name < mark) continue;
    forget_name(v);
    named_vars.erase(named_vars.begin() + static_cast<long>(i));
  }
}

// Resets all variables, whatever they held. The dimension tables exist only under protection, and
// forget_name and propagate_dims index them without testing their size, so protection must not be
// switched on without a new call here.
void init_user_vars() {
  size_t n = static_cast<size_t>(var_count);
  if (integer_macros) {
    int_cells.assign(n, 0);
    double_cells.clear();
  } else {
    double_cells.assign(n, 0.0);
    int_cells.clear();
  }
  var_names.assign(n, nullptr);
  named_vars.clear();
  var_dims.assign(macro_protection > 0 ? n : 0, 0);
  dim_sizes.assign(macro_protection > 0 ? n : 0, {});
  var_shift = 0;
  private_top = 0;
  keep_vars_on_return = 0;
  last_subscript_count = 0;
  range_end = -1;
}

void free_user_vars() {
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<double>().swap(double_cells);
  std::vector<int32_t>().swap(int_cells);
  std::vector<const char*>().swap(var_names);
  named_vars.clear();
  std::vector<signed char>().swap(var_dims);
  std::vector<std::array<int, max_var_dims>>().swap(dim_sizes);
  var_shift = 0;
  private_top = 0;
}

bool cells_are_integers() { return integer_macros != 0; }

namespace {
// The cells and their dimensions exist only while macros are on (var_count
// is the number they will have).
size_t cells_in_store() { return integer_macros ? int_cells.size() : double_cells.size(); }
}  // namespace

// A cell that does not exist reads as 0 instead of aborting, unlike store_cell.
double cell_value(int cell) {
  if (cell < 0 || cell >= var_count || static_cast<size_t>(cell) >= cells_in_store()) return 0.0;
  return integer_macros ? int_cells[static_cast<size_t>(cell)] : double_cells[static_cast<size_t>(cell)];
}

namespace {

// 32-bit wrapping arithmetic of integer cells (division truncates toward
// zero); the operands are 32-bit values, so the 64-bit results are exact
// before they wrap.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

double combine_cell_values(int op, double cell, double value) {
  // Integer cells divide by the truncated value.
  if (op == '/' && (cells_are_integers() ? std::trunc(value) : value) == 0) err_abort("Can't divide by zero");
  if (cells_are_integers()) {
    // The work is done in 64 bits, so nothing overflows before wrap32: 2147483647 + 1 gives
    // -2147483648, and -2147483648 / -1 is computed as 2147483648 and wraps back to -2147483648.
    int64_t a = checked_int(std::trunc(cell));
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
      // Any operator not listed above is taken as exclusive or.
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
      // Bit operations need integers, so both operands are truncated first even when the cells are
      // doubles.
      return checked_int(std::trunc(cell)) & checked_int(std::trunc(value));
    case '|':
      return checked_int(std::trunc(cell)) | checked_int(std::trunc(value));
    default:
      return checked_int(std::trunc(cell)) ^ checked_int(std::trunc(value));
  }
}

void store_cell(int cell, double value) {
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  if (static_cast<size_t>(cell) >= cells_in_store()) err_abort("This option is legal only when macros are enabled");
  if (!integer_macros) {
    double_cells[static_cast<size_t>(cell)] = value;
    return;
  }
  // Integer cells drop the fraction and then hold to the nearest limit instead of wrapping: -2.7
  // becomes -2 and 3e9 becomes 2147483647. The limits come before the cast because converting an
  // out-of-range double is undefined.
  double t = std::trunc(value);
  if (!(t == t)) t = 0;  // NaN
  if (t > 2147483647.0) t = 2147483647.0;
  if (t < -2147483648.0) t = -2147483648.0;
  int_cells[static_cast<size_t>(cell)] = static_cast<int32_t>(t);
}

const char* var_name(int v) { return v >= 0 && v < var_count ? var_names[static_cast<size_t>(v)] : nullptr; }

// Always 0 without protection, which turns off every test that compares subscripts with
// dimensions.
int var_dim_count(int v) {
  if (macro_protection <= 0 || v < 0 || v >= var_count || static_cast<size_t>(v) >= var_dims.size()) return 0;
  return var_dims[static_cast<size_t>(v)];
}

// Never null: when there is nothing to report it gives an array of zeros, so a loop up to sizes[0]
// simply does not run.
const int* var_dim_sizes(int v) {
  static const int none[max_var_dims] = {};
  if (macro_protection <= 0 || v < 0 || v >= var_count || static_cast<size_t>(v) >= dim_sizes.size()) return none;
  return dim_sizes[static_cast<size_t>(v)].data();
}

// Searches from the highest number down, so when a name occurs twice the variable with the higher
// number is found.
int find_named_var(const char* name) {
  for (size_t i = named_vars.size(); i-- > 0;) {
    int v = named_vars[i];
    if (std::strcmp(var_names[static_cast<size_t>(v)], name) == 0) return v;
  }
  return -1;
}

// Reads the optional subscripts after variable v and returns the cell they address, leaving them
// in last_subscripts. For a 2x3 array at cell 10, [1,2] goes to cell 11, finds 15 there and ends
// at cell 17. If close is not 0, that character must follow the closing bracket.
int resolve_subscripts(int v, int close) {
  if (v < 0 || v >= var_count) err_abort("No variable number", int_text(v));
  // A value of -1 means that no range was given.
  range_end = -1;
  int c = peek_nonblank();
  if (close && c == close) {
    input_getc();
    last_subscript_count = 0;
    return v;
  }
  if (c != '[') {
    last_subscript_count = 0;
    return v;
  }
  input_getc();
  bool protect = macro_protection > 0;
  int dims = var_dim_count(v);
  const int* sizes = var_dim_sizes(v);
  int subscripts[max_var_dims] = {};
  int cell = v;
  int i = 0;
  for (;;) {
    int s = read_int_expr();
    if (protect && (s < 0 || (i < dims && s >= sizes[i])))
      err_printf("Variable %i has only %i values (0-%i) for dimension %i", v, i < dims ? sizes[i] : 0,
                 (i < dims ? sizes[i] : 0) - 1, i);
    // Added in 64 bits, so a huge subscript is caught by the range test instead of wrapping to a
    // valid cell.
    long long next_cell = static_cast<long long>(cell) + s;
    if (next_cell < 0 || next_cell >= var_count) err_abort("Variable does not exist");
    cell = static_cast<int>(next_cell);
    if (i >= max_var_dims) err_abort("Variables cannot have more than", int_text(max_var_dims), "dimensions");
    subscripts[i++] = s;
    c = peek_nonblank();
    // A range such as [2-5] leaves the returned cell at its first element and its last subscript
    // in range_end. The character code after "&" replaces the blank as separator.
    if (c == '-') {
      input_getc();
      if (!protect) err_abort("Ranges valid only under macro protected mode");
      if (i != dims) err_abort("Ranges are valid only for the last dimension");
      range_end = read_int_expr();
      range_separator = ' ';
      if (peek_nonblank() == '&') {
        input_getc();
        range_separator = read_int_expr();
      }
      c = peek_nonblank();
    }
    if (c == ',') {
      input_getc();
      c = peek_nonblank();
      if (c == ']') err_abort("Unexpected closing bracket, ]");
    }
    // Leaves before the step below: the cell of the last subscript is the result and must not be
    // followed as a row number.
    if (c == ']') break;
    if (protect && i >= dims) err_abort("Variable", int_text(v), "has only", int_text(dims), "dimensions");
    double row = cell_value(cell);
    if (row < 0 || row >= var_count) err_abort("Variable does not exist");
    cell = static_cast<int>(row);
  }
  input_getc();
  if (close) {
    int d;
    {
      FlagRaise suspended(subst_suspended);
      d = input_getc();
    }
    if (d != close) err_abort("Expression must end and start with the same symbol");
  }
  // Published only now, from a local array, so that a variable resolved while a subscript was
  // being read cannot leave its own subscripts here.
  std::memcpy(last_subscripts, subscripts, sizeof subscripts);
  last_subscript_count = i;
  return cell;
}

// Turns the cell from resolve_subscripts into the first cell of the part meant. Too few subscripts
// end on an index cell, which is followed; with none, or with all, the cell is the answer. It must
// be called before another access changes last_subscript_count.
int part_start(int v, int cell) {
  if (last_subscript_count > 0 && last_subscript_count < var_dim_count(v)) return static_cast<int>(cell_value(cell));
  return cell;
}

// Lays out an array of the sizes in last_subscripts from cell v on and returns the cells it takes,
// index cells included: 2x3 takes 2 + 6 = 8. A single dimension needs no index cells, and a plain
// variable takes one cell.
int build_index_cells(int v) {
  int n = last_subscript_count;
  if (n == 0) return 1;
  long long total = 0, level = 1;
  for (int k = 0; k < n; ++k) {
    level *= last_subscripts[k];
    total += level;
    // Stopping here also keeps the product within 64 bits when there are many large sizes.
    if (total > var_count) break;
  }
  if (n == 1) total = last_subscripts[0];
  if (v + total > var_count) report_array_too_big(v, total);
  if (n == 1) return static_cast<int>(total);
  int cur = v;
  long long level_cells = 1;
  for (int k = 0; k < n - 1; ++k) {
    level_cells *= last_subscripts[k];
    // The next level starts right after this one. For 2x3x4 at cell 10, cells 10 and 11 get 12 and
    // 15, cells 12 to 17 get 18, 22 and so on up to 38, and the values fill 18 to 41.
    long long first = cur + level_cells;
    for (long long i = 0; i < level_cells; ++i) {
      store_cell(cur, static_cast<double>(first));
      first += last_subscripts[k + 1];
      ++cur;
    }
  }
  return static_cast<int>(total);
}

void check_var_exists(int n) {
  if (n >= var_count) err_abort("No variable", int_text(n), "(only", int_text(var_count), "variables in use)");
}

void check_reserved_name(const char* name) {
  if (is_expression_function_name(name))
    err_printf("Can't use %s for a user-variable (%s is a reserved expression)", name, name);
}

// Under protection mode 2, refuses to store a result of n dimensions into an array with more,
// since that would run over its index cells. The test is skipped once array_result_stored is set.
void check_reset_array(int v, int n) {
  if (macro_protection < 2 || array_result_stored) return;
  int dims = var_dim_count(v);
  if (dims > 1 && dims > n) {
    out_string("Cannot re-set array under protection mode 2");
    out_endline();
    std::string text = "Var. " + std::string(int_text(v));
    if (var_name(v)) text += std::string(" (") + var_name(v) + ")";
    err_abort(text.c_str(), "has", int_text(dims), "dimensions, not", int_text(n));
  }
}

int free_var_count() { return var_count - private_top; }

std::string cell_text(int cell) {
  char text[512];
  double value = cell_value(cell);
  // Whole values within 32 bits print without a fraction, so 3.0 gives 3; others use
  // float_format_macro.
  if (integer_macros || (value == std::trunc(value) && std::fabs(value) < 2147483648.0))
    std::snprintf(text, sizeof text, "%i", static_cast<int>(value));
  else
    std::snprintf(text, sizeof text, float_format_macro, value);
  return text;
}

std::string cell_string(int cell) {
  std::string text;
  if (cell < 0 || cell >= var_count) return text;
  const unsigned char* bytes = cell_bytes(cell);
  // Bounds the read by the end of the store, in case no zero byte ends the string.
  size_t room = static_cast<size_t>(var_count - cell) * cell_size();
  for (size_t i = 0; i < room && bytes[i]; ++i) text.push_back(static_cast<char>(bytes[i]));
  return text;
}

// Reads text up to a semicolon into the bytes from cell on; first is the variable number, used
// only for the report. An "&" takes a number and stores it as one character, and ".," stands for a
// semicolon, which could not be written otherwise.
void store_string_cells(int first, int cell, int raw) {
  {
    FlagRaise raw_text(raw_dollar);
    FlagRaise suspended(subst_suspended);
    input_getc();  // the opening character
  }
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  unsigned char* bytes = cell_bytes(cell);
  size_t room = static_cast<size_t>(var_count - cell) * cell_size();
  size_t length = 0;
  // Not a blank, so that a single leading blank is kept.
  int previous = 'x';
  auto put = [&](int ch) {
    // The last 32-bit word must keep room for the NUL.
    if (length + 1 >= room) {
      bytes[room - 1] = 0;
      err_abort("String too long (it exceeds variable", int_text(var_count - 1), ")");
    }
    bytes[length++] = static_cast<unsigned char>(ch);
    // Each time a 32-bit word is full the next one is cleared, so the word with the end of the
    // string is padded with zeros and keeps no bytes of an older value.
    if (length % 4 == 0) std::memset(bytes + length, 0, std::min<size_t>(4, room - length));
  };
  std::memset(bytes, 0, std::min<size_t>(4, room));
  for (;;) {
    int c = raw ? read_raw_char() : input_getc();
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    // A run of blanks, tabs and line ends is reduced to its first character.
    if (blank && (previous == ' ' || previous == '\t' || previous == '\n' || previous == '\r')) continue;
    previous = c;
    if (c == ';') break;
    if (c == '&') {
      put(read_int_expr());
      continue;
    }
    if (c == '.') {
      int d = raw ? read_raw_char() : input_getc();
      if (d == ',') {
        put(';');
        continue;
      }
      // The character after a plain dot was only looked at; it goes back the way it was read, and
      // the dot is stored below.
      if (raw) macro_unread_char();
      else input_ungetc();
    }
    put(c);
  }
  bytes[length] = 0;
  if (macro_reports) {
    // Counts the word that holds the final zero: 4 characters take 2 words. These end in the
    // second integer cell, or still in the first double cell.
    size_t words = length / 4 + 1;
    size_t last = static_cast<size_t>(cell) + (words * 4 - 1) / cell_size();
    out_printf("Copied string into user vars. %i-%i (%i cells)\n", cell, static_cast<int>(last),
               static_cast<int>(words));
    print_var(first, cell, 0, 1);
  }
}

void store_bytes_in_cells(int cell, const std::string& bytes) {
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  unsigned char* storage = cell_bytes(cell);
  const size_t room = static_cast<size_t>(var_count - cell) * cell_size();
  // Text that does not fit is cut without a message, leaving one byte for the final zero.
  const size_t n = std::min(bytes.size(), room - 1);
  std::memcpy(storage, bytes.data(), n);
  storage[n] = 0;
}

// Prints n with the subscripts of the latest access, so it must follow the resolve_subscripts call
// for that cell. The cell number is added when it differs from n.
void print_var(int n, int cell, int bits, int string) {
  out_string("Var. ");
  out_string(int_text(n));
  if (const char* name = var_name(n)) {
    out_string(" ");
    out_string(name);
  }
  if (last_subscript_count > 0) {
    out_string("[");
    for (int i = 0; i < last_subscript_count; ++i) {
      if (i) out_string(",");
      out_string(int_text(last_subscripts[i]));
    }
    out_string("]");
  }
  if (cell != n) append_printf(" (=%i)", cell);
  out_string(": ");
  print_value(cell, bits, string);
  out_endline();
}

// Per-level bookkeeping.

int get_var_shift() { return var_shift; }

int private_var_top() { return var_shift > private_top ? var_shift : private_top; }

// Null while macros are off; release_pool_to_mark takes null as the floor of the pool.
void* get_pool_mark() { return macros_on ? macro_pool.next : nullptr; }

void release_pool_to_mark(void* mark) {
  if (!macros_on || keep_vars_on_return) return;
  char* m = static_cast<char*>(mark);
  // A mark from before macros were last switched on is no mark of this
  // pool; one above the top (the loops open when it was taken have been
  // closed since) has nothing above it to give back.
  if (m && (!pool_owns(m) || m < macro_pool.floor)) m = nullptr;
  if (m && m > macro_pool.next) m = macro_pool.next;
  // Names go before the memory they point into. With a null mark, every name from var_shift up
  // goes.
  forget_names_above(m);
  pool_release(m ? m : macro_pool.floor);
}

// When variables are to be kept the top stays where it is and is recorded for the current input
// instead.
void restore_private_top(int mark) {
  if (!keep_vars_on_return) private_top = mark;
  else set_input_var_mark(private_top);
}

// Commands.

void cmd_var() {
  check_macro_command("var");
  int c = peek_nonblank();
  switch (c) {
    case ';':
      input_getc();
      list_vars();
      return;
    case '=':
    case ':':
      input_getc();
      name_vars(c == ':');
      return;
    case '-':
      input_getc();
      dename_vars();
      return;
    case '\\':
      input_getc();
      set_graph_size();
      return;
    case '!':
    case '+':
      // The character is left in the input here and in the "|" case, for the plotting routine to
      // read.
      plot_var_graphs();
      return;
    case '|':
      plot_var_3d();
      return;
    case '&':
      input_getc();
      report_regression();
      return;
    default:
      show_var();
  }
}

// Without a number it only reports the current setting.
void cmd_private() {
  check_macro_command("private");
  if (peek_nonblank() != ';') {
    int n = read_int_expr();
    if (n < 0) err_abort("Can't set private variables to less than 0");
    set_input_private_vars(n);
  }
  if (peek_nonblank() == ';') input_getc();
  out_printf("%i private variables in %s (var. shift=%i)\n", input_private_vars(), input_name(), var_shift);
}

// Checks that enough variables, loops or pool bytes are left and aborts if not; it reserves
// nothing.
void cmd_safe() {
  check_macro_command("safe");
  int kind = 0;
  if (read_word() > 0) {
    if (prefix_match_nocase(token, "vars") == 0) kind = 1;
    else if (prefix_match_nocase(token, "loops") == 0) kind = 2;
    else if (prefix_match_nocase(token, "ram") == 0) kind = 3;
  }
  if (kind == 0) err_abort("Must specify either vars, loops, or ram");
  int n = read_int_expr();
  if (kind == 1 && var_shift + n >= var_count)
    err_abort("Only", int_text(var_count - var_shift), "vars. available");
  if (kind == 2 && loop_floor + n >= loop_count)
    err_abort("Only", int_text(loop_count - loop_floor - 1), "loops available");
  // A negative request counts as 0, since the cast to an unsigned size would make it enormous.
  if (kind == 3 && pool_free() < static_cast<size_t>(n < 0 ? 0 : n))
    err_abort("Only", int_text(static_cast<long long>(pool_free())), "bytes available");
  if (peek_nonblank() == ';') input_getc();
}
