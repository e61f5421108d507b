// Branch swapping under auto-weighted optimisation. Every rearrangement is
// scored exactly (the whole tree, character by character) and taken when it
// improves the score by more than the tolerance; the swap goes on from the
// improved tree until no clip improves it. SPR moves the clipped clade to
// every other branch; TBR also reroots the clade, up to maxtbr levels below
// its root. Trees are in the search numbering.
#include "search/aw_swapping.h"

#include <algorithm>
#include <vector>

#include "data/dataset.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "search/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/tree_buffer.h"
#include "weights/auto_weighting.h"

namespace {

std::vector<int> full_tree, binary_copy;

bool in_clade(const int* tree, int node, int clade, int root) {
  for (int v = node; v != root && v >= 0; v = tree[v])
    if (v == clade) return true;
  return node == clade;
}

// Moves the clade at v (whose parent p is not the root) onto the branch
// above target: p leaves its place and is inserted above target.
void move_clade(int* tree, int v, int target) {
  const int p = tree[v];
  int sister = -1;
  for (int u = 0; u < tree[packed_ntax]; ++u)
    if (u != v && u != packed_ntax && tree[u] == p) sister = u;
  tree[sister] = tree[p];
  tree[p] = tree[target];
  tree[target] = p;
}

// Roots the clade at v on the branch above r (r at least two levels below
// v): v leaves the branch between its children and is put on the branch
// above r, and the links along the path from r to v turn round.
void reroot_clade(int* tree, int v, int r) {
  std::vector<int> path;  // r = u0, u1, ..., uk = v
  for (int u = r; u != v; u = tree[u]) path.push_back(u);
  path.push_back(v);
  const size_t k = path.size() - 1;
  const int below_v = path[k - 1];
  int other = -1;
  for (int u = 0; u < tree[packed_ntax]; ++u)
    if (u != below_v && u != packed_ntax && tree[u] == v) other = u;
  tree[other] = below_v;
  for (size_t i = 1; i + 1 < k; ++i) tree[path[i + 1]] = path[i];
  tree[path[0]] = v;
  tree[path[1]] = v;
}

// Trees handed to the swapper may hold collapsed nodes: a node left with one
// child is taken out and every node with more than two children is resolved
// with the nodes so freed, so that the swap starts from a binary tree.
void make_binary(int* tree) {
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

int depth_below(const int* tree, int node, int clade) {
  int d = 0;
  for (int u = node; u != clade; u = tree[u]) ++d;
  return d;
}

}  // namespace

double aw_score_packed_tree(const int* given) {
  const int T = packed_ntax, N = given[packed_ntax];
  binary_copy.assign(given, given + N + 1);
  for (int& e : binary_copy) e &= ~collapse_mark;
  make_binary(binary_copy.data());
  const int* tree = binary_copy.data();
  full_tree.assign(static_cast<size_t>(std::max(node_slots, ntax + N - T) + 1), 0);
  auto full_of = [&](int v) { return v < T ? packed_to_full[v] : ntax + (v - T); };
  for (int v = 0; v < N; ++v) {
    if (v == T) continue;
    full_tree[static_cast<size_t>(full_of(v))] = full_of(tree[v]);
  }
  full_tree[static_cast<size_t>(ntax)] = ntax + (N - T);
  return aw_score_tree(full_tree.data());
}

double aw_swap(int* tree, int first_slot, int limit, bool tbr) {
  const int T = packed_ntax, root = packed_ntax;
  const int N = tree[root];
  make_binary(tree);
  double best = aw_score_packed_tree(tree);
  const double start = best;
  std::vector<int> candidate;
  bool improved = true;
  while (improved && !stop_state) {
    improved = false;
    for (int v = 0; v < N && !improved && !stop_state; ++v) {
      if (v == root || tree[v] == root) continue;
      report_search_progress(best, 0);
      // The rootings of the clade: its own root, then (TBR) the nodes
      // within maxtbr levels below it.
      std::vector<int> rootings = {v};
      if (tbr && v >= T)
        for (int r = 0; r < N; ++r)
          if (r != v && r != root && in_clade(tree, r, v, root) && depth_below(tree, r, v) <= aw_settings.maxtbr &&
              depth_below(tree, r, v) >= 2)
            rootings.push_back(r);
      for (int r : rootings) {
        for (int target = 0; target < N && !improved && !stop_state; ++target) {
          // The outgroup stays the first child of the root.
          if (target == root || target == 0 || target == tree[v] || in_clade(tree, target, v, root)) continue;
          candidate.assign(tree, tree + N + 1);
          if (r != v) reroot_clade(candidate.data(), v, r);
          int sister = -1;
          for (int u = 0; u < N; ++u)
            if (u != v && u != root && candidate[u] == candidate[v]) sister = u;
          if (target == sister && r == v) continue;  // the clade's own place
          move_clade(candidate.data(), v, target);
          ++rearrangement_counter;
          const double score = aw_score_packed_tree(candidate.data());
          if (score + aw_settings.tolerance < best) {
            best = score;
            std::copy(candidate.begin(), candidate.end(), tree);
            improved = true;
          }
        }
        if (improved) break;
      }
    }
  }
  // The engine's child arrays and node sets follow the final tree again:
  // storing and renumbering it reads them.
  work_tree = tree;
  score_tree(tree, 3);
  // While trees are collected, an improved tree replaces those of the run.
  if (limit != 0 && best + aw_settings.tolerance < start) {
    drop_stored_trees_from(first_slot);
    rebuild_tree_hash();
    swap_result_score = best;
    store_tree_slot(tree, first_slot);
  }
  return best;
}

void aw_note_not_rerooted() {
  if (aw_settings.maxtbr == 0)
    out_printf("Note: clipped clade not rerooted (maxtbr = %i).\n", aw_settings.maxtbr);
  else if (aw_settings.maxtbr < ntax)
    out_printf("Note: clipped clade not rerooted beyond %i nodes.\n", aw_settings.maxtbr);
}
