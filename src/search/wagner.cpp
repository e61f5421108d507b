#include "search/wagner.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_hooks.h"
#include "search/addition_sequences.h"
#include "search/mult.h"
#include "search/search_progress.h"
#include "weights/implied_weights.h"

namespace {

std::vector<int> order_storage;
std::vector<int> list_storage;
std::vector<int> reading_storage;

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
// must be at least 1 lower; fits may be up to 0.01 higher (the fit joins
// pass only when strictly below the bound).
inline double replacement_bound(double best) { return kimp_on ? best + 0.01 : best - 1.0; }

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

void build_wagner_tree(int* tree, int context) {
  const int T = packed_ntax;
  const int selected = mult_settings.selected_lookahead != 0;
  const int clustered = mult_settings.wcluster != 0 && mult_settings.wcluster < T && !aw_on;
  if (landmark_chars_used && (selected || mult_settings.wcluster))
    err_abort("Wagner with clusters or selected add. seqs. not implemented for landmarks");
  if (landmark_chars_used) err_abort("Sorry, Wagner trees with landmark characters are not built yet");
  if (search_constraints_on) refuse_search_constraints();
  if (T < 3) err_abort("Wagner trees need at least 3 active taxa");
  if (selected) {
    build_selected_wagner_tree(tree, context);
    return;
  }
  if (clustered) err_abort("Sorry, Wagner trees with node clusters are not built yet");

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

  build_wagner_start(addition_order[0], addition_order[1], addition_order[2]);
  int order_length = 1;
  candidate_order[0] = 0;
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
    const int b = addition_order[i];
    tree[b] = tree[root];
    join_bound = unbounded_join;
    int e = next_sister[0];
    price_join(b, e);
    double best = join_result;
    join_bound = replacement_bound(best);

    // Level order of the internal nodes from e down.
    int n = 0;
    candidate_list[n++] = e;
    for (int k = 0; k < n; ++k) {
      const int v = candidate_list[k];
      if (first_child[v] > root) candidate_list[n++] = first_child[v];
      if (second_child[v] > root) candidate_list[n++] = second_child[v];
    }

    int backward = 0, first_e = e;
    double first_cost = best;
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
    const uint32_t* clade_words = node_sets[b].down;
    for (int pos = 0; pos < n; ++pos) {
      // An insertion of cost 0 cannot be beaten: the scan ends after the
      // pair that found it (or at once, when the first branch costs 0).
      if (best == 0.0) break;
      int k = pos;
      if (randomize_insertion) k = candidate_order[pos];
      else if (backward) k = n - 1 - pos;
      const int v = candidate_list[k];
      int f = first_child[v], g = second_child[v];
      if (second_first) std::swap(f, g);
      join_union_fn(clade_words, node_sets[f].branch, node_sets[g].branch);
      if (join_within_bound && wide_char_count) wide_join_union_fn(b, f, g);
      if (!join_within_bound) continue;
      for (int x : {f, g}) {
        if (price_join(b, x)) {
          best = join_result;
          join_bound = replacement_bound(best);
          e = x;
        }
      }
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

    join_subtree(b, e);
    ++tree[root];
    if (kimp_on) iw_add_packed_steps(b, e);
    update_path_sets(b, -1);
  }

  if (exchange.taxon) {
    const int d = exchange.taxon;
    exchange.taxon = 0;
    if (!stopped) swap_first_terminal(d);
    swap_first_taxon_data(d);
    // The exchange moved terminals: the sets follow the tree again.
    if (!stopped) score_tree(tree, 3);
  }
}
