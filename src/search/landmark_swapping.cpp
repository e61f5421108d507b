#include "search/landmark_swapping.h"

#include <algorithm>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/child_arrays.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/bits_strings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_search.h"
#include "search/bbreak.h"
#include "search/drift.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/whole_tree_moves.h"

namespace {

// The tree made from base by clipping the clade at x, rerooting it at r (x:
// as it is) and joining it on the branch above t. The clade keeps x as its
// top node and its connector; out has the same node count.
void make_moved_tree(const int* base, int* out, int x, int r, int t) {
  std::vector<int> path;
  move_clade_on_copy(landmark_kids, base, out, x, r, t, path);
}

// The clade lists of the tree being swapped are the landmark scoring's own,
// which its estimates read.
void build_own_children(const int* tree) { landmark_kids.build(tree); }
int sister_in_clade(int x, int child) { return landmark_kids.sister(x, child); }
void list_clade(int x, std::vector<int>& nodes) { landmark_kids.list_clade(x, nodes); }

bool keeps_constraints(int* moved) { return moved_tree_keeps_constraints(moved); }

struct Candidate {
  double estimate;
  int rooting, target;
};

constexpr int exact_rescores_per_clip = 4;

// Under the bbreak move limit: the rootings and targets of the clade at x
// within the limit of its old place beside sister, as the packed swapper
// lists them on the tree with the clade clipped (a scratch copy). A child
// of x stands for the clade as it is, which is x here.
void limited_moves(const int* tree, int x, int sister, int kind, std::vector<int>& scratch,
                   std::vector<int>& rootings, std::vector<int>& targets) {
  // The tree's own nodes only: the tree swapped (mult's working tree, a
  // buffer row) can end before node_slots + 2 entries. The spare entries
  // the child lists may use start at zero.
  const int n = std::min(tree[packed_ntax], node_slots);
  scratch.assign(tree, tree + n);
  scratch.resize(static_cast<size_t>(node_slots) + 2, 0);
  work_tree = scratch.data();
  build_child_arrays(scratch.data());
  clip_subtree(x);
  list_limited_moves(x, sister, targets, rootings);
  for (int& r : rootings)
    if (scratch[static_cast<size_t>(r)] == x) r = x;
  if (kind == 0) rootings.resize(1);
  work_tree = const_cast<int*>(tree);
}

double packed_score(int* tree) {
  skip_landmark_score = 1;
  const double s = score_tree(tree, 0);
  skip_landmark_score = 0;
  return s;
}

}  // namespace

double swap_landmarks(int* tree, int kind, int first_slot, int limit) {
  struct MarginScope {
    ~MarginScope() {
      landmark_margin_in_force = -1.0;
      skip_landmark_score = 0;
    }
  } margin_scope;
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  std::vector<int> moved(static_cast<size_t>(node_slots) + 2, 0), best_tree(moved.size(), 0), clade;
  std::vector<unsigned char> in_clade(static_cast<size_t>(n) + 1, 0);
  std::vector<Candidate> candidates;
  std::vector<int> targets, scratch;
  const int move_limit = swap_settings.tbr_move_limit;
  LandmarkCurrentState kept;
  double score = score_tree(tree, 0);
  if (error_stage_stdd != 0) reset_landmark_stage_stats();
  // While trees are collected, every tree a move reaches within the keep
  // bound is kept, up to the limit (the buffer drops its own duplicates); a
  // better tree first drops the trees it beats.
  const bool collecting = limit > 0;
  const double tie = score_tie();
  auto new_best = [&](double s) {
    if (collecting && s < keep_bound - subopt - tie) update_keep_bound(s, first_slot);
  };
  auto room = [&] { return ntrees < limit && ntrees < maxtrees; };
  new_best(score);
  int position = 0, unchanged = 1;
  MarginSchedule schedule;
  while (unchanged < n && !stop_state) {
    if (advance_margin_stage(schedule, unchanged, n)) unchanged = 1;
    landmark_margin_in_force = schedule.margin;
    if (++position >= n) position = 1;
    const int x = position;
    if (x == root || x == 0 || tree[x] == root) {
      ++unchanged;
      continue;
    }
    report_search_progress(score, 0);
    if (stop_state) break;
    build_own_children(tree);
    const int stem = tree[x];
    const int sister = sister_in_clade(stem, x);
    list_clade(x, clade);
    std::fill(in_clade.begin(), in_clade.end(), 0);
    for (int v : clade) in_clade[static_cast<size_t>(v)] = 1;
    in_clade[static_cast<size_t>(stem)] = 1;
    // The clade's own place is the baseline of its moves.
    const auto [landmark_part, own_cost, landmark_rest] = clip_landmark_costs(tree, x, sister);
    candidates.clear();
    std::vector<int> rootings{x};
    targets.clear();
    if (move_limit > 0) {
      limited_moves(tree, x, sister, kind, scratch, rootings, targets);
    } else {
      if (kind == 1 && x > root)
        for (int v : clade)
          if (v != x && tree[v] != x) rootings.push_back(v);
      for (int t = 1; t < n; ++t) targets.push_back(t);
    }
    // The packed part of every move first (the engine is not shared), then
    // the landmark part of all of them in one job for the workers.
    std::vector<PricedMove> priced;
    for (int r : rootings)
      for (int t : targets) {
        if (t == root || in_clade[static_cast<size_t>(t)] || (t < root && tree[t] == 0)) continue;
        if (t == sister && r == x) continue;
        make_moved_tree(tree, moved.data(), x, r, t);
        ++rearrangement_counter;
        if (!keeps_constraints(moved.data())) continue;
        priced.push_back({packed_score(moved.data()), 0.0, r, t});
      }
    work_tree = tree;
    price_landmark_moves(tree, x, priced);
    for (const PricedMove& m : priced) {
      const double estimate = m.packed + landmark_rest + m.landmark;
      if (estimate < score - 1e-9 || (collecting && estimate <= keep_bound + tie))
        candidates.push_back({estimate, m.rooting, m.target});
    }
    if (candidates.empty()) {
      ++unchanged;
      continue;
    }
    // The promising moves, best estimate first, are scored exactly; ties in
    // the exact score keep the earlier move.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.estimate < b.estimate; });
    kept.save();
    double best = score;
    bool found = false;
    // An exact score costs a full optimisation of every landmark: the
    // candidates are rescored best estimate first, the first that improves
    // the tree is taken, and a clip gives up looking for one after a few
    // that do not; while collecting, every candidate within the keep bound
    // is rescored, and kept when it is within it.
    int tried = 0;
    for (const Candidate& c : candidates) {
      const bool may_improve = c.estimate < score - 1e-9 && tried < exact_rescores_per_clip;
      const bool may_keep = collecting && c.estimate <= keep_bound + tie && room();
      if (!may_improve && !may_keep) continue;
      if (may_improve) ++tried;
      make_moved_tree(tree, moved.data(), x, c.rooting, c.target);
      const double exact = score_tree(moved.data(), 0);
      record_approximation_error(c.estimate, exact, score);
      if (exact < best - 1e-9) {
        best = exact;
        found = true;
        std::copy(moved.begin(), moved.end(), best_tree.begin());
        break;
      }
      if (collecting && exact <= keep_bound + tie && room()) store_tree_slot(moved.data(), ntrees);
    }
    if (!found) {
      kept.restore();
      landmark_tree_part = landmark_part;
      work_tree = tree;
      ++unchanged;
      continue;
    }
    std::copy(best_tree.begin(), best_tree.begin() + n, tree);
    if (landmark_move_taken) landmark_move_taken(tree, best);
    score = score_tree(tree, 0);
    new_best(score);
    unchanged = 1;
  }
  if (error_stage_count > 0) error_margin = error_stage_margin[std::min(error_stage_count, max_error_stages) - 1];
  landmark_margin_in_force = -1.0;
  const double final_score = score_tree(tree, 3);
  if (collecting) {
    new_best(final_score);
    if (room()) store_tree_slot(tree, ntrees);
  }
  return final_score;
}

// ---- Perturbation with landmarks -------------------------------------------

namespace {

// The packed cost of the clade at x in its place: the packed score of the
// tree less that of the tree with the clade detached.
double packed_clade_cost(const int* tree, int x, double packed_current, std::vector<int>& scratch) {
  const int n = std::min(tree[packed_ntax], node_slots);
  scratch.assign(tree, tree + n);
  scratch.resize(static_cast<size_t>(node_slots) + 2, 0);
  const int stem = tree[x];
  scratch[static_cast<size_t>(sister_in_clade(stem, x))] = tree[stem];
  scratch[static_cast<size_t>(stem)] = 0;
  const int tops[1] = {stem};
  skip_landmark_score = 1;
  const double rest = score_partial_tree(scratch.data(), tops, 1);
  skip_landmark_score = 0;
  return packed_current - rest;
}

}  // namespace

void swap_perturb_landmarks(int* tree, int drift, int max_moves, int giveup) {
  struct MarginScope {
    ~MarginScope() {
      landmark_margin_in_force = -1.0;
      skip_landmark_score = 0;
    }
  } margin_scope;
  // Drift measures moves against exact costs: no discount of the estimates.
  landmark_margin_in_force = drift ? 0.0 : error_margin;
  perturb_found_none = 0;
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  std::vector<int> moved(static_cast<size_t>(node_slots) + 2, 0), clade, scratch;
  std::vector<unsigned char> in_clade(static_cast<size_t>(n) + 1, 0);
  std::vector<int> order(static_cast<size_t>(n), 0);
  random_addition_sequence(n, order.data(), 0, nullptr);
  LandmarkCurrentState kept;
  const double move_slack = drift ? subopt : 0.0;
  double score = score_tree(tree, 0);
  // Without drift a move may be somewhat worse than the tree: 1.5 % for the
  // first moves, 0.1 % less for each further one down to 0.1 %.
  double allowance = 1.015, accumulated = 0.0;
  int moves = 0, position = 0, c = 1;
  while (c < n / 6 && !stop_state) {
    report_search_progress(-1.0, 0);
    if (stop_state) break;
    if (++position >= n) position = 1;
    const int x = order[static_cast<size_t>(position)];
    if (x == root || x == 0 || tree[x] == root) {
      ++c;
      continue;
    }
    build_own_children(tree);
    const int stem = tree[x];
    const int sister = sister_in_clade(stem, x);
    list_clade(x, clade);
    std::fill(in_clade.begin(), in_clade.end(), 0);
    for (int v : clade) in_clade[static_cast<size_t>(v)] = 1;
    in_clade[static_cast<size_t>(stem)] = 1;
    const double packed_current = packed_score(tree);
    // The clade's own place is the baseline: its packed cost, and its
    // landmark cost estimated as every move is.
    const auto [landmark_part, own_cost, landmark_rest] = clip_landmark_costs(tree, x, sister);
    const double own_packed = drift ? packed_clade_cost(tree, x, packed_current, scratch) : 0.0;
    // Every rooting of the clade on every branch; the packed part first,
    // the landmark part of the moves whose packed part is within reach in
    // one job for the workers.
    std::vector<int> rootings{x};
    if (x > root)
      for (int v : clade)
        if (v != x && tree[v] != x) rootings.push_back(v);
    std::vector<PricedMove> priced;
    for (int r : rootings)
      for (int t = 1; t < n; ++t) {
        if (t == root || in_clade[static_cast<size_t>(t)] || (t < root && tree[t] == 0)) continue;
        if (t == sister && r == x) continue;
        make_moved_tree(tree, moved.data(), x, r, t);
        ++rearrangement_counter;
        if (!keeps_constraints(moved.data())) continue;
        const double packed = packed_score(moved.data());
        if (packed - packed_current <= own_cost + move_slack + 1e-9) priced.push_back({packed, 0.0, r, t});
      }
    work_tree = tree;
    price_landmark_moves(tree, x, priced);
    bool taken = false, scored = false, saved = false;
    double exact = score;
    for (const PricedMove& m : priced) {
      const double estimate = m.packed + landmark_rest + m.landmark;
      const double worse_by = estimate - score;
      double chance = 0.0;
      // Drift takes a move estimated no worse than the clade's own place at
      // once; a worse one within the slack by chance: the larger its share
      // of the clade's cost, and the increase taken so far, the less likely.
      if (drift && worse_by > 0) {
        if (worse_by > move_slack + 1e-9) continue;
        // The cost of joining the clade there, packed and landmark parts.
        const double join_cost = own_packed + own_cost + worse_by;
        chance = static_cast<double>(next_random() % 100) / ((worse_by + 3.0 * accumulated) * 100.0);
        chance += chance * drift_settings.xfactor;
        if (join_cost > 0 && worse_by / join_cost > chance) continue;
      } else if (!drift && estimate > allowance * score) {
        continue;
      }
      make_moved_tree(tree, moved.data(), x, m.rooting, m.target);
      scored = !drift || worse_by > 0;
      if (scored) {
        // A rejected move gives back the points and scores of the tree.
        if (!saved) kept.save();
        saved = true;
        exact = score_tree(moved.data(), 0);
        bool rejected = !drift && exact > allowance * score;
        if (drift && exact - score > 1e-9) {
          const double rel = landmark_move_fit_difference(m.packed - packed_current, kept);
          rejected = exact - score > move_slack + 1e-9 || rel > rsubopt || rel > chance;
        }
        if (rejected) {
          kept.restore();
          landmark_tree_part = landmark_part;
          work_tree = tree;
          continue;
        }
      }
      taken = true;
      break;
    }
    if (taken) {
      allowance = moves < 15 ? 1.015 - 0.001 * moves : 1.001;
      ++moves;
      std::copy(moved.begin(), moved.begin() + n, tree);
      // The caller rescores the tree after the last move.
      if (moves >= max_moves) break;
      if (!scored) exact = score_tree(tree, 0);
      work_tree = tree;
      if (drift) accumulated = std::max(0.0, accumulated + exact - score);
      score = exact;
      if (giveup == 0) c = 0;
    } else {
      work_tree = tree;
    }
    if (giveup > 0 && c * 100 / n > giveup) break;
    ++c;
  }
}
