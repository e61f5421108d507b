// Random rooted trees with polytomies and relabelled copies, for the tests
// of the distances between trees.
#pragma once
#include <algorithm>
#include <random>
#include <vector>

#include "data/dataset.h"
#include "interp/tree_vectors.h"
#include "random_trees.h"

// A random binary tree of `taxa` terminals (ntax and node_slots set to fit)
// with each internal node other than the root collapsed with probability
// `collapse`; taxon 0 stays a child of the root.
template <class Rng>
std::vector<int> random_tree_with_polytomies(Rng& rng, int taxa, double collapse) {
  ntax = taxa;
  node_slots = 2 * taxa - 1;
  std::vector<int> tree = random_binary_tree(rng, taxa, node_slots);
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  std::bernoulli_distribution coin(collapse);
  bool any = false;
  for (int v = taxa + 1; v < tree[static_cast<size_t>(taxa)]; ++v)
    if (coin(rng)) marks[static_cast<size_t>(v)] = any = true;
  if (any) collapse_marked_nodes(tree.data(), marks.data());
  return tree;
}

// The tree with taxon t renamed to names[t]: the shape is kept, the
// terminals are permuted.
inline std::vector<int> relabel_tree(const std::vector<int>& tree, const std::vector<int>& names) {
  std::vector<int> out = tree;
  for (int t = 0; t < ntax; ++t) out[static_cast<size_t>(names[static_cast<size_t>(t)])] = tree[static_cast<size_t>(t)];
  return out;
}

// The set of terminals below each node, as one bit per taxon (ntax <= 64).
inline std::vector<uint64_t> clade_bits(const std::vector<int>& tree) {
  std::vector<uint64_t> below(static_cast<size_t>(tree[static_cast<size_t>(ntax)]), 0);
  for (int t = 0; t < ntax; ++t) {
    if (tree[static_cast<size_t>(t)] == 0) continue;
    below[static_cast<size_t>(t)] = uint64_t{1} << t;
    for (int v = tree[static_cast<size_t>(t)];; v = tree[static_cast<size_t>(v)]) {
      below[static_cast<size_t>(v)] |= uint64_t{1} << t;
      if (v == ntax) break;
    }
  }
  return below;
}
