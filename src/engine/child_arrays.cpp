#include "engine/child_arrays.h"

#include <initializer_list>

#include "data/dataset.h"

namespace {

// Climbs from every present terminal, last to first, recording each node's
// children on the first visits; a climb stops at a node already visited or
// above the root (whose entry, the node count, is no node). Returns the
// largest number of children of a node.
template <class Record>
int climb_children(const int* tree, int terminals, int nodes, Record record) {
  // The climbs read the tree in no order: ask for all of it at once rather
  // than one miss at a time (a tree just made or read is often not in the
  // cache).
  for (int i = 0; i < nodes; i += 16) __builtin_prefetch(tree + i);
  const int count = tree[terminals];
  for (int i = 0; i < nodes; ++i) child_counts[i] = 0;
  int widest = 0;
  for (int t = terminals - 1; t >= 0; --t) {
    if (tree[t] == 0) continue;
    int child = t;
    int node = tree[t];
    while (node != count && node >= terminals && node < nodes) {
      const bool visited = child_counts[node] > 0;
      record(node, child, visited);
      if (++child_counts[node] > widest) widest = child_counts[node];
      if (visited) break;
      child = node;
      node = tree[node];
    }
  }
  return widest;
}

}  // namespace

void build_child_arrays(const int* tree) {
  climb_children(tree, packed_ntax, packed_nodes, [](int node, int child, bool visited) {
    if (!visited) {
      first_child[node] = child;
      return;
    }
    second_child[node] = child;
    next_sister[child] = first_child[node];
    next_sister[first_child[node]] = child;
  });
}

int build_child_arrays_partial(const int* tree) {
  int nodes = tree[ntax];
  if (nodes > node_slots) nodes = node_slots;
  for (int i = 0; i < nodes; ++i) next_sister[i] = -1;
  const int widest = climb_children(tree, ntax, nodes, [](int node, int child, bool visited) {
    if (!visited) first_child[node] = child;
    else next_sister[second_child[node]] = child;
    second_child[node] = child;
    next_sister[child] = -1;
  });
  return widest <= 2;
}

int list_internal_nodes(const int* tree, int* list) {
  (void)tree;
  int count = 0;
  list[count++] = packed_ntax;
  // Each child is written at the end of the list and kept only when it is
  // an internal node (no branch to mispredict); the last two places are
  // filled one at a time so that a broken tree never writes past the list.
  int head = 0;
  for (; head < count && count + 2 <= packed_nodes; ++head) {
    const int v = list[head];
    const int a = first_child[v], b = second_child[v];
    list[count] = a;
    count += a >= packed_ntax;
    list[count] = b;
    count += b >= packed_ntax;
  }
  for (; head < count && count < packed_nodes; ++head) {
    const int v = list[head];
    for (int child : {first_child[v], second_child[v]})
      if (child >= packed_ntax && count < packed_nodes) list[count++] = child;
  }
  for (int i = count - 1; i >= 0; --i) {
    const int v = list[i];
    terminal_counts[v] = terminal_counts[first_child[v]] + terminal_counts[second_child[v]];
  }
  return count;
}
