/*
 * Parses tcomp commands and compares stored trees, either pair by pair over two lists or as the
 * groups of one tree that another lacks. cmd_tcomp chooses a routine by the next input character
 * and leaves the rest of the command for that routine to read, so input is consumed strictly left
 * to right. compare_tree_lists is the loop for pairwise measures, fed by the list readers and by a
 * callback that returns one value per pair. The group comparison uses bit sets when they fit in
 * memory and otherwise climbs parent arrays. It also works through globals (absent_groups_filter,
 * collapse_excluded_taxa, node_keep_marks), which must be set before the groups are compared.
 */
#include "trees/tree_comparison.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/clustering_information.h"
#include "trees/consensus.h"
#include "trees/group_matrix.h"
#include "trees/group_table.h"
#include "trees/leaf_stability.h"
#include "trees/rf_distances.h"
#include "trees/rough_recovery.h"
#include "trees/tree_coefficients.h"
#include "trees/tree_routines.h"
#include "trees/triplet_distances.h"

std::vector<signed char> read_comparison_tree_list() {
  std::vector<signed char> list(usize(ntrees) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    for (int i = 0; i < ntrees; ++i) list[usize(i)] = 1;
    return list;
  }
  const bool named = parse_list(list.data(), ntrees, "tree", nullptr) != 0;
  // Entries become exactly 0 or 1, so a negative entry counts as not selected.
  for (int i = 0; i < ntrees; ++i) list[usize(i)] = !named || list[usize(i)] > 0 ? 1 : 0;
  if (peek_nonblank() == '/') next_nonblank();
  return list;
}

void read_tree_lists(TreeLists& lists, bool read_taxa) {
  lists.first = read_comparison_tree_list();
  lists.second = read_comparison_tree_list();
  lists.excluded.assign(usize(node_slots) + 1, 0);
  if (read_taxa) parse_list(lists.excluded.data(), ntax, "taxon", taxon_names);
  for (int t = 0; t < ntax; ++t) lists.excluded[usize(t)] = lists.excluded[usize(t)] > 0 ? 1 : 0;
}

void check_tree_lists(const TreeLists& lists) {
  if (count_ones(lists.first.data(), ntrees) == 0) err_abort("First tree list contains no trees!");
  if (count_ones(lists.second.data(), ntrees) == 0) err_abort("Second tree list contains no trees!");
}

double compare_tree_lists(bool print, const TreeLists& lists, const ComparisonStyle& style,
                          const PairMeasure& measure) {
  const int firsts = count_ones(lists.first.data(), ntrees);
  const int seconds = count_ones(lists.second.data(), ntrees);
  // Lists {3} and {3} leave only the pair 3-3, so it is measured; with {3} and {3, 4} the pair 3-3
  // is skipped and only 3-4 counts.
  const bool self_allowed = !style.never_self && firsts == 1 && seconds == 1;
  const auto compared = [&](int i, int j) { return lists.second[usize(j)] > 0 && (i != j || self_allowed); };
  // The pairs are counted beforehand with the same test as the main loop, so that the progress
  // total matches the work done.
  int pairs = 0;
  for (int i = 0; i < ntrees; ++i)
    if (lists.first[usize(i)] > 0)
      for (int j = 0; j < ntrees; ++j) pairs += compared(i, j);

  // The comparison is strict, so only a distance below 1000.0 or a similarity above 0.0 replaces
  // the starting value.
  const double none = style.largest_is_best ? 0.0 : 1000.0;
  const auto better = [&](double value, double best) { return style.largest_is_best ? value > best : value < best; };
  double overall = none;
  std::vector<double> row(usize(ntrees) + 1, -1.0);
  if (print) out_printf("%s\n", style.heading);
  int done = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (lists.first[usize(i)] <= 0) continue;
    double best = none;
    for (int j = 0; j < ntrees; ++j) {
      // The row is reused for each tree of the first list; without this reset a skipped pair would
      // show the value of an earlier row.
      row[usize(j)] = -1.0;
      if (!compared(i, j)) continue;
      progress_update(done++, pairs, style.progress_text);
      const double value = measure(i, j, lists.excluded.data());
      row[usize(j)] = value;
      if (better(value, best)) best = value;
    }
    if (better(best, overall)) overall = best;
    if (print) {
      // The title contains the row's best value, so it can be formatted only after the inner loop
      // has ended.
      std::snprintf(table_title, table_title_size, style.row_title, i, best);
      print_real_table(0, ntrees, row.data());
    }
  }
  progress_end();
  return print ? 0.0 : overall;
}

bool compare_tree_memory_fits() {
  // Rounds up to whole 32-bit words: 33 taxa need (33 + 31) / 32 = 2.
  const size_t words = (usize(ntax) + 31) / 32;
  const size_t slots = usize(node_slots);
  size_t need = 12 * slots * (words + 1) + 72 * slots + 8;
  if (ntax > 10000) need += 8 * slots;
  // Set even when the answer is false, so a call always changes the shared table's word count.
  group_table.words = static_cast<int>(words);
  return need < ram_free_bytes();
}

namespace {

// Adds "[" (1) or "]" (2) to the filter of absent groups.
void read_absent_filter() {
  // Called both before and after the optional "*", so the brackets may stand on either side of it.
  // The bits add up: "[" and "]" together give 3.
  const int c = peek_nonblank();
  if (c != '[' && c != ']') return;
  next_nonblank();
  absent_groups_filter |= c == '[' ? 1 : 2;
}

void read_two_tree_numbers(int& m, int& n) {
  const long long first = read_int();
  // The second number is not read when the first is missing, so the error comes before more input
  // is consumed.
  const long long second = first < 0 ? -1 : read_int();
  if (first < 0 || second < 0) err_abort("Two tree numbers required");
  check_tree_number(first);
  check_tree_number(second);
  m = static_cast<int>(first);
  n = static_cast<int>(second);
}

// Excluded taxa after an optional "/" (none when the list is empty).
std::vector<signed char> read_excluded_after_slash() {
  std::vector<signed char> excluded(usize(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    parse_list(excluded.data(), ntax, "taxon", taxon_names);
  }
  for (int t = 0; t < ntax; ++t) excluded[usize(t)] = excluded[usize(t)] > 0 ? 1 : 0;
  return excluded;
}

void label_node(int v, const char* text) {
  if (node_labels && v < node_slots && node_labels[v])
    std::snprintf(node_labels[v], usize(2 * name_length), "%s", text);
}

// The collapse routines read the excluded taxa through a global pointer:
// it must not outlive the command's own array.
struct ExcludedTaxaInEffect {
  explicit ExcludedTaxaInEffect(const signed char* excluded) { collapse_excluded_taxa = excluded; }
  ~ExcludedTaxaInEffect() { collapse_excluded_taxa = nullptr; }
  // A copy would clear the global pointer when destroyed, while the first object still needs it.
  ExcludedTaxaInEffect(const ExcludedTaxaInEffect&) = delete;
  ExcludedTaxaInEffect& operator=(const ExcludedTaxaInEffect&) = delete;
};

}  // namespace

// For each group v of M, climbs in N from one member to the first node with as many included taxa,
// then checks that every included taxon below that node leads back to v in M. With equal sizes,
// containment one way is enough to prove the two sets equal. Groups found in N are marked for
// removal, so what is left of M is the absent ones.
void groups_absent_low_memory(int m, int n, int* out, signed char* excluded) {
  const int* tree_m = tree_buffer[m];
  const int* tree_n = tree_buffer[n];
  std::vector<signed char> pair(usize(ntrees) + 1, 0);
  pair[usize(m)] = pair[usize(n)] = 1;
  read_consensus_exclusions(pair.data(), excluded, tree_buffer, ntrees);
  std::memcpy(out, tree_m, usize(node_slots) * sizeof(int));
  const int nodes_m = tree_node_count(tree_m), nodes_n = tree_node_count(tree_n);
  std::vector<int> size_m(usize(node_slots) + 1), rep_m(usize(node_slots) + 1);
  std::vector<int> size_n(usize(node_slots) + 1), rep_n(usize(node_slots) + 1);
  count_clade_taxa(tree_n, size_n.data(), rep_n.data(), excluded);
  count_clade_taxa(tree_m, size_m.data(), rep_m.data(), excluded);
  // Which nodes survive the collapse rule in effect (all without one).
  mark_kept_nodes(const_cast<int*>(tree_n), excluded);
  // Both mark_kept_nodes calls write the same global marks, so those of N are copied before those
  // of M replace them.
  const std::vector<int> kept_n(node_keep_marks, node_keep_marks + nodes_n);
  mark_kept_nodes(const_cast<int*>(tree_m), excluded);
  std::vector<int> remove(usize(node_slots) + 1, 0);
  for (int v = ntax + 1; v < nodes_m; ++v) remove[usize(v)] = node_keep_marks[v] == 0;
  if (absent_groups_filter != 0) err_abort("Cannot distinguish compatible/contradictory groups with low memory algorithm");
  // Children of every node of N, for listing the terminals below a node.
  std::vector<std::vector<int>> children(usize(nodes_n));
  // The root ntax is skipped as a child because its slot holds the node count, not a parent.
  // Terminals absent from N have a parent value below ntax and drop out too.
  for (int v = 0; v < nodes_n; ++v)
    if (v != ntax && tree_n[v] >= ntax && tree_n[v] < nodes_n) children[usize(tree_n[v])].push_back(v);
  // Sizes never shrink on the way up, so the climb stops at the first ancestor with at least s
  // included taxa, or at the root.
  const auto first_with_size = [&](const int* tree, const std::vector<int>& sizes, int from, int s) {
    int v = tree[from];
    while (sizes[usize(v)] < s && v != ntax) v = tree[v];
    return v;
  };
  for (int v = ntax + 1; v < nodes_m; ++v) {
    if (remove[usize(v)]) continue;
    const int s = size_m[usize(v)], x = rep_m[usize(v)];
    // A negative representative means the node has no included taxon, so there is no group to
    // show.
    if (x < 0) {
      remove[usize(v)] = 1;
      continue;
    }
    if (tree_n[x] < ntax || tree_n[x] >= nodes_n) continue;  // x is not in N
    int u = first_with_size(tree_n, size_n, x, s);
    // If x has ancestors of 2 and then 5 taxa in N and s is 3, the climb stops at 5 and the group
    // stays absent.
    if (size_n[usize(u)] != s) continue;
    // The group stands in N when u, or a node of the same size above it,
    // survives N's collapsing.
    bool standing = false;
    // Nodes of equal size on this path hold the same included taxa, so one survivor is enough. The
    // loop ends at the root before its slot could be followed as a parent.
    for (int w = u;; w = tree_n[w]) {
      if (size_n[usize(w)] != s) break;
      standing |= kept_n[usize(w)] != 0;
      if (w == ntax) break;
    }
    if (!standing) continue;
    bool same = true;
    // Walks the clade of u in N depth first and stops at the first taxon that lies outside v in M.
    std::vector<int> stack{u};
    while (same && !stack.empty()) {
      const int w = stack.back();
      stack.pop_back();
      for (int c : children[usize(w)]) {
        if (c >= ntax) {
          stack.push_back(c);
        } else if (excluded[c] <= 0) {
          // Above c in M, v must be the first node of s taxa or one of
          // the same size above it (nodes that differ only in excluded
          // taxa hold the same group).
          int above = first_with_size(tree_m, size_m, c, s);
          while (above != v && above != ntax && size_m[usize(above)] == s && size_m[usize(tree_m[above])] == s)
            above = tree_m[above];
          same = above == v;
          if (!same) break;
        }
      }
    }
    if (same) remove[usize(v)] = 1;
  }
  // The marks use M's own node numbers, so the collapse must come before the step that reduces or
  // renumbers the tree.
  collapse_marked_nodes(out, remove.data());
  if (count_ones(excluded, ntax) > 0)
    reduce_tree(out, excluded);
  else
    renumber_internal_nodes(out, nullptr);
}

namespace {

// The groups of tree M absent from tree N, drawn on M's groups or saved.
void compare_absent_groups() {
  // The filter is global and only gains bits while reading, so each command must start it from
  // zero.
  absent_groups_filter = 0;
  read_absent_filter();
  int slot = -1;
  if (peek_nonblank() == '*') {
    next_nonblank();
    ensure_tree_room();
    slot = ntrees;
  }
  read_absent_filter();
  prepare_temp_collapsing(1, "tree comparison");
  int m = 0, n = 0;
  read_two_tree_numbers(m, n);
  std::vector<signed char> excluded = read_excluded_after_slash();
  ExcludedTaxaInEffect in_effect(excluded.data());
  ensure_keep_marks();
  // Every node starts as kept.
  fill_ints(node_keep_marks, node_slots + 1, 1);
  std::vector<int> result(usize(node_slots) + 1, 0);
  std::vector<int> marks(usize(node_slots) + 1, 0);
  // The group bit sets are used whenever they fit; when they do not, the
  // comparison that needs no bit sets runs, whatever lowmem_consensus says.
  const bool standard = compare_tree_memory_fits();
  if (standard) {
    groups_absent_from_tree(m, n, result.data(), excluded.data(), marks.data());
  } else {
    out_printf("\nNote: using alternative algorithm for comparison\n(memory is insufficient for standard algorithm)\n\n");
    groups_absent_low_memory(m, n, result.data(), excluded.data());
  }
  char title[160];
  std::snprintf(title, sizeof title, "Groups of tree %i absent from %i", m, n);
  if (slot >= 0) {
    out_printf("%s, saved as tree %i\n", title, slot);
    std::snprintf(title, sizeof title, "Comparison_trees_%i-%i", m, n);
    // slot is the first position after the stored trees, so the result is written there before
    // append_tree registers it.
    std::memcpy(tree_buffer[slot], result.data(), usize(node_slots) * sizeof(int));
    append_tree(title, 1);
    return;
  }
  clear_node_labels();
  // Only the bit-set comparison fills marks, so only then can the groups be labelled compatible or
  // contradictory.
  if (standard) {
    const int nodes = result[usize(ntax)];
    for (int v = ntax + 1; v < nodes; ++v) label_node(v, marks[usize(v)] == 2 ? "|O|" : "|X|");
    std::snprintf(message_buffer, message_buffer_size, "%s (compatible = |O|, contradictory = |X|)", title);
  } else {
    std::snprintf(message_buffer, message_buffer_size, "%s", title);
  }
  print_tree_diagram(result.data(), ntax);
}

// Tree N drawn with the number of the equal node of tree M at every node.
void show_group_equivalences() {
  int m = 0, n = 0;
  read_two_tree_numbers(m, n);
  std::vector<signed char> excluded = read_excluded_after_slash();
  std::vector<int> map(usize(node_slots) + 1, -1);
  std::snprintf(message_buffer, message_buffer_size, "Tree %i (group equivalences with tree %i)", n, m);
  print_tree_with_marks(tree_buffer[m], tree_buffer[n], map.data(), excluded.data(), 1);
}

// Consumes c when it comes next.
bool take(int c) {
  if (peek_nonblank() != c) return false;
  next_nonblank();
  return true;
}

}  // namespace

void cmd_tcomp() {
  need_trees();
  const int c = peek_nonblank();
  switch (c) {
    case '(':
    case ')':
      next_nonblank();
      // "(" gives 0, "(!" 1, ")" 2 and ")!" 3.
      triplet_mode = (c == ')' ? 2 : 0) + (take('!') ? 1 : 0);
      list_triplet_distances(true);
      return;
    case '@':
      next_nonblank();
      cid_normalise_pectinate = take('!') ? 1 : 0;
      list_cid_to_trees();
      return;
    case '|':
      next_nonblank();
      list_osr_values(true);
      return;
    case '&':
      next_nonblank();
      show_group_equivalences();
      return;
    case '=': {
      next_nonblank();
      // "=" gives 0, "==" 1 and "=!" 2. Both doubled forms are symmetric, but only "=!" sets
      // mrp_taxa_max.
      const int variant = take('=') ? 1 : take('!') ? 2 : 0;
      mrp_taxa_max = variant == 2;
      list_mrp_coefficients(true, variant != 0);
      return;
    }
    case '<':
    case '>':
      next_nonblank();
      // The last argument is true only when the same character is doubled, as in "<<" or ">>".
      list_rf_distances(true, c == '>', take(c));
      return;
    case ':':
      next_nonblank();
      group_distance_per_tree = take('!') ? 1 : 0;
      list_group_distances(true);
      return;
    case '!':
      next_nonblank();
      list_leaf_stability();
      return;
    default:
      // Nothing has been consumed here, because the peeked character may be a bracket, "*" or the
      // first tree number that this routine reads itself.
      compare_absent_groups();
  }
}
