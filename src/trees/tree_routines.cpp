/*
 * Counts the terminals below tree nodes and finds nodes of different trees that hold the same
 * terminals. A tree is an array giving each node's ancestor: terminals are numbered below ntax,
 * the root is ntax, and a terminal whose entry is 0 is treated as absent. The counting routines
 * use the shared child lists set by build_node_lists, while the matching routines build local
 * lists and leave the shared ones alone until a diagram is printed. Totals and sets are gathered
 * by walking a root-first list backwards, so children are finished before their parents.
 */
#include "trees/tree_routines.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/output.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/group_table.h"

namespace {

int bounded_count(const int* tree) {
  int n = tree_node_count(tree);
  return n > node_slots ? node_slots : n;
}

// Internal nodes of the tree, root first, breadth first; children lists
// into first / sister.
std::vector<int> top_down(const int* tree, std::vector<int>& first, std::vector<int>& sister) {
  const int n = bounded_count(tree);
  first.assign(usize(n), -1);
  sister.assign(usize(n), -1);
  // Going down through the numbers while inserting at the front leaves each child list in
  // ascending order: children 6, 3 and 1 end up as 1, 3, 6.
  for (int v = n - 1; v >= 0; --v) {
    if (v == ntax) continue;
    int p = tree[v];
    if (p < ntax || p >= n || (v < ntax && p == 0)) continue;
    sister[usize(v)] = first[usize(p)];
    first[usize(p)] = v;
  }
  std::vector<int> order{ntax};
  // The vector is also the queue and grows inside the loop, so it is walked by index; push_back
  // could invalidate iterators.
  for (size_t i = 0; i < order.size(); ++i)
    for (int c = first[usize(order[i])]; c >= 0; c = sister[usize(c)])
      if (c > ntax) order.push_back(c);
  return order;
}

// One bit per taxon for every node of the tree (excluded taxa left out).
std::vector<std::vector<uint64_t>> node_sets(const int* tree, const signed char* excluded, std::vector<int>& order) {
  std::vector<int> first, sister;
  order = top_down(tree, first, sister);
  const size_t words = (usize(ntax) + 63) / 64;
  std::vector<std::vector<uint64_t>> sets(usize(bounded_count(tree)), std::vector<uint64_t>(words, 0));
  for (size_t i = order.size(); i-- > 0;) {
    const int v = order[i];
    for (int c = first[usize(v)]; c >= 0; c = sister[usize(c)]) {
      if (c < ntax) {
        // A terminal's bit goes straight into its parent's set, and its own set stays empty. Taxon
        // 70 is bit 6 of word 1.
        if (!excluded || excluded[c] <= 0) sets[usize(v)][usize(c) / 64] |= uint64_t{1} << (c % 64);
      } else {
        for (size_t w = 0; w < words; ++w) sets[usize(v)][w] |= sets[usize(c)][w];
      }
    }
  }
  return sets;
}

// The map compares whole sets after hashing, so a collision costs time but cannot match different
// clades.
struct SetHash {
  size_t operator()(const std::vector<uint64_t>& s) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (uint64_t w : s) h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace

namespace {

// Counts and representatives of the internal nodes from their children,
// children first (the list holds the internal nodes root first).
void sum_clades_up(const int* tree, const int* list, int internal, int* counts, int* representatives) {
  // Needs the shared child lists of this same tree and the terminals' entries already filled in. A
  // node takes the representative of its last child that has one, or -1 if none has.
  const int n = bounded_count(tree);
  for (int i = internal; i-- > 0;) {
    const int v = list[i];
    if (v < ntax || v >= n) continue;
    int sum = 0, rep = -1;
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) {
      sum += counts[c];
      if (representatives[c] >= 0) rep = representatives[c];
    }
    counts[v] = sum;
    representatives[v] = rep;
  }
}

}  // namespace

int count_clade_taxa(const int* tree, int* counts, int* representatives, const signed char* excluded) {
  const int internal = build_node_lists(node_list, tree);
  for (int t = 0; t < ntax; ++t) {
    // An excluded taxon adds 0 and offers no representative, so a clade made up only of excluded
    // taxa ends with 0 and -1.
    const bool out = excluded && excluded[t] > 0;
    counts[t] = out ? 0 : 1;
    representatives[t] = out ? -1 : t;
  }
  sum_clades_up(tree, node_list, internal, counts, representatives);
  return internal;
}

int count_clade_terminals(const int* tree, int* counts, int* representatives, int* list) {
  const int internal = build_node_lists(list, tree);
  for (int t = 0; t < ntax; ++t) {
    counts[t] = 1;
    representatives[t] = t;
  }
  sum_clades_up(tree, list, internal, counts, representatives);
  return internal;
}

// From each of the m members, climbs tree2 to the first node with at least m terminals. If that
// node has exactly m and is the same for all members, it can hold no others. For members 1, 4 and
// 6, a node of size 3 reached from all three matches; reaching size 4 first means there is no
// match.
int corresponding_node(const int* tree1, int node, const int* tree2) {
  if (node < 0 || node >= bounded_count(tree1)) return -1;
  if (node < ntax) return node;
  std::vector<int> first, sister;
  top_down(tree1, first, sister);
  // The terminals below node in tree1.
  std::vector<int> members, stack{node};
  while (!stack.empty()) {
    int v = stack.back();
    stack.pop_back();
    for (int c = first[usize(v)]; c >= 0; c = sister[usize(c)]) {
      if (c < ntax)
        members.push_back(c);
      else
        stack.push_back(c);
    }
  }
  if (members.empty()) return -1;
  const int n2 = bounded_count(tree2);
  std::vector<int> sizes(usize(n2), 0);
  {
    std::vector<int> f2, s2;
    std::vector<int> order = top_down(tree2, f2, s2);
    for (size_t i = order.size(); i-- > 0;) {
      int v = order[i];
      for (int c = f2[usize(v)]; c >= 0; c = s2[usize(c)]) sizes[usize(v)] += c < ntax ? 1 : sizes[usize(c)];
    }
  }
  const int m = static_cast<int>(members.size());
  int found = -1;
  for (int x : members) {
    // A member absent from tree2 rules out a match.
    if (tree2[x] == 0 || tree2[x] < ntax || tree2[x] >= n2) return -1;
    int u = tree2[x];
    while (sizes[usize(u)] < m && u != ntax) u = tree2[u];
    if (sizes[usize(u)] != m) return -1;
    if (found < 0)
      found = u;
    else if (found != u)
      return -1;
  }
  return found;
}

void print_tree_with_marks(const int* source, const int* target, int* map, signed char* excluded, int mode) {
  if (excluded && mode >= 0) {
    int* one[1] = {const_cast<int*>(source)};
    read_consensus_exclusions(nullptr, excluded, one, 1);
  }
  // A negative mode leaves excluded taxa in the compared sets, though the terminal entries of map
  // still respect the exclusions.
  const signed char* out = mode >= 0 ? excluded : nullptr;
  std::vector<int> source_order, target_order;
  auto source_sets = node_sets(source, out, source_order);
  auto target_sets = node_sets(target, out, target_order);
  // The deepest source node of each set answers for it.
  std::unordered_map<std::vector<uint64_t>, int, SetHash> by_set;
  // emplace keeps the first entry for a set, and the reverse walk meets descendants before their
  // ancestors.
  for (size_t i = source_order.size(); i-- > 0;) by_set.emplace(source_sets[usize(source_order[i])], source_order[i]);
  const int nt = bounded_count(target);
  // Nodes not reached from the target's root keep this -1.
  for (int v = 0; v < nt; ++v) map[v] = -1;
  for (int v : target_order) {
    auto it = by_set.find(target_sets[usize(v)]);
    map[v] = it == by_set.end() ? -1 : it->second;
  }
  const int ns = bounded_count(source);
  for (int t = 0; t < ntax; ++t) {
    const bool shared = target[t] != 0 && t < ns && source[t] != 0 && !(excluded && excluded[t] > 0);
    if (mode == 1)
      map[t] = t;
    else
      map[t] = shared ? t : -1;
  }
  if (mode != 1) return;
  if (!node_labels) return;
  clear_node_labels();
  for (int v = 0; v < nt; ++v) {
    if (!node_labels[v]) continue;
    if (v < ntax && target[v] == 0) continue;
    // In mode 1 every terminal maps to itself, so map cannot show which ones are unshared; they
    // are tested again here.
    const bool cross = v < ntax ? ((excluded && excluded[v] > 0) || source[v] == 0) : map[v] < 0;
    if (cross)
      std::snprintf(node_labels[v], usize(2 * name_length), "X");
    else
      std::snprintf(node_labels[v], usize(2 * name_length), "%i", map[v]);
  }
  print_tree_diagram(target, ntax);
}
