/*
 * Scores a search tree with the auto-weighted criterion by working on a copy: the collapse marks
 * are cleared, the copy is made binary, and its nodes are renumbered from the packed taxa to the
 * full taxon set before aw_score_tree sees it. The tree handed in is left as it was.
 */
#include "engine/aw_packed_score.h"

#include <algorithm>

#include "data/dataset.h"
#include "engine/search_data.h"
#include "weights/auto_weighting.h"

namespace {

// Work vectors reused from call to call; they are shared, so two scorings must not overlap.
std::vector<int> full_tree, binary_copy;

}  // namespace

void make_packed_tree_binary(int* tree) {
  const int T = packed_ntax, root = packed_ntax, N = tree[root];
  std::vector<std::vector<int>> children(static_cast<size_t>(N));
  auto rebuild = [&] {
    for (auto& c : children) c.clear();
    for (int u = 0; u < N; ++u)
      if (u != root && tree[u] >= T && tree[u] < N) children[static_cast<size_t>(tree[u])].push_back(u);
  };
  rebuild();
  bool spliced = true;
  while (spliced) {
    spliced = false;
    // Starts above the root, so a root with one child is left alone.
    for (int u = T + 1; u < N; ++u)
      if (children[static_cast<size_t>(u)].size() == 1 && tree[u] >= T) {
        tree[children[static_cast<size_t>(u)][0]] = tree[u];
        tree[u] = 0;
        spliced = true;
        rebuild();
      }
  }
  std::vector<int> spare;
  for (int u = T + 1; u < N; ++u)
    if (children[static_cast<size_t>(u)].empty()) spare.push_back(u);
  for (int u = T; u < N; ++u) {
    std::vector<int>& c = children[static_cast<size_t>(u)];
    // Each round joins the last two children under a freed node and so lowers the count by one; a
    // node with 5 children needs 3 freed nodes.
    while (c.size() > 2 && !spare.empty()) {
      const int w = spare.back();
      spare.pop_back();
      const int a = c.back();
      c.pop_back();
      const int b = c.back();
      c.pop_back();
      tree[a] = tree[b] = w;
      tree[w] = u;
      c.push_back(w);
    }
  }
}

void copy_packed_tree(const int* tree, int N, std::vector<int>& out) {
  out.assign(tree, tree + N);
  out.push_back(0);
}

double aw_score_packed_tree(const int* given) {
  const int T = packed_ntax, N = given[packed_ntax];
  copy_packed_tree(given, N, binary_copy);
  for (int& e : binary_copy) e &= ~collapse_mark;
  make_packed_tree_binary(binary_copy.data());
  const int* tree = binary_copy.data();
  full_tree.assign(static_cast<size_t>(std::max(node_slots, ntax + N - T) + 1), 0);
  auto full_of = [&](int v) { return v < T ? packed_to_full[v] : ntax + (v - T); };
  for (int v = 0; v < N; ++v) {
    if (v == T) continue;
    // With 10 packed and 12 full taxa, internal node 13 becomes 15. Taxa outside the search keep
    // the 0 of an absent terminal.
    full_tree[static_cast<size_t>(full_of(v))] = full_of(tree[v]);
  }
  full_tree[static_cast<size_t>(ntax)] = ntax + (N - T);
  return aw_score_tree(full_tree.data());
}
