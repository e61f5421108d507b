// The expression functions on the shape of the stored trees: sizes,
// parents, children, sisters, ancestors, distances between nodes, common
// nodes and monophyly, lists of descendants, node flags for taxon lists and
// supported groups, equality of trees and the sizes of the tag texts; and
// those that compare groups of two trees (relation, frequency, equal group,
// group-to-group equivalences) and look trees up in the vault.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/function_args.h"
#include "macro/user_vars.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/tree_compare.h"
#include "trees/constraints.h"
#include "trees/group_queries.h"
#include "trees/mapping_common.h"
#include "trees/tree_routines.h"

namespace {

// Meant for numbers already known not to be negative: -1 would become a huge index.
size_t usize(int v) { return static_cast<size_t>(v); }

// Returns a pointer into the shared buffer without a range check, so t must have been checked
// before. Entry v of the array is the ancestor of node v, and 0 means that v is not in the tree.
// The root is node ntax; its entry is not an ancestor but the number of nodes.
const int* tree_at(int t) { return tree_buffer[t]; }

// "[" and a tree number: negative gives "Give number", beyond the buffer
// "Only N trees in memory".
int read_tree_or_give_number() {
  const int t = read_bracketed_int();
  if (t < 0) err_give_number();
  require_tree_in_memory(t);
  return t;
}

// "[" and a tree number checked by the shared range check.
int read_checked_tree() {
  const int t = read_bracketed_int();
  check_tree_number(t);
  return t;
}

// Stores a list from the result target on and gives the list's value.
double store_list(const std::vector<int>& values, const char* what) {
  // The size is checked before the first store, so a list that doesn't fit is reported before any
  // cell is changed.
  check_result_1d(static_cast<int>(values.size()), what);
  for (size_t i = 0; i < values.size(); ++i) store_cell(result_target_cell + static_cast<int>(i), values[i]);
  listsize = static_cast<int>(values.size());
  return list_result_value();
}

// The children of node in the order of the child lists (built here).
std::vector<int> children_of(const int* tree, int node) {
  // first_child and next_sister are shared arrays that describe the last tree built. The children
  // are copied out, so the returned vector stays valid after another build, but code that follows
  // the arrays themselves must do so before the next one.
  build_child_lists(tree);
  std::vector<int> children;
  for (int c = first_child[node]; c >= 0; c = next_sister[c]) children.push_back(c);
  return children;
}

// The terminal reached from node by following first children (the child
// lists must be built).
int representative_terminal(int node) {
  while (node >= ntax && first_child[node] >= 0) node = first_child[node];
  return node;
}

// 1 for every node on the path from node up to the root (both included).
std::vector<char> path_to_root(const int* tree, int node) {
  const int n = tree_node_count(tree);
  std::vector<char> on_path(usize(n), 0);
  // The step limit ends the walk even if the ancestors form a loop. With ntax 10, node 3 under 12
  // and 12 under the root, entries 3, 12 and 10 are set.
  for (int v = node, steps = 0; v >= 0 && v < n && steps <= n; ++steps) {
    on_path[usize(v)] = 1;
    // Must come before the next step, because the root's entry is a node count and not a node to
    // move to.
    if (v == ntax) break;
    v = tree[v];
  }
  return on_path;
}

// The present terminals below every node (terminals count themselves).
std::vector<int> terminals_below(const int* tree) {
  std::vector<int> counts(usize(node_slots), 0);
  count_terminals_below(tree, counts.data());
  return counts;
}

double tsize_function() {
  const int t = read_tree_arg();
  expect_close_bracket();
  int present = 0;
  // A terminal is counted when its ancestor entry is not 0, so taxa left out of the tree don't add
  // to the size.
  for (int i = 0; i < ntax; ++i) present += tree_at(t)[i] != 0;
  return present;
}

// The one count serves two functions through less. A fully resolved tree of 10 taxa has nodes 0 to
// 18, so the count is 19: tnodes subtracts 11 and gives 8 groups, nnodes subtracts 1 and gives 18.
double node_count_function(int less) {
  const int t = read_tree_arg();
  expect_close_bracket();
  return tree_node_count(tree_at(t)) - less;
}

double anc_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  return tree_at(t)[node];
}

double sister_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  // The root is answered first because its entry in the tree is not a node and couldn't be used as
  // an index into first_child below.
  if (node == ntax) return -1;
  const int* tree = tree_at(t);
  const int binary = build_child_arrays_partial(tree);
  // The last child has no next sister. In a binary tree its sister is then the first child of the
  // same ancestor; in a polytomy there is no single answer, so the result is -1.
  if (next_sister[node] >= 0) return next_sister[node];
  return binary ? first_child[tree[node]] : -1;
}

double firstdes_function() {
  const int t = read_checked_tree();
  const int node = read_int_expr();
  expect_close_bracket();
  const int* tree = tree_at(t);
  // A node outside the tree gives -1 and not an error, so macros can probe with any number; the
  // range tests must stand before tree[node] is read.
  if (node < ntax || node >= tree_node_count(tree) || tree[node] == 0) return -1;
  build_child_lists(tree);
  return first_child[node];
}

double nodfork_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  // Terminals have no children, so they are answered without counting over the whole tree.
  if (node < ntax) return 0;
  std::vector<int> counts(usize(node_slots), 0);
  count_children(tree_at(t), counts.data());
  return counts[usize(node)];
}

double numdes_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  // A terminal has nothing below it and gives 0, whereas the counts used for internal nodes take
  // each terminal as 1.
  if (node < ntax) return 0;
  return terminals_below(tree_at(t))[usize(node)];
}

double isanc_function() {
  int ancestor = 0, node = 0;
  const int t = read_tree_node_node_args(ancestor, node);
  expect_close_bracket();
  // The path starts at node itself, so a node counts as its own ancestor here. The vector has
  // entries only for the nodes of this tree, which ancestor must not exceed.
  return path_to_root(tree_at(t), node)[usize(ancestor)];
}

double isintree_function() {
  const int t = read_tree_arg();
  const int node = read_int_expr();
  expect_close_bracket();
  const int* tree = tree_at(t);
  // Out-of-range numbers answer 0 instead of stopping the macro, and the test keeps the read below
  // inside the tree.
  if (node < 0 || node >= tree_node_count(tree)) return 0;
  return tree[node] != 0;
}

double distnode_function() {
  int a = 0, b = 0;
  const int t = read_tree_node_node_args(a, b);
  expect_close_bracket();
  const int* tree = tree_at(t);
  // Marks the path from a to the root, climbs from b until it meets that path, then counts the
  // branches from a to the meeting node. The climb ends at the root at the latest, which is on the
  // path of every node in the tree. If 1 hangs from 12, 4 from 13 and 13 from 12, b = 4 takes two
  // steps to reach 12 and a = 1 takes one, so the distance is 3. Equal nodes give 0.
  const std::vector<char> above_a = path_to_root(tree, a);
  int branches = 0, meet = b;
  while (!above_a[usize(meet)]) {
    meet = tree[meet];
    ++branches;
  }
  for (int v = a; v != meet; v = tree[v]) ++branches;
  return branches;
}

double getarep_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  if (node < ntax) return node;
  // The descent that follows reads the shared child arrays, so they have to be built for this tree
  // first.
  build_child_lists(tree_at(t));
  return representative_terminal(node);
}

// comnod and ismono: the common node of the listed nodes (-1 for none)
// and, through listed, how many were listed.
int listed_common_node(bool taxa_only, int& listed, int& t) {
  // t is handed back so that ismono can look at the same tree afterwards; the input can't be read
  // a second time.
  t = read_tree_or_give_number();
  const int* tree = tree_at(t);
  const int n = tree_node_count(tree);
  // ismono accepts terminals only, because it compares the number of listed items with a number of
  // terminals. comnod accepts internal nodes too.
  const int items = taxa_only ? ntax : n;
  std::vector<signed char> flags(usize(items), 0);
  parse_list(flags.data(), items, "taxon", taxon_names);
  expect_close_bracket();
  int common = -1;
  listed = 0;
  for (int v = 0; v < items; ++v) {
    if (flags[usize(v)] <= 0) continue;
    // An absent node has no place in the tree: no common node can hold it.
    if (tree[v] == 0) err_no_such_node();
    ++listed;
    // The first listed node is its own common node, and each later one can only keep the common
    // node or move it towards the root.
    if (common < 0) {
      common = v;
      continue;
    }
    // The path is marked afresh for each item, since common may have moved. Climbing from v to the
    // first marked node gives the common node of everything listed so far.
    const std::vector<char> above = path_to_root(tree, common);
    int meet = v;
    while (!above[usize(meet)]) meet = tree[meet];
    common = meet;
  }
  return common;
}

double comnod_function() {
  int listed = 0, t = 0;
  return listed_common_node(false, listed, t);
}

double ismono_function() {
  int listed = 0, t = 0;
  const int common = listed_common_node(true, listed, t);
  // An empty list has no common node and forms no group.
  if (common < 0) return 0;
  const int below = common < ntax ? 1 : terminals_below(tree_at(t))[usize(common)];
  // The group of the common node holds every listed taxon, so equal counts mean it holds nothing
  // else. Three listed taxa under a node with four terminals give 0.
  return below == listed ? common : 0;
}

// deslist and repspoly: the children of a node, or a terminal of each.
double children_list_function(bool representatives) {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  // A terminal has no children and stands for itself; listsize is set here because store_list is
  // not reached.
  if (node < ntax) {
    listsize = 1;
    return node;
  }
  // This call also builds the child arrays that representative_terminal follows below, so it has
  // to come first even though only its list is used directly.
  std::vector<int> children = children_of(tree_at(t), node);
  if (representatives)
    for (int& c : children) c = representative_terminal(c);
  return store_list(children, representatives ? "Repspoly" : "Deslist");
}

// bound is the lowest node number wanted: callers pass ntax to get internal nodes only and 0 to
// get terminals as well. The buffer has room for every node slot and is then cut to the count
// returned.
std::vector<int> descendants(const int* tree, int bound, int node) {
  std::vector<int> list(usize(node_slots) + 1, 0);
  const int count = list_descendants(list.data(), tree, bound, node);
  list.resize(usize(count));
  return list;
}

double uplist_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  return store_list(descendants(tree_at(t), ntax, node), "Uplist");
}

double downlist_function() {
  const int t = read_tree_or_give_number();
  expect_close_bracket();
  std::vector<int> list = descendants(tree_at(t), ntax, ntax);
  // The list runs from the root towards the tips; reversed, it gives a macro the nodes in the
  // order needed to work down to the root.
  std::reverse(list.begin(), list.end());
  return store_list(list, "Downlist");
}

double grouplist_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  // Terminals are wanted, so the bound is 0, and the internal nodes that come along are dropped in
  // the loop below.
  const std::vector<int> all = descendants(tree_at(t), 0, node);
  std::vector<int> terminals;
  for (size_t i = all.size(); i-- > 0;)
    if (all[i] < ntax) terminals.push_back(all[i]);
  return store_list(terminals, "Grouplist");
}

// withonly and withsome: per node, whether all / some of its terminals are
// in the taxon list.
double taxon_flags_function(bool all) {
  const int t = read_checked_tree();
  const int* tree = tree_at(t);
  const int n = tree_node_count(tree);
  // The result array is checked before the taxon list is read, so a tree with too many nodes is
  // reported at once.
  check_result_1d(n, all ? "Withonly" : "Withsome");
  std::vector<signed char> listed(usize(ntax), 0);
  parse_list(listed.data(), ntax, "taxon", taxon_names);
  expect_close_bracket();
  std::vector<int> internal(usize(node_slots) + 1, 0);
  // Besides filling the list of internal nodes, this call has to leave the child arrays ready,
  // since nothing else here builds them before the loop follows them.
  const int count = build_node_lists(internal.data(), tree);
  std::vector<int> flag(usize(n), all ? 1 : 0);
  // Terminals start from the list itself; parse_list results above 0 count as listed.
  for (int i = 0; i < ntax && i < n; ++i) flag[usize(i)] = listed[usize(i)] > 0;
  // The list is walked from its end so that the flags of a node's children are final before the
  // node combines them.
  for (int i = count; i-- > 0;) {
    const int v = internal[usize(i)];
    // 1 leaves an "and" unchanged and 0 leaves an "or" unchanged, so they are the starting values.
    // For children flagged 1 and 0, withonly gets 1 & 1 & 0 = 0 and withsome gets 0 | 1 | 0 = 1.
    int value = all ? 1 : 0;
    for (int c = first_child[v]; c >= 0; c = next_sister[c])
      value = all ? (value & flag[usize(c)]) : (value | flag[usize(c)]);
    flag[usize(v)] = value;
  }
  for (int v = 0; v < n; ++v) store_cell(result_target_cell + v, flag[usize(v)]);
  return list_result_value();
}

double supplist_function() {
  const int t = read_checked_tree();
  const int rule = get_collapse_rule();
  // Rule 4 is refused before anything is prepared or stored.
  if (rule == 4) err_abort("Sorry, this option is not available\nfor collapsing rules 4");
  const int n = tree_node_count(tree_at(t));
  check_result_1d(n, "Supplist");
  expect_close_bracket();
  // Marking the nodes needs the optimisation state set up first, and the collapse rule decides
  // which of the two preparations is used.
  if (rule >= 5) begin_tree_scoring();
  else prepare_optimization();
  // The marking routines get a writable copy, so the tree in memory stays as it is whatever they
  // do to it.
  std::vector<int> tree(tree_at(t), tree_at(t) + node_slots);
  std::vector<int> marks(usize(node_slots) + 1, 0);
  mark_unsupported_nodes_with(tree.data(), marks.data(), nullptr);
  // Constraints have their say only when they are both on and locked, and this must happen before
  // the marks are turned into results.
  if (constraints_on && constraint_lock) {
    alloc_constraint_arrays();
    mark_constrained_nodes(tree.data(), marks.data());
  }
  // A mark means unsupported, so it is inverted here. Only cells from ntax up are written, since
  // terminals are not groups.
  for (int v = ntax; v < n; ++v) store_cell(result_target_cell + v, marks[usize(v)] ? 0 : 1);
  return list_result_value();
}

// A tree in canonical numbering (internal nodes numbered as first met from
// the terminals), so that equal trees read in different orders compare
// equal.
std::vector<int> canonical_copy(const int* tree) {
  // Renumbering works in place, so it is done on a copy and the stored tree keeps its node
  // numbers. Without it, two trees that differ only in calling the same group 12 and 14 would
  // compare as different.
  std::vector<int> copy(tree, tree + node_slots);
  renumber_internal_nodes(copy.data(), nullptr);
  return copy;
}

double eqtrees_function() {
  const int a = read_tree_or_give_number();
  const int b = read_int_expr();
  require_tree_in_memory(b);
  expect_close_bracket();
  // Both copies are temporaries that live until the end of this statement, so the pointers stay
  // valid during the comparison but must not be kept.
  return same_tree(canonical_copy(tree_at(a)).data(), canonical_copy(tree_at(b)).data());
}

double isdup_function() {
  const int t = read_tree_arg();
  expect_close_bracket();
  // The tree asked about is renumbered once, outside the loop; each other tree is renumbered as it
  // is reached, and the first match ends the search.
  const std::vector<int> mine = canonical_copy(tree_at(t));
  for (int other = 0; other < ntrees; ++other)
    if (other != t && same_tree(mine.data(), canonical_copy(tree_at(other)).data())) return 1;
  return 0;
}

// The tag text of node n, or null when there is none.
const char* tag_text_of(int n) {
  // The pointers are tested before tree_node_count reads the tag tree. Callers turn the null
  // result into 0, so asking for a tag that doesn't exist is no error.
  if (!tree_tags_present || !tag_tree || !tag_texts || n < 0 || n >= tree_node_count(tag_tree)) return nullptr;
  return tag_texts[n];
}

double ttagwid_function() {
  const int n = read_bracketed_int();
  expect_close_bracket();
  const char* p = tag_text_of(n);
  if (!p) return 0;
  // previous holds the last character passed, because a brace opens a skipped part only right
  // after "/" or a backslash. A leading part in parentheses is not counted, and a "/" after it is
  // passed over but remembered, so that a brace following it is still recognised.
  int previous = 0;
  if (*p == '(') {
    while (*p && *p != ')') ++p;
    if (*p) ++p;
    if (*p == '/') previous = *p++;
  }
  int width = 0, widest = 0;
  for (; *p; previous = *p++) {
    // A part in braces takes no width and starts the count again. In "(x)/{c}abc" only "abc" is
    // counted, giving 3.
    if (*p == '{' && (previous == '/' || previous == '\\')) {
      while (p[1] && p[1] != '}') ++p;
      // A brace that is never closed ends the scan, and the widest line found so far is the
      // answer.
      if (!p[1]) break;
      ++p;
      width = 0;
    } else if (*p == '\\') {
      // A backslash separates lines, so the count restarts while widest keeps the longest line.
      width = 0;
    } else {
      widest = std::max(widest, ++width);
    }
  }
  return widest;
}

double ttaghei_function() {
  const int n = read_bracketed_int();
  expect_close_bracket();
  const char* p = tag_text_of(n);
  // A missing or empty tag has no lines at all; otherwise the count starts at 1, because
  // separators number one less than the lines. Two backslashes make three lines.
  if (!p || !*p) return 0;
  int lines = 1;
  for (; *p; ++p) lines += *p == '\\';
  return lines;
}

double gcomp_function() {
  int n1 = 0;
  const int t1 = read_tree_node_args(n1);
  const int t2 = read_int_expr();
  require_tree_in_memory(t2);
  const int n2 = read_int_expr();
  // N2 is checked against T2, as the same node number may exist in one tree and not in the other.
  require_present_node(t2, n2);
  expect_close_bracket();
  return group_relation(tree_at(t1), n1, tree_at(t2), n2);
}

// The node of tree b with exactly the terminals of node of tree a; -1 when
// none (a terminal must be present in b).
int equal_group(const int* a, int node, const int* b) {
  // A terminal has the same number in every tree, so only its presence in b matters; an internal
  // node may be numbered differently and has to be searched for by its terminals.
  if (node < ntax) return b[node] ? node : -1;
  return corresponding_node(a, node, b);
}

double gfreq_function() {
  int node = 0;
  const int t = read_tree_node_args(node);
  expect_close_bracket();
  // Only groups have a frequency, so terminals are refused after the arguments have been read.
  if (node < ntax) err_abort("Cannot calculate freqs. for terminals");
  return group_frequency(t, node);
}

double eqgroup_function() {
  const int t1 = read_tree_or_give_number();
  const int node = read_int_expr();
  require_present_node(t1, node);
  const int t2 = read_int_expr();
  check_tree_number(t2);
  expect_close_bracket();
  return equal_group(tree_at(t1), node, tree_at(t2));
}

// grptogrp T1 T2 (/ taxa): prints T2 with the equivalent node of T1 at
// each node and stores the equivalences.
double grptogrp_function() {
  const int t1 = read_int_expr();
  check_tree_number(t1);
  const int t2 = read_int_expr();
  check_tree_number(t2);
  std::vector<signed char> excluded(usize(node_slots), 0);
  if (peek_nonblank() == '/') {
    input_getc();
    // If the parser reports 0, the flags are cleared so that no taxon is excluded.
    if (parse_list(excluded.data(), ntax, "taxon", taxon_names) == 0) std::fill(excluded.begin(), excluded.end(), 0);
  }
  set_diagram_title(format_text("Tree %i (group equivalences with tree %i)", t2, t1));
  const int n = tree_node_count(tree_at(t2));
  // Every entry starts at -1, which is what stays for nodes that get no equivalent.
  std::vector<int> map(usize(node_slots), -1);
  // This call both prints the tree and fills map, so the title must be set before it and the
  // results can be stored only after it.
  print_tree_with_marks(tree_at(t1), tree_at(t2), map.data(), excluded.data(), 1);
  check_result_1d(n, "Group-to-group (\"grptogrp\")");
  for (int v = 0; v < n; ++v) store_cell(result_target_cell + v, map[usize(v)]);
  listsize = n;
  return list_result_value();
}

double invault_function() {
  const int t = read_checked_tree();
  expect_close_bracket();
  // Without a vault the answer is the same -1 as for a tree not found in it.
  if (!vault_set()) return -1;
  // Vault rows go through canonical_copy as well, so each must hold node_slots entries. The lowest
  // matching number is returned.
  const std::vector<int> mine = canonical_copy(tree_at(t));
  for (int v = 0; v < tree_vault.vault_count; ++v)
    if (same_tree(mine.data(), canonical_copy(tree_vault.vault_rows[v]).data())) return v;
  return -1;
}

// One row ties a function's name to its evaluator and its help, so a new function needs only a new
// row. Evaluators take no arguments: they read what they need from the input, and lambdas without
// captures convert to the same pointer type.
struct FunctionEntry {
  const char* name;
  double (*evaluate)();
  const char* help;
};
const FunctionEntry tree_functions[] = {
    {"tsize", tsize_function,
     "\n   [ T ]\n      number of taxa in tree T"},
    {"tnodes", [] { return node_count_function(ntax + 1); },
     "\n   [ T ]\n      number of groups of tree T (nodes - taxa - 1)"},
    {"nnodes", [] { return node_count_function(1); },
     "\n   [ T ]\n      number of the last node of tree T"},
    {"root", [] { return static_cast<double>(ntax); },
     "\n      number of the root node"},
    {"anc", anc_function,
     "\n   [ T N ]\n      ancestor of node N in tree T (for the root, the number of nodes)"},
    {"sister", sister_function,
     "\n   [ T N ]\n      sister of node N in tree T (-1 for the root or the last of a polytomy)"},
    {"firstdes", firstdes_function,
     "\n   [ T N ]\n      first descendant of node N in tree T (-1 for terminals and absent nodes)"},
    {"nodfork", nodfork_function,
     "\n   [ T N ]\n      number of immediate descendants of node N in tree T"},
    {"numdes", numdes_function,
     "\n   [ T N ]\n      number of terminals below node N in tree T"},
    {"isanc", isanc_function,
     "\n   [ T N1 N2 ]\n      1 if N1 is N2 or an ancestor of N2 in tree T, 0 otherwise"},
    {"isintree", isintree_function,
     "\n   [ T N ]\n      1 if node N is in tree T, 0 otherwise"},
    {"distnode", distnode_function,
     "\n   [ T N1 N2 ]\n      number of branches between nodes N1 and N2 of tree T"},
    {"getarep", getarep_function,
     "\n   [ T N ]\n      a terminal of the group of node N in tree T"},
    {"comnod", comnod_function,
     "\n   [ T list ]\n      common node of the listed nodes in tree T (-1 for none)"},
    {"ismono", ismono_function,
     "\n   [ T list ]\n      node of the listed taxa in tree T if they form a group, 0 otherwise"},
    {"deslist", [] { return children_list_function(false); },
     "\n   [ T N ]\n      stores the immediate descendants of node N of tree T"},
    {"repspoly", [] { return children_list_function(true); },
     "\n   [ T N ]\n      stores a terminal of each descendant of node N of tree T"},
    {"uplist", uplist_function,
     "\n   [ T N ]\n      stores the internal nodes of the group of node N, from N up"},
    {"downlist", downlist_function,
     "\n   [ T ]\n      stores the internal nodes of tree T, from the tips down"},
    {"grouplist", grouplist_function,
     "\n   [ T N ]\n      stores the terminals of the group of node N of tree T"},
    {"withonly", [] { return taxon_flags_function(true); },
     "\n   [ T list ]\n      stores, by node of tree T, 1 if all its terminals are listed"},
    {"withsome", [] { return taxon_flags_function(false); },
     "\n   [ T list ]\n      stores, by node of tree T, 1 if some of its terminals are listed"},
    {"supplist", supplist_function,
     "\n   [ T ]\n      stores, by node of tree T, 1 if the group is supported"},
    {"eqtrees", eqtrees_function,
     "\n   [ T1 T2 ]\n      1 if trees T1 and T2 are equal, 0 otherwise"},
    {"isdup", isdup_function,
     "\n   [ T ]\n      1 if another tree in memory equals tree T, 0 otherwise"},
    {"ttags", [] { return tree_tags_present && tag_tree ? 1.0 : 0.0; },
     "\n      1 if a tag tree is defined, 0 otherwise"},
    {"ttagwid", ttagwid_function,
     "\n   [ N ]\n      width of the widest line of the tag of node N"},
    {"ttaghei", ttaghei_function,
     "\n   [ N ]\n      number of lines of the tag of node N"},
    {"gcomp", gcomp_function,
     "\n   [ T1 N1 T2 N2 ]\n      relation of group N1 of T1 to group N2 of T2 (0 incompatible,\n      1 N1 includes N2, 2 N2 includes N1, 3 equal, 4 disjoint)"},
    {"gfreq", gfreq_function,
     "\n   [ T N ]\n      percentage of trees in memory having group N of tree T"},
    {"eqgroup", eqgroup_function,
     "\n   [ T1 N T2 ]\n      node of T2 with the same terminals as node N of T1 (-1 if none)"},
    {"grptogrp", grptogrp_function,
     "\n   T1 T2 (/ taxa)\n      prints T2 with the equivalent nodes of T1 and stores them, by node"},
    {"invault", invault_function,
     "\n   [ T ]\n      number of the vault tree equal to tree T (-1 if none)"},
    {"vtrees", [] { return vault_set() ? tree_vault.vault_count - 1.0 : -1.0; },
     "\n      number of the last tree in the vault (-1 if no vault)"},
};
}  // namespace

double eval_tree_function(const char* name, int& found) {
  // Set before the evaluator runs and cleared only when no row matches, so the caller can tell an
  // unknown name from a function whose value is 0.
  found = 1;
  for (const FunctionEntry& e : tree_functions)
    if (std::strcmp(e.name, name) == 0) return e.evaluate();
  found = 0;
  return 0.0;
}

const char* tree_function_help(const char* name) {
  for (const FunctionEntry& e : tree_functions)
    if (std::strcmp(e.name, name) == 0) return e.help;
  // Null tells the caller that the name is not in this table.
  return nullptr;
}
