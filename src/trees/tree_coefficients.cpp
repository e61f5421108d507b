/*
 * Compares trees by group matrices, by shared and contradicted groups, and measures how far a
 * binary matrix is from the groups of one tree. The list functions read their choice of trees from
 * the input and pass each pair to a function that scores just that pair. Matrix scoring has two
 * steps that share state: build_group_matrix must have run for the reference tree before
 * score_with_group_matrix is called for another. Several functions also depend on global settings
 * such as temp_collapse and mrp_taxa_max, which therefore have to be set, or put back, at the
 * right moment.
 */
#include "trees/tree_coefficients.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_matrix.h"
#include "trees/group_table.h"
#include "trees/tree_comparison.h"

namespace {

// Internal nodes are numbered from ntax, the root, upwards. With 10 taxa and a node count of 15
// they are 10 to 14, and 4 remain without the root.
int internal_nodes_below_root(const int* tree) { return tree_node_count(tree) - ntax - 1; }

}  // namespace

// The two trees have different roles: the matrix comes from reference and tree is scored on it, so
// swapping them can change the result.
double distortion_coefficient(const int* reference, const int* tree, const signed char* excluded) {
  build_group_matrix(reference, excluded);
  return score_with_group_matrix(tree);
}

double symmetric_coefficient(const int* tree_a, const int* tree_b, const signed char* excluded, bool pectinate_max) {
  mrp_taxa_max = pectinate_max;
  return group_matrix_distance(tree_a, tree_b, excluded);
}

double list_mrp_coefficients(bool print, bool symmetric) {
  need_trees();
  TreeLists lists;
  read_tree_lists(lists);
  check_tree_lists(lists);
  ComparisonStyle style;
  style.heading = symmetric ? "Symmetric-Coefficients (G-S/G-M for both MRPs):"
                            : "Distortion-Coefficients (RI for MRP of reference tree):";
  style.row_title = symmetric ? "Similarity to tree %i (best %.3f)" : "Tree %i is reference (best %.3f)";
  style.largest_is_best = true;
  style.never_self = true;
  // Read once before the comparisons, because symmetric_coefficient writes mrp_taxa_max again on
  // each call.
  const bool pectinate_max = mrp_taxa_max != 0;
  // The reference tree's group matrix is built once for its whole row.
  int reference = -1;
  return compare_tree_lists(print, lists, style, [&](int a, int b, const signed char* excluded) {
    if (symmetric) return symmetric_coefficient(tree_buffer[a], tree_buffer[b], excluded, pectinate_max);
    // The matrix is remembered by tree number alone, which holds only as long as the excluded taxa
    // stay the same throughout the run.
    if (a != reference) {
      build_group_matrix(tree_buffer[a], excluded);
      reference = a;
    }
    return score_with_group_matrix(tree_buffer[b]);
  });
}

// Returns 1 when all groups of both trees are shared, 0 when all are contradicted, and 0.5 when
// they are neither. If neither tree has a group below the root the result is 0.
double osr_value(int a, int b, signed char* excluded) {
  // Groups are compared as the trees stand, whatever the collapse rule.
  const unsigned char collapsing = temp_collapse;
  temp_collapse = 0;
  // Puts the collapse rule back on every way out, including the early return for trees without
  // groups.
  struct Restore {
    unsigned char value;
    ~Restore() { temp_collapse = value; }
  } restore{collapsing};
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  std::vector<int> missing(usize(node_slots) + 1), marks(usize(node_slots) + 1);
  // Groups of x absent from y, and those of them that y contradicts.
  auto count_absent = [&](int x, int y, int* conflicting) {
    fill_ints(marks.data(), node_slots + 1, 0);
    groups_absent_from_tree(x, y, missing.data(), excluded, marks.data());
    // The absent groups come back as a tree of their own, so its internal nodes below the root are
    // the count.
    const int n = tree_node_count(missing.data());
    *conflicting = 0;
    for (int v = ntax + 1; v < n; ++v) *conflicting += marks[usize(v)] == 1;
    return n - ntax - 1;
  };
  int conflicts_a = 0, conflicts_b = 0;
  // Both directions are needed: a group of one tree can be missing from the other while the
  // other's groups are all present in the first.
  const int groups_a = internal_nodes_below_root(tree_buffer[a]);
  const int groups_b = internal_nodes_below_root(tree_buffer[b]);
  const int shared_a = groups_a - count_absent(a, b, &conflicts_a);
  const int shared_b = groups_b - count_absent(b, a, &conflicts_b);
  const int v = groups_a + groups_b;
  if (v < 1) return 0.0;
  const double w = shared_a + shared_b, m = conflicts_a + conflicts_b;
  // With 5 groups in each tree, 3 shared and 1 contradicted on either side, w is 6, m is 2 and v
  // is 10, which gives 0.5 * (1 + 0.4) = 0.7.
  return 0.5 * (1.0 + (w - m) / v);
}

double list_osr_values(bool print) {
  need_trees();
  absent_groups_filter = 0;
  drop_temp_collapsing("To calculate OSR,");
  std::vector<signed char> first(usize(ntrees) + 1, 0), second(usize(ntrees) + 1, 0);
  std::vector<signed char> excluded(usize(node_slots) + 1, 0);
  // An empty first list means all trees, and so does leaving out the "/" and the second list.
  if (!parse_list(first.data(), ntrees, "tree", nullptr)) std::fill(first.begin(), first.end(), 1);
  if (peek_nonblank() == '/') {
    next_nonblank();
    parse_list(second.data(), ntrees, "tree", nullptr);
    if (peek_nonblank() == '/') {
      next_nonblank();
      if (peek_nonblank() != ';') parse_list(excluded.data(), ntax, "taxon", taxon_names);
    }
  } else {
    std::fill(second.begin(), second.end(), 1);
  }
  if (!compare_tree_memory_fits()) err_abort("Sorry, not enough memory to calculate OSR");
  std::vector<double> row(usize(ntrees));
  double largest = 0.0;
  for (int i = 0; i < ntrees; ++i) {
    if (first[usize(i)] <= 0) continue;
    for (int j = 0; j < ntrees; ++j) {
      // Marks a pair that was not compared; real values lie between 0 and 1, so the two cannot be
      // confused. A tree is not compared with itself, which would otherwise raise the best value
      // to 1.
      row[usize(j)] = -1.0;
      if (second[usize(j)] <= 0 || j == i) continue;
      row[usize(j)] = osr_value(i, j, excluded.data());
      if (row[usize(j)] > largest) largest = row[usize(j)];
    }
    // The row is computed even without printing, since the largest value is still needed.
    if (!print) continue;
    std::snprintf(table_title, table_title_size, "OSR values to tree %i:", i);
    print_real_table(0, ntrees, row.data());
    out_printf("\n");
  }
  return largest;
}

// For each active character, finds the group of the tree that needs the cheapest flips to match
// it, and sums these costs. A negative cost01 counts each flip as 1 and ignores cost10. Sets of
// taxa are held as bits in 64-bit words.
int list_flip_distances(const int* tree, int cost01, int cost10) {
  need_data("Calculating flip distances");
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    if (r.sankoff || r.nstates > 2 || r.is_continuous)
      err_printf("Flip distance is to binary, non-sankoff matrices (char. %i)", c);
  }
  drop_temp_collapsing("To calculate flip distance,");
  // Rounded up: 130 taxa need 3 words.
  const int words = (ntax + 63) / 64;
  auto set_bit = [&](std::vector<uint64_t>& s, size_t row, int t) {
    s[row * usize(words) + usize(t / 64)] |= uint64_t{1} << (t % 64);
  };
  // The groups of the tree (every internal node), then one singleton set
  // per present taxon; a group of all ntax taxa reads as no character.
  const int nodes = tree_node_count(tree);
  std::vector<uint64_t> clades(usize(nodes) * usize(words), 0);
  std::vector<int> sizes(usize(nodes), 0);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    // Adds the taxon to every node on its way to the root. The walk must stop at ntax, since the
    // root has no parent to follow.
    for (int v = tree[t]; v >= ntax && v < nodes; v = tree[v]) {
      set_bit(clades, usize(v), t);
      ++sizes[usize(v)];
      if (v == ntax) break;
    }
  }
  std::vector<uint64_t> groups;
  for (int v = ntax; v < nodes; ++v) {
    if (sizes[usize(v)] == 0 || sizes[usize(v)] == ntax) continue;
    groups.insert(groups.end(), clades.begin() + ptrdiff_t(usize(v) * usize(words)),
                  clades.begin() + ptrdiff_t(usize(v + 1) * usize(words)));
  }
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    const size_t at = groups.size();
    groups.resize(at + usize(words), 0);
    groups[at + usize(t / 64)] |= uint64_t{1} << (t % 64);
  }
  const size_t group_count = groups.size() / usize(words);
  std::vector<uint64_t> ones(usize(words)), counted(usize(words));
  int total = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!char_records[c].active) continue;
    std::fill(ones.begin(), ones.end(), 0);
    std::fill(counted.begin(), counted.end(), 0);
    for (int t = 0; t < ntax; ++t) {
      if (tree[t] == 0) continue;
      const uint32_t cell = get_cell(t, c);
      if ((cell & 3u) == 3u) continue;  // missing or 0/1: agrees with any group
      // Taxa outside this set cannot add a flip, whichever group is tried.
      counted[usize(t / 64)] |= uint64_t{1} << (t % 64);
      if (cell == 2u) ones[usize(t / 64)] |= uint64_t{1} << (t % 64);
    }
    int best = 100000000;
    // Stops early at 0, as no other group can do better.
    for (size_t g = 0; g < group_count && best > 0; ++g) {
      const uint64_t* group = groups.data() + g * usize(words);
      int changes = 0;
      for (int w = 0; w < words; ++w) {
        const uint64_t diff = (ones[usize(w)] ^ group[w]) & counted[usize(w)];
        // Suppose taxa 0, 1 and 2 have state 1 and the group holds 0, 1 and 3. Taxa 2 and 3
        // differ: taxon 2 has state 1 outside the group and costs cost01, taxon 3 has state 0
        // inside it and costs cost10. With costs 2 and 3 the sum is 5; unweighted it is 2.
        if (cost01 < 0)
          changes += std::popcount(diff);
        else
          changes += cost01 * std::popcount(diff & ones[usize(w)]) + cost10 * std::popcount(diff & ~ones[usize(w)]);
      }
      if (changes < best) best = changes;
    }
    total += best;
  }
  return total;
}
