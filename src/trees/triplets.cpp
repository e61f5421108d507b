/*
 * Compares many trees by how each resolves every set of three items. The constructor reduces each
 * tree to a matrix of the depths at which pairs of items meet, and resolve reads a triplet's
 * grouping from three of its cells. The pcr and lsi scores call resolve directly, whereas
 * pcr_of_remaining reads the table that fill_table must have made first. The two free functions
 * turn a percentage into a number of trees and blank out the higher scores.
 */
#include "trees/triplets.h"

#include <algorithm>
#include <cmath>

#include "data/dataset.h"
#include "interp/tree_vectors.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

}  // namespace

// Items are numbered by their place in the list, and each must be a terminal below ntax because it
// indexes item_of.
TripletData::TripletData(const std::vector<int>& items, const std::vector<const int*>& trees)
    : items_(static_cast<int>(items.size())) {
  const int c = items_;
  std::vector<int> item_of(at(ntax), -1);
  for (int i = 0; i < c; ++i) item_of[at(items[at(i)])] = i;
  for (const int* tree : trees) {
    const int n = tree_node_count(tree);
    std::vector<int> depth(at(n), -1);
    depth[at(ntax)] = 0;
    for (int v = 0; v < n; ++v) {
      if (v == ntax || (v < ntax && tree[v] <= 0)) continue;
      std::vector<int> path;
      int u = v;
      // Climbs to the first ancestor of known depth, then numbers the path back down: from a
      // terminal whose parent hangs on the root, the parent gets 1 and the terminal 2. The size
      // limit ends the climb on a malformed tree.
      while (u != ntax && u >= 0 && u < n && depth[at(u)] < 0 && path.size() <= at(n)) {
        path.push_back(u);
        u = tree[u];
      }
      int d = u >= 0 && u < n && depth[at(u)] >= 0 ? depth[at(u)] : 0;
      for (auto it = path.rbegin(); it != path.rend(); ++it) depth[at(*it)] = ++d;
    }
    // Items below each node, merged from the deepest nodes up: every pair
    // meeting first at a node gets that node's depth.
    std::vector<int> order;
    for (int v = 0; v < n; ++v)
      if (v != ntax && depth[at(v)] > 0 && (v >= ntax || item_of[at(v)] >= 0)) order.push_back(v);
    // Deepest first, so a node's own list is complete before it is merged into its parent's.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[at(a)] > depth[at(b)]; });
    std::vector<std::vector<int>> below(at(n));
    for (int t = 0; t < ntax; ++t)
      if (item_of[at(t)] >= 0 && tree[t] > 0) below[at(t)].push_back(item_of[at(t)]);
    std::vector<int> pair_depth(at(c) * at(c), 0);
    for (int v : order) {
      const int p = tree[v];
      if (p < ntax || p >= n) continue;
      std::vector<int>& up = below[at(p)];
      // The parent's list holds only items from children merged earlier, so each pair is set once,
      // at its lowest common node. Pairs never set keep 0, the same depth as a meeting at the
      // root.
      for (int a : up)
        for (int b : below[at(v)]) {
          pair_depth[at(a) * at(c) + at(b)] = depth[at(p)];
          pair_depth[at(b) * at(c) + at(a)] = depth[at(p)];
        }
      up.insert(up.end(), below[at(v)].begin(), below[at(v)].end());
      std::vector<int>().swap(below[at(v)]);
    }
    depths_.push_back(std::move(pair_depth));
  }
}

TripletResolution TripletData::resolve(int k, int i, int j, int m) const {
  const std::vector<int>& d = depths_[at(k)];
  const size_t c = at(items_);
  // The pair meeting deepest excludes the third item: depths ij 3, im 1 and jm 1 give
  // third_outside. A tie for the deepest is unresolved.
  const int ij = d[at(i) * c + at(j)], im = d[at(i) * c + at(m)], jm = d[at(j) * c + at(m)];
  if (ij > im && ij > jm) return third_outside;
  if (im > ij && im > jm) return second_outside;
  if (jm > ij && jm > im) return first_outside;
  return unresolved;
}

std::vector<double> TripletData::pcr() const {
  const int c = items_;
  std::vector<double> counts(at(c), 0.0);
  const int e = tree_count();
  for (int i = 0; i < c; ++i)
    for (int j = i + 1; j < c; ++j)
      for (int m = j + 1; m < c; ++m) {
        // The first tree sets the grouping that all the others must repeat; a triplet it leaves
        // unresolved counts for nobody.
        const TripletResolution r = e > 0 ? resolve(0, i, j, m) : unresolved;
        bool all = r != unresolved;
        for (int k = 1; k < e && all; ++k) all = resolve(k, i, j, m) == r;
        if (!all) continue;
        counts[at(i)] += 1.0;
        counts[at(j)] += 1.0;
        counts[at(m)] += 1.0;
      }
  // The number of triplets an item takes part in: with 5 items, 4 * 3 / 2 = 6. With one or two
  // items it is 0 and the scores become 0.
  const double divisor = (c - 1.0) * (c - 2.0) * 0.5;
  for (double& v : counts) v = divisor > 0 ? v / divisor : 0.0;
  return counts;
}

std::vector<double> TripletData::lsi() const {
  const int c = items_;
  const int e = tree_count();
  std::vector<double> sums(at(c), 0.0);
  for (int i = 0; i < c; ++i)
    for (int j = i + 1; j < c; ++j)
      for (int m = j + 1; m < c; ++m) {
        // Indexed by the resolution's value, so slot 0 must be unresolved.
        int per[4] = {0, 0, 0, 0};
        for (int k = 0; k < e; ++k) ++per[resolve(k, i, j, m)];
        double add;
        if (per[0] == 0 && (per[1] == e || per[2] == e || per[3] == e)) {
          add = 1.0;
        } else {
          int counts[3] = {per[1], per[2], per[3]};
          std::sort(counts, counts + 3);
          // The lead of the commonest grouping over the next, as a share of all trees: 6, 2 and 1
          // of 10 trees, with one unresolved, add 0.4.
          add = e > 0 ? static_cast<double>(counts[2] - counts[1]) / e : 0.0;
        }
        sums[at(i)] += add;
        sums[at(j)] += add;
        sums[at(m)] += add;
      }
  const double divisor = (c - 1.0) * (c - 2.0) * 0.5;
  for (double& v : sums) v = divisor > 0 ? v / divisor : 0.0;
  return sums;
}

size_t TripletData::index(int i, int j, int m) const {
  const size_t c = at(items_);
  return (at(i) * c + at(j)) * c + at(m);
}

// Only cells with i < j < m are filled, so lookups must give the items in increasing order.
void TripletData::fill_table(int required) {
  const int c = items_;
  const int e = tree_count();
  table_.assign(at(c) * at(c) * at(c), false);
  for (int i = 0; i < c; ++i)
    for (int j = i + 1; j < c; ++j)
      for (int m = j + 1; m < c; ++m) {
        int per[4] = {0, 0, 0, 0};
        for (int k = 0; k < e; ++k) ++per[resolve(k, i, j, m)];
        table_[index(i, j, m)] = per[1] >= required || per[2] >= required || per[3] >= required;
      }
}

std::vector<double> TripletData::pcr_of_remaining(const std::vector<char>& pruned,
                                                  const std::vector<char>& untouchable) const {
  const int c = items_;
  int m = 0;
  for (int i = 0; i < c; ++i) m += pruned[at(i)] ? 0 : 1;
  std::vector<double> values(at(c), 0.0);
  for (int i = 0; i < c; ++i)
    for (int j = i + 1; j < c; ++j)
      for (int k = j + 1; k < c; ++k) {
        if (pruned[at(i)] || pruned[at(j)] || pruned[at(k)] || !in_table(i, j, k)) continue;
        values[at(i)] += 1.0;
        values[at(j)] += 1.0;
        values[at(k)] += 1.0;
      }
  // Counts over the items left, not all of them: 6 items with 2 pruned leave 4, so the divisor is
  // 3.
  const double divisor = (m - 1.0) * (m - 2.0) * 0.5;
  for (int i = 0; i < c; ++i) {
    if (pruned[at(i)])
      values[at(i)] = -1.0;
    else if (!untouchable.empty() && untouchable[at(i)])
      values[at(i)] = 1.0;
    else
      values[at(i)] = divisor > 0 ? values[at(i)] / divisor : 0.0;
  }
  return values;
}

int required_trees(int frequency, int trees) {
  if (frequency >= 100) return trees;
  // More than the given share: 50 percent of 10 trees needs 6. At 100 this would give 11, hence
  // the case above.
  return static_cast<int>(std::trunc(frequency * trees * 0.01)) + 1;
}

// Keeps the given number of lowest distinct values and sets higher ones to -1. With worst 2 and
// values 0.5, 0.2, 0.8, 0.3, the threshold falls to 0.5, then 0.3, leaving 0.2 and 0.3. Negative
// values are passed over, and worst of 0 or less changes nothing.
void hide_above_worst(std::vector<double>& values, int worst) {
  if (worst <= 0) return;
  double threshold = 1.0;
  std::vector<double> list;
  for (double v : values) {
    if (v < 0 || !(v < threshold) || std::find(list.begin(), list.end(), v) != list.end()) continue;
    list.push_back(v);
    if (static_cast<int>(list.size()) > worst) {
      list.erase(std::max_element(list.begin(), list.end()));
      threshold = *std::max_element(list.begin(), list.end());
    }
  }
  for (double& v : values)
    if (v > threshold) v = -1.0;
}
