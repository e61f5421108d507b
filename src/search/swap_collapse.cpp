// Swap-collapsing: the tree is swapped with every move within the keep
// bound handed to the swap-collapsing hook, which clears the marks of the
// groups that a move breaks; what stays marked is supported.
#include "search/swap_collapse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_use.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/bremer_costs.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/packed_reports.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/progress.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "weights/implied_weights.h"

namespace {

// Swapping needs a tree of exactly the active taxa (the packing leaves the
// others out).
bool matches_active_taxa(const int* tree) {
  for (int t = 0; t < ntax; ++t)
    if ((tree[t] != 0) != (!taxon_active || taxon_active[t] != 0)) return false;
  return true;
}

[[noreturn]] void refuse_tree(int number) {
  if (number >= 0)
    err_printf("Cannot collapse tree %i with SPR or TBR: it must hold exactly the active taxa", number);
  err_abort("Cannot collapse trees with SPR or TBR unless they hold exactly the active taxa");
}

// The per-node results of the Bremer form (full numbering), or none for
// plain swap-collapsing.
struct BremerOut {
  double* abs = nullptr;
  double* rel = nullptr;
};

// The swappers clip no child of the root, so they never put the outgroup
// on another branch of its sister clade (that clade rerooted), a move of
// SPR and TBR alike. Those moves are judged here as the hooks judge a held
// move: within the suboptimal limit (and the relative one), each breaks
// the groups on the path from the new place of the outgroup up to the
// sister clade. The tree is binary, in the packed numbering, and no taxon
// is excluded.
void judge_outgroup_moves(int* tree, bool bremer) {
  const int root = packed_ntax;
  int sister = -1;
  for (int v = 0; v < packed_nodes; ++v)
    if (v != root && v != 0 && tree[v] == root) sister = v;
  if (sister <= root) return;
  const double reference = bremer ? bremer_reference_score : score_tree(tree, 1);
  const double bound = reference + (subopt > 0 ? subopt : 0.0) + 1e-6;
  std::vector<int> moved(tree, tree + packed_nodes);
  std::vector<int> path;
  for (int w = 1; w < packed_nodes; ++w) {
    // Each move is a whole scoring: on a large tree these take as long as
    // a swap.
    if (swap_collapse_polls && w % 16 == 0 && progress_poll()) return;
    if (w == root || w == sister || tree[w] == sister || tree[w] == root) continue;
    path.clear();
    for (int a = tree[w]; a != sister; a = tree[a]) path.push_back(a);
    const int top = path.back();
    int other = -1;  // the sister clade's child off the path
    for (int v = 0; v < packed_nodes; ++v)
      if (v != top && v != root && tree[v] == sister) other = v;
    // The sister clade rooted on the branch above w.
    std::copy(tree, tree + packed_nodes, moved.begin());
    moved[w] = sister;
    moved[path[0]] = sister;
    for (size_t i = 1; i < path.size(); ++i) moved[path[i]] = path[i - 1];
    moved[other] = path.back();
    const double score = score_tree(moved.data(), 1);
    if (score > bound) continue;
    const double r = rsubopt > 0 && fit_difference_fn ? relative_step_difference(moved.data(), tree) : 0.0;
    if (rsubopt > 0 && !(bremer ? false : aw_on) && r > rsubopt) continue;
    ++accepted_moves;
    const double d = score - reference;
    for (int a : path) {
      if (swap_collapse_marks) swap_collapse_marks[a] = 0;
      if (!bremer) continue;
      double& absolute = bremer_abs_costs[a];
      double& relative = bremer_rel_costs[a];
      if (d < absolute) {
        absolute = d;
        if (bremer_mode != 0) relative = bremer_unset;
      }
      if (bremer_mode != 1 && d <= absolute && r < relative) relative = r;
    }
  }
}

// Swap-collapsing of a binary tree rooted on the outgroup. With bremer the
// moves go to the Bremer hook, which records per node the cheapest move
// that breaks its group; the values come back in the full numbering.
void swap_collapse_binary(SwapperFn swapper, int* tree, int* marks, const signed char* excluded,
                          const BremerOut* bremer = nullptr) {
  // The tree is swapped in the packed numbering in place: an error inside
  // the swapper must not leave it so.
  std::vector<int> full_tree(tree, tree + node_slots);
  std::vector<int> survives(static_cast<size_t>(packed_nodes) + 1, 1);
  std::vector<signed char> packed_excluded(static_cast<size_t>(packed_ntax) + 1, 0);
  std::vector<int> count(static_cast<size_t>(packed_nodes) + 1, 0);
  // Put back on every exit what the run changes.
  struct Scope {
    int* tree;
    const std::vector<int>& full_tree;
    const signed char* excluded_before = collapse_excluded_taxa;
    int* marks_before = swap_collapse_marks;
    double bound_before = keep_bound;
    double* abs_before = bremer_abs_costs;
    double* rel_before = bremer_rel_costs;
    bool polls_before = swap_collapse_polls;
    int exceptions = std::uncaught_exceptions();
    ~Scope() {
      if (std::uncaught_exceptions() > exceptions) std::copy(full_tree.begin(), full_tree.end(), tree);
      swap_collapse_polls = polls_before;
      --timed_loop_depth;
      swap_collapse_mode = 0;
      bremer_abs_costs = abs_before;
      bremer_rel_costs = rel_before;
      swap_collapse_marks = marks_before;
      collapse_excluded_taxa = excluded_before;
      keep_bound = bound_before;
    }
  } scope{tree, full_tree};
  // The swap of one large tree can take as long as a search: it stops on
  // the time-out too.
  ++timed_loop_depth;
  const int stop_before = stop_state;
  swap_collapse_polls = bremer || (!search_running && !seclevel && stop_state == 0);
  pack_tree(tree);
  swap_collapse_mode = bremer ? 2 : 1;
  swap_collapse_marks = survives.data();
  std::vector<double> packed_abs, packed_rel;
  if (bremer) {
    packed_abs.assign(static_cast<size_t>(packed_nodes) + 1, bremer_unset);
    packed_rel.assign(static_cast<size_t>(packed_nodes) + 1, bremer_unset);
    bremer_abs_costs = packed_abs.data();
    bremer_rel_costs = packed_rel.data();
  }
  if (excluded) {
    for (int t = 0; t < ntax; ++t) {
      const int p = full_to_packed ? full_to_packed[t] : t;
      if (p >= 0 && p < packed_ntax) packed_excluded[static_cast<size_t>(p)] = excluded[t] > 0 ? 1 : 0;
    }
    build_child_arrays(tree);
    const int n = list_internal_nodes(tree, node_list);
    for (int t = 0; t < packed_ntax; ++t) count[static_cast<size_t>(t)] = packed_excluded[static_cast<size_t>(t)] ? 0 : 1;
    for (int i = n - 1; i >= 0; --i) {
      const int x = node_list[i];
      count[static_cast<size_t>(x)] =
          (count[static_cast<size_t>(first_child[x])] > 0) + (count[static_cast<size_t>(second_child[x])] > 0);
    }
    collapse_excluded_taxa = packed_excluded.data();
  } else {
    collapse_excluded_taxa = nullptr;
  }
  for (int i = 0; i < packed_nodes; ++i) marks[i] = 1;
  if (bremer) bremer_reference_score = score_tree(tree, 1);
  if (subopt > 0) keep_bound = (bremer ? bremer_reference_score : score_tree(tree, 1)) + subopt;
  swapper(tree, 0, 1);
  if (!excluded) judge_outgroup_moves(tree, bremer != nullptr);
  // A stop found by the swap's own looks ends the command there (the
  // Bremer form leaves that to its caller); marks of a part of the swap
  // would keep groups that the rest of it breaks.
  if (!bremer && swap_collapse_polls && stop_state != stop_before)
    err_abort("Collapsing by swapping was interrupted before every rearrangement was tried");
  if (bremer) {
    for (int n = 0; n < node_slots; ++n) bremer->abs[n] = bremer->rel[n] = bremer_unset;
    for (int x = packed_ntax + 1; x < packed_nodes; ++x) {
      const int full = packed_to_full ? packed_to_full[x] : x;
      if (full < 0 || full >= node_slots) continue;
      bremer->abs[full] = packed_abs[static_cast<size_t>(x)];
      bremer->rel[full] = packed_rel[static_cast<size_t>(x)];
    }
  }
  if (excluded) {
    // A group that only lost excluded taxa stands for its included child.
    build_child_arrays(tree);
    const int n = list_internal_nodes(tree, node_list);
    for (int i = n - 1; i >= 0; --i) {
      const int x = node_list[i];
      if (x == packed_ntax || survives[static_cast<size_t>(x)] || count[static_cast<size_t>(x)] > 1) continue;
      const int a = first_child[x], b = second_child[x];
      if ((a > packed_ntax && survives[static_cast<size_t>(a)]) || (b > packed_ntax && survives[static_cast<size_t>(b)]))
        survives[static_cast<size_t>(x)] = 1;
    }
  }
  for (int x = packed_ntax + 1; x < packed_nodes; ++x) marks[x] = survives[static_cast<size_t>(x)];
  swap_collapse_mode = 0;
  unpack_tree(tree, marks);
}

bool binary_on_outgroup(const int* tree) {
  return tree[outgroup] == ntax && tree_node_count(tree) == ntax + packed_ntax - 1 && build_child_arrays_partial(tree);
}

// Per internal node of a tree (full numbering), the taxa on its side of the
// branch below it that does not hold the outgroup: the same group whatever
// the rooting.
using TaxonSet = std::vector<uint64_t>;
std::vector<TaxonSet> node_groups(const int* tree) {
  const int n = tree_node_count(tree);
  const size_t words = (static_cast<size_t>(ntax) + 63) / 64;
  std::vector<TaxonSet> sets(static_cast<size_t>(n), TaxonSet(words, 0));
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    for (int a = tree[t]; a > ntax && a < n; a = tree[a]) sets[static_cast<size_t>(a)][t / 64] |= uint64_t{1} << (t % 64);
  }
  TaxonSet present(words, 0);
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) present[t / 64] |= uint64_t{1} << (t % 64);
  for (int v = ntax + 1; v < n; ++v) {
    TaxonSet& g = sets[static_cast<size_t>(v)];
    if (g[outgroup / 64] >> (outgroup % 64) & 1)
      for (size_t w = 0; w < words; ++w) g[w] = present[w] & ~g[w];
  }
  return sets;
}

// A tree that swapping cannot take as it is (a polytomy, another rooting) is
// judged through a binary copy rooted on the outgroup: each of its groups
// is kept when the same group is kept in the copy, so that collapsing never
// adds a group and the tree itself stays as it was.
void swap_collapse_resolved(SwapperFn swapper, int* tree, int* marks, const signed char* excluded,
                            const BremerOut* bremer = nullptr) {
  std::vector<int> copy(tree, tree + node_slots);
  copy.resize(static_cast<size_t>(node_slots) + 1, 0);
  prepare_start_trees(copy.data(), next_random(), 1, 1);
  std::vector<int> copy_marks(static_cast<size_t>(node_slots) + 1, 1);
  std::vector<double> copy_abs(static_cast<size_t>(node_slots) + 1), copy_rel(copy_abs.size());
  const BremerOut copy_out{copy_abs.data(), copy_rel.data()};
  swap_collapse_binary(swapper, copy.data(), copy_marks.data(), excluded, bremer ? &copy_out : nullptr);
  const std::vector<TaxonSet> copy_groups = node_groups(copy.data());
  // The copy's groups with their node, in order.
  std::vector<std::pair<TaxonSet, int>> kept;
  for (int v = ntax + 1; v < tree_node_count(copy.data()); ++v)
    if (bremer || copy_marks[static_cast<size_t>(v)]) kept.emplace_back(copy_groups[static_cast<size_t>(v)], v);
  std::sort(kept.begin(), kept.end());
  const std::vector<TaxonSet> groups = node_groups(tree);
  if (marks) marks[ntax] = 1;
  if (bremer)
    for (int n = 0; n < node_slots; ++n) bremer->abs[n] = bremer->rel[n] = bremer_unset;
  for (int v = ntax + 1; v < tree_node_count(tree); ++v) {
    const TaxonSet& g = groups[static_cast<size_t>(v)];
    auto at = std::lower_bound(kept.begin(), kept.end(), std::make_pair(g, -1));
    const bool found = at != kept.end() && at->first == g;
    if (marks) marks[v] = found ? 1 : 0;
    if (bremer && found) {
      bremer->abs[v] = copy_abs[static_cast<size_t>(at->second)];
      bremer->rel[v] = copy_rel[static_cast<size_t>(at->second)];
    }
  }
}

// The combined support of every group from its absolute and relative
// values (both arrays receive it, as a fraction): with X the deletion
// probability, F the factor and x = (1 - X) R, "&" gives x^(F/A) and "|"
// 1 - (1 - x)^(A/F); under implied weighting F is scaled by the fit of one
// extra step unless a user weighting function is in use.
void combine_supports(const int* tree, double* abs, double* rel) {
  double one_step = 1.0;
  if (kimp_on && fit_values && fit_table_size > running_step_max() + 1)
    one_step = fit_values[running_step_max() + 1] - fit_values[running_step_max()];
  const double factor = kimp_on && !user_wt_function ? bremer_factor * one_step : bremer_factor;
  for (int n = tree_node_count(tree) - 1; n > ntax; --n) {
    if (tree[n] == ntax || abs[n] == bremer_unset) continue;
    double r = rel[n], b = abs[n];
    if (kimp_on && r > -1e-9 && r < 1e-9) r = b = 0.0;
    if (r == 0.0) {
      b = 0.0;
    } else if (b == 0.0) {
      r = 0.0;
    } else {
      double x = (1.0 - bremer_delprob) * r;
      bool negative = false;
      if (x < 0) {
        x = -x;
        if (!(b < 0)) err_abort("Sorry, some error occured calculating combined bremer supports");
        b = -b;
        negative = true;
      }
      b = bremer_alt_formula ? 1.0 - std::pow(1.0 - x, b / factor) : std::pow(x, factor / b);
      if (b > 1.0) b = 1.0;
      if (negative) b = -b;
    }
    abs[n] = rel[n] = b;
  }
}

}  // namespace

void begin_swap_collapsing() {
  for (int i = 0; i < ntrees; ++i)
    if (!matches_active_taxa(tree_buffer[i])) refuse_tree(i);
  begin_scoring_stored_trees();
}

void swap_collapse(SwapperFn swapper, int* tree, int* marks, const signed char* excluded) {
  if (!search_lock) err_abort("Internal error: called swap-collapsing without having assigned memory!");
  // The callers fall back or refuse before this.
  if (swapper_without_move_reports())
    err_abort("Internal error: called swap-collapsing with a swapper that reports no moves!");
  if (!matches_active_taxa(tree)) refuse_tree(-1);
  // Flags that exclude no taxon (consensus always passes some) need not
  // make the moves be judged on pruned trees.
  bool any_excluded = false;
  for (int t = 0; excluded && t < ntax && !any_excluded; ++t) any_excluded = excluded[t] > 0;
  if (!any_excluded) excluded = nullptr;
  if (binary_on_outgroup(tree))
    swap_collapse_binary(swapper, tree, marks, excluded);
  else
    swap_collapse_resolved(swapper, tree, marks, excluded);
}

void collapse_rule_spr(int* tree, int* marks, const signed char* excluded) {
  if (!collapse_by_sets_instead_of_swapping(tree, marks, excluded)) swap_collapse(swap_spr, tree, marks, excluded);
}
void collapse_rule_tbr(int* tree, int* marks, const signed char* excluded) {
  if (!collapse_by_sets_instead_of_swapping(tree, marks, excluded)) swap_collapse(swap_tbr, tree, marks, excluded);
}

void swap_collapse_bremer(int* tree, const signed char* excluded, int relative) {
  if (!search_lock) err_abort("Internal error: called swap-collapsing without having assigned memory!");
  if (swapper_without_move_reports())
    err_abort("Internal error: called swap-collapsing with a swapper that reports no moves!");
  if (!matches_active_taxa(tree)) refuse_tree(-1);
  if (!bremer_abs_costs || !bremer_rel_costs) err_abort("Internal error: Bremer supports without their arrays");
  bool any_excluded = false;
  for (int t = 0; excluded && t < ntax && !any_excluded; ++t) any_excluded = excluded[t] > 0;
  if (!any_excluded) excluded = nullptr;
  const BremerOut out{bremer_abs_costs, bremer_rel_costs};
  if (binary_on_outgroup(tree)) {
    std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 1);
    swap_collapse_binary(swap_tbr, tree, marks.data(), excluded, &out);
  } else {
    swap_collapse_resolved(swap_tbr, tree, nullptr, excluded, &out);
  }
  if (relative == 2) combine_supports(tree, out.abs, out.rel);
}
