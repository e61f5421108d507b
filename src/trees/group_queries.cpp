#include "trees/group_queries.h"

#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/progress.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"

namespace {

// The terminals below node in tree, one bit per taxon.
std::vector<uint64_t> group_bits(const int* tree, int node) {
  std::vector<uint64_t> bits((usize(ntax) + 63) / 64, 0);
  const int n = tree_node_count(tree);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] < ntax || tree[t] >= n) continue;
    int v = t;
    while (v != node && v != ntax) v = tree[v];
    if (v == node) bits[usize(t) / 64] |= uint64_t{1} << (t % 64);
  }
  return bits;
}

}  // namespace

int group_frequency(int t, int node) {
  prepare_temp_collapsing(0, "single group frequencies");
  ArenaScope arena;
  GroupTable& g = group_table;
  g.taxa_excluded = 0;
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  alloc_group_table(node_slots);
  init_terminal_bitsets(nullptr);
  g.included_taxa = ntax;
  g.group_count = 0;
  g.min_count = 0;
  g.no_new_groups = 0;
  // The groups of tree t enter the table in node order, the root first
  // unless it holds every taxon (then it gives no group).
  g.scanned_tree = tree_buffer[t];
  scan_tree_groups(nullptr);
  const bool root_gives_no_group = g.node_sizes[ntax] == ntax;
  // The root holding every taxon is no group of the table: it is in every
  // tree that holds every taxon.
  if (node == ntax && root_gives_no_group) {
    int complete = 0;
    for (int i = 0; i < ntrees; ++i) {
      bool all = true;
      for (int x = 0; x < ntax && all; ++x) all = tree_buffer[i][x] != 0;
      complete += all;
    }
    return complete * 100 / ntrees;
  }
  const int index = node - ntax - (root_gives_no_group ? 1 : 0);
  g.no_new_groups = 1;
  for (int i = 0; i < ntrees; ++i) {
    if (i == t) continue;
    progress_update(i, ntrees, "Counting groups");
    g.scanned_tree = tree_buffer[i];
    scan_tree_groups(nullptr);
  }
  progress_end();
  if (index < 0 || index >= g.group_count || ntrees == 0) return 0;
  return g.group_records[index].count * 100 / ntrees;
}

int group_relation(const int* tree1, int node1, const int* tree2, int node2) {
  const std::vector<uint64_t> a = group_bits(tree1, node1), b = group_bits(tree2, node2);
  bool common = false, a_outside = false, b_outside = false;
  for (size_t w = 0; w < a.size(); ++w) {
    common |= (a[w] & b[w]) != 0;
    a_outside |= (a[w] & ~b[w]) != 0;
    b_outside |= (b[w] & ~a[w]) != 0;
  }
  if (!a_outside && !b_outside) return groups_equal;
  if (!common) return groups_disjoint;
  if (a_outside && b_outside) return groups_conflict;
  return a_outside ? first_includes : second_includes;
}

int split_group_nodes(const int* tree1, int node, const int* tree2, int* out, double limit) {
  const std::vector<uint64_t> members = group_bits(tree1, node);
  const auto marked = [&](int t) { return ((members[usize(t) / 64] >> (t % 64)) & 1u) != 0; };
  // Internal nodes of tree2 from the root, breadth first, and its child
  // lists for the walks below.
  std::vector<int> list(usize(node_slots) + 1, -1);
  const int listed = list_descendants(list.data(), tree2, ntax, ntax);
  build_child_lists(tree2);
  const int n = tree_node_count(tree2);
  std::vector<int> inside(usize(n), 0), below(usize(n), 0);
  std::vector<double> fraction(usize(n), 0.0);
  for (int i = listed; i-- > 0;) {
    const int v = list[usize(i)];
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) {
      if (c < ntax) {
        inside[usize(v)] += marked(c);
        ++below[usize(v)];
      } else {
        inside[usize(v)] += inside[usize(c)];
        below[usize(v)] += below[usize(c)];
      }
    }
    fraction[usize(v)] = below[usize(v)] > 0 ? static_cast<double>(inside[usize(v)]) / below[usize(v)] : 0.0;
  }
  // A node that reaches the limit stands for its children when most of
  // them qualify; otherwise its children stand for themselves.
  for (int i = listed; i-- > 1;) {
    const int e = list[usize(i)];
    if (fraction[usize(e)] < limit || fraction[usize(e)] < fraction[usize(tree2[e])]) continue;
    int qualify = 0, other = 0;
    for (int c = first_child[e]; c >= 0; c = next_sister[c]) {
      const bool ok = c < ntax ? marked(c) : fraction[usize(c)] >= limit;
      (ok ? qualify : other) += 1;
    }
    if (other >= qualify) {
      fraction[usize(e)] = 0.0;
    } else {
      for (int c = first_child[e]; c >= 0; c = next_sister[c])
        if (c >= ntax) fraction[usize(c)] = 0.0;
    }
  }
  int count = 0;
  for (int i = listed; i-- > 0;) {
    const int v = list[usize(i)];
    if (fraction[usize(v)] >= limit) out[count++] = v;
  }
  return count;
}
