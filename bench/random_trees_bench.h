// Random trees for the benchmarks on stored trees: a fixed generator (the
// same trees on every machine), a one-character data set that only names
// the taxa, and random binary trees over the taxa in memory.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"

inline uint32_t bench_seed = 12345;

// The next value of the generator, 0 to 32767.
inline int next_value() {
  bench_seed = bench_seed * 1103515245u + 12345u;
  return static_cast<int>((bench_seed >> 16) & 0x7fff);
}

// A value from 0 to n - 1.
inline int below(int n) { return static_cast<int>(((static_cast<uint32_t>(next_value()) << 15) | next_value()) % n); }

// A data set of `taxa` taxa and one character.
inline std::string one_character_matrix(int taxa) {
  std::string text = "xread 1 " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    text += 't';
    text += std::to_string(t);
    text += t % 2 ? " 1\n" : " 0\n";
  }
  return text + ";\n";
}

// A random binary tree over the ntax taxa (taxa added in random order, each
// on a random branch), written into tree.
inline void random_tree(std::vector<int>& tree) {
  std::vector<int> order(static_cast<size_t>(ntax));
  for (int i = 0; i < ntax; ++i) order[static_cast<size_t>(i)] = i;
  for (int i = ntax - 1; i > 0; --i) std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(below(i + 1))]);
  std::fill(tree.begin(), tree.end(), 0);
  tree[static_cast<size_t>(order[0])] = ntax;
  tree[static_cast<size_t>(order[1])] = ntax;
  int next = ntax + 1;
  std::vector<int> branches = {order[0], order[1]};
  for (int k = 2; k < ntax; ++k) {
    const int b = branches[static_cast<size_t>(below(static_cast<int>(branches.size())))];
    const int node = next++;
    tree[static_cast<size_t>(node)] = tree[static_cast<size_t>(b)];
    tree[static_cast<size_t>(b)] = node;
    tree[static_cast<size_t>(order[static_cast<size_t>(k)])] = node;
    branches.push_back(node);
    branches.push_back(order[static_cast<size_t>(k)]);
  }
  tree[static_cast<size_t>(ntax)] = next;
}
