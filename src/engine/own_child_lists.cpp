/*
 * Derives child lists from parent vectors, either into an object's own arrays or by pointing the
 * shared list globals at a caller's store for the lifetime of a guard object.
 */
#include "engine/own_child_lists.h"

#include <algorithm>

#include "data/dataset.h"
#include "engine/child_arrays.h"
#include "engine/search_data.h"

void OwnChildren::build(const int* tree) {
  const int n = std::min(tree[packed_ntax], node_slots);
  a.assign(static_cast<size_t>(n) + 1, -1);
  b.assign(static_cast<size_t>(n) + 1, -1);
  for (int v = 0; v < n; ++v) {
    // Entry packed_ntax holds the end of the node numbering, not a parent; a terminal with parent
    // 0 is absent.
    if (v == packed_ntax || (v < packed_ntax && tree[v] == 0)) continue;
    const int p = tree[v];
    if (p < 0 || p >= n) continue;
    // Nodes come in ascending order, so children 3 and 7 of node 9 give a[9] = 3 and b[9] = 7.
    if (a[static_cast<size_t>(p)] < 0) a[static_cast<size_t>(p)] = v;
    else b[static_cast<size_t>(p)] = v;
  }
}

int OwnChildren::sister(int x, int child) const {
  return child == a[static_cast<size_t>(x)] ? b[static_cast<size_t>(x)] : a[static_cast<size_t>(x)];
}

void OwnChildren::list_clade(int x, std::vector<int>& nodes) const {
  nodes.clear();
  nodes.push_back(x);
  // The growing vector doubles as the queue; indexing stays valid when push_back reallocates.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int v = nodes[i];
    if (v < packed_ntax) continue;
    nodes.push_back(a[static_cast<size_t>(v)]);
    nodes.push_back(b[static_cast<size_t>(v)]);
  }
}

GivenTreeLists::GivenTreeLists(GivenTreeStore& store, const int* packed_tree)
    : store_(store), kept_first_(first_child), kept_next_(next_sister), kept_list_(node_list),
      kept_counts_(child_counts) {
  const size_t slots = static_cast<size_t>(node_slots) + 2;
  store.tree.assign(slots, 0);
  unpack_tree_copy(packed_tree, store.tree.data());
  store.first.assign(slots, -1);
  store.next.assign(slots, -1);
  store.list.assign(slots, -1);
  store.counts.assign(slots, 0);
  // The globals now point into the store's vectors, which must not be resized or destroyed before
  // this object.
  first_child = store.first.data();
  next_sister = store.next.data();
  node_list = store.list.data();
  child_counts = store.counts.data();
}

// Nested objects must end in reverse order, or a stale pointer is restored.
GivenTreeLists::~GivenTreeLists() {
  first_child = kept_first_;
  next_sister = kept_next_;
  node_list = kept_list_;
  child_counts = kept_counts_;
}
