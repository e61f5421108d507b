/*
 * Counts the TBR moves available at each node of a tree by running the real swapper on a copy
 * while it records into move_stats. The swapper numbers nodes in packed form, so the records are
 * carried back to the nodes of the stored tree through a terminal and a number of steps towards
 * the root. The command reads its options first, then handles the listed trees one by one: count,
 * store in a user variable if asked, and print a table or a diagram. Taxon groups are changed
 * while a table is printed, and are put back if an exception ends the command.
 */
#include "search/move_counts.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "data/char_settings.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "search/swap_collapse.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "interp/macro_results.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/swap_moves.h"
#include "search/swapping.h"

namespace {

// The node of full_tree reached from a taxon by some steps towards the root.
int walk_up(const int* full_tree, int taxon, int steps) {
  int v = taxon;
  // The walk stops at the root, ntax, even when steps are left over.
  for (int k = 0; k < steps && v != ntax; ++k) v = full_tree[v];
  return v;
}

enum class Order { moves, distance, depth };

struct Options {
  Order order = Order::moves;
  bool diagram = false;
  int limit_kind = 0;  // 0 none (at least 1), '/' at least N, '\\' N largest values
  // The default of 1 keeps nodes whose value is 0 out of the table.
  long long limit = 1;
  int var = -1;
  int group = -1;
  bool add_to_group = true;
};

// Picks the one value that sorts and limits the table and goes into the user variable.
int value_of(const NodeMoves& m, Order order) {
  switch (order) {
    case Order::distance: return m.distance;
    case Order::depth: return m.depth;
    default: return m.moves;
  }
}

// The taxa of a node's clade into (or out of) a taxon group.
void mark_clade(const int* tree, int node, const Options& o) {
  // The shift needs a group from 0 to 31, which read_options enforces.
  const uint32_t bit = 1u << o.group;
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    bool below = t == node;
    // Climbs from the taxon until it meets node. After the root, ntax, a becomes 0 and ends the
    // climb, so a clade at the root itself is still recognised.
    for (int a = tree[t]; !below && a != 0; a = a == ntax ? 0 : tree[a]) below = a == node;
    if (!below) continue;
    if (o.add_to_group)
      taxon_groups[t] |= bit;
    else
      taxon_groups[t] &= ~bit;
  }
}

void print_table(int number, const int* tree, const std::vector<NodeMoves>& stats, const Options& o) {
  const int n = tree_node_count(tree);
  std::vector<int> rows;
  for (int v = 0; v < n; ++v) {
    if (v < ntax && tree[v] == 0) continue;
    const int value = value_of(stats[usize(v)], o.order);
    if (o.limit_kind != '\\' && value < o.limit) continue;
    if (o.limit_kind == '\\' && value <= 0) continue;
    rows.push_back(v);
  }
  // Decreasing value; equal values keep the node order.
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
    return value_of(stats[usize(a)], o.order) > value_of(stats[usize(b)], o.order);
  });
  // The limit counts distinct values, not rows, so ties stay together: values 9, 9, 7, 4 with a
  // limit of 2 keep 9, 9, 7. Rows must already be sorted for this. A limit of 0 leaves the table
  // empty, and last can start at -1 because rows with values of 0 or less were left out above.
  if (o.limit_kind == '\\') {
    int distinct = 0, last = -1;
    size_t keep = 0;
    for (; keep < rows.size(); ++keep) {
      const int value = value_of(stats[usize(rows[keep])], o.order);
      if (value != last) {
        if (++distinct > o.limit) break;
        last = value;
      }
    }
    rows.resize(keep);
  }
  out_endline();
  out_printf("Tree %i, TBR moves (sorted by %s", number,
             o.order == Order::moves ? "number)" : o.order == Order::distance ? "distance)" : "rerooting depth)");
  out_newline();
  out_newline();
  print_char_rule(65, '-');
  out_printf("  number     maximum     rerooting       node     taxon\n");
  out_printf(" of moves    distance    depth:node     number    name\n");
  print_char_rule(65, '-');
  for (int v : rows) {
    const NodeMoves& m = stats[usize(v)];
    out_printf(" %6i     %6i    %6i", m.moves, m.distance, m.depth);
    if (m.depth != 0)
      out_printf(":%-5i ", m.rerooted_clade);
    else
      out_printf("       ");
    out_printf("   %6i  ", v);
    if (v < ntax) {
      out_printf("    ");
      out_string(taxon_names[v]);
    }
    out_newline();
    // When sorted by depth, the clade marked is the rerooted one in the row, if it is known;
    // otherwise it is the clade of the row's own node.
    if (o.group >= 0) mark_clade(tree, o.order == Order::depth && m.rerooted_clade >= 0 ? m.rerooted_clade : v, o);
  }
  print_char_rule(65, '-');
  out_newline();
  flush_log();
}

void print_diagram(int number, const int* tree, const std::vector<NodeMoves>& stats) {
  clear_node_labels();
  const int n = tree_node_count(tree);
  for (int v = 0; v < n; ++v) {
    const NodeMoves& m = stats[usize(v)];
    // Nodes with neither moves nor a rerooting depth get no label.
    if ((m.moves || m.depth) && node_labels && node_labels[v])
      std::snprintf(node_labels[v], usize(2 * name_length), "%i(%i,%i)", m.moves, m.distance, m.depth);
  }
  std::snprintf(message_buffer, message_buffer_size, "Tree %i, TBR moves (number, max. distance, reroot depth): ",
                number);
  print_tree_diagram(tree, ntax);
  flush_log();
}

// Reads in a fixed order: flags, tree list, limit, then the variable and group requests. If both
// order flags are given, the later one counts.
Options read_options(std::vector<signed char>& trees) {
  Options o;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '[') o.order = Order::distance;
    else if (c == '&') o.order = Order::depth;
    else if (c == '*') o.diagram = true;
    else break;
    next_nonblank();
  }
  begin_tree_scoring();
  if (const char* why = swapper_without_move_reports()) err_printf("Sorry, TBR moves can't be counted %s", why);
  // One entry longer than the number of trees; cmd_chkmoves subtracts 1 from the size to get that
  // number back.
  trees.assign(usize(ntrees) + 1, 0);
  if (parse_list(trees.data(), ntrees, "tree", nullptr) == 0)
    for (int t = 0; t < ntrees; ++t) trees[usize(t)] = 1;
  int listed = 0, last = -1;
  for (int t = 0; t < ntrees; ++t)
    if (trees[usize(t)] > 0) {
      ++listed;
      last = t;
    }
  if (listed == 0) err_abort("List contains no trees!");
  int c = peek_nonblank();
  if (c == '/' || c == '\\') {
    next_nonblank();
    const long long n = read_int();
    if (n < 0) err_abort(c == '/' ? "Must specify maximum value to report..." : "Must specify numbers of values to report...");
    o.limit_kind = c;
    o.limit = n;
  }
  for (c = peek_nonblank(); c == '=' || c == '>' || c == '<'; c = peek_nonblank()) {
    next_nonblank();
    if (o.diagram) err_abort("Can't show tree and place/remove taxa in/from groups");
    if (c == '=') {
      if (o.var >= 0) err_abort("Can't specify more than one user variable");
      if (listed > 1) err_abort("To put moves in a user variable, can't specify more than one tree");
      // Reserves one cell per node of the single listed tree, which is why several trees are
      // refused just above.
      o.var = macro_results.read_1d_values(tree_node_count(tree_buffer[last]));
    } else {
      if (o.group >= 0) err_abort("Cannot specify more than one group to place/remove taxa");
      const long long g = read_int();
      if (g < 0 || g > 31) err_abort("Only taxon groups 0-31 can be defined");
      o.group = static_cast<int>(g);
      o.add_to_group = c == '>';
    }
  }
  return o;
}

}  // namespace

std::vector<NodeMoves> count_tbr_moves(const int* tree) {
  // The swapper's packed numbering of the tree, and for every packed node
  // the highest terminal below it and the steps from there.
  std::vector<int> packed(tree, tree + node_slots);
  packed.resize(usize(node_slots) + 1, 0);
  pack_tree(packed.data());
  const int T = packed_ntax, N = packed_nodes;
  std::vector<int> ident_terminal(usize(N) + 1, -1), ident_steps(usize(N) + 1, -1);
  // Terminals go from highest to lowest and each climb stops at a node already claimed, so a node
  // is named by its highest terminal. With T = 4, terminal 3 under node 6 and 6 under root 4, node
  // 6 gets terminal 3 and 1 step, the root terminal 3 and 2 steps. Terminal 2, also under 6, then
  // stops at once.
  for (int t = T - 1; t >= 0; --t) {
    ident_terminal[usize(t)] = t;
    ident_steps[usize(t)] = 0;
    int a = packed[usize(t)];
    for (int k = 1; a >= T && a < N && ident_terminal[usize(a)] < 0; ++k) {
      ident_terminal[usize(a)] = t;
      ident_steps[usize(a)] = k;
      if (a == T) break;
      a = packed[usize(a)];
    }
  }
  // Finds the full-tree node by taking the same number of steps from the same terminal there; -1
  // means that the packed node was never reached.
  auto full_node = [&](int p) {
    if (p < 0 || p >= N || ident_terminal[usize(p)] < 0) return -1;
    return walk_up(tree, packed_to_full[ident_terminal[usize(p)]], ident_steps[usize(p)]);
  };

  std::vector<MoveStats> stats(usize(N) + 1);
  // move_stats points into a local vector, so it must be cleared before that vector goes, also
  // when the swap is left by an exception. Being declared after stats, owner is destroyed first.
  struct Owner {
    ~Owner() { move_stats = nullptr; }
  } owner;
  move_stats = stats.data();
  // The swap gets its own copy, so the caller's tree, which may be a row of the buffer, is left
  // alone.
  std::vector<int> work(tree, tree + node_slots);
  work.resize(usize(node_slots) + 1, 0);
  std::vector<int> marks(usize(node_slots) + 1, 1);
  swap_collapse(swap_tbr, work.data(), marks.data(), nullptr);

  // Indexed by full-tree node; nodes without a packed counterpart keep their default values.
  std::vector<NodeMoves> out(usize(node_slots) + 1);
  for (int p = 0; p < N; ++p) {
    const int v = full_node(p);
    if (v < 0) continue;
    NodeMoves& m = out[usize(v)];
    m.moves = stats[usize(p)].moves;
    m.distance = stats[usize(p)].max_distance;
    m.depth = stats[usize(p)].rooting_depth;
    if (m.depth > 0) {
      int clade = p;
      // Climbs depth + 1 ancestors, as k runs from 0 to depth inclusive: a depth of 2 takes three
      // steps, fewer if the root is met first.
      for (int k = 0; k <= m.depth && clade != T; ++k) clade = packed[usize(clade)];
      m.rerooted_clade = full_node(clade);
    }
  }
  return out;
}

void cmd_chkmoves() {
  std::vector<signed char> trees;
  const Options o = read_options(trees);
  // Only the trees listed when the options were read: the list has no
  // places for trees the buffer might gain meanwhile.
  const int listed = static_cast<int>(trees.size()) - 1;
  // A stop or the time-out abandons the command inside the swap of a tree:
  // the tables printed stay, but the taxon group is put back as it was, so
  // that it never holds the clades of only some of the trees asked for.
  struct GroupsBack {
    std::vector<uint32_t> groups;
    int exceptions = std::uncaught_exceptions();
    ~GroupsBack() {
      // Compares with the count taken at the start, so the groups go back only when a new
      // exception is unwinding; a normal end keeps the marks.
      if (std::uncaught_exceptions() > exceptions && !groups.empty())
        std::copy(groups.begin(), groups.end(), taxon_groups);
    }
  } groups_back;
  if (o.group >= 0 && taxon_groups) groups_back.groups.assign(taxon_groups, taxon_groups + ntax);
  for (int t = 0; t < ntrees && t < listed; ++t) {
    if (trees[usize(t)] <= 0) continue;
    progress_update(t, ntrees, "Marking");
    const int* tree = tree_buffer[t];
    const std::vector<NodeMoves> stats = count_tbr_moves(tree);
    if (o.var >= 0) {
      const int n = tree_node_count(tree);
      // The value of node v goes into cell v of the reserved block.
      for (int v = 0; v < n; ++v) macro_results.store_cell(o.var + v, value_of(stats[usize(v)], o.order));
    }
    if (o.diagram)
      print_diagram(t, tree, stats);
    else
      print_table(t, tree, stats, o);
  }
  // Done after the last tree, so a command ended by an exception doesn't declare the group
  // defined.
  if (o.group >= 0) taxon_groups_defined |= 1u << o.group;
  progress_end();
}
