// Random rooted binary trees for property tests, in the numbering of the
// search engine: terminals 0 .. terminals - 1, the root at `terminals`
// holding the node count, taxon 0 the root's first child.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

// A tree vector of `slots` + 1 entries; every terminal is present. Each
// terminal after the first two goes on a random branch of the tree so far.
template <class Rng>
std::vector<int> random_binary_tree(Rng& rng, int terminals, int slots) {
  std::vector<int> t(static_cast<size_t>(slots) + 1, 0);
  const int root = terminals;
  t[static_cast<size_t>(root)] = 2 * terminals - 1;
  std::vector<int> taxa;
  for (int i = 1; i < terminals; ++i) taxa.push_back(i);
  std::shuffle(taxa.begin(), taxa.end(), rng);
  t[0] = root;
  t[static_cast<size_t>(taxa[0])] = root;
  std::vector<int> placed = {taxa[0]};
  int next = root + 1;
  for (size_t i = 1; i < taxa.size(); ++i) {
    const int target = placed[rng() % placed.size()];
    const int stem = next++;
    t[static_cast<size_t>(stem)] = t[static_cast<size_t>(target)];
    t[static_cast<size_t>(target)] = stem;
    t[static_cast<size_t>(taxa[i])] = stem;
    placed.push_back(taxa[i]);
    placed.push_back(stem);
  }
  return t;
}
