// Complexes weighted with individual implied weights inside tree searches:
// exact scoring of the candidate trees (see iiw_search.h).
#include "links/iiw_search.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/individual_weights.h"
#include "links/link_tables.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/whole_tree_moves.h"
#include "weights/implied_weights.h"

namespace {

// Fits are sums of fractions: a tree must be better by more than the noise
// of summing them in another order.
constexpr double iiw_noise = 1e-8;

std::vector<int> full_tree, own_first, own_next, own_list, own_counts;

struct SavedRecord {
  int c;
  int32_t steps;
  double fit;
};
std::vector<SavedRecord> saved_records;

// The two children of every internal node of the tree being swapped.
OwnChildren kids;

void build_own_children(const int* tree) { kids.build(tree); }
int sister_of(int x, int child) { return kids.sister(x, child); }

void make_moved_tree(const int* base, int* out, int x, int r, int t, std::vector<int>& path) {
  move_clade_on_copy(kids, base, out, x, r, t, path);
}

void list_clade(int x, std::vector<int>& nodes) { kids.list_clade(x, nodes); }

bool keeps_constraints(int* moved) { return moved_tree_keeps_constraints(moved); }

// The moves of the clip at x: (rooting, target) pairs giving another tree.
struct Clip {
  int x = -1, stem = -1, sister = -1;
  std::vector<int> clade;
  std::vector<unsigned char> in_clade;
  std::vector<std::pair<int, int>> moves;
};

bool list_moves(const int* tree, int kind, int x, Clip& clip) {
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  if (x == root || x == 0 || x >= n || (x < root && tree[x] == 0) || tree[x] == root) return false;
  build_own_children(tree);
  clip.x = x;
  clip.stem = tree[x];
  clip.sister = sister_of(clip.stem, x);
  list_clade(x, clip.clade);
  clip.in_clade.assign(static_cast<size_t>(n) + 1, 0);
  for (int v : clip.clade) clip.in_clade[static_cast<size_t>(v)] = 1;
  clip.in_clade[static_cast<size_t>(clip.stem)] = 1;
  std::vector<int> rootings{x};
  if (kind == 1 && x > root)
    for (int v : clip.clade)
      if (v != x && tree[v] != x) rootings.push_back(v);
  clip.moves.clear();
  for (int r : rootings)
    for (int t = 1; t < n; ++t) {
      if (t == root || clip.in_clade[static_cast<size_t>(t)] || (t < root && tree[t] == 0)) continue;
      if (t == clip.sister && r == x) continue;
      clip.moves.emplace_back(r, t);
    }
  return !clip.moves.empty();
}

}  // namespace

double iiw_search_score(const int* packed_tree) {
  if (!iiw_in_effect) return 0.0;
  const size_t slots = static_cast<size_t>(node_slots) + 2;
  full_tree.assign(slots, 0);
  unpack_tree_copy(packed_tree, full_tree.data());
  own_first.assign(slots, -1);
  own_next.assign(slots, -1);
  own_list.assign(slots, -1);
  own_counts.assign(slots, 0);
  // The scoring of given trees works on the shared child lists, which the
  // engine's passes also use: it gets lists of its own for the call.
  struct ListsScope {
    int *first = first_child, *next = next_sister, *list = node_list, *counts = child_counts;
    ListsScope() {
      first_child = own_first.data();
      next_sister = own_next.data();
      node_list = own_list.data();
      child_counts = own_counts.data();
    }
    ~ListsScope() {
      first_child = first;
      next_sister = next;
      node_list = list;
      child_counts = counts;
    }
  } scope;
  // The scoring leaves each member's steps and fit in its record; while a
  // search runs the steps hold the saved weights, so both come back.
  saved_records.clear();
  for (const ComplexRecord& rec : complexes)
    if (rec.iiw)
      for (int c : rec.members) saved_records.push_back({c, char_records[c].steps, char_records[c].fit});
  // The table of fits may be left over from scoring outside the search, in
  // memory the search has taken since: the fits are computed (the table
  // holds the same values).
  struct RecordsBack {
    double* table = weighting_table;
    int size = weighting_table_size;
    int verbose = iiw_settings.verbose;
    ~RecordsBack() {
      iiw_settings.verbose = verbose;
      weighting_table = table;
      weighting_table_size = size;
      iiw_internal_rows_off = 0;
      for (const SavedRecord& s : saved_records) {
        char_records[s.c].steps = s.steps;
        char_records[s.c].fit = s.fit;
      }
    }
  } back;
  // Nothing is printed from inside a search.
  iiw_internal_rows_off = 1;
  iiw_settings.verbose = 0;
  weighting_table = nullptr;
  weighting_table_size = 0;
  double total = 0.0;
  for (int k = 0; k < ncomplexes; ++k)
    if (complexes[static_cast<size_t>(k)].iiw) total += score_iiw_complex_tree(full_tree.data(), k);
  return total;
}

double swap_iiw(int* tree, int kind, int first_slot, int limit) {
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  std::vector<int> moved(static_cast<size_t>(node_slots) + 2, 0), best_tree(moved.size(), 0), path;
  Clip clip;
  double score = score_tree(tree, 0);
  int position = 0, unchanged = 1;
  while (unchanged < n && !stop_state) {
    if (++position >= n) position = 1;
    report_search_progress(score, 0);
    if (stop_state) break;
    if (!list_moves(tree, kind, position, clip)) {
      ++unchanged;
      continue;
    }
    double best = score;
    bool found = false;
    for (const auto& [r, t] : clip.moves) {
      make_moved_tree(tree, moved.data(), clip.x, r, t, path);
      ++rearrangement_counter;
      if (!keeps_constraints(moved.data())) continue;
      const double exact = score_tree(moved.data(), 0);
      if (exact < best - iiw_noise) {
        best = exact;
        found = true;
        std::copy(moved.begin(), moved.end(), best_tree.begin());
      }
      if (stop_state) break;
    }
    work_tree = tree;
    if (!found) {
      ++unchanged;
      continue;
    }
    std::copy(best_tree.begin(), best_tree.begin() + n, tree);
    score = score_tree(tree, 0);
    unchanged = 1;
  }
  const double final_score = score_tree(tree, 3);
  if (limit > 0) {
    update_keep_bound(final_score, first_slot);
    if (ntrees < limit && ntrees < maxtrees) store_tree_slot(tree, ntrees);
  }
  return final_score;
}

void swap_perturb_iiw(int* tree, int drift, int max_moves, int giveup) {
  perturb_found_none = 0;
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  std::vector<int> moved(static_cast<size_t>(node_slots) + 2, 0), path, order(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  for (int i = n - 1; i > 0; --i) std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(random_below(i + 1))]);
  const double slack = drift ? subopt : 0.0;
  Clip clip;
  double score = score_tree(tree, 0);
  int moves = 0, position = 0, since_move = 1, clips = 0;
  while (since_move < n && !stop_state) {
    report_search_progress(-1.0, 0);
    if (stop_state) break;
    if (++position >= n) position = 0;
    ++clips;
    if (giveup > 0 && static_cast<long long>(clips) * 100 / n > giveup) break;
    if (!list_moves(tree, 1, order[static_cast<size_t>(position)], clip)) {
      ++since_move;
      continue;
    }
    // A random start among the moves, so that ties are not always settled
    // the same way.
    const size_t count = clip.moves.size(), start = static_cast<size_t>(random_below(static_cast<int>(count)));
    bool taken = false;
    for (size_t i = 0; i < count && !taken && !stop_state; ++i) {
      const auto [r, t] = clip.moves[(start + i) % count];
      make_moved_tree(tree, moved.data(), clip.x, r, t, path);
      ++rearrangement_counter;
      if (!keeps_constraints(moved.data())) continue;
      const double exact = score_tree(moved.data(), 0);
      if (exact <= score + slack + iiw_noise) {
        std::copy(moved.begin(), moved.begin() + n, tree);
        score = exact;
        taken = true;
      }
    }
    work_tree = tree;
    if (!taken) {
      ++since_move;
      continue;
    }
    since_move = 1;
    if (max_moves > 0 && ++moves >= max_moves) break;
  }
  perturb_found_none = (!drift && since_move >= n && moves == 0) ? 1 : 0;
  work_tree = tree;
}
