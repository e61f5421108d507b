#include "macro/array_interface.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "macro/expressions.h"
#include "macro/graphs.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// The target chosen by `maketable +`.
int table_target_var = 0;
int table_target_cell = 0;

// The row that a subscripted target names: the content of the addressed cell.
bool result_target_row = false;

void resolve_target_row() {
  result_target_row = result_target_cell != result_target_var;
  if (!result_target_row) return;
  result_target_var = result_target_cell;
  result_target_cell = static_cast<int>(cell_value(result_target_cell));
}

// The array whose dimensions the checks use: the variable, or the row that a
// subscripted target names (rows keep the sizes of their own dimensions).
int target_array() { return result_target_row ? result_target_cell : result_target_var; }

// User variables exist only while macros are on: a command option that
// names one is refused before the command works.
void require_macros() {
  if (!macros_on) err_abort("This option is legal only when macros are enabled");
}

}  // namespace

int read_var_ref(int& var, int& cell) {
  var = read_var_number();
  cell = resolve_subscripts(var, 0);
  return cell;
}

int read_var_target() {
  require_macros();
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  result_target_var = var;
  result_target_cell = cell;
  return cell;
}

int read_1d_var(int n) {
  require_macros();
  const int v = read_var_number();
  if (v >= var_count)
    err_abort("No variable", int_text(v), "(only", int_text(var_count), "variables in use)");
  if (var_dim_count(v) != 1) err_abort("Variable is not a 1-dim array");
  if (var_dim_sizes(v)[0] < n) err_abort("Number of cells in variable doesn't contain enough values");
  return v;
}

int read_1d_values(int n) {
  require_macros();
  return read_xy_vector(n);
}

int read_table_input_array() {
  require_macros();
  if (cells_are_integers()) err_abort("This option cannot be done with \"macfloat-;\"");
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  if (var_dim_count(var) - last_subscript_count != 1)
    err_abort("Scripting tables require one-dimensional arrays as input");
  const int first = part_start(var, cell);
  // A row keeps its own size in its first dimension.
  const int size = var_dim_sizes(first == cell ? var : first)[0];
  if (size < nchar)
    err_printf("Array for character weights should have %i values --it has only %i", nchar, size);
  return first;
}

void prepare_result_array(int var, int cell, int n, const char* what) {
  result_target_var = var;
  result_target_cell = cell;
  check_result_1d(n, what);
}

void check_result_1d(int n, const char* what) {
  require_macros();
  resolve_target_row();
  array_result_stored = 1;
  if (n < 0 || result_target_cell < 0 || static_cast<long long>(result_target_cell) + n >= var_count)
    err_abort("Cannot store", int_text(n), "values in variable");
  if (macro_protection == 0) return;
  const int dims = var_dim_count(target_array());
  if (dims < 1) err_abort(what, "requires arrays");
  if (macro_protection == 2 && dims != 1) err_abort(what, "requires 1-dimensional arrays");
  const int size = var_dim_sizes(target_array())[0];
  if (size < n) err_abort(what, "has", int_text(n), "values, but array can store only", int_text(size));
}

void check_result_2d(int rows, int cols, const char* what) {
  require_macros();
  resolve_target_row();
  array_result_stored = 1;
  if (macro_protection == 0) err_abort("Option is valid only with protection mode 1 or 2");
  const int v = target_array();
  const int dims = var_dim_count(v);
  if (dims < 2 || (macro_protection == 2 && dims != 2)) err_abort(what, "requires 2-dimensional arrays");
  const int* sizes = var_dim_sizes(v);
  if (sizes[0] < rows || sizes[1] < cols)
    err_printf("%s uses %ix%i values, array can store only %ix%i", what, rows, cols, sizes[0], sizes[1]);
  // The index cells may have been overwritten since the array was named:
  // every row must start inside the store and leave room for its values.
  const char* count = int_text(static_cast<long long>(rows) * cols);
  if (result_target_cell < 0 || static_cast<long long>(result_target_cell) + rows > var_count)
    err_abort("Cannot store", count, "values in variable");
  for (int r = 0; r < rows; ++r) {
    double start = cell_value(result_target_cell + r);
    if (start < 0 || start + cols > var_count) err_abort("Cannot store", count, "values in variable");
  }
}

void store_int_cell(int cell, int index, int value) { store_cell(cell + index, value); }

void read_align_groups_var(int cell, std::vector<std::vector<int>>& table, int rows, int cols, const char* name) {
  const int first = static_cast<int>(cell_value(cell));
  for (int j = 0; j < cols; ++j)
    if (cell_value(first + j) != j)
      err_printf("Sorry, values for variable \"%s\" are badly formed.\nFirst row must be list of groups, 0-%i", name,
                 cols - 1);
  table.resize(static_cast<size_t>(std::max(rows, 1)));
  for (int r = 1; r < rows; ++r) {
    const int start = static_cast<int>(cell_value(cell + r));
    std::vector<int>& row = table[static_cast<size_t>(r)];
    row.assign(static_cast<size_t>(cols), -1);
    for (int j = 0; j < cols; ++j) {
      // Truncated toward zero; values far out of range (or not numbers)
      // stay out of range.
      const double value = std::trunc(cell_value(start + j));
      row[static_cast<size_t>(j)] = !(value <= 1e9) ? 1000000000 : value < -1e9 ? -1000000000 : static_cast<int>(value);
    }
  }
}

void set_table_target() {
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  table_target_var = var;
  table_target_cell = cell;
  tables_to_arrays = 1;
}

namespace {

// The values of a table that a command prints, into the array of `maketable +`.
template <class Value>
void copy_table_to_array(int n, const Value* values) {
  result_target_var = table_target_var;
  result_target_cell = table_target_cell;
  check_result_1d(n, "List of table values");
  for (int i = 0; i < n; ++i) store_cell(result_target_cell + i, values[i]);
  out_printf("Copied to array %i values from table (\"%s\")\n", n, table_title);
}

}  // namespace

void copy_int_table_to_array(int n, const int* values) { copy_table_to_array(n, values); }
void copy_real_table_to_array(int n, const double* values) { copy_table_to_array(n, values); }

namespace {

// The node_slots values from result_target_cell on must form a tree vector:
// the root's entry the number of nodes in use, every terminal left out (0)
// or below an internal node, every internal node below another one with at
// least two descendants, and every node reaching the root.
std::vector<int> check_tree_in_var() {
  if (!data_loaded()) err_abort("must read data before setting trees!");
  const int root = ntax, slots = node_slots;
  std::vector<int> t(static_cast<size_t>(slots));
  for (int i = 0; i < slots; ++i) t[static_cast<size_t>(i)] = checked_int(std::trunc(cell_value(result_target_cell + i)));
  const int n = t[static_cast<size_t>(root)];
  if (n <= root || n > slots) err_printf("wrong tree --ancestor of Ntax (=%i) must be %i-%i", root, root + 1, slots - 1);
  std::vector<int> children(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (i == root) continue;
    const int a = t[static_cast<size_t>(i)];
    if (i < root && a == 0) continue;
    if (a < root || a > n - 1) {
      if (i < root)
        err_printf("wrong tree --ancestor of terminal %i\n     (=%s) must be %i-%i (0 to exclude from tree)", i,
                   taxon_names && taxon_names[i] ? taxon_names[i] : "", root, n - 1);
      err_printf("wrong tree --ancestor of node %i must be %i-%i", i, root, n - 1);
    }
    ++children[static_cast<size_t>(a)];
  }
  for (int node = root; node < n; ++node)
    if (children[static_cast<size_t>(node)] < 2)
      err_printf("wrong tree --node %i has %i descendants (minimum is 2)", node, children[static_cast<size_t>(node)]);
  // A loop among internal nodes passes the checks above but has no root.
  for (int i = root + 1; i < n; ++i) {
    int a = i, steps = 0;
    while (a != root && steps++ < n) a = t[static_cast<size_t>(a)];
    if (a != root) err_printf("wrong tree --node %i does not lead to the root", i);
  }
  return t;
}

}  // namespace

void swap_trees_and_vars() {
  if (!macros_on) err_abort("Exchanges between trees/user variables requires macros");
  if (peek_nonblank() == ';') {
    input_getc();
    return;
  }
  read_var_target();
  array_result_stored = 0;
  const int direction = next_nonblank();
  if (direction != '>' && direction != '<') err_abort("Must indicate '>' or '<'");
  const bool into_tree = direction == '>';
  if (!into_tree) need_trees();
  int tree;
  if (peek_nonblank() == ';') {
    // No number: a new tree after the last, or none to get.
    tree = into_tree ? ntrees : -1;
  } else if (peek_nonblank() == '/') {
    input_getc();
    tree = ntrees - 1;
  } else {
    tree = read_int_expr();
  }
  if (peek_nonblank() == ';') input_getc();
  if (result_target_cell < 0 || result_target_cell >= var_count)
    err_abort("Only", int_text(var_count), "variables available");
  if (tree < 0 || tree >= maxtrees || tree > (into_tree ? ntrees : ntrees - 1)) {
    if (into_tree) err_printf("Must specify tree to change (0-%i)", ntrees);
    err_printf("Must specify tree to get (0-%i)", ntrees - 1);
  }
  check_result_1d(node_slots, "Exchanging between tree buffer and variables");
  const char* name = var_name(result_target_var) ? var_name(result_target_var) : int_text(result_target_var);
  if (into_tree) {
    std::vector<int> vector = check_tree_in_var();
    std::copy(vector.begin(), vector.end(), tree_buffer[tree]);
    renumber_internal_nodes(tree_buffer[tree], nullptr);
    if (tree == ntrees) append_tree(nullptr, 0);
    tree_changed = 1;
    if (report_on) out_printf("Copied from var %s to tree %i\n", name, tree);
  } else {
    for (int i = 0; i < node_slots; ++i) store_cell(result_target_cell + i, tree_buffer[tree][i]);
    if (report_on) out_printf("Copied from tree %i to var %s\n", tree, name);
  }
}
