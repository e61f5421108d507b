#include "search/wagner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_search.h"
#include "search/addition_sequences.h"
#include "engine/child_arrays.h"
#include "search/iiw_wagner.h"
#include "search/mult.h"
#include "engine/node_clusters.h"
#include "search/search_progress.h"
#include "weights/implied_weights.h"

namespace {

std::vector<int> order_storage;
std::vector<int> list_storage;
std::vector<int> reading_storage;
// The children of the candidate nodes, in the order an insertion scans them.
std::vector<int> first_child_storage;
std::vector<int> second_child_storage;

// The join of terminal b on the branch above node x, by the join protocol:
// 1 when it stayed within join_bound (its cost is then in join_result).
inline int price_join(int b, int x) {
  join_clade_words = node_sets[b].down;
  join_branch_words = node_sets[x].branch;
  join_fn();
  if (join_within_bound && wide_char_count) wide_join_fn(b, x, 0);
  return join_within_bound;
}

// The bound that lets a later branch replace the best one: integer costs
// must be at least 1 lower, costs with continuous characters (counted in
// thousandths) at least 0.001; fits may be up to 0.01 higher (the fit joins
// pass only when strictly below the bound). With continuous characters the
// joins take the bound 0.999 above the largest total they may pass (so
// that its truncation still admits the discrete part) and take it back off
// the continuous allowance: best - 0.0015 + 0.999 passes totals up to
// best - 0.001, half a thousandth clear of rounding.
inline double replacement_bound(double best) {
  if (kimp_on) return best + 0.01;
  return cont_informative_count ? best + 0.9975 : best - 1.0;
}

// Puts the search data of taxon 0 back when a build that exchanged it with
// another taxon ends in any way.
struct ExchangeGuard {
  int taxon = 0;
  ~ExchangeGuard() {
    if (taxon) swap_first_taxon_data(taxon);
    wagner_exchanged_taxon = 0;
    wagner_percent = -1;
  }
};

}  // namespace

void WagnerClusters::partition(const int* tree) {
  list_internal_nodes(tree, node_list);
  setup_growing_tree_clusters();
  on = true;
  insertions = 0;
  full = count_full_clusters();
}

int WagnerClusters::cluster_for_join(int target) const {
  const int p = work_tree[target];
  const int own = node_cluster[target];
  if (p != packed_ntax && cluster_sizes[node_cluster[p]] <= cluster_sizes[own]) return node_cluster[p];
  return own;
}

void WagnerClusters::joined(const int* tree, int b, int k) {
  set_swapping_flag(flag);
  const int stem = tree[b];
  node_cluster[b] = node_cluster[stem] = k;
  // The path update merged the branch words that changed; the new nodes
  // bring all of theirs.
  for (int node : {b, stem})
    for (int w = 0; w < set_words; ++w) merge_branch_word_into(k, w, node_sets[node].branch[w]);
  const int limit = clustersize + 7;
  if (cluster_sizes[k] < limit && cluster_sizes[k] + 2 >= limit) ++full;
  cluster_sizes[k] += 2;
  ++insertions;
  place_cluster_member_lists();
  if (full > cluster_count / 4 || insertions > 4 * clustersize) partition(tree);
}

WagnerClusters::~WagnerClusters() {
  if (!on) return;
  set_swapping_flag(flag);
  stop_cluster_records();
}

void constraint_failure() {
  err_printf("Sorry, cannot build a tree with specified constraints%s", wagner_constraint_note());
}

// Moves clades of the complete tree, each move keeping every positive group
// and leaving fewer negative groups monophyletic, until none is; every move
// lowers that number, so there are at most as many rounds as groups.
bool repair_negative_groups() {
  const int root = packed_ntax;
  std::vector<int> part;
  for (int round = 0; round <= neg_constraint_count; ++round) {
    constraint_sets_of_partial_tree();
    const int violated = violated_negative_groups();
    if (violated == 0) return true;
    bool moved = false;
    for (int v = 1; v < packed_nodes && !moved; ++v) {
      if (v == root || work_tree[v] == root) continue;
      const int s = next_sister[v];
      clip_subtree(v);
      move_allowed(s, v, nullptr);
      part.assign(1, root);
      for (size_t k = 0; k < part.size(); ++k) {
        const int x = part[k];
        if (x < root) continue;
        part.push_back(first_child[x]);
        part.push_back(second_child[x]);
      }
      int target = s;
      for (int x : part) {
        if (x == root || x == 0 || x == s) continue;
        if (join_keeps_positive_groups(v, x) && violated_negative_groups_after_join(v, x) < violated) {
          target = x;
          moved = true;
          break;
        }
      }
      join_subtree(v, target);
      mark_move_allowed(target, v, 0);
    }
    if (!moved) return false;
  }
  return false;
}

namespace {

// The last taxon is in: every positive group must hold; monophyletic
// negative groups are mended by moving clades, or the build fails.
void finish_constrained_tree(int* tree) {
  const int negatives = violated_negative_groups();
  if (!positive_groups_hold()) constraint_failure();
  if (negatives == 0) return;
  ++fixed_wagner_count;
  if (!repair_negative_groups()) constraint_failure();
  score_tree(tree, 3);
}

}  // namespace

const char* wagner_constraint_note() {
  static char note[500];
  std::string text = "\n";
  const bool unchecked = assume_compatible != 0, sequences = skip_addseq_check != 0;
  if (unchecked) text += "N.B. This may be because incompatible constraints have been defined";
  if (sequences) {
    text += unchecked ? ",\n     or " : "N.B. This may be ";
    text += "because Wagner addition sequences are not being re-checked";
  }
  if (unchecked || sequences) {
    text += ".\n     Use ";
    if (unchecked) text += "\"constrain]\", to check constraint compatibility before searches,\n";
    if (unchecked && sequences) text += "     and ";
    if (sequences) text += "\"constrain)\" to check addition sequences for Wagner trees.\n";
  } else {
    text.clear();
  }
  std::snprintf(note, sizeof note, "%s", text.c_str());
  return note;
}

int random_coin() { return next_random() & 1; }

void shuffle_positions(int* order, int n) {
  for (int k = n - 1; k > 0; --k) {
    const int j = random_below(k + 1);
    std::swap(order[j], order[k]);
  }
}

void ensure_wagner_arrays() {
  size_t need = static_cast<size_t>(std::max({packed_nodes, ntax, node_slots, 1})) + 2;
  if (order_storage.size() < need) {
    order_storage.assign(need, 0);
    list_storage.assign(need, 0);
    reading_storage.assign(need, 0);
    first_child_storage.assign(need, 0);
    second_child_storage.assign(need, 0);
  }
  addition_order = order_storage.data();
  candidate_list = list_storage.data();
  candidate_order = reading_storage.data();
}

int order_taxa_active_first() {
  ensure_wagner_arrays();
  int front = 0, back = ntax - 1;
  for (int t = 0; t < ntax; ++t) {
    if (taxon_active && taxon_active[t]) addition_order[front++] = t;
    else addition_order[back--] = t;
  }
  return ntax;
}

int start_insertion_order(int positions) {
  for (int k = 0; k < positions; ++k) candidate_order[k] = k;
  shuffle_positions(candidate_order, positions);
  return positions;
}

int best_insertion_branch(int b, InsertionVerdict verdict, int& order_length, bool by_clusters) {
  const int root = packed_ntax;
  const bool constrained = verdict != nullptr;
  join_bound = unbounded_join;
  int e = next_sister[0];
  price_join(b, e);
  double best = join_result;
  join_bound = replacement_bound(best);
  // Under constraints a refused first branch gives way to the first
  // allowed one; a join that leaves only negative groups monophyletic is
  // the second choice.
  bool first_refused = false;
  int second_tier = -1;
  double second_cost = unbounded_join;
  if (constrained) {
    const int v = verdict(b, e);
    if (v != 1) {
      first_refused = true;
      if (v < 0) {
        second_tier = e;
        second_cost = best;
      }
      best = unbounded_join;
      join_bound = unbounded_join;
    }
  }
  // A branch priced within the bound becomes the best one, when allowed.
  auto consider = [&](int x) {
    if (!price_join(b, x)) return;
    if (constrained) {
      const int v = verdict(b, x);
      if (v != 1) {
        if (v < 0 && join_result < second_cost) {
          second_tier = x;
          second_cost = join_result;
        }
        return;
      }
      first_refused = false;
    }
    best = join_result;
    join_bound = replacement_bound(best);
    e = x;
  };
  const int first_e = e;
  const uint32_t* clade_words = node_sets[b].down;

  if (by_clusters) {
    // Each cluster of the tree with one join against the union of its
    // members' branch words, its members only when that passes.
    list_target_clusters();
    for (int k = 0; k < target_cluster_total; ++k) {
      if (best == 0.0) break;
      const ClusterRecord& cluster = node_clusters[target_cluster_list[k]];
      join_clade_words = clade_words;
      join_branch_words = cluster.uni;
      join_fn();
      if (!join_within_bound) continue;
      for (int m = 0; m < cluster.target_count; ++m) consider(cluster.target_members[m]);
    }
    if (constrained && first_refused && e == first_e && second_tier >= 0) e = second_tier;
    return e;
  }

  // Level order of the internal nodes from e down (none when the sister of
  // taxon 0 is a terminal: a tree of two taxa).
  int n = 0;
  if (e > root) candidate_list[n++] = e;
  for (int k = 0; k < n; ++k) {
    const int v = candidate_list[k];
    if (first_child[v] > root) candidate_list[n++] = first_child[v];
    if (second_child[v] > root) candidate_list[n++] = second_child[v];
  }

  int backward = 0;
  const double first_cost = first_refused ? unbounded_join : best;
  int second_first = 0;
  if (randomize_insertion) {
    second_first = random_coin();
  } else {
    backward = random_coin();
    if (backward) {
      join_bound = unbounded_join;
      best = unbounded_join;
    }
  }
  // Each candidate's two children against the union of their branch sets,
  // in the order of the scan; the pairs are priced in one call up to the
  // first within the bound.
  int* const firsts = first_child_storage.data();
  int* const seconds = second_child_storage.data();
  for (int pos = 0; pos < n; ++pos) {
    int k = pos;
    if (randomize_insertion) k = candidate_order[pos];
    else if (backward) k = n - 1 - pos;
    const int v = candidate_list[k];
    firsts[pos] = first_child[v];
    seconds[pos] = second_child[v];
    if (second_first) std::swap(firsts[pos], seconds[pos]);
  }
  for (int pos = 0; pos < n; ++pos) {
    // An insertion of cost 0 cannot be beaten: the scan ends after the
    // pair that found it (or at once, when the first branch costs 0).
    if (best == 0.0) break;
    pos = next_union_within(b, clade_words, firsts, seconds, pos, n);
    if (pos < 0) break;
    consider(firsts[pos]);
    consider(seconds[pos]);
  }
  if (randomize_insertion) {
    // One more position for the next step, then a fresh reading order.
    const int at = random_below(order_length + 1);
    for (int k = order_length; k > at; --k) candidate_order[k] = candidate_order[k - 1];
    candidate_order[at] = order_length;
    ++order_length;
    shuffle_positions(candidate_order, order_length);
  }
  if (backward && first_cost < best) e = first_e;
  if (constrained && first_refused && e == first_e && second_tier >= 0) e = second_tier;
  return e;
}

// With landmark characters: every branch of the partial tree is priced,
// the engine's join cost plus the approximate landmark cost of the taxon
// there; the first cheapest wins. Under constraints only the branches the
// verdict allows; when none is, the cheapest that leaves only negative
// groups monophyletic.
int best_landmark_insertion_branch(int b, InsertionVerdict verdict, bool ties_replace) {
  const int* tree = work_tree;
  const int n = tree[packed_ntax];
  int best_branch = -1, second_tier = -1;
  double best = 0.0, second_cost = 0.0;
  for (int v = 1; v < n; ++v) {
    if (v == packed_ntax || v == b || (v < packed_ntax && tree[v] == 0)) continue;
    join_bound = unbounded_join;
    if (!price_join(b, v)) continue;
    const double cost = join_result + score_clade_insertion(tree, b, b, v);
    if (verdict) {
      const int allowed = verdict(b, v);
      if (allowed != 1) {
        if (allowed < 0 && (second_tier < 0 || cost < second_cost)) {
          second_tier = v;
          second_cost = cost;
        }
        continue;
      }
    }
    if (best_branch < 0 || cost < best || (ties_replace && cost == best)) {
      best = cost;
      best_branch = v;
    }
  }
  if (best_branch < 0) best_branch = second_tier;
  return best_branch < 0 ? next_sister[0] : best_branch;
}

void build_wagner_tree(int* tree, int context) {
  const int T = packed_ntax;
  const int selected = mult_settings.selected_lookahead != 0;
  const int clustered = mult_settings.wcluster != 0 && mult_settings.wcluster < T && !aw_on && !iiw_in_effect;
  if (landmark_chars_used && (selected || mult_settings.wcluster))
    err_abort("Wagner with clusters or selected add. seqs. not implemented for landmarks");
  if (T < 3) err_abort("Wagner trees need at least 3 active taxa");
  if (selected) {
    build_selected_wagner_tree(tree, context);
    if (constraint_groups_on && !stop_state) finish_constrained_tree(tree);
    return;
  }
  if (clustered && constraint_tree_on)
    err_abort("Sorry, wagner trees with node-clusters can't be done under tree-constraints");
  if (clustered && randomize_insertion)
    err_abort("Sorry, wagner trees with node-clusters can't be done with random insertion sequence");

  ensure_wagner_arrays();
  work_tree = tree;
  // The replication's own seed starts the draw; a seed is used as it is
  // (0 does not mean the clock here: the run must be reproducible).
  const int kept_seed = random_seed;
  if (context != -1) seed_generator(static_cast<uint32_t>(context));
  random_seed = -1;
  random_addition_sequence(T, addition_order, 0, nullptr);
  random_seed = kept_seed;

  ExchangeGuard exchange;
  if (outgroup_randomized && !search_constraints_on && !asymmetric_sankoff) {
    const int d = random_below(T);
    if (d != 0) {
      swap_first_taxon_data(d);
      exchange.taxon = d;
      wagner_exchanged_taxon = d;
    }
  }
  if (mult_settings.informative_lookahead) order_addition_sequence();

  // With landmark characters the build runs without implied weighting:
  // insertions are priced by weighted lengths (the landmark estimates have
  // no tree length to take fits from), and the swappers score the result
  // under the user's weighting.
  struct PlainBuild {
    unsigned char kept = 0;
    void start() {
      kept = kimp_on;
      if (!kept) return;
      kimp_on = 0;
      select_engine_callbacks();
    }
    void end() {
      if (!kept) return;
      kimp_on = kept;
      kept = 0;
      select_engine_callbacks();
    }
    ~PlainBuild() { end(); }
  } plain_build;
  if (landmark_chars_used) plain_build.start();
  build_wagner_start(addition_order[0], addition_order[1], addition_order[2]);
  if (landmark_chars_used) place_new_node_points(tree, addition_order[0], addition_order[1], addition_order[2]);
  const bool iiw_build = iiw_in_effect && !landmark_chars_used;
  if (iiw_build) refresh_iiw_wagner_sets(tree, addition_order[2]);
  const bool constrained = constraint_groups_on != 0;
  // Two tiers: joins that keep the negative groups non-monophyletic first;
  // otherwise the negative groups are judged once the tree is complete.
  const bool two_tier = constrained && two_tier_wagner && pos_constraint_words && neg_constraint_words;
  InsertionVerdict verdict = nullptr;
  if (constrained) verdict = two_tier ? join_allowed_two_tier : join_keeps_positive_groups;
  if (constrained) constraint_sets_of_partial_tree();
  WagnerClusters clusters;
  int order_length = start_insertion_order(1);
  const int root = T;
  int stopped = 0;

  for (int i = 3; i < T; ++i) {
    if (i > 150 && i % 25 == 0) {
      wagner_percent = static_cast<int>(static_cast<long long>(i) * 100 / T);
      report_search_progress(-1.0, 0);
      if (stop_state) {
        stopped = 1;
        break;
      }
    }
    // From the threshold on (at the first insertion for thresholds below
    // it) the tree is partitioned into node clusters.
    if (clustered && i == std::max(mult_settings.wcluster, 3)) clusters.partition(tree);
    const int b = addition_order[i];
    tree[b] = tree[root];
    if (landmark_chars_used && i >= 4) refine_wagner_points(tree);
    const int e = iiw_build             ? best_iiw_insertion_branch(b, verdict)
                  : landmark_chars_used ? best_landmark_insertion_branch(b, verdict)
                                        : best_insertion_branch(b, verdict, order_length, clusters.on);
    const int cluster = clusters.on ? clusters.cluster_for_join(e) : 0;
    if (clusters.on) set_swapping_flag(1);
    join_subtree(b, e);
    ++tree[root];
    if (kimp_on) iw_add_packed_steps(b, e);
    update_path_sets(b, -1);
    if (landmark_chars_used) place_joined_node_points(tree, b);
    if (iiw_build && i + 1 < T) refresh_iiw_wagner_sets(tree, b);
    if (clusters.on) clusters.joined(tree, b, cluster);
    if (constrained) constraint_sets_of_partial_tree();
  }
  if (constrained && !stopped) finish_constrained_tree(tree);
  plain_build.end();

  if (exchange.taxon) {
    const int d = exchange.taxon;
    exchange.taxon = 0;
    if (!stopped) swap_first_terminal(d);
    swap_first_taxon_data(d);
    // The exchange moved terminals: the sets follow the tree again.
    if (!stopped) score_tree(tree, 3);
  }
}
