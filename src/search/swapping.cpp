// SPR and TBR branch swapping on the engine's working tree.
//
// Every clip is priced through the join slots only: the cost of putting
// the clade back is the reference, and a rejoin point is a candidate when
// its cost stays within that reference plus the swap margin. SPR rejects
// the two children of a node with one test against the union of their
// branch words; TBR rejects whole node clusters (each side's union of the
// members' branch words) before it looks at a rooting or a target.
#include "search/swapping.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <exception>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/join_prefetch.h"
#include "engine/move_counting.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "search/addition_sequences.h"
#include "search/aw_swapping.h"
#include "landmarks/landmark_search.h"
#include "search/landmark_swapping.h"
#include "search/bbreak.h"
#include "search/swap_collapse.h"
#include "engine/child_arrays.h"
#include "search/drift.h"
#include "search/iiw_swapping.h"
#include "search/keep_trees.h"
#include "engine/node_clusters.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swap_moves.h"
#include "weights/implied_weights.h"

namespace {

// Own storage of the held records when the search arrays hold fewer than
// a clip can record.
std::vector<HeldTreeRecord> own_held;
std::vector<int> own_clip_order;
// The SPR walk's inner nodes in breadth-first order, and their children.
std::vector<int> bfs, bfs_first_children, bfs_second_children;
std::vector<int> old_ancestors;
std::vector<int> saved_tree;

void ensure_held_records() {
  const int need = 2 * packed_nodes + 8;
  if (held_trees && held_tree_capacity >= need) return;
  if (static_cast<int>(own_held.size()) < need) own_held.assign(static_cast<size_t>(need), HeldTreeRecord{});
  held_trees = own_held.data();
  held_tree_capacity = need;
}

// Puts back what the swapper changes for its own run, also when an error
// stops it.
struct SwapScope {
  double subopt_before = subopt;
  int flag_before = swapping_flag;
  int* order_before = clip_order;
  KeepTreeHook hook_before = keep_tree_hook;
  ~SwapScope() {
    stop_cluster_records();
    keep_tree_hook = hook_before;
    subopt = subopt_before;
    swapping_flag = flag_before;
    clip_order = order_before;
    tbr_reroot_pending = 0;
    forget_clade_rootings();
  }
};

int active_taxa() {
  int n = 0;
  for (int t = 0; t < ntax; ++t)
    if (taxon_active && taxon_active[t]) ++n;
  return n;
}

// Under auto-weighted optimization the swaps go to the auto-weighted
// swappers; one that reaches the plain swappers with it set is refused.
void refuse_other_swappers() {
  if (aw_on) err_abort("Sorry, perturbations under auto-weighted optimization are not available");
}

inline int sister_of(int v) { return next_sister[v]; }

// Under implied weighting the joins read each character's current steps as
// those of the two parts of a clipped tree. After a clip the steps of the
// join that held the clade are taken off (what iw_add_packed_steps would add
// for it), and the tree's own steps are kept to be put back when the clade
// returns to its place.
std::vector<int> full_steps;
std::vector<int> full_cont_steps;

void save_current_steps() {
  full_steps.resize(static_cast<size_t>(packed_slot_count));
  for (int s = 0; s < packed_slot_count; ++s) full_steps[static_cast<size_t>(s)] = packed_char_records[s].current_steps;
  full_cont_steps.resize(static_cast<size_t>(cont_informative_count));
  for (int c = 0; c < cont_informative_count; ++c)
    full_cont_steps[static_cast<size_t>(c)] = cont_records[c].current_steps;
}

void restore_current_steps() {
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].current_steps = full_steps[static_cast<size_t>(s)];
  for (int c = 0; c < cont_informative_count; ++c)
    cont_records[c].current_steps = full_cont_steps[static_cast<size_t>(c)];
  refresh_set_homoplasy();
}

// Saves the tree's steps and leaves those of the parts: the steps of joining
// clade (through its branch sets when from_branch) at target are counted
// from zero and subtracted.
void take_off_join_steps(int clade, int target, bool from_branch) {
  save_current_steps();
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].current_steps = 0;
  for (int c = 0; c < cont_informative_count; ++c) cont_records[c].current_steps = 0;
  const int from_before = add_steps_from_branch;
  add_steps_from_branch = from_branch ? 1 : 0;
  iw_add_packed_steps(clade, target);
  add_steps_from_branch = from_before;
  for (int s = 0; s < packed_slot_count; ++s) {
    PackedCharRecord& r = packed_char_records[s];
    r.current_steps = full_steps[static_cast<size_t>(s)] - r.current_steps;
  }
  for (int c = 0; c < cont_informative_count; ++c)
    cont_records[c].current_steps = full_cont_steps[static_cast<size_t>(c)] - cont_records[c].current_steps;
  // The weighting sets' homoplasy follows the steps of the parts.
  refresh_set_homoplasy();
}

// The state of one swap shared by its clips.
struct SwapRun {
  int T = 0, N = 0, root = 0;
  int first_slot = 0;
  bool collecting = false;
  double score = 0.0;  // expected score of the working tree
  bool stop = false;   // a hook asked to end the swap
  bool tbr = false;
};

// The bound of the joins of a clip: the reference cost plus the margin.
inline double clip_bound(double cost) {
  double b = cost + swap_margin;
  if (cont_informative_count && !kimp_on) b += 0.999;
  return b;
}

// The wide part of a join for clade node q: while the swapper runs the
// join reads q's branch sets (every part alike); a clipped terminal is seen
// through its own data, as are clades that keep their rooting.
inline void wide_part(int q, int target, bool clade_is_data) {
  if (!wide_char_count || !join_within_bound) return;
  if (clade_is_data && swapping_flag) {
    swapping_flag = 0;
    wide_join_fn(q, target, 0);
    swapping_flag = 1;
  } else {
    wide_join_fn(q, target, 0);
  }
}

// How TBR sees a clipped clade rooted on the branch above q: its packed
// words and the node whose wide parts the wide join reads.
struct CladeView {
  const uint32_t* words;
  int wide_node;
  bool own_sets;  // the clade's own down-pass sets (a terminal, or a kept rooting)
  double shift = 0.0;  // asymmetric costs: the change of the clade's length in this rooting
  bool rerooted = false;  // asymmetric costs: a rooting of a clade priced anew
};

// Whether a clipped clade is priced in every rooting. With asymmetric
// Sankoff costs a rerooted clade changes its own length (the branches on
// the new root's path change direction): every clip prices each rooting
// with the clade's vectors rooted there and the change of length
// (root_clipped_clade); under implied weighting the change of fit, from
// each character's own change of length (price_clade_rootings_by_fit), and
// the joins and relative fit differences of a rooting read the steps it
// gives (use_clade_rooting). Without the triangle inequality
// the clade's old root, a node of two branches in its branch vectors, could
// take an intermediate state that the moved tree no longer has: those
// clades keep their rooting too (the costs commands repair the triangle
// inequality before a search).
bool keep_rooting = false;
// Clips are rooted anew for asymmetric costs.
bool asymmetric_rootings = false;

bool asymmetric_rootings_usable() {
  return asymmetric_sankoff && search_sankoff_costs &&
         node_sets && node_sets[0].asym && node_sets[0].asym != node_sets[0].branch && search_sankoff_costs[0].asym;
}

bool costs_keep_rooting() {
  if (!sankoff_char_count) return false;
  if (asymmetric_sankoff && !asymmetric_rootings_usable()) return true;
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    const PackedCharRecord& r = packed_char_records[sankoff_field(u).slot];
    // Asymmetric characters are rooted anew from the down-pass vectors,
    // with the old root dropped: exact without the triangle inequality.
    if (r.asymmetric) continue;
    const int n = r.nstates;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          if (r.cost_rows[i][k] + r.cost_rows[k][j] < r.cost_rows[i][j]) return true;
  }
  return false;
}

inline bool tbr_keeps_rooting() { return keep_rooting; }

// Sets keep_rooting and asymmetric_rootings for a swap.
void choose_rootings() {
  keep_rooting = costs_keep_rooting();
  asymmetric_rootings = !keep_rooting && asymmetric_sankoff;
}

// After the clip of v and its path update: the rootings of the clade.
inline void root_clip(int v) {
  forget_clade_rootings();
  if (asymmetric_rootings && v >= packed_ntax) root_clipped_clade(v);
}

// Under implied weighting, once the clip's steps are those of the parts:
// the change of fit of every rooting.
inline void price_rootings_by_fit(int v) {
  if (asymmetric_rootings && v >= packed_ntax) price_clade_rootings_by_fit(v);
}

// The view of rooting q; with asymmetric costs q becomes the rooting in
// force (the joins and fit differences that follow read its steps).
inline CladeView clade_view(int v, int q) {
  if (v < packed_ntax || tbr_keeps_rooting()) return {node_sets[v].down, v, true};
  if (!asymmetric_rootings) return {node_sets[q].branch, q, false};
  use_clade_rooting(q);
  return {node_sets[q].branch, q, false, rooting_shifts[static_cast<size_t>(q)], true};
}

// Whether the rootings of clip v change the clade's length: the bound a
// relative limit puts on the joins assumes the reference's join is all that
// a move can save.
inline bool rootings_change_length(int v) { return asymmetric_rootings && v >= packed_ntax; }

// The least change of length over the rootings of clip v (0 or below): the
// lower bounds of cluster joins go down by it.
inline double least_shift(int v) { return asymmetric_rootings && v >= packed_ntax ? least_rooting_shift : 0.0; }

// The join of the clade seen through cv on the branch above r, within
// join_bound (the rooting's change of length included).
inline void price_join(const CladeView& cv, int r) {
  join_clade_words = cv.words;
  join_branch_words = node_sets[r].branch;
  if (cv.shift != 0.0) {
    join_bound -= cv.shift;
    join_fn();
    wide_part(cv.wide_node, r, cv.own_sets);
    join_bound += cv.shift;
    join_result += cv.shift;
    return;
  }
  join_fn();
  wide_part(cv.wide_node, r, cv.own_sets);
}

// One for the target clusters of a clip cluster, one for the targets of
// the cluster taken.
JoinScreen cluster_screen, target_screen;

// From place `from` of the targets: the first whose move prices within
// bound, as price_join prices them one after the other (a target equal to
// skip left out); its place, or -1. The packed joins of a whole run of
// targets go in one call.
inline int next_target_within(const CladeView& cv, const int* targets, int from, int count, double bound,
                              int skip) {
  const WordTable branches = branch_word_table();
  while (from < count) {
    join_clade_words = cv.words;
    join_bound = bound - cv.shift;
    from = target_screen.next_within(branches, targets, from, count);
    if (from < 0) break;
    const int r = targets[from];
    if (r != skip) {
      wide_part(cv.wide_node, r, cv.own_sets);
      if (join_within_bound) {
        join_bound = bound;
        join_result += cv.shift;
        return from;
      }
    }
    ++from;
  }
  join_bound = bound;
  return -1;
}

// From place `from` of target_cluster_list: the first target cluster whose
// union words join clade_words within bound; its place, or -1.
inline int next_cluster_within(const uint32_t* clade_words, int from, double bound) {
  if (from >= target_cluster_total) return -1;
  join_clade_words = clade_words;
  join_bound = bound;
  return cluster_screen.next_within(cluster_union_table(), target_cluster_list, from, target_cluster_total);
}

// The exact cost of clade rooting q at target r over the word lists of
// their clusters: the screening list first, the full list when it passes.
inline void count_listed_words(int q, int r) {
  move_steps_bounded_split(q, r, 0);
  if (join_within_bound) move_steps_bounded(q, r, 0);
}

// While it lives, the counting reads the clade's own down-pass sets (a
// clipped terminal) instead of its branch sets.
struct OwnSetsView {
  int flag = swapping_flag;
  explicit OwnSetsView(bool own) {
    if (own) swapping_flag = 0;
  }
  ~OwnSetsView() { swapping_flag = flag; }
  OwnSetsView(const OwnSetsView&) = delete;
  OwnSetsView& operator=(const OwnSetsView&) = delete;
};

// One clip's records and best move.
struct ClipState {
  int v = 0, s = 0, r0 = 0;
  double base = 0.0;     // score before the clip
  double initial = 0.0;  // cost of putting the clade back
  int best_target = 0, best_rooting = 0;
  HeldTreeRecord* best_record = nullptr;
  HeldTreeRecord* end = nullptr;
  int bounds_target = 0, bounds_rooting = 0;  // move the bounds were last set for
  double move_bound = 0.0;
  // Under implied weighting: the best exact score and its move.
  double best_exact = 0.0;
  int exact_target = 0, exact_rooting = 0;
  bool done = false;  // enumeration ends (zero-cost improvement, stop request)
  double floor = 0.0;  // no move costs less (0, or the least change of length of a rooting)
};

// A candidate join of rooting q at target r with cost cost.
inline void candidate(SwapRun& run, ClipState& cs, int q, int r, double cost) {
  const bool record = run.collecting || kimp_on;
  HeldTreeRecord* rec = nullptr;
  if (record) {
    if (cs.end - held_trees >= held_tree_capacity) return;
    rec = cs.end++;
    rec->score = cs.base - cs.initial + cost;
    rec->estimated_total = rec->score;
    rec->landmark_increase = rec->landmark_decrease = 0.0;
    rec->target = r;
  }
  if (cost < best_move_cost && !swap_collapse_mode) {
    if (rec) cs.best_record = rec;
    cs.best_target = r;
    cs.best_rooting = q;
    best_move_cost = cost;
    cs.move_bound = clip_bound(cost);
    if (cost <= cs.floor && !run.collecting && !kimp_on) cs.done = true;
  }
}

// The clade as the batch being settled sees it (rooting and words), for the
// relative fit differences the keep hooks ask for; no words outside the
// hook call of a swapper's batch.
CladeView batch_view{nullptr, 0, false};

// The reference of the relative fit differences of this clip: the clade
// back at the branch s it was clipped from, seen as the joins see it. It
// may lower the bound of the joins to what the relative limit lets pass.
void set_reference_join(ClipState& cs, const CladeView& cv, int s) {
  if (!(rsubopt > 0) || !reference_join_fn) return;
  const OwnSetsView own(cv.own_sets);
  join_clade_words = cv.words;
  join_bound = cs.move_bound;
  reference_join_fn(cv.wide_node, s);
  if (!rootings_change_length(cs.v)) cs.move_bound = std::min(cs.move_bound, join_bound);
}

// Settles the records of one batch (all with rooting q): the exact
// rescoring under implied weighting, the keep bound, the improved tree in
// place of the one being swapped, and the keep hook.
void settle_batch(SwapRun& run, ClipState& cs, int q) {
  if (cs.end == held_trees) {
    cs.best_record = nullptr;
    return;
  }
  if (kimp_on) {
    // The joins' costs are estimates: every record is scored exactly, and
    // only an exact improvement counts.
    HeldTreeRecord* best = nullptr;
    int target = cs.s;
    // The clade as the joins saw it: from the branch above the rooting q,
    // or through its own sets.
    double exact;
    if (run.tbr) {
      const CladeView cv = clade_view(cs.v, q);
      const int flag = swapping_flag;
      if (cv.own_sets) swapping_flag = 0;
      struct FlagBack {
        int flag;
        ~FlagBack() { swapping_flag = flag; }
      } back{flag};
      exact = rescore_held_trees(cs.end, &best, cv.wide_node, &target, cs.best_exact);
    } else {
      exact = rescore_held_trees(cs.end, &best, cs.v, &target, cs.best_exact);
    }
    // Fits summed in another order differ in their last bits: a tree must
    // be better by more than that noise, or two trees of the same fit would
    // replace each other without end.
    if (best && target >= 0 && exact < cs.best_exact - fit_noise && !swap_collapse_mode) {
      cs.best_exact = exact;
      cs.exact_target = target;
      cs.exact_rooting = q;
      cs.best_record = best;
    } else {
      cs.best_record = nullptr;
    }
  }
  if (run.collecting) {
    tbr_reroot_pending = (cs.v >= run.T && q != cs.v && work_tree[q] != cs.v) ? 1 : 0;
    const int bt = kimp_on ? cs.exact_target : cs.best_target;
    const int br = kimp_on ? cs.exact_rooting : cs.best_rooting;
    if ((bt != cs.bounds_target || br != cs.bounds_rooting) && !swap_collapse_mode && cs.best_record) {
      cs.bounds_target = bt;
      cs.bounds_rooting = br;
      const double sc = kimp_on ? cs.best_exact : cs.base - cs.initial + best_move_cost;
      update_keep_bound(sc, run.first_slot);
      set_swap_margin(1, ntrees == maxtrees, sc);
      cs.move_bound = clip_bound(best_move_cost);
      if (swapped_slot >= 0 && swapped_slot < ntrees && tree_slot_records &&
          (ntrees == maxtrees || sc + subopt < tree_slot_records[swapped_slot].score)) {
        if (keep_swapped_tree(cs.best_record, cs.v, q) == 0) {
          cs.best_record->target = -1;
          cs.best_record = nullptr;
        } else {
          run.stop = true;
          if (run.tbr) cs.done = true;
        }
      }
    }
    if (ntrees < maxtrees || swap_collapse_mode) {
      batch_view = run.tbr ? clade_view(cs.v, q) : CladeView{node_sets[cs.v].down, cs.v, false};
      struct ViewBack {
        ~ViewBack() { batch_view = CladeView{nullptr, 0, false}; }
      } view_back;
      if (keep_tree_hook(cs.end, cs.best_record, cs.v, q, cs.s)) run.stop = true;
    }
    tbr_reroot_pending = 0;
  }
  cs.end = held_trees;
  cs.best_record = nullptr;
}

// The move a clip ends with and its expected score.
inline int chosen_target(const ClipState& cs) { return kimp_on ? cs.exact_target : cs.best_target; }
inline int chosen_rooting(const ClipState& cs) { return kimp_on ? cs.exact_rooting : cs.best_rooting; }
inline double chosen_score(const ClipState& cs) {
  return kimp_on ? cs.best_exact : cs.base - cs.initial + best_move_cost;
}

// Moves the root of clip v (still in place) onto the branch above q of its
// own clade, in the parent vector.
void reroot_in_vector(int* tree, int v, int q) {
  if (q == v || tree[q] == v) return;
  std::vector<int> path;
  for (int x = q; x != v; x = tree[x]) path.push_back(x);
  // path: q, p1, ..., pk (pk a child of v); b: v's other child.
  const int pk = path.back();
  int b = -1;
  for (int x = 0; x < packed_nodes; ++x)
    if (x != pk && x != packed_ntax && tree[x] == v) {
      b = x;
      break;
    }
  tree[path[0]] = v;
  tree[path[1]] = v;
  for (size_t i = 1; i + 1 < path.size(); ++i) tree[path[i + 1]] = path[i];
  if (b >= 0) tree[b] = pk;
}

void check_final_score(double expected, double actual, bool tbr) {
  if (std::fabs(expected - actual) > 1e-8) {
    if (tbr) err_printf("\nInternal error in TBR calculations, expected %.10f, is %.10f", expected, actual);
    else err_printf("\nInternal error in SPR calculations, expected %.10f, is %.10f", expected, actual);
  }
}

// The set-up both swappers share after their dispatch; returns the run.
SwapRun start_swap(int* tree, int first_slot, int limit, bool tbr) {
  SwapRun run;
  run.T = packed_ntax;
  run.N = packed_nodes;
  run.root = packed_ntax;
  run.first_slot = first_slot;
  run.tbr = tbr;
  run.collecting = limit != 0;
  work_tree = tree;
  if (tbr) set_swapping_flag(1);
  run.score = score_tree(tree, 3);
  counted_tree_score = run.score;
  if (tbr) setup_node_clusters(0);
  if (limit == 0) subopt = 0.0;
  ensure_held_records();
  if (swap_collapse_mode) {
    // Every move within the bound goes to the swap-collapsing hook, which
    // clears the groups it breaks.
    swap_exclusion_marks = nullptr;
    if (collapse_excluded_taxa) mark_swap_nodes();
    node_depths();
    // Move counting (`chkmoves`) measures the same moves instead.
    keep_tree_hook = move_stats               ? report_swap_move
                     : swap_collapse_mode == 2 ? keep_for_bremer
                                               : keep_for_swap_collapse;
  }
  set_swap_margin(limit != 0, ntrees == maxtrees, run.score);
  return run;
}

std::vector<int> limited_targets, limited_rootings, limited_ancestors;
std::vector<int> limit_steps;

// The targets of a clip with sister s (node numbers standing for the branch
// above them): the ancestors of the old position up to N - 2 nodes (never
// the root), the sister and the ancestors' sisters, then breadth-first
// below them while the step stays below the limit N.
void list_limited_targets(int s, int N, int* d, std::vector<int>& targets) {
  const int T = packed_ntax, root = packed_ntax;
  const int g = work_tree[s];
  d[g] = 0;
  limited_ancestors.clear();
  for (int u = g, k = 0; u != root && u >= 0 && k < N - 2; u = work_tree[u], ++k) {
    limited_ancestors.push_back(u);
    d[work_tree[u]] = d[u] + 1;
  }
  // Taxon 0 hangs from the root: its branch is that of its sister, which
  // stands for it (as in the unlimited swap).
  auto add = [&](int n) {
    if (n > 0) targets.push_back(n);
  };
  targets.assign(limited_ancestors.begin(), limited_ancestors.end());
  const size_t from = targets.size();
  targets.push_back(s);
  add(next_sister[s]);
  for (auto a = limited_ancestors.rbegin(); a != limited_ancestors.rend(); ++a) add(next_sister[*a]);
  for (size_t i = from; i < targets.size(); ++i) {
    const int n = targets[i];
    d[n] = d[work_tree[n]] + 1;
    if (d[n] < N && n > T) {
      targets.push_back(first_child[n]);
      targets.push_back(second_child[n]);
    }
  }
}

}  // namespace

void list_limited_moves(int v, int s, std::vector<int>& targets, std::vector<int>& rootings) {
  const int N = swap_settings.tbr_move_limit, T = packed_ntax;
  // Step values: a node is expanded while its step from the old position
  // stays below the limit. Every value read is written first in this clip.
  if (static_cast<int>(limit_steps.size()) < packed_nodes) limit_steps.resize(static_cast<size_t>(packed_nodes));
  int* d = limit_steps.data();
  targets.clear();
  rootings.clear();
  // A clip that left taxon 0 alone: its branch is the only place.
  if (next_sister[0] == 0) {
    targets.push_back(0);
  } else {
    list_limited_targets(s, N, d, targets);
  }
  // Rootings: the initial one (second child's branch), then the branches
  // of the clade breadth-first within the limit from either side of its
  // root.
  if (v < T) {
    rootings.push_back(v);
    return;
  }
  auto expand = [&](size_t start) {
    for (size_t i = start; i < rootings.size(); ++i) {
      const int n = rootings[i];
      if (n > T && d[n] < N)
        for (const int ch : {first_child[n], second_child[n]}) {
          d[ch] = d[n] + 1;
          rootings.push_back(ch);
        }
    }
  };
  rootings.push_back(second_child[v]);
  d[second_child[v]] = 1;
  expand(0);
  const int f = first_child[v];
  if (f > T) {
    const size_t start = rootings.size();
    for (const int ch : {first_child[f], second_child[f]}) {
      d[ch] = 2;
      rootings.push_back(ch);
    }
    expand(start);
  }
}

namespace {

// The rearrangements one limited clip tries: every target with every
// rooting (SPR: the initial rooting only).
void count_limited_moves(int v, size_t targets, size_t rootings, bool tbr) {
  if (v == packed_ntax) return;
  const uint64_t t = std::max<uint64_t>(1, targets);
  rearrangement_counter += tbr ? t * rootings : t;
}

}  // namespace

bool tbr_reroots_clades() { return !costs_keep_rooting(); }

double tbr_join_price(int v, int q, int r) {
  choose_rootings();
  root_clip(v);
  join_bound = unbounded_join;
  price_join(clade_view(v, q), r);
  return join_result;
}

TbrMovePrice tbr_move_price(int v, int s, int q, int r) {
  choose_rootings();
  root_clip(v);
  const int q0 = v < packed_ntax ? v : first_child[v];
  const CladeView cv0 = clade_view(v, q0);
  if (kimp_on) {
    take_off_join_steps(cv0.wide_node, s, !cv0.own_sets);
    price_rootings_by_fit(v);
  }
  TbrMovePrice price;
  join_bound = unbounded_join;
  price_join(cv0, s);
  price.initial = join_result;
  if (subopt > 0 && reference_join_fn) {
    const OwnSetsView own(cv0.own_sets);
    join_clade_words = cv0.words;
    join_bound = unbounded_join;
    reference_join_fn(cv0.wide_node, s);
  }
  const CladeView cq = clade_view(v, q);
  join_bound = unbounded_join;
  price_join(cq, r);
  price.cost = join_result;
  {
    const OwnSetsView own(cq.own_sets);
    if (kimp_on) price.exact = xkimp_on ? extended_join_fit(cq.wide_node, r) : iw_join_fit(cq.wide_node, r);
    if (subopt > 0 && fit_difference_fn) {
      join_clade_words = cq.words;
      price.fit_difference = fit_difference_fn(cq.wide_node, r);
    }
  }
  if (kimp_on) restore_current_steps();
  forget_clade_rootings();
  return price;
}

void count_clip_rearrangements(int node) {
  if (node == packed_ntax) return;
  const int64_t T = packed_ntax;
  const int64_t t = terminal_counts[node];
  int64_t a = 2 * (T - t) - 3;
  if (a < 1) a = 1;
  int64_t b = 2 * t - 3;
  if (b < 0) b = 1;
  if (b < 1) b = 1;
  rearrangement_counter += static_cast<uint64_t>(a * b);
}

void refuse_floating_constraints(const char* method) {
  if (floating_taxa && search_constraints_on)
    err_printf(
        "Sorry, tree-constraints with floating taxa (i.e. defined\nwith \"force = \") are not compatible with "
        "searching \ntrees using %s.\nIf you need constrained groups with floating taxa, you can\nuse \"force / \" "
        "instead.\n",
        method);
}

// ---- Moves of the outgroup ------------------------------------------------------

namespace {

std::vector<int> outgroup_moved;
std::vector<unsigned char> outgroup_mark;
// Terminal 0 is the root's child, never clipped, except in the copy that
// make_outgroup_move reroots on another terminal.
bool clipping_terminal_0 = false;

double tbr_swapper(int* tree, int first_slot, int limit, int limited_kind);

// The places the outgroup's one swap found within the bound while
// collecting (branch above the target, in the rerooted copy).
std::vector<int> outgroup_places;
int record_outgroup_places(HeldTreeRecord* end, HeldTreeRecord*, int, int, int) {
  for (HeldTreeRecord* r = held_trees; r < end; ++r)
    if (r->target >= 0) outgroup_places.push_back(r->target);
  return 0;
}

// Stores, while collecting, the trees of the places found for terminal 0 in
// the rerooted copy moved that score within the keep bound, each rooted on
// the outgroup again.
void keep_outgroup_places(const int* moved) {
  const double tie = score_tie();
  const int N = packed_nodes, root = packed_ntax;
  const int p = moved[0];
  int sister = -1;
  for (int v = 1; v < N; ++v)
    if (v != root && moved[v] == p) sister = v;
  std::vector<int> tree(static_cast<size_t>(N));
  for (const int r : outgroup_places) {
    if (ntrees >= maxtrees) break;
    if (r == sister || r == p || r == 0 || r == root || sister < 0) continue;
    std::copy(moved, moved + N, tree.begin());
    tree[static_cast<size_t>(sister)] = moved[p];
    tree[static_cast<size_t>(p)] = tree[static_cast<size_t>(r)];
    tree[static_cast<size_t>(r)] = p;
    reroot_on_terminal(tree.data(), 0);
    if (score_tree(tree.data(), 1) <= keep_bound + tie) store_tree_slot(tree.data(), ntrees);
  }
}

// The swappers clip no child of the root, so they never put the outgroup
// on another branch of its sister clade (that clade rerooted), a move of
// SPR and TBR alike. After a pass these moves are tried on the binary tree
// in the packed numbering: on a copy rooted on another terminal, where the
// outgroup is a clip like any other, a swap that clips only the outgroup
// prices every place in one pass of joins. When the copy's score is not
// the tree's (costs whose length depends on the root), each place is
// scored whole instead. The tree takes the best place found.
// Returns its score, or -1 when no place shortens the tree.
double make_outgroup_move(int* tree, double score, int first_slot, int limit) {
  const int root = packed_ntax;
  int sister = -1;
  for (int v = 1; v < packed_nodes; ++v)
    if (v != root && tree[v] == root) sister = v;
  if (sister <= root) return -1.0;
  const double tie = score_tie();
  outgroup_moved.resize(static_cast<size_t>(packed_nodes));
  int* moved = outgroup_moved.data();
  std::copy(tree, tree + packed_nodes, moved);
  reroot_on_terminal(moved, 1);
  if (!asymmetric_sankoff && std::fabs(score_tree(moved, 1) - score) <= tie) {
    outgroup_mark.assign(static_cast<size_t>(packed_nodes), 0);
    outgroup_mark[0] = 1;
    // While collecting, the places within the bound are kept as trees; the
    // swapped tree's slot is left alone (the copy is rooted otherwise).
    const bool collecting = limit != 0 && first_slot >= 0;
    const int swapped_before = swapped_slot;
    struct Back {
      unsigned char* marks = clade_marks;
      int randclip = swap_settings.randclip;
      KeepTreeHook hook = keep_tree_hook;
      ~Back() {
        clade_marks = marks;
        marked_only = 0;
        clipping_terminal_0 = false;
        swap_settings.randclip = randclip;
        keep_tree_hook = hook;
      }
    } back;
    clade_marks = outgroup_mark.data();
    marked_only = 1;
    swap_settings.randclip = 0;
    clipping_terminal_0 = true;
    outgroup_places.clear();
    if (collecting) {
      keep_tree_hook = record_outgroup_places;
      swapped_slot = -1;
    }
    // The rearrangements counted are those of the passes.
    const uint64_t counted = rearrangement_counter;
    const double now = collecting ? tbr_swapper(moved, first_slot, limit, -1) : tbr_swapper(moved, -1, 0, -1);
    rearrangement_counter = counted;
    keep_tree_hook = back.hook;
    if (collecting && !(now < score - tie)) {
      swapped_slot = swapped_before;
      keep_outgroup_places(moved);
    }
    if (now < score - tie) {
      reroot_on_terminal(moved, 0);
      // Taken only when the tree rooted back on the outgroup scores so.
      const double back_on_outgroup = score_tree(moved, 1);
      if (back_on_outgroup < score - tie) {
        std::copy(moved, moved + packed_nodes, tree);
        score_tree(tree, 1);
        return back_on_outgroup;
      }
    }
    score_tree(tree, 1);
    return -1.0;
  }
  for (int w = 1; w < packed_nodes; ++w) {
    if (w == root || w == sister || tree[w] == sister || tree[w] == root) continue;
    // The sister clade rooted on the branch above w: the nodes on the path
    // from w up to the sister clade turn over.
    std::copy(tree, tree + packed_nodes, moved);
    int top = tree[w];
    while (tree[top] != sister) top = tree[top];
    int other = -1;  // the sister clade's child off the path
    for (int v = 1; v < packed_nodes; ++v)
      if (v != top && v != root && tree[v] == sister) other = v;
    moved[w] = sister;
    moved[tree[w]] = sister;
    for (int a = tree[w]; a != top; a = tree[a]) moved[tree[a]] = a;
    moved[other] = top;
    const double now = score_tree(moved, 1);
    if (now < score - tie) {
      std::copy(moved, moved + packed_nodes, tree);
      return now;
    }
  }
  // The engine's sets are those of the tree again for whatever reads them next.
  score_tree(tree, 1);
  return -1.0;
}

// Runs a swapping pass until neither it nor a move of the outgroup
// shortens the tree. When collecting, the trees of the old score go and
// the shorter tree is kept before the next pass collects its equals.
double swap_with_outgroup_moves(int* tree, int first_slot, int limit, double (*pass)(int*, int, int, int),
                                int kind) {
  // The pass clears marked_only: whether to move the outgroup is settled first.
  const bool own_moves_only =
      swap_collapse_mode || move_stats || search_constraints_on || marked_only || swap_settings.tbr_move_limit;
  double score = pass(tree, first_slot, limit, kind);
  if (own_moves_only) return score;
  while (!stop_state) {
    const double shorter = make_outgroup_move(tree, score, first_slot, limit);
    if (shorter < 0) break;
    ++accepted_moves;
    if (limit != 0 && first_slot >= 0) {
      update_keep_bound(shorter, first_slot);
      swapped_slot = ntrees < maxtrees && store_tree_slot(tree, ntrees) ? ntrees - 1 : -1;
    }
    score = pass(tree, first_slot, limit, kind);
  }
  return score;
}

double spr_swapper(int* tree, int first_slot, int limit, int);

}  // namespace

// ---- SPR ----------------------------------------------------------------------

double swap_spr(int* tree, int first_slot, int limit) {
  if (iiw_in_effect) return swap_iiw(tree, 0, first_slot, limit);
  if (landmark_chars_used) return swap_landmarks(tree, 0, first_slot, limit);
  if (limit < 0) limit = 0;
  if (aw_on && kimp_on) return aw_swap(tree, first_slot, limit, false);
  if (swap_settings.tbr_move_limit) return tbr_swapper(tree, first_slot, limit, 0);
  return swap_with_outgroup_moves(tree, first_slot, limit, spr_swapper, 0);
}

namespace {

double spr_swapper(int* tree, int first_slot, int limit, int) {
  refuse_other_swappers();
  SwapScope scope;
  SwapRun run = start_swap(tree, first_slot, limit, false);
  const int T = run.T, N = run.N, root = run.root;
  if (swap_settings.randclip) {
    own_clip_order.assign(static_cast<size_t>(N), 0);
    random_permutation(N, own_clip_order.data(), 0, 0);
    clip_order = own_clip_order.data();
  } else {
    clip_order = nullptr;
  }
  const bool whole = T == active_taxa();
  progress_interval = (T < 50 && whole) ? 2 : 10;
  report_active = swap_collapse_mode ? 0 : report_active;
  int p = 0;
  int c = 1;
  while (c < N && !run.stop) {
    if (p % progress_interval == 0 && !swap_collapse_mode) {
      report_search_progress(run.score, 0);
      if (stop_state) break;
    } else if (p % progress_interval == 0 && swap_collapse_mode && swap_collapse_polls && progress_poll()) {
      // The swap of swap-collapsing reports no progress of its own but
      // stops as the searches do (see swap_collapse_polls).
      break;
    }
    if (++p >= N) p = 1;
    const int v = clip_order ? clip_order[p] : p;
    if (v == root || v == 0) {
      ++c;
      continue;
    }
    const int parent = work_tree[v];
    const int s = sister_of(v);
    if (parent == root || (work_tree[parent] == root && s < T) ||
        (swap_collapse_mode && swap_exclusion_marks && swap_exclusion_marks[v] > 1)) {
      ++c;
      continue;
    }
    {
      int64_t a = 2 * (static_cast<int64_t>(T) - terminal_counts[v]) - 3;
      if (a > 0) rearrangement_counter += static_cast<uint64_t>(a);
    }
    clipped_node = v;
    old_ancestors.clear();
    for (int a = work_tree[parent]; a >= 0 && a != root; a = work_tree[a]) old_ancestors.push_back(a);
    clip_subtree(v);
    const bool undo = path_undo_usable() && !swap_collapse_mode;
    if (undo)
      update_path_sets_logged(s, -1);
    else
      update_path_sets(s, -1);
    if (search_constraints_on) move_allowed(s, v, nullptr);
    if (kimp_on) take_off_join_steps(v, s, false);
    ClipState cs;
    cs.v = v;
    cs.s = s;
    cs.r0 = v;
    cs.base = run.score;
    cs.best_exact = run.score;
    cs.exact_target = s;
    cs.exact_rooting = v;
    cs.end = held_trees;
    const uint32_t* clade = node_sets[v].down;
    join_clade_words = clade;
    join_branch_words = node_sets[s].branch;
    join_bound = unbounded_join;
    join_fn();
    wide_part(v, s, false);
    cs.initial = join_result;
    best_move_cost = cs.initial;
    cs.move_bound = clip_bound(cs.initial);
    set_reference_join(cs, CladeView{clade, v, false}, s);
    cs.best_target = s;
    cs.best_rooting = v;
    cs.bounds_target = s;
    cs.bounds_rooting = v;
    const bool skip_all = cs.initial == 0.0 && !swap_collapse_mode && (!run.collecting || ntrees >= maxtrees);
    if (!skip_all) {
      // Breadth first over the inner nodes, listed first with their
      // children; each child is written and counted only when inner (no
      // branch to mispredict). Each node's two children against the union
      // of their branch sets, the lists of pairs priced in one call up to
      // the first within the bound.
      const size_t room = static_cast<size_t>(packed_nodes) + 2;
      if (bfs.size() < room) {
        bfs.resize(room);
        bfs_first_children.resize(room);
        bfs_second_children.resize(room);
      }
      int* const queue = bfs.data();
      int* const firsts = bfs_first_children.data();
      int* const seconds = bfs_second_children.data();
      int queued = 0;
      queue[queued++] = root;
      for (int i = 0; i < queued; ++i) {
        const int x = queue[i];
        const int c1 = first_child[x], c2 = second_child[x];
        firsts[i] = c1;
        seconds[i] = c2;
        queue[queued] = c1;
        queued += c1 > T ? 1 : 0;
        queue[queued] = c2;
        queued += c2 > T ? 1 : 0;
      }
      for (int i = 0; i < queued && !cs.done; ++i) {
        join_bound = cs.move_bound;
        i = next_union_within(v, clade, firsts, seconds, i, queued);
        if (i < 0) break;
        const int c1 = firsts[i], c2 = seconds[i];
        for (const int ch : {c1, c2}) {
          if (ch == 0) continue;
          join_bound = cs.move_bound;
          join_clade_words = clade;
          join_branch_words = node_sets[ch].branch;
          join_fn();
          wide_part(v, ch, false);
          if (!join_within_bound) continue;
          if (search_constraints_on && !join_allowed(v, ch)) continue;
          if (ch == s) continue;
          candidate(run, cs, v, ch, join_result);
          if (cs.done) break;
        }
      }
      settle_batch(run, cs, v);
    }
    const int t = chosen_target(cs);
    if (t != s) {
      if (!run.collecting) ++accepted_moves;
      join_subtree(v, t);
      if (search_constraints_on) mark_move_allowed(t, v, 0);
      if (kimp_on) iw_add_packed_steps(v, t);
      update_path_sets(t, -1);
      // Terminal counts: the old ancestors lose the clade, the new gain it.
      const int n = terminal_counts[v];
      for (const int a : old_ancestors) terminal_counts[a] -= n;
      const int np = work_tree[v];
      terminal_counts[np] = n + terminal_counts[t];
      for (int a = work_tree[np]; a >= 0 && a != root; a = work_tree[a]) terminal_counts[a] += n;
      run.score = chosen_score(cs);
      c = run.collecting ? 0 : 1;
      ++c;
    } else {
      join_subtree(v, s);
      if (search_constraints_on) mark_move_allowed(s, v, 0);
      if (kimp_on) restore_current_steps();
      if (!undo || !undo_path_sets()) update_path_sets(s, -1);
      ++c;
    }
  }
  clip_order = nullptr;
  const double final_score = score_tree(work_tree, 1);
  check_final_score(run.score, final_score, false);
  return final_score;
}

// ---- TBR ----------------------------------------------------------------------

// While clipping is limited to marked clades (the taxa that completion
// added), an internal node is marked when every terminal below it is: a
// clade made only of added taxa is clipped too. The terminals' marks are
// the caller's; the internal ones are made anew after every applied move.
void mark_new_clades(const int* tree, int T, int N, int root, unsigned char* marks) {
  for (int v = T + 1; v < N; ++v) marks[v] = 1;
  marks[root] = 0;
  for (int t = 0; t < T; ++t)
    if (!marks[t])
      for (int x = tree[t]; x != root && marks[x]; x = tree[x]) marks[x] = 0;
}

// The order of TBR's clips: by the branches' changes (asked once, on a
// tree of every active taxon), at random, or by node number.
void order_tbr_clips(SwapRun& run, bool whole) {
  const int N = run.N;
  if (whole && swap_settings.preproc == 2) {
    swap_settings.preproc = 1;
    own_clip_order.assign(static_cast<size_t>(N), 0);
    clip_order = own_clip_order.data();
    order_clips_by_changes();
    run.score = score_tree(work_tree, 3);
    setup_node_clusters(0);
  } else if (swap_settings.randclip) {
    own_clip_order.assign(static_cast<size_t>(N), 0);
    random_permutation(N, own_clip_order.data(), 0, 0);
    clip_order = own_clip_order.data();
  } else {
    clip_order = nullptr;
  }
}

// How one TBR swap looks for moves, the same for all its clips.
struct TbrPlan {
  int limited_kind = -1;  // -1 over the node clusters; 0 SPR, 1 TBR within the move limit
  bool limited = false;
  bool fixed_rooting = false;  // clipped clades keep their rooting
  bool use_lists = false;      // the joins counted over the clusters' word lists
};

// Settles the rootings of the swap's clips and how their joins are counted.
TbrPlan plan_tbr_swap(int limited_kind) {
  TbrPlan plan;
  choose_rootings();
  plan.limited_kind = limited_kind;
  plan.fixed_rooting = tbr_keeps_rooting();
  plan.limited = limited_kind >= 0;
  // Node clusters with intersections: unit weights and 2- to 32-bit
  // fields only.
  plan.use_lists = !plan.limited && swap_settings.inters && unit_weights && !kimp_on && !sankoff_char_count &&
                   !cont_informative_count && end_8bit_words > 0;
  if (plan.use_lists) alloc_move_lists();
  keep_cluster_intersections(plan.use_lists);
  return plan;
}

// The clipped clade as the move searches of one clip see it.
struct TbrClip {
  bool terminal = false;
  int nt = 0;             // terminals in the clade
  int q0 = 0;             // the rooting the clade was clipped in
  CladeView cv0{nullptr, 0, false};  // the clade seen in that rooting
  bool undo = false;      // the path repair was logged, to be undone when the clade goes back
  double shift_floor = 0.0;  // the least change of length over the clade's rootings
};

// Clips v (sister s) from the working tree, repairs the path sets, and
// prices putting the clade back: the reference and bound of its moves.
TbrClip clip_for_tbr(const SwapRun& run, ClipState& cs, int v, int s, int nt) {
  TbrClip clip;
  clip.terminal = v < run.T;
  clip.nt = nt;
  cs.v = v;
  cs.s = s;
  cs.r0 = clip.terminal ? v : second_child[v];
  cs.base = run.score;
  cs.best_exact = run.score;
  cs.exact_target = s;
  cs.exact_rooting = cs.r0;
  cs.end = held_trees;
  clipped_node = v;
  saved_tree.assign(work_tree, work_tree + run.N);
  clip_subtree(v);
  clip.undo = path_undo_usable() && !swap_collapse_mode;
  if (clip.undo)
    update_path_sets_logged(s, clip.terminal ? -1 : v);
  else
    update_path_sets(s, clip.terminal ? -1 : v);
  root_clip(v);
  if (search_constraints_on) move_allowed(s, v, nullptr);
  clip.q0 = clip.terminal ? v : first_child[v];
  // A clipped terminal, and a clade that keeps its rooting (asymmetric
  // costs), are seen through their own down-pass sets; any other clade
  // from the branch above its rooting.
  clip.cv0 = clade_view(v, clip.q0);
  if (kimp_on) {
    take_off_join_steps(clip.cv0.wide_node, s, !clip.cv0.own_sets);
    price_rootings_by_fit(v);
  }
  join_bound = unbounded_join;
  price_join(clip.cv0, s);
  cs.initial = join_result;
  best_move_cost = cs.initial;
  cs.move_bound = clip_bound(cs.initial);
  set_reference_join(cs, clip.cv0, s);
  cs.best_target = cs.bounds_target = s;
  cs.best_rooting = cs.bounds_rooting = cs.r0;
  // A rooting that shortens the clade can make a move cheaper than 0.
  clip.shift_floor = least_shift(v);
  cs.floor = clip.shift_floor;
  return clip;
}

// The moves within the move limit, from the clip's explicit lists.
void try_limited_moves(SwapRun& run, ClipState& cs) {
  const int v = cs.v, s = cs.s;
  for (const int q : limited_rootings) {
    if (cs.done) break;
    const CladeView cq = clade_view(v, q);
    for (const int r : limited_targets) {
      if (r == s && q == cs.r0) continue;
      join_bound = cs.move_bound;
      price_join(cq, r);
      if (!join_within_bound) continue;
      if (search_constraints_on && !join_allowed(q, r)) continue;
      candidate(run, cs, q, r, join_result);
      if (cs.done) break;
    }
    settle_batch(run, cs, q);
  }
}

// No rerooting to try: the clade in its one rooting against every target
// cluster.
void try_moves_in_rooting(SwapRun& run, const TbrPlan& plan, const TbrClip& clip, ClipState& cs) {
  const int v = cs.v, s = cs.s;
  const int q = clip.q0;
  const CladeView cv0 = clip.cv0;
  const uint32_t* clip_words = cv0.words;
  for (int bi = 0; !cs.done && (bi = next_cluster_within(clip_words, bi, cs.move_bound)) >= 0; ++bi) {
    ensure_cluster_targets(target_cluster_list[bi]);
    const ClusterRecord& B = node_clusters[target_cluster_list[bi]];
    // The counting over word lists sees a clipped terminal through its
    // own sets, as the joins do.
    if (plan.use_lists) {
      {
        const OwnSetsView own(cv0.own_sets);
        prepare_cluster_join(q, target_cluster_list[bi], 0);
      }
      for (int m = 0; m < B.target_count; ++m) {
        const int r = B.target_members[m];
        if (m + join_prefetch_distance < B.target_count)
          prefetch_branch_words(B.target_members[m + join_prefetch_distance]);
        join_bound = cs.move_bound;
        {
          const OwnSetsView own(cv0.own_sets);
          join_clade_words = clip_words;
          join_branch_words = node_sets[r].branch;
          count_listed_words(q, r);
        }
        if (!join_within_bound || r == s) continue;
        if (search_constraints_on && !join_allowed(q, r)) continue;
        candidate(run, cs, q, r, join_result);
        if (cs.done) break;
      }
    } else {
      for (int m = 0; (m = next_target_within(cv0, B.target_members, m, B.target_count, cs.move_bound, -1)) >= 0;
           ++m) {
        const int r = B.target_members[m];
        if (r == s) continue;
        if (search_constraints_on && !join_allowed(q, r)) continue;
        candidate(run, cs, q, r, join_result);
        if (cs.done) break;
      }
    }
    settle_batch(run, cs, clip.terminal ? v : cs.r0);
  }
}

// Every rooting of the clade: each cluster of rootings against each
// target cluster their unions join within the bound, then each rooting
// against the cluster's union and its targets.
void try_rerooted_moves(SwapRun& run, const TbrPlan& plan, const TbrClip& clip, ClipState& cs) {
  const int v = cs.v, s = cs.s;
  const bool use_lists = plan.use_lists;
  for (int ai = 0; ai < clip_cluster_total && !cs.done; ++ai) {
    const ClusterRecord& A = node_clusters[clip_cluster_list[ai]];
    for (int bi = 0; !cs.done && (bi = next_cluster_within(A.uni, bi, cs.move_bound - clip.shift_floor)) >= 0;
         ++bi) {
      const int b = target_cluster_list[bi];
      const ClusterRecord& B = node_clusters[b];
      // With intersections: the steps every rooting of A has against
      // every target of B are counted once, and the words left
      // undecided are listed for the pairs.
      if (use_lists) prepare_cluster_join(clip_cluster_list[ai], b, 1);
      for (int k = 0; k < A.clip_count && !cs.done; ++k) {
        const int q = A.clip_members[k];
        const CladeView cq = clade_view(v, q);
        const uint32_t* qw = cq.words;
        join_bound = cs.move_bound - cq.shift;
        join_clade_words = qw;
        join_branch_words = B.uni;
        if (use_lists)
          move_steps_bounded_split(b, q, 1);
        else
          join_fn();
        if (!join_within_bound) continue;
        // The cluster's targets, listed when a rooting first passes.
        ensure_cluster_targets(b);
        const int skip = q == cs.r0 ? s : -1;
        if (use_lists) {
          for (int m = 0; m < B.target_count; ++m) {
            const int r = B.target_members[m];
            if (m + join_prefetch_distance < B.target_count)
              prefetch_branch_words(B.target_members[m + join_prefetch_distance]);
            if (r == skip) continue;
            join_bound = cs.move_bound;
            join_clade_words = qw;
            join_branch_words = node_sets[r].branch;
            count_listed_words(q, r);
            if (!join_within_bound) continue;
            if (search_constraints_on && !join_allowed(q, r)) continue;
            candidate(run, cs, q, r, join_result);
            if (cs.done) break;
          }
        } else {
          for (int m = 0;
               (m = next_target_within(cq, B.target_members, m, B.target_count, cs.move_bound, skip)) >= 0; ++m) {
            const int r = B.target_members[m];
            if (search_constraints_on && !join_allowed(q, r)) continue;
            candidate(run, cs, q, r, join_result);
            if (cs.done) break;
          }
        }
        settle_batch(run, cs, q);
      }
    }
  }
}

// Lists the moves of the clip and prices them, the best kept in cs.
// Nothing is examined (and no list made) when the clade costs nothing
// where it is.
void search_clip_moves(SwapRun& run, const TbrPlan& plan, const TbrClip& clip, ClipState& cs, bool skip_all) {
  if (plan.limited) {
    list_limited_moves(cs.v, cs.s, limited_targets, limited_rootings);
    // SPR, and clades that keep their rooting, move in their initial
    // orientation only.
    if (plan.limited_kind == 0 || plan.fixed_rooting) limited_rootings.resize(1);
    count_limited_moves(cs.v, limited_targets.size(), limited_rootings.size(), plan.limited_kind == 1);
  }
  if (skip_all) return;
  if (plan.limited) {
    try_limited_moves(run, cs);
    return;
  }
  list_clusters(cs.v, cs.s);
  if (clip.nt < 3 || plan.fixed_rooting)
    try_moves_in_rooting(run, plan, clip, cs);
  else
    try_rerooted_moves(run, plan, clip, cs);
}

// Makes the move chosen for the clip and scores the tree, reporting a score
// other than expected; false when the tree from before the clip is back.
bool make_tbr_move(SwapRun& run, const ClipState& cs) {
  const int v = cs.v;
  const double expected = chosen_score(cs);
  const int q = chosen_rooting(cs), t = chosen_target(cs);
  join_subtree(v, t);
  if (search_constraints_on) mark_move_allowed(t, v, 0);
  reroot_in_vector(work_tree, v, q);
  double now = score_tree(work_tree, 3);
  double exp_cut = expected;
  if (cont_informative_count && !kimp_on) {
    // Continuous steps count in thousandths: both scores to three decimals.
    auto cut = [](double x) {
      const double i = std::trunc(x);
      return i + std::trunc((x - (i - 0.0001)) * 1000.0) * 0.001;
    };
    now = cut(now);
    exp_cut = cut(expected);
  }
  if (std::fabs(exp_cut - now) > 1e-11) {
    out_printf("\nOOpps --- tbr, move %i(%i) -> %i, score is %s", v, q, t, score_text(now));
    out_printf(" error: %g", now - exp_cut);
    out_newline();
  }
  if (now >= cs.base - 1e-9 && !run.collecting) {
    // The move was priced wrongly and gives no better tree: back to
    // the tree before the clip.
    std::copy(saved_tree.begin(), saved_tree.end(), work_tree);
    run.score = score_tree(work_tree, 3);
    setup_node_clusters(0);
    return false;
  }
  run.score = now;
  setup_node_clusters(0);
  return true;
}

// Puts clade v back beside its sister s, where it was clipped from.
void put_clip_back(int v, int s, bool undo) {
  join_subtree(v, s);
  if (search_constraints_on) mark_move_allowed(s, v, 0);
  if (kimp_on) restore_current_steps();
  // Put back, every branch word gets its value from before the clip,
  // which the saved records hold: nothing to merge.
  if (!undo || !undo_path_sets()) {
    cluster_records_live = 0;
    update_path_sets(s, -1);
    cluster_records_live = 1;
  }
  restore_cluster_sets();
}

// TBR, and with a move limit SPR as well: limited_kind -1 swaps over the
// node clusters; 0 (SPR) and 1 (TBR) try only the moves within the move
// limit of the old position, each clip from explicit lists.
double tbr_swapper(int* tree, int first_slot, int limit, int limited_kind) {
  if (aw_on && kimp_on) return aw_swap(tree, first_slot, limit, limited_kind != 0);
  refuse_other_swappers();
  SwapScope scope;
  // The limit to marked clades holds for this one swap.
  const bool only_marked = marked_only && clade_marks;
  marked_only = 0;
  const int T0 = packed_ntax;
  const bool whole = T0 == active_taxa();
  bool hold_one = false;
  int p = 0, c = 1;
  if (limit < 0 && !swap_settings.randclip) {
    hold_one = true;
    p = T0;
    c = T0 - 1;
    limit = 0;
  }
  SwapRun run = start_swap(tree, first_slot, limit, true);
  const int T = run.T, N = run.N, root = run.root;
  if (only_marked) mark_new_clades(work_tree, T, N, root, clade_marks);
  order_tbr_clips(run, whole);
  const TbrPlan plan = plan_tbr_swap(limited_kind);
  progress_interval = (T < 50 && whole) ? 2 : 10;
  if (swap_settings.progress_override) progress_interval = swap_settings.progress_override;
  if (clipping_terminal_0) p = N - 1;  // the first clip is terminal 0
  while (c < N && !run.stop) {
    if (p % progress_interval == 0 && !swap_collapse_mode) {
      report_search_progress(run.score, 0);
      if (stop_state) break;
    } else if (p % progress_interval == 0 && swap_collapse_mode && swap_collapse_polls && progress_poll()) {
      // The swap of swap-collapsing reports no progress of its own but
      // stops as the searches do (see swap_collapse_polls).
      break;
    }
    if (++p >= N) p = clipping_terminal_0 ? 0 : 1;
    const int v = clip_order ? clip_order[p] : p;
    if ((only_marked && !clade_marks[v]) || v == root || (v == 0 && !clipping_terminal_0)) {
      ++c;
      continue;
    }
    if (!plan.limited) count_clip_rearrangements(v);
    const int nt = terminal_counts[v];
    if ((hold_one && nt < 3) || (swap_collapse_mode && swap_exclusion_marks && swap_exclusion_marks[v] > 1) ||
        work_tree[v] == root) {
      ++c;
      continue;
    }
    const int s = sister_of(v);
    ClipState cs;
    const TbrClip clip = clip_for_tbr(run, cs, v, s, nt);
    const bool skip_all = cs.initial == 0.0 && clip.shift_floor == 0.0 && !swap_collapse_mode &&
                          (!run.collecting || ntrees >= maxtrees);
    search_clip_moves(run, plan, clip, cs, skip_all);
    if (chosen_target(cs) != s || chosen_rooting(cs) != cs.r0) {
      if (!run.collecting) ++accepted_moves;
      const bool moved = make_tbr_move(run, cs);
      if (only_marked) mark_new_clades(work_tree, T, N, root, clade_marks);
      if (!moved) {
        ++c;
        continue;
      }
      c = (run.collecting && limit != 0) ? 0 : 1;
      ++c;
      hold_one = false;
    } else {
      put_clip_back(cs.v, cs.s, clip.undo);
      ++c;
    }
  }
  clip_order = nullptr;
  const double final_score = score_tree(work_tree, 1);
  check_final_score(run.score, final_score, true);
  return final_score;
}

}  // namespace

double swap_tbr(int* tree, int first_slot, int limit) {
  if (iiw_in_effect) return swap_iiw(tree, 1, first_slot, limit);
  if (landmark_chars_used) return swap_landmarks(tree, 1, first_slot, limit);
  if (swap_settings.tbr_move_limit) return tbr_swapper(tree, first_slot, limit, 1);
  if (aw_on && kimp_on) return aw_swap(tree, first_slot, limit, true);
  return swap_with_outgroup_moves(tree, first_slot, limit, tbr_swapper, -1);
}

// ---- Ordering clips by branch changes -------------------------------------------

namespace {

// Per packed kind, the fields of a and b that share no state: their marks.
template <int Kind>
inline uint32_t disjoint_marks(uint32_t a, uint32_t b) {
  return empty_field_marks<Kind>(a & b);
}

template <int Kind>
inline int shared_fields(uint32_t a, uint32_t b) {
  return std::popcount(filled_field_marks<Kind>(a & b));
}

}  // namespace

void order_clips_by_changes() {
  const int N = packed_nodes, T = packed_ntax, root = T;
  score_tree(work_tree, 2);
  const int W = end_8bit_words;
  // Per node: the states of its sets outside its parent's, in the fields
  // where the two share none (what the branch changes), and their number.
  std::vector<uint32_t> change(static_cast<size_t>(N) * static_cast<size_t>(std::max(W, 1)), 0u);
  std::vector<int> changes(static_cast<size_t>(N), 0);
  auto own_sets = [&](int n) { return n < T ? node_sets[n].down : node_sets[n].final; };
  for (int n = 0; n < N; ++n) {
    if (n == root) continue;
    const uint32_t* a = own_sets(n);
    const uint32_t* p = node_sets[work_tree[n]].final;
    uint32_t* c = change.data() + static_cast<size_t>(n) * static_cast<size_t>(W);
    int k = 0;
    for (int w = 0; w < W; ++w) {
      uint32_t marks;
      if (w < end_2bit_words) marks = spread_field_marks<0>(disjoint_marks<0>(a[w], p[w]));
      else if (w < end_4bit_words) marks = spread_field_marks<1>(disjoint_marks<1>(a[w], p[w]));
      else marks = spread_field_marks<2>(disjoint_marks<2>(a[w], p[w]));
      c[w] = a[w] & marks;
      k += std::popcount(w < end_2bit_words   ? disjoint_marks<0>(a[w], p[w])
                         : w < end_4bit_words ? disjoint_marks<1>(a[w], p[w])
                                              : disjoint_marks<2>(a[w], p[w]));
    }
    changes[static_cast<size_t>(n)] = k;
  }
  int h = 1;
  int back = N - 1;
  std::vector<std::pair<int, int>> front;  // (score, node), best first
  std::vector<int> label(static_cast<size_t>(N), 0);
  std::vector<int> hood;
  for (int v = 1; v < N; ++v) {
    if (v == root || work_tree[v] == root || changes[static_cast<size_t>(v)] < 1) {
      clip_order[back--] = v;
      continue;
    }
    // The neighbourhood: sisters of the nodes on the way up (at most 10),
    // then their descendants up to 20 steps away.
    hood.clear();
    int step = 1;
    for (int u = v; u != root && step <= 10; u = work_tree[u], ++step) {
      const int sis = next_sister[u];
      label[static_cast<size_t>(sis)] = step;
      hood.push_back(sis);
    }
    for (size_t i = 0; i < hood.size(); ++i) {
      const int y = hood[i];
      if (y > T && y != v && label[static_cast<size_t>(y)] < 20) {
        for (const int ch : {first_child[y], second_child[y]}) {
          label[static_cast<size_t>(ch)] = label[static_cast<size_t>(y)] + 1;
          hood.push_back(ch);
        }
      }
    }
    const uint32_t* c = change.data() + static_cast<size_t>(v) * static_cast<size_t>(W);
    const int own_sister = next_sister[v];
    int m = 0;
    for (const int y : hood) {
      if (y == own_sister) continue;
      const uint32_t* ys = own_sets(y);
      int k = 0;
      for (int w = 0; w < W; ++w) {
        if (!c[w]) continue;
        k += w < end_2bit_words   ? shared_fields<0>(c[w], ys[w])
             : w < end_4bit_words ? shared_fields<1>(c[w], ys[w])
                                  : shared_fields<2>(c[w], ys[w]);
      }
      m = std::max(m, k);
    }
    if (m < h) {
      clip_order[back--] = v;
      continue;
    }
    if (static_cast<int>(front.size()) >= T / 2 && T / 2 > 0) h = front[static_cast<size_t>(T / 2 - 1)].first;
    size_t at = 0;
    while (at < front.size() && front[at].first > m) ++at;
    front.insert(front.begin() + static_cast<long>(at), {m, v});
  }
  int pos = 1;
  for (const auto& f : front) clip_order[pos++] = f.second;
  for (; pos <= back; ++pos) clip_order[pos] = 0;
}

// ---- Perturbation ---------------------------------------------------------------

// Walks the tree over equally good or better trees: a TBR that takes, for
// every clip, the last move found at the lowest cost instead of the best
// move, and ends after max_moves moves, after giveup percent of the clips,
// or after a whole cycle of clips without a move. In drift mode a clip
// takes its first admissible move instead, and a worse move (within
// subopt of the clade's own place) is admissible by chance: the larger its
// cost increase and the increase accepted so far in the call, the less
// likely; its relative fit difference must be within rsubopt and the same
// random threshold.
double swap_perturb(int* tree, int drift, int max_moves, int giveup) {
  if (iiw_in_effect) {
    swap_perturb_iiw(tree, drift, max_moves, giveup);
    return 0.0;
  }
  if (landmark_chars_used) {
    swap_perturb_landmarks(tree, drift, max_moves, giveup);
    return 0.0;
  }
  if (aw_on && kimp_on) return aw_swap_limited(tree, drift != 0, max_moves, giveup);
  refuse_other_swappers();
  SwapScope scope;
  marked_only = 0;
  perturb_found_none = 0;
  work_tree = tree;
  set_swapping_flag(1);
  score_tree(tree, 3);
  setup_node_clusters(0);
  const int T = packed_ntax, N = packed_nodes, root = packed_ntax;
  // Drift keeps subopt as its slack (the relative fit differences read it).
  const double move_slack = drift ? subopt : 0.0;
  if (!drift) subopt = 0.0;
  // Nothing is kept while perturbing; the search's own bound comes back.
  struct KeepBoundBack {
    double bound = keep_bound;
    double margin = swap_margin;
    ~KeepBoundBack() {
      keep_bound = bound;
      swap_margin = margin;
    }
  } keep_bound_back;
  keep_bound = 2100000000.0;
  swap_margin = move_slack;
  // A fresh random clip order for every call (node 0 first).
  own_clip_order.assign(static_cast<size_t>(N), 0);
  random_addition_sequence(N, own_clip_order.data(), 0, nullptr);
  clip_order = own_clip_order.data();
  choose_rootings();
  const bool fixed_rooting = tbr_keeps_rooting();
  keep_cluster_intersections(false);
  progress_interval = 15;
  int moves = 0;
  double drift_sum = 0.0;  // cost increase of the drift moves accepted so far
  int p = 0, c = 1;
  while (c < N) {
    if (p % progress_interval == 0) {
      report_search_progress(-1.0, 0);
      if (stop_state) break;
    }
    if (++p >= N) p = 1;
    const int v = clip_order[p];
    if (v == root || v == 0) {
      ++c;
      continue;
    }
    count_clip_rearrangements(v);
    if (work_tree[v] == root) {
      ++c;
      continue;
    }
    const int nt = terminal_counts[v];
    const int s = sister_of(v);
    const bool terminal = v < T;
    const int r0 = terminal ? v : second_child[v];
    clipped_node = v;
    clip_subtree(v);
    const bool undo = path_undo_usable() && !swap_collapse_mode;
    if (undo)
      update_path_sets_logged(s, terminal ? -1 : v);
    else
      update_path_sets(s, terminal ? -1 : v);
    root_clip(v);
    if (search_constraints_on) move_allowed(s, v, nullptr);
    const int q0 = terminal ? v : first_child[v];
    const CladeView cv0 = clade_view(v, q0);
    if (kimp_on) {
      take_off_join_steps(cv0.wide_node, s, !cv0.own_sets);
      price_rootings_by_fit(v);
    }
    join_bound = unbounded_join;
    price_join(cv0, s);
    const double initial_cost = join_result;
    const double shift_floor = least_shift(v);
    // Every move within the bound costs no more than the cheapest seen so
    // far (the joins admit costs equal to the bound): the last one wins.
    double bound = clip_bound(join_result);
    if (drift && reference_join_fn) {
      const OwnSetsView own(cv0.own_sets);
      join_clade_words = cv0.words;
      join_bound = bound;
      reference_join_fn(cv0.wide_node, s);
      if (!rootings_change_length(v)) bound = std::min(bound, join_bound);
    }
    int best_target = s, best_rooting = r0;
    bool chosen = false;
    // Whether the move of clade view cq at target r, of cost join_result,
    // may be taken; a drift move then adds its increase to the sum.
    auto admissible = [&](const CladeView& cq, int r) {
      if (!drift) return true;
      const double cost = join_result;
      const double d = cost - initial_cost;
      if (d > 0.0) {
        double x = static_cast<double>(next_random() % 100) / ((d + 2.0 * drift_sum) * 100.0);
        x += x * drift_settings.xfactor;
        if (d / cost > x) return false;
        const OwnSetsView own(cq.own_sets);
        join_clade_words = cq.words;
        const double f = fit_difference_fn ? fit_difference_fn(cq.wide_node, r) : 0.0;
        if (f > rsubopt || f > x) return false;
      }
      drift_sum = std::max(0.0, drift_sum + d);
      return true;
    };
    auto take = [&](int q, int r) {
      best_target = r;
      best_rooting = q;
      bound = clip_bound(join_result);
      // Drift takes the first admissible move.
      if (drift) chosen = true;
    };
    list_clusters(v, s);
    if (nt < 3 || fixed_rooting) {
      for (int bi = 0; !chosen && (bi = next_cluster_within(cv0.words, bi, bound)) >= 0; ++bi) {
        ensure_cluster_targets(target_cluster_list[bi]);
        const ClusterRecord& B = node_clusters[target_cluster_list[bi]];
        for (int m = 0; !chosen && (m = next_target_within(cv0, B.target_members, m, B.target_count, bound, s)) >= 0;
             ++m) {
          const int r = B.target_members[m];
          if (search_constraints_on && !join_allowed(q0, r)) continue;
          if (!admissible(cv0, r)) continue;
          take(terminal ? v : r0, r);
        }
      }
    } else {
      for (int ai = 0; ai < clip_cluster_total && !chosen; ++ai) {
        const ClusterRecord& A = node_clusters[clip_cluster_list[ai]];
        for (int bi = 0; !chosen && (bi = next_cluster_within(A.uni, bi, bound - shift_floor)) >= 0; ++bi) {
          const ClusterRecord& B = node_clusters[target_cluster_list[bi]];
          for (int k = 0; k < A.clip_count && !chosen; ++k) {
            const int q = A.clip_members[k];
            const CladeView cq = clade_view(v, q);
            join_bound = bound - cq.shift;
            join_clade_words = cq.words;
            join_branch_words = B.uni;
            join_fn();
            if (!join_within_bound) continue;
            ensure_cluster_targets(target_cluster_list[bi]);
            const int skip = q == r0 ? s : -1;
            for (int m = 0;
                 !chosen && (m = next_target_within(cq, B.target_members, m, B.target_count, bound, skip)) >= 0; ++m) {
              const int r = B.target_members[m];
              if (search_constraints_on && !join_allowed(q, r)) continue;
              if (!admissible(cq, r)) continue;
              take(q, r);
            }
          }
        }
      }
    }
    if (best_target != s || best_rooting != r0) {
      ++moves;
      join_subtree(v, best_target);
      if (search_constraints_on) mark_move_allowed(best_target, v, 0);
      reroot_in_vector(work_tree, v, best_rooting);
      // The last move leaves the tree for the caller to rescore.
      if (moves >= max_moves) break;
      score_tree(work_tree, 3);
      setup_node_clusters(0);
      if (giveup == 0) c = 0;
    } else {
      put_clip_back(v, s, undo);
    }
    if (giveup > 0 && c * 100 / N > giveup) break;
    ++c;
  }
  perturb_found_none = (!drift && c >= N && moves == 0) ? 1 : 0;
  clip_order = nullptr;
  return 0.0;
}

double batch_fit_difference(int target) {
  // Only a swapper's batch has a place before the clip to measure against:
  // the complete trees of implicit enumeration are kept by the absolute
  // limit alone.
  if (!batch_view.words) return 0.0;
  const uint32_t* kept = join_clade_words;
  join_clade_words = batch_view.words;
  if (batch_view.rerooted) use_clade_rooting(batch_view.wide_node);
  const OwnSetsView own(batch_view.own_sets);
  const double difference = fit_difference_fn(batch_view.wide_node, target);
  join_clade_words = kept;
  return difference;
}
