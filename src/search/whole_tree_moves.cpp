/*
 * Builds a clade move on a copy of the tree, then tests that copy against the constraint groups,
 * so a refused move needs no undoing.
 */
#include "search/whole_tree_moves.h"

#include <algorithm>

#include "data/dataset.h"
#include "engine/search_data.h"
#include "engine/search_prechecks.h"

void move_clade_on_copy(const OwnChildren& kids, const int* base, int* out, int x, int r, int t,
                        std::vector<int>& path) {
  const int n = std::min(base[packed_ntax], node_slots);
  std::copy(base, base + n, out);
  const int stem = base[x];
  const int sister = kids.sister(stem, x);
  out[sister] = base[stem];
  if (r != x && base[r] != x) {
    // Reverse the path from r's parent up to x's child on it, and hang x's
    // other child below that child.
    path.clear();
    for (int v = base[r]; v != x; v = base[v]) path.push_back(v);
    const int top = path.back();
    const int other = kids.sister(x, top);
    // Node x stays the clade's root: with r under a and a under x, a takes x's other child, and x
    // keeps a and gains r.
    for (size_t i = path.size() - 1; i > 0; --i) out[path[i]] = path[i - 1];
    out[other] = top;
    out[path[0]] = x;
    out[r] = x;
  }
  // When t is x's sister, its parent is the stem itself, so the stem returns to its old parent
  // instead of pointing to itself.
  out[stem] = base[t] == stem ? base[stem] : base[t];
  out[t] = stem;
  out[x] = stem;
}

bool moved_tree_keeps_constraints(int* moved) {
  if (!search_constraints_on || !constraint_groups_on) return true;
  constraint_sets(moved);
  return positive_groups_hold() && violated_negative_groups() == 0;
}
