// Branch swapping under auto-weighted optimisation. Every rearrangement is
// estimated first; those within the error margin are scored exactly (the
// characters that the moved clade observes are searched again, the others
// keep their scores) and taken when they improve the score by more than the
// tolerance; the swap goes on from the improved tree until no clip improves
// it. Scores of characters on trees met before are taken from memory, and a
// character whose search on the current tree was cut by the time limit is
// estimated from the reconstruction found rather than searched again for
// every clip. While trees are collected, the
// moves to trees within subopt of the best are kept in the tree buffer as
// they are met (a better tree first drops the trees it beats). SPR moves the clipped clade to
// every other branch; TBR also reroots the clade, up to maxtbr levels below
// its root. Trees are in the search numbering.
#include "search/aw_swapping.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/aw_packed_score.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/bits_strings.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "engine/child_arrays.h"
#include "search/drift.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"

namespace {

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

int depth_below(const int* tree, int node, int clade) {
  int d = 0;
  for (int u = node; u != clade; u = tree[u]) ++d;
  return d;
}

// ---- Move estimates -------------------------------------------------------
//
// A move is estimated before it is scored exactly. Clipping clade v leaves
// two parts: the clipped tree and the clade (rooted at the rerooting point).
// Each character that the clade observes is scored on both parts; their
// best reconstructions, put together, with the new node given the state of
// the target branch and one more transformation into the clade's root
// state when those differ, form a reconstruction of the joined tree. Its
// cost under the summed transformation counts is the estimate: never below
// the exact score (up to time-limited searches), read for every target
// without optimising anything. A character whose clade cells are all
// missing keeps its score exactly. Only the moves whose estimate lies
// within the error margin above the best score are scored exactly.

struct CharPart {
  int c = 0;                  // character number
  AwReconstruction clipped;   // on the clipped tree
  AwReconstruction clade;     // on the clade at the current rooting
  uint32_t terminal_set = 0;  // a terminal clade: its state set
  double merged = 0.0;        // weighted cost of both parts' summed counts
  double extra = 0.0;         // weighted cost of joining at the target last estimated
  bool carried = false;       // the clipped tree's reconstruction carried over, not searched
};

std::vector<int> active_chars;
std::vector<double> char_score;  // weighted, per entry of active_chars
std::vector<int> full_work, part_tree, candidate_tree, best_tree;
std::vector<char> clade_member;
std::vector<CharPart> parts;
std::vector<size_t> part_of;     // per entry of active_chars: its part, or npos
std::vector<double> trial_score, best_char_score;

// A character whose search on the current tree was cut by the time limit
// keeps that treatment for the subproblems the moves of the tree bring:
// its part of the clipped tree is not searched again but estimated from the
// reconstruction found (carried over), and a move is searched for it only
// when the move would be taken or kept with the estimate in its place.
// Per active character: whether the search on the current tree (here), on
// the move scored last (trial) and on the move chosen (best) was cut, with
// the reconstruction then found.
std::vector<char> cut_here, cut_trial, cut_best;
std::vector<AwReconstruction> recon_here, recon_trial, recon_best;
std::vector<char> observed_below;
std::vector<int> current_full;
int best_join = -1, best_join_target = -1;  // the joining node and target of the move chosen

int full_size(int N) { return std::max(node_slots, ntax + N - packed_ntax) + 1; }

// The packed tree t (entries -1 absent) in the full numbering, rooted at
// node top (which takes the root's number; the root takes top's).
void to_full(const int* t, int N, int top, std::vector<int>& out) {
  const int T = packed_ntax;
  out.assign(static_cast<size_t>(full_size(N)), 0);
  auto full_of = [&](int u) {
    if (u == top) return ntax;
    if (u == T) return ntax + (top - T);
    return u < T ? packed_to_full[u] : ntax + (u - T);
  };
  for (int u = 0; u < N; ++u) {
    if (u == top || u == T || t[u] < 0) continue;
    out[static_cast<size_t>(full_of(u))] = full_of(t[u]);
  }
  out[static_cast<size_t>(ntax)] = ntax + (N - T);
}

int full_number(int u) { return u < packed_ntax ? packed_to_full[u] : ntax + (u - packed_ntax); }

// The cell of taxon for character c counts as missing for the scoring.
bool cell_unobserved(int taxon, int c) {
  const CharRecord& r = char_records[c];
  const int n = std::clamp(static_cast<int>(r.nstates_all), 1, 16);
  const uint32_t every = (uint32_t{1} << n) - 1;
  const uint32_t cell = get_cell(taxon, c);
  if (cell == missing_mask) return true;
  const uint32_t s = cell & every;
  return !s || (s == (r.observed_states & every) && std::popcount(s) > 1);
}

uint32_t cell_states(int taxon, int c) {
  const int n = std::clamp(static_cast<int>(char_records[c].nstates_all), 1, 16);
  return get_cell(taxon, c) & ((uint32_t{1} << n) - 1);
}

// The weighted scores of the active characters on packed tree t.
double score_all(const int* t, int N, std::vector<double>& scores) {
  to_full(t, N, packed_ntax, full_work);
  scores.resize(active_chars.size());
  cut_here.assign(active_chars.size(), 0);
  recon_here.resize(active_chars.size());
  double total = 0.0;
  for (size_t i = 0; i < active_chars.size(); ++i) {
    const int c = active_chars[i];
    double score = aw_score_char_remembered(full_work.data(), c);
    // A score remembered from a cut search is searched once more for the
    // reconstruction that its treatment needs.
    if (aw_last_cut && aw_last_remembered && aw_estimate_moves) score = aw_score_char(full_work.data(), c);
    if (aw_last_cut && !aw_last_remembered && aw_estimate_moves) {
      cut_here[i] = 1;
      aw_last_reconstruction(recon_here[i]);
    }
    scores[i] = char_records[c].weight * score;
    total += scores[i];
  }
  return total;
}

// The cost of one more transformation a -> b over the summed counts of
// both parts.
double one_more(const CharPart& q, int a, int b) {
  const int n = q.clipped.count[a][b] + q.clade.count[a][b];
  return q.clipped.cost[a][b] * (aw_cumulative_cost(n + 1) - aw_cumulative_cost(n));
}

// The extra cost of joining the clade of part q on the branch whose ends
// carry states x (below) and y (above) in the clipped tree's
// reconstruction, -1 where nothing is observed.
double insertion_cost(const CharPart& q, int x, int y, bool terminal_clade) {
  if (x < 0 || y < 0) return 0.0;
  if (terminal_clade) {
    if ((q.terminal_set >> x & 1) || (q.terminal_set >> y & 1)) return 0.0;
    double least = 1e300;
    for (uint32_t m = q.terminal_set; m; m &= m - 1) {
      const int u = std::countr_zero(m);
      least = std::min({least, one_more(q, x, u), one_more(q, y, u)});
    }
    return least;
  }
  const int u = q.clade.state[static_cast<size_t>(ntax)];
  if (u < 0 || u == x || u == y) return 0.0;
  return std::min(one_more(q, x, u), one_more(q, y, u));
}

double merged_cost(const CharPart& q) {
  int sum[16][16];
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b) sum[a][b] = q.clipped.count[a][b] + q.clade.count[a][b];
  return char_records[q.c].weight * aw_counts_score(sum, q.clipped.cost, q.clipped.nstates);
}

// The reconstruction `from` of character c carried over to tree t (full
// numbering): every node keeps its state; the transformations are counted
// again on the branches of t whose lower node has observations below.
void carry_reconstruction(const AwReconstruction& from, const std::vector<int>& t, int c, AwReconstruction& out) {
  out.nstates = from.nstates;
  out.state = from.state;
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b) {
      out.cost[a][b] = from.cost[a][b];
      out.count[a][b] = 0;
    }
  const int nodes = t[static_cast<size_t>(ntax)];
  observed_below.assign(static_cast<size_t>(nodes), 0);
  for (int u = 0; u < ntax; ++u) {
    if (t[static_cast<size_t>(u)] < ntax || cell_unobserved(u, c)) continue;
    for (int w = u; w >= 0 && !observed_below[static_cast<size_t>(w)]; w = w == ntax ? -1 : t[static_cast<size_t>(w)])
      observed_below[static_cast<size_t>(w)] = 1;
  }
  for (int u = 0; u < nodes; ++u) {
    if (u == ntax || !observed_below[static_cast<size_t>(u)]) continue;
    const int p = t[static_cast<size_t>(u)];
    if (p < ntax || p >= nodes || static_cast<size_t>(std::max(u, p)) >= from.state.size()) continue;
    const int x = from.state[static_cast<size_t>(u)], y = from.state[static_cast<size_t>(p)];
    if (x >= 0 && y >= 0 && x != y) ++out.count[y][x];
  }
}

// The canonical form of a tree for the ring of trees reached.
void canonical_copy(const int* tree, int N, std::vector<int>& out) {
  copy_packed_tree(tree, N, out);
  static std::vector<int> keep_all;
  keep_all.assign(static_cast<size_t>(N) + 1, 1);
  canonical_renumber(out.data(), keep_all.data());
}

}  // namespace

namespace {

// The characters of the swap and their weighted scores on the current tree.
double start_swap_scores(int* tree, int N) {
  make_packed_tree_binary(tree);
  active_chars.clear();
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) active_chars.push_back(c);
  clade_member.assign(static_cast<size_t>(N), 0);
  part_of.assign(active_chars.size(), SIZE_MAX);
  return score_all(tree, N, char_score);
}

// How the moves of one clip are chosen: an exactly scored move is taken when
// its score is below `limit` and admissible(score) holds; the limit then
// becomes that score + after (so that the best such move wins). Moves whose
// estimate exceeds the limit + the working margin are not scored exactly.
struct ClipRule {
  double limit = 0.0;
  double after = 0.0;
  bool backwards = false;  // targets visited from the last
};

// While a swap collects trees, the moves of a clip that give trees within
// `limit` are held here (at most `room` of them) to be kept after the clip.
// The rows are reused from clip to clip.
struct HeldMoves {
  bool on = false;
  double limit = 0.0;
  size_t room = 0, count = 0;
  std::vector<std::vector<int>> trees;
  std::vector<double> scores;
  void hold(const std::vector<int>& tree, double score) {
    if (count >= room) return;
    if (trees.size() <= count) {
      trees.emplace_back();
      scores.push_back(0.0);
    }
    trees[count].assign(tree.begin(), tree.end());
    scores[count] = score;
    ++count;
  }
};
HeldMoves held_moves;

double relative_fit_difference(const std::vector<double>& trial);

// Evaluates every move of clip v of tree; the move chosen, if any, is left in
// best_tree and best_char_score. Returns whether one was chosen.
template <class Admissible>
bool choose_clip_move(const int* tree, int N, int v, bool tbr, ClipRule& rule, double& working_margin,
                      Admissible admissible) {
  const int T = packed_ntax, root = packed_ntax;
  const size_t nch = active_chars.size();
  const int p = tree[v];
  int sister = -1;
  for (int u = 0; u < N; ++u)
    if (u != v && u != root && tree[u] == p) sister = u;
  std::fill(clade_member.begin(), clade_member.end(), 0);
  for (int u = 0; u < N; ++u)
    if (u != root && in_clade(tree, u, v, root)) clade_member[static_cast<size_t>(u)] = 1;
  // The characters that the clade observes, scored on the clipped tree.
  parts.resize(nch);
  size_t nparts = 0;
  const long long limits_at_clip = aw_time_limits_reached;
  double unchanged = 0.0;
  if (aw_estimate_moves) {
    copy_packed_tree(tree, N, part_tree);
    part_tree[static_cast<size_t>(sister)] = tree[p];
    part_tree[static_cast<size_t>(p)] = -1;
    for (int u = 0; u < N; ++u)
      if (clade_member[static_cast<size_t>(u)]) part_tree[static_cast<size_t>(u)] = -1;
    to_full(part_tree.data(), N, T, full_work);
  }
  for (size_t i = 0; i < nch; ++i) {
    const int c = active_chars[i];
    bool observed = false;
    for (int u = 0; u < T && !observed; ++u)
      if (clade_member[static_cast<size_t>(u)] && !cell_unobserved(packed_to_full[u], c)) observed = true;
    part_of[i] = SIZE_MAX;
    if (!observed) {
      unchanged += char_score[i];
      continue;
    }
    part_of[i] = nparts;
    CharPart& q = parts[nparts++];
    q.c = c;
    if (aw_estimate_moves) {
      q.carried = cut_here[i] != 0;
      if (q.carried) {
        carry_reconstruction(recon_here[i], full_work, c, q.clipped);
      } else {
        aw_score_char(full_work.data(), c);
        aw_last_reconstruction(q.clipped);
        // A search of the clipped tree cut by the time limit: the character
        // is searched once on the current tree for the reconstruction that
        // the next clips carry over.
        if (aw_last_cut) {
          to_full(tree, N, T, current_full);
          aw_score_char(current_full.data(), c);
          cut_here[i] = 1;
          aw_last_reconstruction(recon_here[i]);
        }
      }
      if (v < T) {
        q.terminal_set = cell_states(packed_to_full[v], c);
        q.clade = AwReconstruction{};
      }
    }
  }
  aw_limits_estimating += aw_time_limits_reached - limits_at_clip;
  // The rootings of the clade: its own root, then (TBR) the nodes within
  // maxtbr levels below it.
  std::vector<int> rootings = {v};
  if (tbr && v >= T)
    for (int r = 0; r < N; ++r)
      if (r != v && clade_member[static_cast<size_t>(r)] && depth_below(tree, r, v) <= aw_settings.maxtbr &&
          depth_below(tree, r, v) >= 2)
        rootings.push_back(r);
  bool found = false;
  for (int r : rootings) {
    if (stop_state) break;
    double clipped_estimate = unchanged;
    const long long limits_at_rooting = aw_time_limits_reached;
    if (aw_estimate_moves) {
      if (v >= T) {
        copy_packed_tree(tree, N, candidate_tree);
        if (r != v) reroot_clade(candidate_tree.data(), v, r);
        for (int u = 0; u < N; ++u)
          if (!clade_member[static_cast<size_t>(u)]) candidate_tree[static_cast<size_t>(u)] = -1;
        to_full(candidate_tree.data(), N, v, full_work);
      }
      for (size_t k = 0; k < nparts; ++k) {
        CharPart& q = parts[k];
        if (v >= T) {
          aw_score_char(full_work.data(), q.c);
          aw_last_reconstruction(q.clade);
        }
        q.merged = merged_cost(q);
        clipped_estimate += q.merged;
      }
    }
    aw_limits_estimating += aw_time_limits_reached - limits_at_rooting;
    for (int step = 0; step < N && !stop_state; ++step) {
      const int target = rule.backwards ? N - 1 - step : step;
      // The outgroup stays the first child of the root.
      if (target == root || target == 0 || target == p || clade_member[static_cast<size_t>(target)]) continue;
      if (target == sister && r == v) continue;  // the clade's own place
      ++rearrangement_counter;
      const double bound = (held_moves.on ? std::max(rule.limit, held_moves.limit) : rule.limit) + working_margin;
      double estimate = -1e300;
      if (aw_estimate_moves) {
        if (clipped_estimate > bound) continue;
        const int above = tree[target] == p ? tree[p] : tree[target];
        const size_t x_node = static_cast<size_t>(full_number(target));
        const size_t y_node = static_cast<size_t>(full_number(above));
        estimate = clipped_estimate;
        for (size_t k = 0; k < nparts && estimate <= bound; ++k) {
          CharPart& q = parts[k];
          const double extra = insertion_cost(q, q.clipped.state[x_node], q.clipped.state[y_node], v < T);
          q.extra = extra > 1e299 ? 1e299 : char_records[q.c].weight * extra;
          estimate += q.extra;
        }
        if (estimate > bound) continue;
      }
      copy_packed_tree(tree, N, candidate_tree);
      if (r != v) reroot_clade(candidate_tree.data(), v, r);
      move_clade(candidate_tree.data(), v, target);
      ++aw_exact_moves;
      const long long limits_before = aw_time_limits_reached;
      // Exact score: the characters the clade observes are scored again.
      to_full(candidate_tree.data(), N, T, full_work);
      trial_score.assign(char_score.begin(), char_score.end());
      cut_trial.assign(nch, 0);
      recon_trial.resize(nch);
      bool carried = false;
      // One character scored exactly on the moved tree; a cut search leaves
      // its reconstruction for the character's treatment.
      auto score_exactly = [&](size_t i) {
        const int c = active_chars[i];
        trial_score[i] = char_records[c].weight * aw_score_char_remembered(full_work.data(), c);
        // A character carried over stays so while its reconstruction is at
        // hand.
        if ((aw_last_cut || (aw_estimate_moves && parts[part_of[i]].carried)) && !aw_last_remembered) {
          cut_trial[i] = 1;
          aw_last_reconstruction(recon_trial[i]);
        }
      };
      for (size_t i = 0; i < nch; ++i) {
        if (part_of[i] == SIZE_MAX) continue;
        if (aw_estimate_moves && parts[part_of[i]].carried) {
          const CharPart& q = parts[part_of[i]];
          trial_score[i] = q.merged + q.extra;
          carried = true;
          continue;
        }
        score_exactly(i);
      }
      double exact = 0.0;
      for (double x : trial_score) exact += x;
      // The characters of cut searches are searched only for a move that
      // would be taken or kept with their estimates.
      if (carried && (exact < rule.limit || (held_moves.on && exact <= held_moves.limit))) {
        for (size_t i = 0; i < nch; ++i)
          if (part_of[i] != SIZE_MAX && parts[part_of[i]].carried) score_exactly(i);
        exact = 0.0;
        for (double x : trial_score) exact += x;
      }
      aw_limits_exact += aw_time_limits_reached - limits_before;
      if (aw_estimate_moves && aw_settings.autotune && estimate - exact > working_margin)
        working_margin = estimate - exact;
      // A suboptimal tree is kept only within the relative fit difference.
      if (held_moves.on && exact <= held_moves.limit &&
          (!(rsubopt > 0) || relative_fit_difference(trial_score) <= rsubopt))
        held_moves.hold(candidate_tree, exact);
      if (exact < rule.limit && admissible(exact)) {
        rule.limit = exact + rule.after;
        found = true;
        best_tree.assign(candidate_tree.begin(), candidate_tree.end());
        best_char_score.assign(trial_score.begin(), trial_score.end());
        cut_best.assign(cut_trial.begin(), cut_trial.end());
        recon_best.resize(nch);
        for (size_t i = 0; i < nch; ++i)
          if (cut_trial[i]) recon_best[i] = recon_trial[i];
        best_join = p;
        best_join_target = target;
      }
    }
  }
  return found;
}

// Takes the move chosen by choose_clip_move; returns its score.
double take_chosen_move(int* tree) {
  std::copy(best_tree.begin(), best_tree.end(), tree);
  // The treatment of cut searches: the characters the moved clade observes
  // take what their searches on the new tree gave; the others keep their
  // reconstructions, the joining node taking the state of its target.
  for (size_t i = 0; i < active_chars.size() && aw_estimate_moves; ++i) {
    if (part_of[i] != SIZE_MAX) {
      cut_here[i] = cut_best[i];
      if (cut_best[i]) recon_here[i] = recon_best[i];
    } else if (cut_here[i] && best_join >= 0 && best_join_target >= 0) {
      std::vector<int>& state = recon_here[i].state;
      const size_t j = static_cast<size_t>(full_number(best_join)), t = static_cast<size_t>(full_number(best_join_target));
      if (j < state.size() && t < state.size()) state[j] = state[t];
    }
  }
  char_score.assign(best_char_score.begin(), best_char_score.end());
  double total = 0.0;
  for (double x : char_score) total += x;
  return total;
}

// The relative fit difference of the move just scored (trial_score, before
// best_char_score is taken) over the scores of the current tree.
double relative_fit_difference(const std::vector<double>& trial) {
  double worse = 0.0, better = 0.0;
  for (size_t i = 0; i < trial.size(); ++i) {
    const double d = trial[i] - char_score[i];
    if (d > 0) worse += d;
    else better -= d;
  }
  return worse <= 0.0 || worse < better ? 0.0 : (worse - better) / worse;
}

}  // namespace

namespace {

// Fits of the same tree reached in different ways agree to this much.
constexpr double same_fit = 1e-7;

// Keeps tree (score given) in the next slot of the tree buffer unless it is
// there already; 1 when kept. Every tree taken counts as an accepted move.
int keep_tree(const int* tree, double score) {
  if (ntrees >= maxtrees) return 0;
  swap_result_score = score;
  const int kept = store_tree_slot(tree, ntrees);
  swap_result_score = -1.0;
  ++accepted_moves;
  return kept;
}

// Keeps the trees held for the last clip whose score is within subopt of
// best and within the keep bound of the search, while the buffer has room.
void keep_held_moves(double best) {
  const double bound = (subopt != 0.0 ? std::min(best + subopt, keep_bound) : best) + same_fit;
  for (size_t i = 0; i < held_moves.count && ntrees < maxtrees; ++i)
    if (held_moves.scores[i] <= bound) keep_tree(held_moves.trees[i].data(), held_moves.scores[i]);
  held_moves.count = 0;
}

}  // namespace

double aw_swap(int* tree, int first_slot, int limit, bool tbr) {
  const int root = packed_ntax;
  const int N = tree[root];
  // The hold-1 mode of the searches keeps no trees.
  if (limit < 0) limit = 0;
  const double subopt_before = subopt;
  if (limit == 0) subopt = 0.0;
  double best = start_swap_scores(tree, N);
  double working_margin = aw_settings.errmargin;
  // The ring of the last trees reached by improving moves.
  std::vector<std::vector<int>> ring;
  size_t ring_next = 0;
  int cycles = 0;
  bool known_tree = false;
  std::vector<int> canonical;
  int since_improvement = 0, clip = 0;
  held_moves.count = 0;
  while (since_improvement < N && !stop_state && cycles < 2 && !known_tree) {
    clip = clip + 1 < N ? clip + 1 : 1;
    ++since_improvement;
    const int v = clip;
    if (v == root || tree[v] == root) continue;
    report_search_progress(best, 0);
    ClipRule rule;
    rule.limit = best - aw_settings.tolerance;
    rule.after = -aw_settings.tolerance;
    // While trees are collected, the moves to trees within subopt of the
    // best are scored exactly and held, to be kept after the clip.
    held_moves.on = limit != 0 && ntrees < maxtrees;
    // With a suboptimal range the keep bound of the search limits them too.
    if (limit != 0 && subopt != 0.0 && best + subopt < keep_bound) keep_bound = best + subopt;
    held_moves.limit = (subopt != 0.0 ? std::min(best + subopt, keep_bound) : best) + same_fit;
    held_moves.room = held_moves.on ? static_cast<size_t>(maxtrees - ntrees) : 0;
    held_moves.count = 0;
    const bool moved = choose_clip_move(tree, N, v, tbr, rule, working_margin, [](double) { return true; });
    if (!moved) {
      if (limit != 0) keep_held_moves(best);
      continue;
    }
    best = take_chosen_move(tree);
    since_improvement = 0;
    if (limit == 0) {
      ++accepted_moves;
    } else {
      // The better tree replaces the trees of the run beyond the new keep
      // bound; coming back to a tree kept before (no suboptimal range) ends
      // the swap.
      update_keep_bound(best, first_slot);
      // A full buffer gives up its last tree (the tree being swapped when
      // that is the last, else the latest kept) so that the better tree,
      // whose score the swap reports, is in the buffer.
      if (ntrees >= maxtrees && ntrees > first_slot) {
        drop_stored_trees_from(ntrees - 1);
        rebuild_tree_hash();
        if (swapped_slot >= ntrees) swapped_slot = -1;
      }
      if (ntrees < maxtrees && !keep_tree(tree, best) && subopt == 0.0) known_tree = true;
      keep_held_moves(best);
    }
    if (aw_settings.backbuf > 0) {
      canonical_copy(tree, N, canonical);
      for (const std::vector<int>& seen : ring)
        if (seen == canonical) {
          ++cycles;
          break;
        }
      if (ring.size() < aw_settings.backbuf) ring.push_back(canonical);
      else {
        ring[ring_next] = canonical;
        ring_next = (ring_next + 1) % ring.size();
      }
    }
  }
  held_moves.on = false;
  held_moves.count = 0;
  subopt = subopt_before;
  if (aw_settings.autotune == 2 && working_margin > aw_settings.errmargin) aw_settings.errmargin = working_margin;
  // The score reported is the tree's own: the characters kept from earlier
  // trees are scored again on the final one.
  if (!stop_state) best = aw_score_packed_tree(tree);
  // The engine's child arrays and node sets follow the final tree again:
  // storing and renumbering it reads them.
  work_tree = tree;
  score_tree(tree, 3);
  return best;
}

double aw_swap_limited(int* tree, bool drift, int max_moves, int give_up_percent) {
  const int root = packed_ntax;
  const int N = tree[root];
  double current = start_swap_scores(tree, N);
  double working_margin = aw_settings.errmargin;
  // Ratchet takes moves to trees of the same score (or better, under the
  // perturbed weights); drift also worse ones, within subopt, by chance.
  const double slack = drift && subopt > 0 ? subopt : aw_settings.tolerance;
  // A fresh random clip order for every call (node 0 first).
  std::vector<int> order(static_cast<size_t>(N));
  random_addition_sequence(N, order.data(), 0, nullptr);
  double worsening = 0.0;  // the score change accumulated by drift's moves
  int moves = 0, clips = 0, at = 0;
  while (!stop_state && clips < N && moves < max_moves) {
    if (give_up_percent > 0 && clips * 100 > give_up_percent * N) break;
    at = at + 1 < N ? at + 1 : 1;
    ++clips;
    const int v = order[static_cast<size_t>(at)];
    if (v == root || v == 0 || tree[v] == root) continue;
    report_search_progress(-1.0, 0);
    ClipRule rule;
    rule.limit = current + slack;
    rule.after = aw_settings.tolerance;
    rule.backwards = next_random() & 1;
    const double here = current;
    auto admissible = [&](double score) {
      if (!drift || score <= here) return true;
      const double f = relative_fit_difference(trial_score);
      if (rsubopt > 0 && f > rsubopt) return false;
      double x = static_cast<double>(next_random() % 100) / ((worsening * 2.0 + (score - here)) * 100.0);
      x += x * drift_settings.xfactor;
      return f <= x;
    };
    if (!choose_clip_move(tree, N, v, true, rule, working_margin, admissible)) continue;
    const double moved = take_chosen_move(tree);
    if (drift) worsening = std::max(0.0, worsening + (moved - current));
    current = moved;
    ++moves;
    if (give_up_percent == 0) clips = 0;
  }
  if (aw_settings.autotune == 2 && working_margin > aw_settings.errmargin) aw_settings.errmargin = working_margin;
  // The engine's child arrays and node sets follow the tree again.
  work_tree = tree;
  score_tree(tree, 3);
  perturb_found_none = moves == 0;
  return current;
}

bool aw_skips_swap_of_perturbed(const int* tree, double best) {
  return aw_on && kimp_on && aw_settings.quickrat && aw_score_packed_tree(tree) == best;
}

void aw_note_not_rerooted() {
  if (aw_settings.maxtbr == 0)
    out_printf("Note: clipped clade not rerooted (maxtbr = %i).\n", aw_settings.maxtbr);
  else if (aw_settings.maxtbr < ntax)
    out_printf("Note: clipped clade not rerooted beyond %i nodes.\n", aw_settings.maxtbr);
}
