// `combine`: runs a body once for every combination or permutation of the
// elements 0 to X - 1, or for every matrix of placements, written into a
// user array.
#include "macro/combinations.h"

#include <functional>
#include <vector>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/iterator_state.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

const char* const combine_refusal = "Command \"combine\" can't use specified variable;\nit";

const BodySyntax combine_body{"endcomb", {"combine"}, "expecting \"endcomb\"", false, true, false,
                              "Cannot nest \"combine\" (change mxproc)", 1};

// Every set of min to max of the elements 0 to x - 1, depth first in
// lexicographic order, each list before its extensions.
bool visit_sets(std::vector<int>& list, int next, int x, int min, int max,
                const std::function<bool(const std::vector<int>&)>& visit) {
  if (static_cast<int>(list.size()) >= min && !visit(list)) return false;
  if (static_cast<int>(list.size()) >= max) return true;
  for (int e = next; e < x; ++e) {
    list.push_back(e);
    const bool go_on = visit_sets(list, e + 1, x, min, max, visit);
    list.pop_back();
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

// The permutations of 0 to x - 1 in the order of their swap counters: c_i
// runs from 0 to x - 1 - i, the last fastest; permutation = identity with
// the entries i and i + c_i swapped for i = 0 .. x - 2 in turn.
bool for_each_permutation(int x, const std::function<bool(const std::vector<int>&)>& visit) {
  std::vector<int> counters(static_cast<size_t>(x > 1 ? x - 1 : 0), 0);
  std::vector<int> perm(static_cast<size_t>(x));
  for (;;) {
    for (int i = 0; i < x; ++i) perm[static_cast<size_t>(i)] = i;
    for (int i = 0; i + 1 < x; ++i) std::swap(perm[static_cast<size_t>(i)], perm[static_cast<size_t>(i + counters[static_cast<size_t>(i)])]);
    if (!visit(perm)) return false;
    int i = static_cast<int>(counters.size()) - 1;
    for (; i >= 0; --i) {
      if (++counters[static_cast<size_t>(i)] <= x - 1 - i) break;
      counters[static_cast<size_t>(i)] = 0;
    }
    if (i < 0) return true;
  }
}

// The placements of the values 0 to n - 1 in cols columns (-1 elsewhere),
// each once, in the order of the permutations of the columns.
bool for_each_placement(int cols, int n, const std::function<bool(const std::vector<int>&)>& visit) {
  return for_each_permutation(cols, [&](const std::vector<int>& perm) {
    // The columns left empty must hold their values in ascending order, so
    // that each placement comes from one permutation only.
    int last_hidden = -1;
    for (int v : perm)
      if (v >= n) {
        if (v < last_hidden) return true;
        last_hidden = v;
      }
    std::vector<int> row(perm);
    for (int& v : row)
      if (v >= n) v = -1;
    return visit(row);
  });
}

void cmd_combine() {
  check_macro_command("combine");
  if (peek_nonblank() == '=') {
    next_nonblank();
    set_iter_level_limit("combinations");
    return;
  }
  const int x = read_int_expr();
  enum class Form { sets, permutations, matrix } form = Form::sets;
  int min = 0, max = 0;
  std::vector<int> sizes;
  if (peek_nonblank() == '^') {
    next_nonblank();
    form = Form::matrix;
    const int rows = x;
    if (rows < 1) err_abort("Expected number of cells to set, in parentheses");
    if (iter_levels_in_use + rows > iter_level_limit)
      err_printf("Cannot do matrices of %ix%i with maximum recursion level %i.\nChange maximum recursion with \"combine=%i;\"\n",
                 rows, rows, iter_level_limit, iter_levels_in_use + rows);
    if (next_nonblank() != '(') err_abort("Expected number of cells to set, in parentheses");
    for (int r = 0; r < rows; ++r) {
      if (r > 0 && next_nonblank() != ',') err_abort("Separate values with commas");
      const int n = read_int_expr();
      if (n < 0) err_abort("Expected as many dimensions as num. elements minus 1");
      sizes.push_back(n);
    }
    if (next_nonblank() != ')') err_abort("Expected closing parenthesis");
  } else if (peek_nonblank() == '*') {
    next_nonblank();
    form = Form::permutations;
  } else {
    min = read_int_expr();
    max = min;
    if (peek_nonblank() == '/') {
      next_nonblank();
      max = read_int_expr();
    }
    if (min > max) std::swap(min, max);
  }
  if (form != Form::sets && peek_nonblank() == '/') err_abort("Unexpected symbol in options for \"combine\"");
  if (form != Form::matrix && (x < 1 || min < 0)) err_abort("Unexpected symbol in options for \"combine\"");
  if (max > x) max = x;

  IteratorScope scope(form == Form::matrix ? x : 1, "combine");
  read_var_target();
  const int cols = form == Form::matrix ? sizes[0] : 0;
  if (form == Form::matrix) check_result_2d(x, cols, combine_refusal);
  else check_result_1d(form == Form::permutations ? x : max, combine_refusal);
  const int target = result_target_cell;
  char* body = copy_iterator_body(combine_body);

  auto store_list = [&](int first, const std::vector<int>& values) {
    for (size_t i = 0; i < values.size(); ++i) store_cell(first + static_cast<int>(i), values[i]);
  };
  auto run_list = [&](const std::vector<int>& values) {
    store_list(target, values);
    listsize = static_cast<int>(values.size()) - 1;
    return run_iterator_body(body, 3);
  };
  if (form == Form::sets) {
    std::vector<int> list;
    visit_sets(list, 0, x, min, max, run_list);
  } else if (form == Form::permutations) {
    for_each_permutation(x, run_list);
  } else {
    std::vector<std::vector<int>> matrix(static_cast<size_t>(x));
    for (int c = 0; c < cols; ++c) matrix[0].push_back(c);
    std::function<bool(int)> fill_row = [&](int r) -> bool {
      if (r == x) {
        for (int row = 0; row < x; ++row) store_list(static_cast<int>(cell_value(target + row)), matrix[static_cast<size_t>(row)]);
        listsize = cols - 1;
        return run_iterator_body(body, 3);
      }
      return for_each_placement(cols, sizes[static_cast<size_t>(r)], [&](const std::vector<int>& row) {
        matrix[static_cast<size_t>(r)] = row;
        return fill_row(r + 1);
      });
    };
    fill_row(1);
  }
}
