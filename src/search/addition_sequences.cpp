#include "search/addition_sequences.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "engine/child_arrays.h"
#include "search/mult.h"
#include "search/search_progress.h"
#include "search/iiw_wagner.h"
#include "search/wagner.h"

#include "data/dataset.h"

namespace {

// What a selected addition sequence compares for a taxon whose cheapest
// and dearest insertions cost lo and hi: the closest taxon has the least
// lo, the furthest the greatest hi, the others the greatest spread.
double selection_value(int kind, double lo, double hi) {
  return kind == selected_closest ? lo : kind == selected_furthest ? hi : hi - lo;
}
bool selection_better(int kind, double value, double best) {
  return kind == selected_closest ? value < best : value > best;
}

// Cost of terminal a on the branch above x, priced without a bound.
double unbounded_cost(int a, int x) {
  join_bound = unbounded_join;
  join_clade_words = node_sets[a].down;
  join_branch_words = node_sets[x].branch;
  join_fn();
  if (join_within_bound && wide_char_count) wide_join_fn(a, x, 0);
  return join_result;
}

// Cost of terminal a on the branch above x under the current bound;
// unbounded_join when the join does not stay within it.
double screened_cost(int a, int x) {
  join_clade_words = node_sets[a].down;
  join_branch_words = node_sets[x].branch;
  join_fn();
  if (join_within_bound && wide_char_count) wide_join_fn(a, x, 0);
  return join_within_bound ? join_result : unbounded_join;
}

// The first candidate position past the end of a look-ahead window that
// starts at `from` (the window never reaches `limit`).
int window_end(int from, int lookahead, int limit) {
  long long end = static_cast<long long>(from) + lookahead;
  return static_cast<int>(std::min<long long>(end, limit));
}

// Masks of the fields of one word that hold every state (2-, 4-, 8-bit).
inline uint32_t full_fields(uint32_t w, int kind) {
  uint32_t m;
  switch (kind) {
    case kind_2bit:
      m = w & (w >> 1) & 0x55555555u;
      return m * 3u;
    case kind_4bit:
      m = w & (w >> 1) & (w >> 2) & (w >> 3) & 0x11111111u;
      return m * 15u;
    default:
      m = w;
      for (int s = 1; s < 8; ++s) m &= w >> s;
      m &= 0x01010101u;
      return m * 255u;
  }
}

// Masks of the fields of one word that hold no state.
inline uint32_t empty_fields(uint32_t w, int kind) {
  uint32_t any;
  switch (kind) {
    case kind_2bit:
      any = (w | (w >> 1)) & 0x55555555u;
      return (any ^ 0x55555555u) * 3u;
    case kind_4bit:
      any = (w | (w >> 1) | (w >> 2) | (w >> 3)) & 0x11111111u;
      return (any ^ 0x11111111u) * 15u;
    default:
      any = w;
      for (int s = 1; s < 8; ++s) any |= w >> s;
      any &= 0x01010101u;
      return (any ^ 0x01010101u) * 255u;
  }
}

inline int packed_kind_of_word(int w) {
  if (w < end_2bit_words) return kind_2bit;
  if (w < end_4bit_words) return kind_4bit;
  return kind_8bit;
}

// Puts the missing cells back whatever way the ordering pass ends.
struct MissingCellsGuard {
  ~MissingCellsGuard() { restore_missing_cells(); }
};

// Mask of the 16-bit fields of a word that are not missing (all 16 bits set).
inline uint32_t present_16bit_fields(uint32_t w) {
  uint32_t keep = 0;
  if ((w & 0xffffu) != 0xffffu) keep |= 0xffffu;
  if ((w >> 16) != 0xffffu) keep |= 0xffff0000u;
  return keep;
}

// Number of 16-bit fields of u holding at least two states, among those kept.
inline int informative_16bit_fields(uint32_t u, uint32_t keep) {
  int n = 0;
  for (int s = 0; s < 32; s += 16) {
    if (!((keep >> s) & 0xffffu)) continue;
    const uint32_t f = (u >> s) & 0xffffu;
    if (f & (f - 1)) ++n;
  }
  return n;
}

// The accumulators of the informative ordering: states seen in at least one
// and in at least two of the taxa added so far.
struct InformativeSums {
  std::vector<uint32_t> s1, s2;
  int words = 0;

  explicit InformativeSums(int n) : s1(static_cast<size_t>(n), 0), s2(static_cast<size_t>(n), 0), words(n) {}

  void add(int t) {
    const uint32_t* d = node_sets[t].down;
    for (int w = 0; w < words; ++w) {
      uint32_t v = d[w];
      if (w >= end_32bit_words) break;
      if (w >= end_16bit_words) {
        if (v == 0xffffffffu) continue;
      } else if (w >= end_8bit_words) {
        v &= present_16bit_fields(v);
      }
      s2[static_cast<size_t>(w)] |= s1[static_cast<size_t>(w)] & v;
      s1[static_cast<size_t>(w)] |= v;
    }
  }

  // How many characters taxon t would make informative (or how many states
  // it adds to the multi-state words).
  int score(int t) const {
    const uint32_t* d = node_sets[t].down;
    int total = 0;
    for (int w = 0; w < words && w < end_32bit_words; ++w) {
      const uint32_t v = d[w];
      const uint32_t u = s2[static_cast<size_t>(w)] | (s1[static_cast<size_t>(w)] & v);
      if (w < end_2bit_words) total += bit_count(u & (u >> 1) & 0x55555555u);
      else if (w < end_8bit_words) total += bit_count(u);
      else if (w < end_16bit_words) total += informative_16bit_fields(u, present_16bit_fields(v));
      else if (v != 0xffffffffu && (u & (u - 1))) ++total;
    }
    return total;
  }
};

}  // namespace

void clear_missing_cells() {
  for (int t = 0; t < packed_ntax; ++t) {
    uint32_t* d = node_sets[t].down;
    for (int w = 0; w < end_8bit_words; ++w) d[w] &= ~full_fields(d[w], packed_kind_of_word(w));
  }
}

void restore_missing_cells() {
  for (int t = 0; t < packed_ntax; ++t) {
    uint32_t* d = node_sets[t].down;
    for (int w = 0; w < end_8bit_words; ++w) d[w] |= empty_fields(d[w], packed_kind_of_word(w));
  }
}

void swap_first_taxon_data(int i) {
  if (i <= 0 || i >= packed_ntax) return;
  if (node_sets) std::swap_ranges(node_sets[0].down, node_sets[0].down + set_words, node_sets[i].down);
  if (sankoff_char_count && search_sankoff_costs)
    for (int k = 0; k < sankoff_char_count; ++k)
      std::swap(search_sankoff_costs[0].down[k], search_sankoff_costs[i].down[k]);
  if (cont_informative_count && cont_ranges)
    std::swap_ranges(cont_ranges[0].down, cont_ranges[0].down + cont_informative_count, cont_ranges[i].down);
}

void reroot_on_terminal(int* tree, int t) {
  const int root = packed_ntax;
  if (tree[t] == root) return;
  // Path from terminal t up to the root.
  std::vector<int> path;
  for (int v = t; v != root; v = tree[v]) path.push_back(v);
  const int top = path.back();  // the root's child on the path
  int other = -1;
  const int count = tree[root];
  for (int v = 0; v < count; ++v)
    if (v != root && v != top && tree[v] == root) {
      other = v;
      break;
    }
  // The root moves onto the branch of terminal t; the path turns upside
  // down, and the root's other child hangs from the top node of the path.
  const size_t k = path.size();
  tree[t] = root;
  tree[path[1]] = root;
  for (size_t j = 1; j + 1 < k; ++j) tree[path[j + 1]] = path[j];
  if (other >= 0) tree[other] = top;
}

void reroot_on_first_taxon(int* tree) { reroot_on_terminal(tree, 0); }

void swap_first_terminal(int i) {
  if (i <= 0 || i >= packed_ntax || !work_tree) return;
  std::swap(work_tree[0], work_tree[i]);
  reroot_on_first_taxon(work_tree);
  build_child_arrays(work_tree);
}

void choose_start_triple() {
  const int t_count = packed_ntax;
  const int n = mult_settings.selected_lookahead;
  if (t_count < 4 || n <= 0) return;
  const int kind = mult_settings.selected_kind;
  const int inner = t_count + 1;
  int* seq = addition_order;
  double best = kind == selected_closest ? unbounded_join : -1.0;
  int bi = -1, bl = -1, br = -1;
  const int i_end = window_end(1, n, t_count - 2);
  for (int i = 1; i < i_end; ++i) {
    const int l_end = window_end(i + 1, n, t_count - 1);
    for (int l = i + 1; l < l_end; ++l) {
      build_wagner_start(seq[0], seq[i], seq[l]);
      const int r_end = window_end(l + 1, n, t_count);
      for (int r = l + 1; r < r_end; ++r) {
        const int a = seq[r];
        const double c1 = unbounded_cost(a, inner);
        const double c2 = unbounded_cost(a, seq[i]);
        const double c3 = unbounded_cost(a, seq[l]);
        const double lo = std::min({c1, c2, c3});
        const double hi = std::max({c1, c2, c3});
        const double value = selection_value(kind, lo, hi);
        if (selection_better(kind, value, best)) {
          best = value;
          bi = i;
          bl = l;
          br = r;
        }
      }
    }
  }
  if (bi < 0) return;
  std::vector<int> out;
  out.reserve(static_cast<size_t>(t_count));
  out.push_back(seq[0]);
  out.push_back(seq[bi]);
  out.push_back(seq[bl]);
  out.push_back(seq[br]);
  for (int k = 1; k < t_count; ++k)
    if (k != bi && k != bl && k != br) out.push_back(seq[k]);
  std::copy(out.begin(), out.end(), seq);
}

void order_addition_sequence() {
  const int t_count = packed_ntax;
  if (t_count < 6) return;
  const int kept = mult_settings.selected_lookahead;
  mult_settings.selected_lookahead = mult_settings.informative_lookahead;
  struct LookaheadGuard {
    int kept;
    ~LookaheadGuard() { mult_settings.selected_lookahead = kept; }
  };
  {
    LookaheadGuard back{kept};
    choose_start_triple();
  }

  clear_missing_cells();
  MissingCellsGuard restore;
  InformativeSums sums(set_words);
  int* seq = addition_order;
  for (int k = 0; k < 4; ++k) sums.add(seq[k]);
  for (int i = 4; i < t_count; ++i) {
    int best = -1, at = i;
    for (int p = i; p < t_count; ++p) {
      const int s = sums.score(seq[p]);
      if (s > best) {
        best = s;
        at = p;
      }
    }
    std::swap(seq[i], seq[at]);
    sums.add(seq[i]);
  }
}

void build_selected_wagner_tree(int* tree, int data) {
  if (mult_settings.wcluster) err_abort("Cannot use selected addseqs together with clusters");
  const int t_count = packed_ntax;
  const int root = t_count;
  const int kind = mult_settings.selected_kind;
  const int lookahead = mult_settings.selected_lookahead;
  ensure_wagner_arrays();
  work_tree = tree;
  const int kept_seed = random_seed;
  if (data != -1) seed_generator(static_cast<uint32_t>(data));
  random_seed = -1;
  random_addition_sequence(t_count, addition_order, 0, nullptr);
  random_seed = kept_seed;

  struct Exchange {
    int taxon = 0;
    ~Exchange() {
      if (taxon) swap_first_taxon_data(taxon);
      wagner_exchanged_taxon = 0;
      wagner_percent = -1;
    }
  } exchange;
  if (outgroup_randomized && !search_constraints_on && !asymmetric_sankoff) {
    const int f = random_below(t_count);
    if (f != 0) {
      swap_first_taxon_data(f);
      exchange.taxon = f;
      wagner_exchanged_taxon = f;
    }
  }

  int* seq = addition_order;
  choose_start_triple();
  build_wagner_start(seq[0], seq[1], seq[2]);
  const bool iiw = iiw_in_effect != 0;
  if (iiw) refresh_iiw_wagner_sets(tree, seq[2]);
  // Under constraints only the branches that keep every positive group
  // compete; the negative groups are judged once the tree is complete.
  const bool constrained = constraint_groups_on != 0;
  if (constrained) constraint_sets_of_partial_tree();
  int stopped = 0;
  for (int j = 3; j < t_count; ++j) {
    if (j >= 151 && j % 25 == 0) {
      wagner_percent = static_cast<int>(static_cast<long long>(j) * 100 / t_count);
      report_search_progress(-1.0, 0);
      if (stop_state) {
        stopped = 1;
        break;
      }
    }
    // The insertion points: the sister of taxon 0 and the internal nodes
    // below it, read in one random order for the whole step.
    int n = 0;
    candidate_list[n++] = next_sister[0];
    for (int k = 0; k < n; ++k) {
      const int v = candidate_list[k];
      if (first_child[v] > root) candidate_list[n++] = first_child[v];
      if (second_child[v] > root) candidate_list[n++] = second_child[v];
    }
    for (int k = 0; k < n; ++k) candidate_order[k] = k;
    shuffle_positions(candidate_order, n);

    double criterion = kind == selected_closest ? unbounded_join : -1.0;
    int chosen_pos = j, chosen_node = candidate_list[0];
    const int end = window_end(j, lookahead, t_count);
    for (int p = j; p < end; ++p) {
      const int a = seq[p];
      tree[a] = tree[root];
      const int c = candidate_list[0];
      double best = iiw ? iiw_insertion_cost(a, c) : unbounded_cost(a, c);
      double worst = best;
      int best_node = c;
      if (constrained && !join_keeps_positive_groups(a, c)) best = unbounded_join;
      join_bound = kind == selected_closest ? (kimp_on ? best + 0.01 : best - 1.0) : unbounded_join;
      const int second_first = random_coin();
      for (int k = 0; k < n; ++k) {
        const int v = candidate_list[candidate_order[k]];
        int f = first_child[v], g = second_child[v];
        if (second_first) std::swap(f, g);
        for (int x : {f, g}) {
          // With complexes weighted individually every branch is priced
          // in full, the complexes' estimate added.
          const double cost = iiw ? iiw_insertion_cost(a, x) : screened_cost(a, x);
          if (cost >= unbounded_join) continue;
          if (constrained && !join_keeps_positive_groups(a, x)) continue;
          if (cost > worst) worst = cost;
          if (cost < best) {
            best = cost;
            best_node = x;
            if (kind == selected_closest) join_bound = kimp_on ? best + 0.01 : best - 1.0;
          }
        }
      }
      tree[a] = 0;
      const double value = selection_value(kind, best, worst);
      if (selection_better(kind, value, criterion)) {
        criterion = value;
        chosen_pos = p;
        chosen_node = best_node;
      }
      if (kind == selected_closest && best == 0.0) break;
    }
    std::swap(seq[j], seq[chosen_pos]);
    const int a = seq[j];
    tree[a] = tree[root];
    join_subtree(a, chosen_node);
    ++tree[root];
    if (kimp_on) iw_add_packed_steps(a, chosen_node);
    update_path_sets(a, -1);
    if (iiw && j + 1 < t_count) refresh_iiw_wagner_sets(tree, a);
    if (constrained) constraint_sets_of_partial_tree();
  }

  if (exchange.taxon) {
    const int f = exchange.taxon;
    exchange.taxon = 0;
    if (!stopped) swap_first_terminal(f);
    swap_first_taxon_data(f);
    if (!stopped) score_tree(tree, 3);
  }
}
