#include "search/iiw_wagner.h"

#include <utility>
#include <vector>

#include "data/link_tables.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "links/iiw_estimates.h"
#include "engine/child_arrays.h"
#include "weights/implied_weights.h"

namespace {

// Reused between insertions.
std::vector<int> pairs, level;

// Replacement of the best branch, as the plain builder does it: fits may
// be up to 0.01 higher, lengths must be lower.
bool replaces(double cost, double best) { return kimp_on ? cost < best + 0.01 : cost < best; }

}  // namespace

void refresh_iiw_wagner_sets(const int* tree, int node) {
  clear_iiw_clip_context();
  for (int k = 0; k < ncomplexes; ++k)
    if (complexes[static_cast<size_t>(k)].iiw) score_iiw_complex(tree, k, node, -1, 0);
}

double iiw_insertion_cost(int b, int v) {
  join_bound = unbounded_join;
  join_clade_words = node_sets[b].down;
  join_branch_words = node_sets[v].branch;
  join_fn();
  if (join_within_bound && wide_char_count) wide_join_fn(b, v, 0);
  if (!join_within_bound) return unbounded_join;
  // The terminal is outside the tree, so its own sets stand alone (as a
  // clipped clade's do) and no branch is its own place.
  set_iiw_clip_context(b, -1, -1);
  const double cost = iiw_join_cost(b, v, 0, join_result, unbounded_join, 0);
  clear_iiw_clip_context();
  return cost;
}

int best_iiw_insertion_branch(int b, InsertionVerdict verdict) {
  const int root = packed_ntax;
  const int first = next_sister[0];
  // The branches in the builder's reading order: the sister of taxon 0,
  // then the two children of each inner node in level order.
  pairs.clear();
  level.clear();
  if (first > root) level.push_back(first);
  for (size_t k = 0; k < level.size(); ++k) {
    const int v = level[k];
    if (first_child[v] > root) level.push_back(first_child[v]);
    if (second_child[v] > root) level.push_back(second_child[v]);
  }
  const int backward = random_coin();
  for (size_t k = 0; k < level.size(); ++k) {
    const int v = level[backward ? level.size() - 1 - k : k];
    pairs.push_back(first_child[v]);
    pairs.push_back(second_child[v]);
  }
  int best_branch = -1, second_tier = -1;
  double best = unbounded_join, second_cost = unbounded_join;
  // The cost of x when allowed (-1 when refused; a second choice is noted).
  auto price = [&](int x) {
    const double cost = iiw_insertion_cost(b, x);
    if (verdict) {
      const int allowed = verdict(b, x);
      if (allowed != 1) {
        if (allowed < 0 && cost < second_cost) {
          second_tier = x;
          second_cost = cost;
        }
        return -1.0;
      }
    }
    return cost;
  };
  auto consider = [&](int x) {
    const double cost = price(x);
    if (cost < 0.0) return;
    if (best_branch < 0 || replaces(cost, best)) {
      best = cost;
      best_branch = x;
    }
  };
  if (!backward) consider(first);
  for (int x : pairs) {
    if (best_branch >= 0 && best == 0.0) break;
    consider(x);
  }
  if (backward) {
    // Read backwards, the first branch comes last and wins only when
    // strictly cheaper.
    const double cost = price(first);
    if (cost >= 0.0 && (best_branch < 0 || cost < best)) best_branch = first;
  }
  if (best_branch < 0) best_branch = second_tier;
  return best_branch < 0 ? first : best_branch;
}
