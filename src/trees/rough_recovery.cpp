/*
 * Measures how nearly the groups of one tree are recovered in other trees, giving partial credit
 * to groups that differ by a few taxa. A score for one pair of groups comes from four counts; for
 * each reference node the best score over all nodes of another tree is added to an array indexed
 * by the reference's node numbers. The rfreqs command averages these sums over the listed trees
 * and draws them as percentages, while the group distance runs the same step in both directions
 * and turns the total into one number. The reference must therefore keep its numbering from
 * scoring until the values are read. Global collapsing settings are changed during the work and
 * put back by scope objects.
 */
#include "trees/rough_recovery.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_tag_store.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "interp/macro_results.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/tree_comparison.h"

namespace {

bool taxon_present(const int* tree, int t) {
  // A terminal is present when its parent is a valid internal node, numbered from ntax (the root)
  // up to the node count. A parent of 0 marks it as absent.
  const int p = tree[t];
  return p >= ntax && p < tree_node_count(tree);
}

// The internal nodes of a tree, root first (children after their parents).
struct NodeOrder {
  std::vector<int> list;
  int internal = 0;
  int nodes = 0;
};

NodeOrder node_order(const int* tree) {
  NodeOrder order;
  order.list.assign(usize(node_slots) + 1, -1);
  order.internal = build_node_lists(order.list.data(), tree);
  order.nodes = tree_node_count(tree);
  return order;
}

// counts[v] := the present terminals t below v with member[t] set.
void count_members_below(const int* tree, const NodeOrder& order, const std::vector<char>& member,
                         std::vector<int>& counts) {
  // The vector is reset here, so callers can reuse one buffer for many groups.
  counts.assign(usize(order.nodes), 0);
  for (int t = 0; t < ntax && t < order.nodes; ++t)
    if (taxon_present(tree, t) && member[usize(t)]) {
      counts[usize(t)] = 1;
      ++counts[usize(tree[t])];
    }
  // Walking the list backwards completes each node's count before it is added to its parent. Index
  // 0 is the root, which has no parent to add to, so the loop ends at 1.
  for (int i = order.internal; i-- > 1;) {
    const int v = order.list[usize(i)];
    counts[usize(tree[v])] += counts[usize(v)];
  }
}

// The taxa below node of tree (excluded ones left out) as one flag per taxon.
std::vector<char> group_members(const int* tree, int node, const signed char* excluded) {
  std::vector<char> member(usize(ntax), 0);
  for (int t = 0; t < ntax; ++t) {
    if (!taxon_present(tree, t) || (excluded && excluded[t] > 0)) continue;
    // Every climb ends at node or at the root, so the comparison after it tells the two apart. If
    // node is the root itself, all present taxa that are not excluded become members.
    int v = t;
    while (v != node && v != ntax) v = tree[v];
    member[usize(t)] = v == node;
  }
  return member;
}

// The best similarity to any internal node of tree (the root included) of
// every internal node k of reference, added to values[k].
void add_best_similarities(const int* reference, const NodeOrder& ref_order, const int* tree,
                           const signed char* excluded, int n, double* values) {
  const NodeOrder order = node_order(tree);
  std::vector<char> kept(usize(ntax), 0);
  for (int t = 0; t < ntax; ++t) kept[usize(t)] = !(excluded && excluded[t] > 0);
  std::vector<int> sizes, shared;
  // Sizes do not depend on the reference group, so they are counted once per tree; only the shared
  // counts are redone for each group.
  count_members_below(tree, order, kept, sizes);
  // The kept terminals below each reference node, found once walking up
  // from every terminal.
  std::vector<std::vector<int>> below(usize(ref_order.nodes));
  for (int t = 0; t < ntax; ++t) {
    if (!taxon_present(reference, t) || !kept[usize(t)]) continue;
    for (int v = reference[t];; v = reference[v]) {
      below[usize(v)].push_back(t);
      if (v == ntax) break;
    }
  }
  std::vector<char> member(usize(ntax), 0);
  for (int i = 0; i < ref_order.internal; ++i) {
    const int k = ref_order.list[usize(i)];
    const int c = static_cast<int>(below[usize(k)].size());
    // The flags are set for this group alone and cleared one by one at the end of the round, which
    // spares wiping the whole vector for each node.
    for (int t : below[usize(k)]) member[usize(t)] = 1;
    count_members_below(tree, order, member, shared);
    double best = 0.0;
    // No score exceeds 1.0, so the search stops at a perfect match.
    for (int j = order.internal; j-- > 0 && best < 1.0;) {
      const int v = order.list[usize(j)];
      best = std::max(best, group_similarity(c, sizes[usize(v)], shared[usize(v)], n));
    }
    // Adds to what is there, which lets sum_best_similarities pile up many trees; the caller must
    // zero the array first.
    values[k] += best;
    for (int t : below[usize(k)]) member[usize(t)] = 0;
  }
}

// Temporary collapsing and reports are off while group distances are
// measured; both come back, and the reference tree of the builders is
// cleared, however the measuring ends.
struct GroupDistanceSettings {
  // Both settings are saved by initialisers, before the constructor body switches them off.
  unsigned char collapse = temp_collapse;
  unsigned char report = report_on;
  GroupDistanceSettings() {
    temp_collapse = 0;
    report_on = 0;
  }
  ~GroupDistanceSettings() {
    temp_collapse = collapse;
    report_on = report;
    consensus_ref_tree = -1;
  }
  // A copy would run the destructor a second time and could restore the settings too early, so
  // copying is ruled out.
  GroupDistanceSettings(const GroupDistanceSettings&) = delete;
  GroupDistanceSettings& operator=(const GroupDistanceSettings&) = delete;
};

// Counts the internal nodes below the root, as the root holds all taxa and is no informative
// group. An empty tree gives 0.
int internal_groups(const int* tree) { return std::max(0, tree_node_count(tree) - ntax - 1); }

}  // namespace

// Here c is the size of the wanted group, l that of the candidate node, h the taxa they share and
// n all taxa compared. The result runs from 0 (no acceptable match) to 1 (same group).
double group_similarity(int c, int l, int h, int n) {
  if (h <= 0) return 0.0;
  const int inside = static_cast<int>(group_proportion * c);
  const int outside = static_cast<int>(group_proportion * (n - c));
  // This test and the next are early exits: h is at most l and at most c, so whatever they reject
  // would also fail the limits on removed and added.
  if (l < c && c - l > inside) return 0.0;
  if (l > c && l - c > outside) return 0.0;
  const int removed = c - h, added = l - h;
  if (removed > inside || removed > outside || added > inside || added > outside) return 0.0;
  // Takes the smaller of the agreement inside and outside the group, so that a large group does
  // not score well merely by its size. With n = 20, c = 8, l = 9, h = 7 and both costs 1, the
  // agreements are 7 and 10, the cost is 3 and the score 7 / 10 = 0.7, if the limits allow 2 added
  // taxa.
  const int both = std::min(h, n - c - l + h);
  const int cost = added * extra_taxon_cost + removed * missing_taxon_cost;
  // A node with nothing missing and nothing foreign is the group itself.
  if (cost == 0) return 1.0;
  return static_cast<double>(both) / (both + cost);
}

// Returns the node number in tree2, or 0 when no node scores above 0. The group is first cut down
// to the taxa present in both trees.
int most_similar_group(const int* tree1, int node, const int* tree2) {
  std::vector<char> in_both(usize(ntax), 0);
  int n = 0;
  for (int t = 0; t < ntax; ++t) {
    in_both[usize(t)] = taxon_present(tree1, t) && taxon_present(tree2, t);
    n += in_both[usize(t)];
  }
  std::vector<char> member = group_members(tree1, node, nullptr);
  int c = 0;
  for (int t = 0; t < ntax; ++t) {
    member[usize(t)] = member[usize(t)] && in_both[usize(t)];
    c += member[usize(t)];
  }
  const NodeOrder order = node_order(tree2);
  std::vector<char> every(usize(ntax), 1);
  std::vector<int> sizes, shared;
  count_members_below(tree2, order, every, sizes);
  count_members_below(tree2, order, member, shared);
  int found = 0;
  double best = 0.0;
  // The root is no candidate here, unlike in add_best_similarities. With equal scores the lower
  // node number wins, since only a strictly better one replaces it.
  for (int v = ntax + 1; v < order.nodes && best < 1.0; ++v) {
    const double s = group_similarity(c, sizes[usize(v)], shared[usize(v)], n);
    if (s > best) {
      best = s;
      found = v;
    }
  }
  if (found > 0) {
    const int h = shared[usize(found)];
    // Leaves the shared, missing and foreign taxa of the match as results; without a match all
    // three are zeroed, so no earlier values linger.
    set_reg_values(h, c - h, sizes[usize(found)] - h);
  } else {
    set_reg_values(0, 0, 0);
  }
  return found;
}

// Values receives plain sums over the listed trees, and dividing by their number is left to the
// caller. It needs room for node_slots entries.
void sum_best_similarities(const int* reference, const signed char* tree_list, const signed char* excluded,
                           double* values) {
  for (int v = 0; v < node_slots; ++v) values[v] = 0.0;
  int n = 0;
  for (int t = 0; t < ntax; ++t) n += taxon_present(reference, t) && !(excluded && excluded[t] > 0);
  const NodeOrder ref_order = node_order(reference);
  const int listed = count_ones(tree_list, ntrees);
  int done = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (tree_list[i] <= 0) continue;
    progress_update(done++, listed, "Working");
    add_best_similarities(reference, ref_order, tree_buffer[i], excluded, n, values);
  }
  progress_end();
}

double group_distance(int a, int b, const signed char* excluded) {
  need_trees();
  const int* tree_a = tree_buffer[a];
  const int* tree_b = tree_buffer[b];
  bool reduce = false;
  for (int t = 0; t < ntax; ++t) {
    const bool out = excluded && excluded[t] > 0;
    if (!out && taxon_present(tree_a, t) != taxon_present(tree_b, t))
      err_abort("Group-to-Group distances require identical taxon sets");
    reduce |= out && taxon_present(tree_a, t);
  }
  GroupDistanceSettings settings;
  std::vector<int> copy_a, copy_b;
  // The reduction works on copies, because tree_a and tree_b point straight into the tree buffer.
  if (reduce) {
    copy_a.assign(tree_a, tree_a + node_slots);
    copy_b.assign(tree_b, tree_b + node_slots);
    reduce_tree(copy_a.data(), excluded);
    reduce_tree(copy_b.data(), excluded);
    tree_a = copy_a.data();
    tree_b = copy_b.data();
  }
  int n = 0;
  for (int t = 0; t < ntax; ++t) n += taxon_present(tree_a, t) && !(excluded && excluded[t] > 0);
  std::vector<double> values(usize(node_slots) + 1, 0.0);
  double sum = 0.0;
  // The best match is not symmetric, since several groups of one tree may match the same group of
  // the other. Both directions are therefore summed, leaving out the root.
  for (int pass = 0; pass < 2; ++pass) {
    const int* reference = pass ? tree_b : tree_a;
    const int* other = pass ? tree_a : tree_b;
    std::fill(values.begin(), values.end(), 0.0);
    add_best_similarities(reference, node_order(reference), other, excluded, n, values.data());
    for (int v = ntax + 1; v < tree_node_count(reference); ++v) sum += values[usize(v)];
  }
  const int groups = internal_groups(tree_a) + internal_groups(tree_b);
  if (group_distance_per_tree) {
    // Two fully resolved trees have n - 2 groups each, hence 2n - 4. With n = 10, 7 and 5 groups
    // and a sum of 9, this gives 3 / 16 = 0.1875, against 1 - 9 / 12 = 0.25 by the other formula.
    const int resolved = 2 * n - 4;
    return resolved > 0 ? (groups - sum) / resolved : 0.0;
  }
  // Two trees without groups are alike: nothing is missing from either.
  return groups > 0 ? 1.0 - sum / groups : 0.0;
}

double list_group_distances(bool print) {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  need_trees();
  TreeLists lists;
  read_tree_lists(lists);
  check_tree_lists(lists);
  if (get_collapse_rule() != 0) drop_temp_collapsing("To calculate rough frequencies,");
  ComparisonStyle style;
  style.heading = "Group-to-Group distances:";
  style.row_title = "Distance to tree %i (best %.3f)";
  style.never_self = true;
  return compare_tree_lists(print, lists, style, group_distance);
}

// Reads the reference tree, then an optional tree list and, after a slash, the taxa to leave out.
// An empty tree list stands for all trees, the reference among them.
void cmd_rfreqs() {
  need_trees();
  int cut = consensus_threshold;
  const int reference = parse_reference_or_threshold(&cut);
  if (reference < 0) err_abort("Must specify tree with reference groups");
  std::vector<signed char> trees(usize(ntrees) + 1, 0);
  if (parse_list(trees.data(), ntrees, "tree", nullptr) == 0)
    for (int i = 0; i < ntrees; ++i) trees[usize(i)] = 1;
  for (int i = 0; i < ntrees; ++i) trees[usize(i)] = trees[usize(i)] > 0;
  std::vector<signed char> excluded(usize(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    parse_list(excluded.data(), ntax, "taxon", taxon_names);
  }
  for (int t = 0; t < ntax; ++t) excluded[usize(t)] = excluded[usize(t)] > 0;
  // Taxa inactive under these collapsing rules are left out as well. This has to be settled before
  // drop_temp_collapsing is called below.
  if (temp_collapse && get_collapse_rule() > 4 && taxon_active)
    for (int t = 0; t < ntax; ++t)
      if (!taxon_active[t]) excluded[usize(t)] = 1;
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  if (get_collapse_rule() != 0) drop_temp_collapsing("To calculate rough frequencies,");
  const int listed = count_ones(trees.data(), ntrees);

  // A copy is reduced, so the stored reference tree keeps its taxa.
  std::vector<int> tree(tree_buffer[reference], tree_buffer[reference] + node_slots);
  std::vector<double> sums(usize(node_slots) + 1, 0.0);
  {
    // The inner scope ends before excluded is destroyed, so collapse_excluded_taxa is back to null
    // before the flags it points to are gone.
    struct Restore {
      unsigned char collapse = temp_collapse;
      ~Restore() {
        temp_collapse = collapse;
        consensus_ref_tree = -1;
        collapse_excluded_taxa = nullptr;
      }
    } restore;
    temp_collapse = 0;
    consensus_threshold = cut;
    consensus_ref_tree = reference;
    collapse_excluded_taxa = excluded.data();
    if (count_ones(excluded.data(), ntax) > 0) reduce_tree(tree.data(), excluded.data());
    sum_best_similarities(tree.data(), trees.data(), excluded.data(), sums.data());
  }
  char format[16];
  // Builds the number format from the precision setting: 2 gives "%.2f".
  std::snprintf(format, sizeof format, "%%.%if", float_precision);
  clear_node_labels();
  const int nodes = tree[usize(ntax)];
  for (int v = ntax + 1; v < nodes; ++v)
    if (node_labels && node_labels[v]) {
      // A group whose best scores add up to 3.4 over 4 trees gets 85. An empty selection gives 0
      // instead of a division by zero.
      const double value = listed > 0 ? 100.0 * sums[usize(v)] / listed : 0.0;
      std::snprintf(node_labels[v], usize(2 * name_length), format, value);
    }
  char title[160];
  std::snprintf(title, sizeof title, "Frequency of Rough Recovery (groups from tree %i, in %i trees)", reference,
                listed);
  if (freq_table_output) out_printf("%s\n", title);
  std::snprintf(message_buffer, message_buffer_size, "%s", title);
  print_tree_diagram(tree.data(), ntax);
  if (!tags_connected) out_printf("Please note: these values do NOT measure group support!\n");
}
