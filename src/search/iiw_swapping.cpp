// Complexes weighted with individual implied weights inside tree searches:
// the swappers screen every rearrangement by estimate and score exactly
// the ones the estimate lets through (see iiw_swapping.h).
#include "search/iiw_swapping.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/bits_strings.h"
#include "interp/timers.h"
#include "landmarks/landmark_search.h"
#include "links/complexes.h"
#include "links/iiw_estimates.h"
#include "links/iiw_settings.h"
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

// The two children of every internal node of the tree being swapped.
OwnChildren kids;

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
  kids.build(tree);
  clip.x = x;
  clip.stem = tree[x];
  clip.sister = kids.sister(clip.stem, x);
  kids.list_clade(x, clip.clade);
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

// The engine's score of a tree without the complexes weighted individually
// (and without landmark characters).
double packed_part(int* tree) {
  struct Scope {
    int saved = skip_landmark_score;
    Scope() { skip_landmark_score = 1; }
    ~Scope() { skip_landmark_score = saved; }
  } scope;
  return score_tree(tree, 0);
}

// The same with the clade at x detached (its stem taken with it).
double packed_clipped(const int* tree, const Clip& clip, std::vector<int>& scratch) {
  const int n = std::min(tree[packed_ntax], node_slots);
  scratch.assign(tree, tree + n);
  scratch.resize(static_cast<size_t>(node_slots) + 2, 0);
  scratch[static_cast<size_t>(clip.sister)] = tree[clip.stem];
  scratch[static_cast<size_t>(clip.stem)] = 0;
  scratch[static_cast<size_t>(clip.x)] = 0;
  const int tops[1] = {clip.x};
  return score_partial_tree(scratch.data(), tops, 1);
}

// The exact score of tree, its packed part in *packed, and the estimates
// refreshed around node (the node whose neighbourhood changed).
double refocus(int* tree, int node, double* packed) {
  *packed = packed_part(tree);
  double complexes_part = 0.0;
  for (int k = 0; k < ncomplexes; ++k) {
    if (!complexes[static_cast<size_t>(k)].iiw) continue;
    score_iiw_complex(tree, k, node, -1, 0);
    complexes_part += iiw_focus_score(k);
  }
  // The engine's own sum, unless other parts enter it.
  if (landmark_chars_used || (aw_on && kimp_on)) return score_tree(tree, 0);
  return *packed + complexes_part;
}

// A move the estimate lets through, with its estimated change of score.
struct Candidate {
  int r, t;
  double estimate;
  size_t index;  // in the clip's list of moves
};

// Prices every move of the clip: the exact join cost of the other
// characters (moved tree against the tree with the clade detached) plus the
// complexes' estimated join cost, against what the clade's present place
// costs (exact for the others, estimated for the complexes) less the
// expected cost of the rooting; the moves within slack of it are kept.
void screen_clip(int* tree, const Clip& clip, double packed_now, double slack, std::vector<int>& moved,
                 std::vector<int>& path, std::vector<int>& scratch, std::vector<Candidate>& out) {
  out.clear();
  const double clipped = packed_clipped(tree, clip, scratch);
  const int above = tree[clip.stem];
  focus_iiw_clip(tree, clip.x, clip.clade);
  set_iiw_clip_context(clip.x, clip.sister, clip.stem);
  const double own = iiw_join_estimate(clip.x, -1, clip.sister, above);
  const double bound = (packed_now - clipped) + own;
  int last_rooting = -1;
  double rooting_bound = bound;
  for (size_t i = 0; i < clip.moves.size(); ++i) {
    const auto [r, t] = clip.moves[i];
    move_clade_on_copy(kids, tree, moved.data(), clip.x, r, t, path);
    ++rearrangement_counter;
    if (!moved_tree_keeps_constraints(moved.data())) continue;
    if (r != last_rooting) {
      last_rooting = r;
      rooting_bound = bound - (r == clip.x ? 0.0 : iiw_swap_delta(r, tree));
    }
    const double joined = packed_part(moved.data()) - clipped;
    const double cost = iiw_join_cost(r, t, 0, joined, rooting_bound, 1);
    const double change = cost - rooting_bound;
    if (change <= slack + iiw_noise) out.push_back({r, t, change, i});
    if (stop_state) break;
  }
  clear_iiw_clip_context();
  work_tree = tree;
}

}  // namespace

double swap_iiw(int* tree, int kind, int first_slot, int limit) {
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  std::vector<int> moved(static_cast<size_t>(node_slots) + 2, 0), best_tree(moved.size(), 0), path, scratch;
  std::vector<Candidate> candidates;
  Clip clip;
  double packed_now = 0.0;
  double score = refocus(tree, root, &packed_now);
  // While trees are collected, every tree a move reaches within the keep
  // bound is kept (the buffer drops its own duplicates), as under the other
  // weightings; a better tree first drops the trees it beats.
  const bool collecting = limit > 0;
  auto new_best = [&](double s) {
    if (collecting && s < keep_bound - subopt - iiw_noise) update_keep_bound(s, first_slot);
  };
  new_best(score);
  // Cycles of clips rescore the moves the estimates expect to improve the
  // tree; when a whole cycle finds nothing, a thorough cycle rescores also
  // those expected to leave it as it is (few of them improve it; while
  // collecting, those within the suboptimal range too), and the swap ends
  // when that finds nothing either.
  bool thorough = false;
  int position = 0, unchanged = 1;
  while (!stop_state) {
    if (unchanged >= n) {
      if (thorough) break;
      thorough = true;
      unchanged = 1;
    }
    if (++position >= n) position = 1;
    report_search_progress(score, 0);
    if (stop_state) break;
    if (!list_moves(tree, kind, position, clip)) {
      ++unchanged;
      continue;
    }
    screen_clip(tree, clip, packed_now, collecting ? subopt : 0.0, moved, path, scratch, candidates);
    // The most promising first; the exact scores decide.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.estimate < b.estimate; });
    double best = score;
    bool found = false, kept_any = false;
    size_t best_index = 0;
    for (const Candidate& c : candidates) {
      if (stop_state || (!thorough && c.estimate >= -iiw_noise)) break;
      move_clade_on_copy(kids, tree, moved.data(), clip.x, c.r, c.t, path);
      const double exact = score_tree(moved.data(), 0);
      // Of equal improvements the first in the clip's order is taken.
      if (exact < best - iiw_noise || (found && exact <= best + iiw_noise && c.index < best_index)) {
        best = std::min(best, exact);
        best_index = c.index;
        found = true;
        std::copy(moved.begin(), moved.end(), best_tree.begin());
      } else if (collecting && !found && exact <= keep_bound + iiw_noise && ntrees < limit && ntrees < maxtrees) {
        kept_any |= store_tree_slot(moved.data(), ntrees) != 0;
      }
    }
    work_tree = tree;
    if (!found) {
      // Storing scored the kept trees: the engine follows this one again.
      if (kept_any) score = refocus(tree, root, &packed_now);
      ++unchanged;
      continue;
    }
    std::copy(best_tree.begin(), best_tree.begin() + n, tree);
    score = refocus(tree, clip.x, &packed_now);
    new_best(score);
    unchanged = 1;
    thorough = false;
  }
  const double final_score = score_tree(tree, 3);
  if (collecting) {
    new_best(final_score);
    if (ntrees < limit && ntrees < maxtrees) store_tree_slot(tree, ntrees);
  }
  return final_score;
}

void swap_perturb_iiw(int* tree, int drift, int max_moves, int giveup) {
  perturb_found_none = 0;
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  std::vector<int> moved(static_cast<size_t>(node_slots) + 2, 0), path, scratch, order(static_cast<size_t>(n), 0);
  std::vector<Candidate> candidates;
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  for (int i = n - 1; i > 0; --i) std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(random_below(i + 1))]);
  const double slack = drift ? subopt : 0.0;
  Clip clip;
  double packed_now = 0.0;
  double score = refocus(tree, root, &packed_now);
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
    screen_clip(tree, clip, packed_now, slack, moved, path, scratch, candidates);
    // A random start among the moves let through, so that ties are not
    // always settled the same way.
    const size_t count = candidates.size();
    const size_t start = count ? static_cast<size_t>(random_below(static_cast<int>(count))) : 0;
    bool taken = false;
    for (size_t i = 0; i < count && !taken && !stop_state; ++i) {
      const Candidate& c = candidates[(start + i) % count];
      move_clade_on_copy(kids, tree, moved.data(), clip.x, c.r, c.t, path);
      const double exact = score_tree(moved.data(), 0);
      if (exact <= score + slack + iiw_noise) {
        std::copy(moved.begin(), moved.begin() + n, tree);
        taken = true;
      }
    }
    work_tree = tree;
    if (!taken) {
      ++since_move;
      continue;
    }
    score = refocus(tree, clip.x, &packed_now);
    since_move = 1;
    if (max_moves > 0 && ++moves >= max_moves) break;
  }
  perturb_found_none = (!drift && since_move >= n && moves == 0) ? 1 : 0;
  work_tree = tree;
}
