// Tree shapes in their fixed order: for n leaves, the splits of the root
// into j and n - j leaves for j = 1, 2, ..., n / 2; within a split the
// shapes of the large part vary slowest, and a split into two halves of the
// same size takes every unordered pair of half shapes once. The k-th shape
// of that order is built directly (no list of all shapes is needed, which
// for 28 leaves would hold 253,450,711 of them).
#include "trees/tree_shapes.h"

#include <algorithm>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/tree_vectors.h"

namespace {

size_t usize(int n) { return static_cast<size_t>(n); }

// Rows of one split of n leaves: j leaves in the small part.
long long split_rows(int n, int j) {
  const long long s = count_tree_shapes(j), t = count_tree_shapes(n - j);
  if (2 * j == n && s > 1) return s * (s + 1) / 2;
  return s * t;
}

// Writes shape number index of n leaves (positions first ... first + n - 1)
// below node root; internal nodes take numbers from next.
void build_shape(std::vector<int>& tree, int n, int first, long long index, int root, int& next) {
  if (n == 2) {
    tree[usize(first)] = tree[usize(first + 1)] = root;
    return;
  }
  if (n == 3) {
    tree[usize(first)] = root;
    const int u = next++;
    tree[usize(u)] = root;
    tree[usize(first + 1)] = tree[usize(first + 2)] = u;
    return;
  }
  int j = 1;
  for (; j < n / 2 && index >= split_rows(n, j); ++j) index -= split_rows(n, j);
  const long long s = count_tree_shapes(j);
  long long small = 0, large = 0;
  if (2 * j == n && s > 1) {
    // Pairs (a, b) in the order b = 0, 1, ... and a = b .. s - 1.
    long long b = 0;
    while (index >= s - b) {
      index -= s - b;
      ++b;
    }
    small = b + index;
    large = b;
  } else {
    small = index % s;
    large = index / s;
  }
  if (j == 1) {
    tree[usize(first)] = root;
  } else {
    const int u = next++;
    tree[usize(u)] = root;
    build_shape(tree, j, first, small, u, next);
  }
  const int w = next++;
  tree[usize(w)] = root;
  build_shape(tree, n - j, first + j, large, w, next);
}

}  // namespace

long long count_tree_shapes(int n) {
  static std::vector<long long> known = {1, 1, 1, 1};
  while (static_cast<int>(known.size()) <= n) {
    const int m = static_cast<int>(known.size());
    long long sum = 0;
    for (int j = 1; j <= m / 2; ++j) {
      const long long wj = known[usize(j)];
      sum += 2 * j == m ? wj * (wj + 1) / 2 : wj * known[usize(m - j)];
    }
    known.push_back(sum);
  }
  return n < 0 ? 1 : known[usize(n)];
}

void enumerate_tree_shapes() {
  if (ntax > 29) err_abort("Sorry, max. number of taxa is 29!");
  const int n = ntax - 1;  // leaves of the ingroup
  const long long total = count_tree_shapes(n);
  const int stored = static_cast<int>(std::min<long long>(total, maxtrees));
  // Work memory first: when it is short the stored trees stay.
  if (ram_free_bytes() < 2 * usize(node_slots) * sizeof(int)) ram_alloc(2 * usize(node_slots) * sizeof(int));
  ntrees = 0;
  std::vector<int> shape(usize(node_slots) + 1), tree(usize(node_slots));
  int shown = 0;
  for (int k = 0; k < stored; ++k) {
    if (n > 12) {
      const int percent = static_cast<int>(100LL * k / maxtrees);
      if (percent > shown) {
        shown = percent;
        progress_update(percent, 100, "Generating");
      }
    }
    std::fill(shape.begin(), shape.end(), 0);
    int next = n + 1;
    build_shape(shape, n, 0, k, n, next);
    // Into the data set's numbering: shape nodes move up by one (the
    // shape's root becomes the root's second child through a new node),
    // position 0 becomes the last taxon, taxon 0 the outgroup.
    std::fill(tree.begin(), tree.end(), 0);
    const int extra = node_slots - 1;
    auto place = [&](int shape_node) { return shape_node == n ? extra : shape_node + 1; };
    for (int p = 1; p < n; ++p) tree[usize(p)] = place(shape[usize(p)]);
    tree[usize(ntax - 1)] = place(shape[0]);
    for (int u = n + 1; u < next; ++u) tree[usize(u + 1)] = place(shape[usize(u)]);
    tree[usize(extra)] = ntax;
    tree[0] = ntax;
    tree[usize(ntax)] = node_slots;
    renumber_internal_nodes(tree.data(), nullptr);
    append_tree_raw(tree.data());
  }
  progress_end();
  tree_changed = 1;
  out_printf("Generated %i tree-shapes%s", ntrees, ntrees == maxtrees ? " (filled tree buffer)" : "");
  out_newline();
}
