// Complexes weighted with individual implied weights inside tree searches:
// exact scoring on packed trees and the estimates of joins and rootings
// (see iiw_estimates.h).
#include "links/iiw_estimates.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "engine/own_child_lists.h"
#include "engine/search_data.h"
#include "interp/tree_vectors.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/individual_weights.h"
#include "weights/implied_weights.h"

namespace {

GivenTreeStore given_tree_store;

struct SavedRecord {
  int c;
  int32_t steps;
  double fit;
};
std::vector<SavedRecord> saved_records;

// What the estimates keep of one complex.
struct ComplexEstimates {
  int nmembers = 0, words = 0, nodes = 0;
  std::vector<uint32_t> combinations;  // per packed node, words each
  std::vector<uint32_t> states;        // per packed node, a set per member
  // The same from the last scoring of a whole tree (a clip's scoring of
  // the tree left replaces the sets of the nodes left only).
  std::vector<uint32_t> whole_combinations, whole_states;
  std::vector<int> highest, lowest;    // per member
  std::vector<double> step_cost;       // fit of one more step at the highest homoplasy
  std::vector<double> last_high;       // fit of the last step at the highest homoplasy
  std::vector<double> last_low;        // the same at the lowest
  std::vector<std::vector<int>> below;  // every dependent, breadth first
  double smallest_marginal = 1.0e9;
  // Bit 0: some combination makes a member inapplicable; bit 1: some rule
  // allows its dependents states.
  int kind = 0;
  bool paths = false;
  bool filled = false;
  double search_score = 0.0, focus_score = 0.0;
};
std::vector<ComplexEstimates> estimates;
// While a clip's tree left is scored: the original number of each of its
// nodes.
const std::vector<int>* collect_original = nullptr;

// The tree of the last focus scoring (packed parent vector).
std::vector<int> focus_tree;
int focus_node = -1, focus_parent = -1, focus_value = -1;
// The clip being priced.
int clip_node = -1, clip_sister = -1, clip_parent = -1;

constexpr uint32_t applicable_bits = ~iiw_inapplicable_bit;

uint32_t value_bits(int v) {
  if (v < 0) return iiw_inapplicable_bit;
  const int s = v & 0xffff;
  return (v & new_state_bit) || s >= 30 ? 1u << 30 : 1u << s;
}

// The fit of member c with h steps of homoplasy (weight included).
double weighted_fit(int c, int h) { return h <= 0 ? 0.0 : char_records[c].weight * iiw_member_fit(c, h); }

// Copies what the scoring of complex k on tree left into the estimates, in
// the packed numbering of tree; with original (a clip's tree left, its
// inner nodes renumbered), the sets go to the original numbers of its
// nodes and the rest keep the whole tree's.
void collect_estimates(const int* tree, int k, const std::vector<int>* original) {
  const ComplexRecord& cr = complexes[static_cast<size_t>(k)];
  if (estimates.size() < complexes.size()) estimates.resize(complexes.size());
  ComplexEstimates& e = estimates[static_cast<size_t>(k)];
  const int n = std::max(std::min(tree[packed_ntax], node_slots), packed_ntax);
  const int nm = cr.nmembers;
  if (original) {
    if (!e.filled) return;
    e.combinations = e.whole_combinations;
    e.states = e.whole_states;
  } else {
    e.nmembers = nm;
    e.words = cr.ncombination_words > 0 ? cr.ncombination_words : (cr.ncombinations + 31) / 32;
    e.nodes = n;
    e.combinations.assign(static_cast<size_t>(n) * static_cast<size_t>(e.words), 0u);
    e.states.assign(static_cast<size_t>(n) * static_cast<size_t>(nm), 0u);
  }
  int result_words = 0, result_nodes = 0;
  const uint32_t* result = iiw_result_sets(&result_words, &result_nodes);
  for (int node = 0; node < n; ++node) {
    // Terminals not in a whole tree (a tree being built) still get their
    // sets, for the estimates of their insertion.
    if (node < packed_ntax && tree[node] == 0 && original) continue;
    const int full = packed_to_full[node];
    const int v = original ? (*original)[static_cast<size_t>(node)] : node;
    if (full < 0 || v < 0 || v >= e.nodes) continue;
    uint32_t* comb = &e.combinations[static_cast<size_t>(v) * static_cast<size_t>(e.words)];
    const uint32_t* from = full < ntax ? complex_node_set(k, full)
                                       : result + static_cast<size_t>(full) * static_cast<size_t>(result_words);
    const int words = full < ntax ? e.words : std::min(e.words, result_words);
    const bool inside = full < ntax || full < result_nodes;
    bool any = false;
    for (int i = 0; i < words && inside; ++i) {
      comb[i] = from[i];
      any = any || from[i] != 0;
    }
    uint32_t* states = &e.states[static_cast<size_t>(v) * static_cast<size_t>(nm)];
    std::fill(states, states + nm, 0u);
    if (!any) {
      // No resolution recorded here: the node could hold anything.
      for (int i = 0; i < e.words; ++i) comb[i] = ~0u;
      for (int m = 0; m < nm; ++m) states[m] = ~0u;
      continue;
    }
    for (int i = 0; i < cr.ncombinations; ++i) {
      if (!((comb[i >> 5] >> (i & 31)) & 1u)) continue;
      for (int m = 0; m < nm; ++m) states[m] |= value_bits(cr.value(i, m));
    }
  }
  // The ranges and marginal costs stay those of the whole tree.
  if (original) return;
  e.whole_combinations = e.combinations;
  e.whole_states = e.states;
  const IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
  e.highest = iiw_homoplasy_ranges.highest;
  e.lowest = iiw_homoplasy_ranges.lowest;
  e.highest.resize(static_cast<size_t>(nm), -1000000);
  e.lowest.resize(static_cast<size_t>(nm), 1000000);
  e.step_cost.assign(static_cast<size_t>(nm), 0.0);
  e.last_high.assign(static_cast<size_t>(nm), 0.0);
  e.last_low.assign(static_cast<size_t>(nm), 0.0);
  e.below.assign(static_cast<size_t>(nm), {});
  e.kind = 0;
  e.smallest_marginal = 1.0e9;
  for (int m = 0; m < nm; ++m) {
    const int c = cr.members[static_cast<size_t>(m)];
    const int high = std::max(0, e.highest[static_cast<size_t>(m)]);
    const int low = e.lowest[static_cast<size_t>(m)] >= 1000000 ? 0 : std::max(0, e.lowest[static_cast<size_t>(m)]);
    e.step_cost[static_cast<size_t>(m)] = weighted_fit(c, high + 1) - weighted_fit(c, high);
    e.last_high[static_cast<size_t>(m)] = high > 0 ? weighted_fit(c, high) - weighted_fit(c, high - 1) : 0.0;
    e.last_low[static_cast<size_t>(m)] = low > 0 ? weighted_fit(c, low) - weighted_fit(c, low - 1) : 0.0;
    e.smallest_marginal = std::min(e.smallest_marginal, e.step_cost[static_cast<size_t>(m)]);
    if (static_cast<size_t>(m) < lay.scheme.size()) {
      const DependenceRecord& d = lay.scheme[static_cast<size_t>(m)];
      if (d.dependents_inapplicable) e.kind |= 1;
      if (d.dependents_get_states) e.kind |= 2;
      std::vector<unsigned char> seen(static_cast<size_t>(nm), 0);
      std::vector<int>& list = e.below[static_cast<size_t>(m)];
      for (int x : d.dependents)
        if (x >= 0 && x < nm && !seen[static_cast<size_t>(x)]) {
          seen[static_cast<size_t>(x)] = 1;
          list.push_back(x);
        }
      for (size_t i = 0; i < list.size(); ++i)
        for (int x : lay.scheme[static_cast<size_t>(list[i])].dependents)
          if (x >= 0 && x < nm && x != m && !seen[static_cast<size_t>(x)]) {
            seen[static_cast<size_t>(x)] = 1;
            list.push_back(x);
          }
    }
  }
  e.paths = complex_has_paths_mark(k);
  e.filled = true;
}

const ComplexEstimates* filled_estimates(int k) {
  if (k < 0 || static_cast<size_t>(k) >= estimates.size() || !estimates[static_cast<size_t>(k)].filled) return nullptr;
  return &estimates[static_cast<size_t>(k)];
}

uint32_t states_at(const ComplexEstimates& e, int v, int m) {
  if (v < 0 || v >= e.nodes) return 0u;
  return e.states[static_cast<size_t>(v) * static_cast<size_t>(e.nmembers) + static_cast<size_t>(m)];
}

bool combinations_meet(const ComplexEstimates& e, int a, int pa, int b, int pb) {
  auto row = [&](int v) -> const uint32_t* {
    return v >= 0 && v < e.nodes ? &e.combinations[static_cast<size_t>(v) * static_cast<size_t>(e.words)] : nullptr;
  };
  const uint32_t *ra = row(a), *rpa = row(pa), *rb = row(b), *rpb = row(pb);
  for (int i = 0; i < e.words; ++i) {
    const uint32_t x = (ra ? ra[i] : 0u) | (rpa ? rpa[i] : 0u);
    const uint32_t y = (rb ? rb[i] : 0u) | (rpb ? rpb[i] : 0u);
    if (x & y) return true;
  }
  return false;
}

}  // namespace

double iiw_score_packed(const int* packed_tree, int only, bool collect) {
  if (!iiw_in_effect) return 0.0;
  // The scoring of given trees works on the shared child lists, which the
  // engine's passes also use: it gets lists of its own for the call.
  GivenTreeLists lists(given_tree_store, packed_tree);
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
    bool ranges = iiw_homoplasy_ranges.on;
    ~RecordsBack() {
      iiw_homoplasy_ranges.on = ranges;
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
  iiw_homoplasy_ranges.on = collect;
  double total = 0.0;
  for (int k = 0; k < ncomplexes; ++k) {
    if (!complexes[static_cast<size_t>(k)].iiw || (only >= 0 && k != only)) continue;
    total += score_iiw_complex_tree(lists.tree(), k);
    if (collect) collect_estimates(packed_tree, k, collect_original);
  }
  return total;
}

double score_iiw_complex(const int* tree, int k, int node, int caller_value, int mode) {
  if (iiw_rescore_node >= 0) node = iiw_rescore_node;
  iiw_rescore_node = -1;
  if (k < 0 || k >= ncomplexes || !complexes[static_cast<size_t>(k)].iiw) return 0.0;
  if (estimates.size() < complexes.size()) estimates.resize(complexes.size());
  ComplexEstimates& e = estimates[static_cast<size_t>(k)];
  if (node < 0) {
    const double score = iiw_score_packed(tree, k, false);
    if (mode > 0) e.search_score = score;
    return score;
  }
  // The best resolution under individual weights is a property of the whole
  // tree: the focus scoring rescores it all and keeps the sets around every
  // node, for the estimates of the moves that follow the change.
  const int n = std::min(tree[packed_ntax], node_slots);
  focus_tree.assign(tree, tree + n);
  focus_node = node;
  focus_parent = node < n && node != packed_ntax ? tree[node] : -1;
  focus_value = caller_value;
  e.focus_score = iiw_score_packed(tree, k, true);
  return 0.0;
}

double focus_iiw_clip(const int* tree, int x, const std::vector<int>& clade) {
  const int root = packed_ntax, n = std::min(tree[root], node_slots);
  const int stem = tree[x];
  int sister = -1;
  for (int v = 0; v < n; ++v)
    if (v != x && v != root && tree[v] == stem) sister = v;
  if (sister < 0 || stem == root) {
    // No clip to price: the whole tree's sets stand.
    for (ComplexEstimates& e : estimates)
      if (e.filled) {
        e.combinations = e.whole_combinations;
        e.states = e.whole_states;
      }
    return 0.0;
  }
  static std::vector<unsigned char> gone;
  static std::vector<int> renumber, original, left;
  gone.assign(static_cast<size_t>(n), 0);
  for (int v : clade) gone[static_cast<size_t>(v)] = 1;
  gone[static_cast<size_t>(stem)] = 1;
  // The inner nodes left, numbered on from the root.
  renumber.assign(static_cast<size_t>(n), -1);
  original.assign(static_cast<size_t>(n), -1);
  int next = root + 1;
  renumber[static_cast<size_t>(root)] = root;
  for (int v = 0; v < n; ++v) {
    if (gone[static_cast<size_t>(v)]) continue;
    if (v > root) renumber[static_cast<size_t>(v)] = next++;
    else renumber[static_cast<size_t>(v)] = v;
  }
  left.assign(static_cast<size_t>(node_slots) + 2, 0);
  for (int v = 0; v < n; ++v) {
    const int r = renumber[static_cast<size_t>(v)];
    if (r < 0 || v == root) continue;
    original[static_cast<size_t>(r)] = v;
    const int p = v == sister ? tree[stem] : tree[v];
    left[static_cast<size_t>(r)] = p >= 0 && p < n ? renumber[static_cast<size_t>(p)] : 0;
  }
  original[static_cast<size_t>(root)] = root;
  left[static_cast<size_t>(root)] = next;
  // The parents the estimates read: the tree with the sister on the branch
  // the clip leaves.
  focus_tree.assign(tree, tree + n);
  focus_tree[static_cast<size_t>(sister)] = tree[stem];
  struct Scope {
    Scope() { collect_original = &original; }
    ~Scope() { collect_original = nullptr; }
  } scope;
  return iiw_score_packed(left.data(), -1, true);
}

double iiw_focus_score(int k) {
  const ComplexEstimates* e = filled_estimates(k);
  return e ? e->focus_score : 0.0;
}

double iiw_search_score_of(int k) {
  return k >= 0 && static_cast<size_t>(k) < estimates.size() ? estimates[static_cast<size_t>(k)].search_score : 0.0;
}

void set_iiw_clip_context(int clipped, int sister, int former_parent) {
  clip_node = clipped;
  clip_sister = sister;
  clip_parent = former_parent;
}

void clear_iiw_clip_context() { set_iiw_clip_context(-1, -1, -1); }

double iiw_join_estimate(int a, int pa, int b, int pb) {
  double total = 0.0;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexEstimates* ep = filled_estimates(k);
    if (!ep || !complexes[static_cast<size_t>(k)].iiw) continue;
    const ComplexEstimates& e = *ep;
    if (combinations_meet(e, a, pa, b, pb)) continue;
    double added = 0.0;
    bool adds = false, counted = false;
    for (int m = 0; m < e.nmembers; ++m) {
      if (e.lowest[static_cast<size_t>(m)] < 0) continue;
      const uint32_t t = states_at(e, a, m) | states_at(e, pa, m);
      const uint32_t u = states_at(e, b, m) | states_at(e, pb, m);
      if ((t & u) || (t & iiw_inapplicable_bit)) continue;
      if ((u & applicable_bits) && e.kind < 2) {
        added += e.step_cost[static_cast<size_t>(m)];
        for (int d : e.below[static_cast<size_t>(m)])
          if (e.highest[static_cast<size_t>(d)] > 0) added += e.last_high[static_cast<size_t>(d)];
        adds = true;
      } else {
        counted = true;
      }
    }
    if (!adds && counted) added += e.smallest_marginal;
    total += added;
  }
  return total;
}

double iiw_join_cost(int a, int b, int /*mode*/, double current, double /*bound*/, int /*flag*/) {
  if (a == clip_node && b == clip_sister && a >= 0) return 1.0e10;
  // The clade's side: the sets at a and above it, where a rerooted clade
  // gets its root; the clipped node as it is has its own sets only (its
  // former parent's describe the tree it left). The branch side: b and its
  // parent; for the sister, the parent of the former parent (the clip
  // merges the two branches).
  const int n = static_cast<int>(focus_tree.size());
  auto parent = [&](int v) { return v >= 0 && v < n && v != packed_ntax ? focus_tree[static_cast<size_t>(v)] : -1; };
  const int pa = a == clip_node ? -1 : parent(a);
  const int pb = b == clip_sister && clip_parent >= 0 ? parent(clip_parent) : parent(b);
  const double g = (current + iiw_join_estimate(a, pa, b, pb)) * iiw_settings.errfactor;
  return g > 0.0 ? g : 0.0;
}

double iiw_swap_delta(int node, const int* tree) {
  if (node < packed_ntax || clip_node < 0) return 0.0;
  if (tree[node] == clip_parent) return 0.0;
  double total = 0.0;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexEstimates* ep = filled_estimates(k);
    if (!ep || !complexes[static_cast<size_t>(k)].iiw || !ep->paths) continue;
    const ComplexEstimates& e = *ep;
    const IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
    for (int m = 0; m < e.nmembers && static_cast<size_t>(m) < lay.scheme.size(); ++m) {
      const std::vector<int>& deps = lay.scheme[static_cast<size_t>(m)].dependents;
      if (deps.empty()) continue;
      if (states_at(e, clip_parent, m) & applicable_bits) continue;
      if (!(states_at(e, node, m) & applicable_bits)) continue;
      bool applicable_up = true;
      for (int v = tree[node]; v != clip_node && applicable_up; v = tree[v]) {
        if (v <= packed_ntax || v >= e.nodes) {
          applicable_up = false;
          break;
        }
        applicable_up = (states_at(e, v, m) & applicable_bits) != 0;
      }
      if (!applicable_up) continue;
      for (int d : deps)
        if (d >= 0 && d < e.nmembers && e.lowest[static_cast<size_t>(d)] > 0 && e.lowest[static_cast<size_t>(d)] < 1000000)
          total += e.last_low[static_cast<size_t>(d)];
    }
  }
  return total;
}

double iiw_smallest_marginal(int k) {
  const ComplexEstimates* e = filled_estimates(k);
  return e ? e->smallest_marginal : 1.0e9;
}

int iiw_highest_homoplasy(int k, int member) {
  const ComplexEstimates* e = filled_estimates(k);
  return e && member >= 0 && member < e->nmembers ? e->highest[static_cast<size_t>(member)] : -1000000;
}

int iiw_lowest_homoplasy(int k, int member) {
  const ComplexEstimates* e = filled_estimates(k);
  return e && member >= 0 && member < e->nmembers ? e->lowest[static_cast<size_t>(member)] : 1000000;
}

uint32_t iiw_member_states(int k, int node, int member) {
  const ComplexEstimates* e = filled_estimates(k);
  return e && member >= 0 && member < e->nmembers ? states_at(*e, node, member) : 0u;
}
