// `travtree`: runs a body once for each node of a tree, in the order of the
// chosen mode (up, down, below, path, des); `skipdes` in an "up" body skips
// the subtree of the node visited.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "macro/array_interface.h"
#include "macro/expressions.h"
#include "macro/iterator_state.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "data/tree_buffer.h"

namespace {

const BodySyntax travtree_body{"endtrav", {"travtree"}, "expecting \"endtrav\"", false, true, false,
                               "Cannot nest travtree (change mxproc)", 0};

// The order must match the modes table in cmd_travtree, whose index is cast to this type.
enum class TravMode { up, down, below, path, des };

int read_tree_node(const int* tree, int t) {
  // Valid numbers run from 0 to n - 1. A terminal whose parent is 0 is not in the tree, so it is
  // refused although its number is in range.
  const int node = read_int_expr();
  const int n = tree_node_count(tree);
  if (node < 0 || node >= n || (node < ntax && tree[node] == 0)) err_printf("No node %i in tree %i", node, t);
  return node;
}

// The children of v in child-list order.
std::vector<int> children(const std::vector<int>& first, const std::vector<int>& sister, int v) {
  // The chain of sisters ends at a negative number; a terminal or other childless node is expected
  // to have one in first and gives an empty list.
  std::vector<int> kids;
  for (int k = first[static_cast<size_t>(v)]; k >= 0; k = sister[static_cast<size_t>(k)]) kids.push_back(k);
  return kids;
}

// The node, its parent and so on up to the root (a damaged vector cannot
// make the walk go round for ever).
std::vector<int> path_to_root(const int* tree, int node) {
  std::vector<int> path;
  const int n = tree_node_count(tree);
  // A path cannot have more than n different nodes, so the size limit ends a cycle. The range test
  // comes before the step to tree[v], which keeps a bad parent from being used as an index.
  for (int v = node; static_cast<int>(path.size()) <= n; v = tree[v]) {
    path.push_back(v);
    if (v == ntax || v < 0 || v >= n) break;
  }
  return path;
}

// Set by travtree + (drawing order), cleared by travtree -.
int trav_plot_order = 0;

// The nodes a traversal visits, in order (before "-" drops the first).
std::vector<int> traversal_nodes(const int* tree, int mode_number, bool terms, int node, int other) {
  const TravMode mode = static_cast<TravMode>(mode_number);
  // Fills the shared first_child and next_sister arrays, which the optional reordering below works
  // on. They are copied afterwards, so the walk uses lists of its own.
  build_child_lists(tree);
  const int n = tree_node_count(tree);
  if (trav_plot_order) {
    // The order in which tree diagrams draw the children.
    order_children_by_size(tree);
    if (draw_second_largest_first) second_largest_first(n);
  }
  std::vector<int> first(first_child, first_child + n), sister(next_sister, next_sister + n);
  std::vector<int> list;
  switch (mode) {
    case TravMode::up:
    case TravMode::down: {
      // The queue grows as it is read, level by level, so a parent comes before all its
      // descendants. The skipping in cmd_travtree depends on that, and "down" is this same list
      // reversed by the caller. Terminals are dropped only after the walk; starting from a
      // terminal without "terms" therefore gives an empty list.
      std::vector<int> queue{node};
      for (size_t i = 0; i < queue.size(); ++i)
        for (int k : children(first, sister, queue[static_cast<size_t>(i)])) queue.push_back(k);
      for (int v : queue)
        if (terms || v >= ntax) list.push_back(v);
      break;
    }
    case TravMode::below:
      list = path_to_root(tree, node);
      break;
    case TravMode::path: {
      const std::vector<int> up_from_node = path_to_root(tree, node), up_from_other = path_to_root(tree, other);
      // The first node on the way up from node that also lies above other, or is other itself, is
      // their nearest common ancestor.
      int ancestor = ntax;
      for (int v : up_from_node) {
        bool shared = false;
        for (int w : up_from_other) shared = shared || w == v;
        if (shared) {
          ancestor = v;
          break;
        }
      }
      for (int v : up_from_node) {
        list.push_back(v);
        if (v == ancestor) break;
      }
      // The other side is added from just below the ancestor down to other. With ntax 10, paths
      // 5,12,11,10 and 7,13,11,10 meet at 11 and give 5,12,11,13,7; the ancestor appears once.
      size_t j = 0;
      while (j < up_from_other.size() && up_from_other[j] != ancestor) ++j;
      while (j-- > 0) list.push_back(up_from_other[j]);
      break;
    }
    case TravMode::des:
      // A terminal has no children and stands for itself.
      if (node < ntax) list.push_back(node);
      else list = children(first, sister, node);
      break;
  }
  return list;
}

}  // namespace

void cmd_travtree() {
  check_macro_command("travtree");
  int c = peek_nonblank();
  if (c == '+' || c == '-') {
    next_nonblank();
    // The choice outlasts this command and holds for later traversals until it is changed.
    trav_plot_order = c == '+';
    out_string(c == '+' ? "U" : "Not u");
    out_string("sing the same sequence for plotting and traversing trees");
    out_endline();
    return;
  }
  if (c == '=') {
    next_nonblank();
    set_iter_level_limit("tree-traversing");
    return;
  }
  read_name();
  // Copied because later reads reuse token.
  const std::string mode_word = token;
  static const char* const modes[] = {"up", "down", "below", "path", "des"};
  int mode = -1;
  for (int m = 0; m < 5; ++m)
    if (mode_word == modes[m]) mode = m;
  if (mode < 0)
    err_printf("Unexpected string in travtree: %s (expecting up, down, below, des, or path)", mode_word.c_str());
  bool terms = false;
  // Only "up" takes this option; any word that follows "up" must be "terms".
  if (mode == static_cast<int>(TravMode::up) && is_letter(peek_nonblank())) {
    read_name();
    if (std::strcmp(token, "terms") != 0) err_printf("Unexpected string in travtree: %s", token);
    terms = true;
  }
  const int t = read_int_expr();
  check_tree_number(t);
  // The walk and the skip test use this copy, so a body that changes or replaces the tree in the
  // buffer does not disturb the traversal.
  const std::vector<int> tree(get_tree(t), get_tree(t) + node_slots);
  const int node = read_tree_node(tree.data(), t);
  const int other = mode == static_cast<int>(TravMode::path) ? read_tree_node(tree.data(), t) : -1;
  IteratorScope scope(1, "travtree");
  bool skip_first = false;
  if (peek_nonblank() == '-') {
    next_nonblank();
    skip_first = true;
  }
  if (peek_nonblank() == '-' || peek_nonblank() == ';') err_abort("Sorry, expected a variable name/number");
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  if (var < 0) err_abort("Sorry, expected a variable name/number");
  // In an array of two or more dimensions the leading cells hold the cell numbers of its rows.
  // With too few subscripts the node number would overwrite one of them.
  if (macro_protection == 2 && var_dim_count(var) >= 2 && last_subscript_count < var_dim_count(var))
    err_abort("Cannot re-set array under protection mode 2");
  result_target_var = var;
  result_target_cell = cell;
  if (cell < 0 || cell >= var_count) err_abort("Cannot store", int_text(1), "values in variable");
  char* body = copy_iterator_body(travtree_body);
  if (macro_reports) {
    const char* name = var_name(var);
    if (name && *name) out_printf("Doing tree %i, node %i, and var. %s\n", t, node, name);
    else out_printf("Doing tree %i, node %i, and var. %i (unnamed)\n", t, node, var);
  }
  // The whole list is made before the body first runs.
  std::vector<int> order = traversal_nodes(tree.data(), mode, terms, node, other);
  const bool down = mode == static_cast<int>(TravMode::down);
  if (down) std::reverse(order.begin(), order.end());
  // For "down" the starting node has moved to the end of the list by the reversal, so it is
  // dropped there.
  if (skip_first && !order.empty()) order.erase(down ? order.end() - 1 : order.begin());
  // Marks the nodes whose descendants are to be left out. A skipped node is marked too, so the
  // mark passes down from parent to child through the whole subtree.
  std::vector<unsigned char> cut(static_cast<size_t>(node_slots), 0);
  // The body may hold another travtree, which resets the flag for its own nodes; restoring it at
  // the end keeps the inner loop from changing what the outer one sees.
  const int kept_skip = skip_descendants;
  struct SkipRestore {
    int value;
    ~SkipRestore() { skip_descendants = value; }
  } skip_restore{kept_skip};
  for (int v : order) {
    // The starting node is exempt because its parent lies outside the traversal, and for the root
    // the entry is not a parent at all.
    if (mode == static_cast<int>(TravMode::up) && v != node && cut[static_cast<size_t>(tree[static_cast<size_t>(v)])]) {
      cut[static_cast<size_t>(v)] = 1;
      continue;
    }
    store_cell(cell, v);
    // Cleared before each body, so a request counts only for the node just visited.
    skip_descendants = 0;
    const bool go_on = run_iterator_body(body, 1);
    if (skip_descendants) cut[static_cast<size_t>(v)] = 1;
    if (!go_on) break;
  }
}
