#include "trees/triplet_distances.h"

#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "interp/output.h"

namespace {

// How one tree resolves the triplet {x, y, z}.
enum Resolution { unresolved, xy_together, xz_together, yz_together };

// Marks on the nodes of one tree, stamped per pair (x, y) so that they need
// no clearing: stamp + 0 on x's path, + 1 on y's path below their common
// ancestor m, + 2 on m and above.
class TripletMarks {
 public:
  explicit TripletMarks(const int* tree) : tree_(tree), marks_(usize(tree_node_count(tree)), 0) {}

  void mark_pair(int x, int y, int stamp) {
    stamp_ = stamp;
    for (int v = tree_[x];; v = tree_[v]) {
      marks_[usize(v)] = stamp;
      if (v == ntax) break;
    }
    int v = tree_[y];
    while (marks_[usize(v)] != stamp) {
      marks_[usize(v)] = stamp + 1;
      v = tree_[v];
    }
    meet_ = v;
    for (;; v = tree_[v]) {
      marks_[usize(v)] = stamp + 2;
      if (v == ntax) break;
    }
  }

  Resolution resolve(int z) const {
    int v = tree_[z];
    while (marks_[usize(v)] < stamp_) v = tree_[v];
    if (v == meet_) return unresolved;
    const int mark = marks_[usize(v)] - stamp_;
    return mark == 2 ? xy_together : mark == 0 ? xz_together : yz_together;
  }

  void clear() { std::fill(marks_.begin(), marks_.end(), 0); }

 private:
  const int* tree_;
  std::vector<int> marks_;
  int stamp_ = 0;
  int meet_ = 0;
};

}  // namespace

TripletCounts count_triplets(const int* tree_a, const int* tree_b, int root_taxon) {
  std::vector<int> taxa;
  for (int t = 0; t < ntax; ++t)
    if (tree_a[t] != 0 && t != root_taxon) taxa.push_back(t);
  TripletMarks marks_a(tree_a), marks_b(tree_b);
  TripletCounts counts;
  const size_t n = taxa.size();
  int stamp = 1;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      if (stamp > 1499999999 - 3) {
        marks_a.clear();
        marks_b.clear();
        stamp = 1;
      }
      marks_a.mark_pair(taxa[i], taxa[j], stamp);
      marks_b.mark_pair(taxa[i], taxa[j], stamp);
      stamp += 3;
      for (size_t k = j + 1; k < n; ++k) {
        const Resolution ra = marks_a.resolve(taxa[k]);
        const Resolution rb = marks_b.resolve(taxa[k]);
        counts.total += 2;
        const int resolving = (ra != unresolved) + (rb != unresolved);
        if (ra == rb) {
          if (ra != unresolved) counts.resolved += 2;
        } else if (resolving == 1) {
          counts.resolved += 1;
          counts.false_count += 1;
          counts.false_count_once += 1;
        } else {
          counts.resolved += 2;
          counts.false_count += 2;
          counts.false_count_once += 1;
        }
      }
    }
  return counts;
}

double triplet_value(const TripletCounts& counts, int mode) {
  switch (mode) {
    case 0:
      // No triplet resolved in either tree: the trees agree on all of them.
      return counts.resolved ? double(counts.false_count) / double(counts.resolved) : 0.0;
    case 1:
      return counts.total ? double(counts.false_count) / double(counts.total) : 0.0;
    case 2:
      return double(counts.false_count);
    default:
      return double(counts.false_count_once);
  }
}

int check_triplet_trees(int i, int j) {
  const int* a = tree_buffer[i];
  const int* b = tree_buffer[j];
  for (int t = 0; t < ntax; ++t)
    if ((a[t] != 0) != (b[t] != 0)) err_printf("Triplet distances need identical taxon sets (trees %i-%i)", i, j);
  for (int t = 0; t < ntax; ++t) {
    if (a[t] != ntax) continue;
    if (b[t] != ntax) err_printf("For triplet distances, trees (%i-%i) must be rooted identically", i, j);
    return t;
  }
  err_printf("For triplet distances, trees (%i-%i) must be rooted on a terminal taxon", i, j);
}

double triplet_distance(int a, int b) {
  return triplet_value(count_triplets(tree_buffer[a], tree_buffer[b], triplet_root_taxon), triplet_mode);
}

double list_triplet_distances(bool print) {
  need_trees();
  std::vector<signed char> first(usize(ntrees) + 1), second(usize(ntrees) + 1);
  if (!parse_list(first.data(), ntrees, "tree", nullptr)) std::fill(first.begin(), first.end(), 1);
  if (peek_nonblank() == '/') {
    next_nonblank();
    parse_list(second.data(), ntrees, "tree", nullptr);
  } else {
    std::fill(second.begin(), second.end(), 1);
  }
  if (peek_nonblank() == '/') err_abort("Triplet distances take no taxon list (trees are compared on all their taxa)");
  int pairs = 0;
  for (int i = 0; i < ntrees; ++i)
    for (int j = 0; j < ntrees; ++j) pairs += first[usize(i)] > 0 && second[usize(j)] > 0;
  std::vector<double> row(usize(ntrees));
  std::vector<int> int_row(usize(ntrees));
  double largest = 0.0;
  int done = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (first[usize(i)] <= 0) continue;
    for (int j = 0; j < ntrees; ++j) {
      row[usize(j)] = -1.0;
      int_row[usize(j)] = -1;
      if (second[usize(j)] <= 0) continue;
      if (print) progress_update(done++, pairs, "Triplet distances");
      if (j == i) continue;
      triplet_root_taxon = check_triplet_trees(i, j);
      const double value = triplet_distance(i, j);
      row[usize(j)] = value;
      int_row[usize(j)] = static_cast<int>(value);
      if (value > largest) largest = value;
    }
    if (!print) continue;
    progress_end();
    if (triplet_mode < 2) {
      std::snprintf(table_title, table_title_size, "Triplet distances to tree %i:", i);
      print_real_table(0, ntrees, row.data());
    } else {
      std::snprintf(table_title, table_title_size,
                    triplet_mode == 2 ? "False triplets, between tree %i:"
                                      : "Differently resolved triplets, relative to tree %i:",
                    i);
      print_int_table(0, ntrees, int_row.data());
    }
    out_printf("\n");
  }
  return largest;
}
