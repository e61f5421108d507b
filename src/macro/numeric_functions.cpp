// The numeric, statistical and string expression functions: powers and
// logarithms, combinatorics, random numbers and lists, extremes, sums,
// means and deviations of arrays, sorting, interpolation, and lengths,
// equality, similarity and containment of strings.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "lik/interpolation.h"
#include "macro/array_interface.h"
#include "macro/array_ops.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

constexpr size_t string_slot_size = 1024;
char string_arg_slots[2][string_slot_size];

void open_bracket() {
  if (next_nonblank() != '[') need_open_bracket();
}

bool at_close() { return peek_nonblank() == ']'; }

// A string argument: from the next non-blank character to the white space
// after it (which is read and dropped).
const char* read_string_arg(int slot) {
  char* text = string_arg_slots[slot];
  size_t length = 0;
  int c = next_nonblank();
  while (c > 0 && !(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) {
    if (length + 1 >= string_slot_size) err_abort("String too long");
    text[length++] = static_cast<char>(c);
    c = input_getc();
  }
  text[length] = 0;
  return text;
}

// A variable in reference mode (a name as it is, a number shifted), which
// must exist.
int read_var_arg() {
  int v = read_var_number();
  check_var_exists(v);
  return v;
}

const char* g_text(double value) {
  static char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A value too large for a double is refused with the call that made it.
double in_range(double value, const char* function, double a, double b, bool two) {
  if (std::isfinite(value)) return value;
  char text[96];
  if (two) std::snprintf(text, sizeof text, "%s[%.15g %.15g]", function, a, b);
  else std::snprintf(text, sizeof text, "%s[%.15g]", function, a);
  err_abort("Number out of range:", text);
}

double power_function() {
  open_bracket();
  double base = read_value();
  double exponent = read_value();
  if ((base == 0 && exponent <= 0) || (base < 0 && exponent != std::trunc(exponent)))
    err_abort("Can't calculate power");
  expect_close_bracket();
  return in_range(std::pow(base, exponent), "power", base, exponent, true);
}

double log_function(int base) {
  open_bracket();
  double x = read_value();
  if (x <= 0) err_abort(base == 0 ? "Cannot do natural logarithm of" : "Cannot do logarithm of", g_text(x));
  expect_close_bracket();
  return base == 0 ? std::log(x) : base == 10 ? std::log10(x) : std::log2(x);
}

double exp_function() {
  if (next_nonblank() != '[') err_abort("Expected opening brackets");
  double x = read_value();
  expect_close_bracket();
  return in_range(std::exp(x), "exp", x, 0, false);
}

double numbits_function() {
  int n = read_bracketed_int();
  expect_close_bracket();
  return bit_count(static_cast<uint32_t>(n));
}

double combin_function() {
  int x = read_bracketed_int();
  int y = read_int_expr();
  if (x < 0) err_give_number();
  if (y < x) err_printf("Combinatorial: %i taken from %i ?", x, y);
  expect_close_bracket();
  return in_range(binomial(x, y), "combin", x, y, true);
}

// 3 x 5 x ... x (2N - 5): the rooted binary trees of N taxa (1 below 4).
double cladogram_count(int n) {
  double count = 1;
  for (int k = 3; k <= 2 * n - 5; k += 2) count *= k;
  return count;
}

double numclads_function() {
  int n = read_bracketed_int();
  if (n >= 151) err_abort("Cannot calculate number of cladograms for more than 150 taxa!");
  expect_close_bracket();
  return cladogram_count(n);
}

double getrandom_function() {
  int x = read_bracketed_int();
  int y = read_int_expr();
  expect_close_bracket();
  if (x < 0 || y < 0) err_give_number();
  order_pair(x, y);
  // Both ends are at least 0, so the span fits below INT_MAX + 1; only the
  // whole range 0 to INT_MAX needs one more value than an int can count.
  if (x == 0 && y == INT_MAX) y = INT_MAX - 1;
  return x + macro_random_below(y - x + 1);
}

double randomlist_function() {
  int n = read_bracketed_int();
  int first = -1;
  if (!at_close()) first = checked_int(std::trunc(read_value()));
  expect_close_bracket();
  if (n < 0) err_give_number();
  check_result_1d(n, "Randomlist");
  std::vector<int> order(static_cast<size_t>(n));
  {
    // One draw of the run-time generator, seeded from the macro generator.
    const int kept_seed = random_seed;
    random_seed = macro_random();
    random_addition_sequence(n, order.data(), first, nullptr);
    random_seed = kept_seed;
  }
  for (int i = 0; i < n; ++i) store_cell(result_target_cell + i, order[static_cast<size_t>(i)]);
  listsize = n;
  return std::trunc(cell_value(result_target_var));
}

double statediff_function() {
  open_bracket();
  double s1 = std::trunc(read_value());
  double s2 = std::trunc(read_value());
  double additive = std::trunc(read_value());
  expect_close_bracket();
  if (s1 < 0 || s2 < 0 || additive < 0) err_abort("Usage: statediff[S1 S2 0/1]");
  if (s1 == 0 || s2 == 0) err_abort("Both numbers must be greater than 0");
  uint64_t a = static_cast<uint32_t>(checked_int(s1)), b = static_cast<uint32_t>(checked_int(s2));
  if (a & b) return 0;
  if (additive == 0) return 1;
  // The smaller set moves up one state at a time until the sets meet: its
  // lowest state reaches the larger set's highest at the latest.
  uint64_t low = std::min(a, b), high = std::max(a, b);
  int shifts = 0;
  while (!(low & high)) {
    low <<= 1;
    ++shifts;
  }
  return shifts;
}

double extreme_of_values(bool largest) {
  open_bracket();
  double result = largest ? -1e251 : 1e251;
  while (!at_close()) {
    // A ";" or the end of the input cannot start a value: the list is open.
    if (peek_nonblank() <= 0 || peek_nonblank() == ';' || input_at_eof()) expect_close_bracket();
    double v = read_value();
    result = largest ? std::max(result, v) : std::min(result, v);
  }
  expect_close_bracket();
  return result;
}

// The size of an array's first dimension; a plain cell is a list of one.
int first_size(int v) { return var_dim_count(v) > 0 ? var_dim_sizes(v)[0] : 1; }

struct Fold {
  char kind;  // a: maximum, i: minimum, e: mean, u: sum
  double value;
  int count = 0;
  void add(double v) {
    if (kind == 'a') value = std::max(value, v);
    else if (kind == 'i') value = std::min(value, v);
    else value += v;
    ++count;
  }
};

// Every value below the part at start, rows descended completely.
void fold_part(Fold& fold, int start, int count, const int* lower_sizes, int lower_dims) {
  for (int i = 0; i < count; ++i) {
    if (lower_dims == 0) {
      fold.add(cell_value(start + i));
      continue;
    }
    double row = cell_value(start + i);
    if (row < 0 || row + lower_sizes[0] > var_count) err_abort("Variable does not exist");
    fold_part(fold, static_cast<int>(row), lower_sizes[0], lower_sizes + 1, lower_dims - 1);
  }
}

// maxval, minval, meanval and sumval: [V (+S) (/)(N)].
double fold_array_values(char kind) {
  open_bracket();
  const int v = read_var_arg();
  const int size = first_size(v);
  int shift = 0, n = -1;
  if (!at_close()) {
    if (peek_nonblank() == '+') {
      input_getc();
      shift = read_int_expr();
      if (shift < 0 || shift >= size) {
        std::string text = "Cannot shift " + std::string(int_text(shift)) + " values of variable " + int_text(v) + " ";
        if (var_name(v)) text += std::string("(") + var_name(v) + ") ";
        err_printf("%s(only 1-%i are possible)", text.c_str(), size - 1);
      }
    }
    if (peek_nonblank() == '/') input_getc();
    if (!at_close()) {
      n = read_int_expr();
      if (n < 0) err_give_number();
      if (n > size - shift) {
        std::string text = "Variable " + std::string(int_text(v)) + " ";
        if (var_name(v)) text += std::string("(") + var_name(v) + ") ";
        if (shift) err_printf("%sshifted %i places has only %i entries left", text.c_str(), shift, size - shift);
        err_printf("%shas only %i entries", text.c_str(), size);
      }
    }
  }
  expect_close_bracket();
  if (n < 0) n = size - shift;
  Fold fold{kind, kind == 'a' ? -1e201 : kind == 'i' ? 1e201 : 0.0};
  const int dims = var_dim_count(v);
  fold_part(fold, v + shift, n, var_dim_sizes(v) + 1, dims > 1 ? dims - 1 : 0);
  // The mean of no values is 0 / 0.
  if (kind == 'e' && fold.count == 0) err_abort("Can't divide by zero");
  if (kind == 'e') return fold.value / fold.count;
  return fold.value;
}

void check_room_from(int v, int n) {
  if (static_cast<long long>(v) + n >= var_count)
    err_abort("Variable", int_text(v), "can have only", int_text(var_count - v), "values");
}

double stddev_function() {
  open_bracket();
  const int v = read_var_arg();
  int n;
  if (at_close()) {
    if (var_dim_count(v) != 1) err_abort("Expression \"stddev\" takes 1-dim variaable as agument");
    n = var_dim_sizes(v)[0];
  } else {
    n = read_int_expr();
    if (n < 0) err_give_number();
  }
  expect_close_bracket();
  check_room_from(v, n);
  // The squared deviations are divided by N - 1.
  if (n < 2) err_abort("Can't divide by zero");
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += cell_value(v + i);
  mean /= n;
  double squares = 0;
  for (int i = 0; i < n; ++i) squares += (cell_value(v + i) - mean) * (cell_value(v + i) - mean);
  return std::sqrt(squares / (n - 1));
}

double sortlist_function() {
  open_bracket();
  const int v = read_var_arg();
  const int n = read_int_expr();
  expect_close_bracket();
  if (n < 0) err_give_number();
  check_room_from(v, n);
  std::vector<double> values(static_cast<size_t>(n));
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) values[static_cast<size_t>(i)] = cell_value(v + i);
  sort_index_by_double(values.data(), order.data(), n);
  check_result_1d(n, "Sorted list");
  for (int i = 0; i < n; ++i) store_cell(result_target_cell + i, order[static_cast<size_t>(i)]);
  return n > 0 ? order[0] : -1;
}

double intpol_function() {
  if (cells_are_integers()) err_abort("Interpolation requires that floating point is enabled!");
  open_bracket();
  const int v = read_var_arg();
  const int cell = resolve_subscripts(v, 0);
  const int start = part_start(v, cell);
  if (var_dim_count(v) - last_subscript_count != 1 || start < 0 || start >= var_count)
    err_abort("Variable is not a 1-dim array");
  const int n = var_dim_sizes(start)[0];
  double position = read_value();
  expect_close_bracket();
  std::vector<double> values(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) values[static_cast<size_t>(i)] = cell_value(start + i);
  return interpolate_array(position, values.data(), n);
}

// The 1-based position of the last character of the first occurrence of b
// in a; 0 when there is none or b is empty.
double string_end_position(const char* a, const char* b) {
  const size_t la = std::strlen(a), lb = std::strlen(b);
  if (lb == 0) return 0;
  for (size_t i = 0; i + lb <= la; ++i)
    if (std::strncmp(a + i, b, lb) == 0) return static_cast<double>(i + lb);
  return 0;
}

double string_function(int kind) {
  open_bracket();
  const char* a = read_string_arg(0);
  const char* b = kind == 'l' ? "" : read_string_arg(1);
  expect_close_bracket();
  switch (kind) {
    case 'l':
      return static_cast<double>(std::strlen(a));
    case 'e':
      return compare_nocase(a, b) == 0;
    case 'i':
      return string_end_position(a, b);
    default: {
      alloc_name_match_table(static_cast<int>(std::strlen(a)), static_cast<int>(std::strlen(b)));
      struct TableRelease {
        ~TableRelease() { free_name_match_table(); }
      } release;
      return name_similarity(a, b, 0.0);
    }
  }
}

double stringend_function() {
  open_bracket();
  const int v = read_var_arg();
  expect_close_bracket();
  return v + static_cast<double>(cell_string(v).size() / 4);
}

// editcost[T1 T2 (Sub (Open (Ext (G))))]: Ext is Open when not given; the
// costs are 1 and G (count gaps only) 0 when absent.
double editcost_function() {
  const int a = read_bracketed_int();
  const int b = read_int_expr();
  check_taxon_number(a);
  check_taxon_number(b);
  long long costs[3] = {1, 1, 1};
  int given = 0;
  int gaps_only = 0;
  while (!at_close() && given < 3) costs[given++] = read_int_expr();
  if (given == 2) costs[2] = costs[1];
  if (!at_close()) gaps_only = read_int_expr() != 0;
  expect_close_bracket();
  for (long long cost : costs)
    if (cost < 0) err_abort("Edit costs must be 0 or more");
  return static_cast<double>(sequence_edit_cost(a, b, gaps_only, costs[0], costs[1], costs[2]));
}

}  // namespace

double eval_numeric_function(const char* name, int& found) {
  found = 1;
  struct Entry {
    const char* name;
    double (*evaluate)();
  };
  static const Entry entries[] = {
      {"power", power_function},
      {"log", [] { return log_function(0); }},
      {"logten", [] { return log_function(10); }},
      {"logtwo", [] { return log_function(2); }},
      {"exp", exp_function},
      {"neper", [] { return 2.718281828459045; }},
      {"numbits", numbits_function},
      {"combin", combin_function},
      {"numclads", numclads_function},
      {"getrandom", getrandom_function},
      {"randomlist", randomlist_function},
      {"statediff", statediff_function},
      {"maxis", [] { return extreme_of_values(true); }},
      {"minis", [] { return extreme_of_values(false); }},
      {"maxval", [] { return fold_array_values('a'); }},
      {"minval", [] { return fold_array_values('i'); }},
      {"meanval", [] { return fold_array_values('e'); }},
      {"sumval", [] { return fold_array_values('u'); }},
      {"stddev", stddev_function},
      {"sortlist", sortlist_function},
      {"intpol", intpol_function},
      {"lenstring", [] { return string_function('l'); }},
      {"eqstring", [] { return string_function('e'); }},
      {"isinstring", [] { return string_function('i'); }},
      {"stringsim", [] { return string_function('s'); }},
      {"stringend", stringend_function},
      {"editcost", editcost_function},
  };
  for (const Entry& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.evaluate();
  found = 0;
  return 0.0;
}
