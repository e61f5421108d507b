/*
 * Scores characters on a tree whose polytomies are read as soft, one character at a time and node
 * by node from the tips to the root. The two tree-scoring functions build node_list and hand each
 * character to score_soft_char, which picks a node rule by character type; every rule stores a set
 * for the node and returns its steps. These passes run node_list backwards, because a node's set
 * is computed from the finished sets of its children. Additive characters under implied weighting
 * are split into two-state thresholds instead, since their fit is summed over the steps of each
 * threshold. soft_char_sets reuses those thresholds to price the collapse of branches.
 */
#include "engine/soft_polytomies.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "weights/implied_weights.h"

namespace {

uint32_t bit_of(int s) { return uint32_t{1} << s; }

// Per node slot the binary threshold codes of the additive character being
// scored under implied weighting, and the steps of each threshold.
struct Thresholds {
  // Bit t of one (zero) is set when the node can take value 1 (0) at threshold t; both bits set
  // means either value fits.
  std::vector<uint32_t> one, zero;
  int counter[32] = {};
  // Thresholds between the lowest and the highest observed state; bits outside this mask must not
  // add steps.
  uint32_t in_use = 0;
};

// Resets everything, so th may be reused. Entries of internal nodes stay 0 until a down-pass
// writes them, so they must not be read before that.
void code_soft_thresholds(int c, Thresholds& th) {
  th.one.assign(static_cast<size_t>(node_slots) + 1, 0);
  th.zero.assign(th.one.size(), 0);
  code_additive_terminals(th.one.data(), th.zero.data(), c);
  for (int& k : th.counter) k = 0;
  const CharRecord& r = char_records[c];
  th.in_use = 0;
  if (r.observed_states && r.observed_states != 1000000) {
    // A threshold t separates state t from t + 1, so the highest state has none: observed states 1
    // and 4 give bits 1, 2 and 3.
    const int lo = std::countr_zero(r.observed_states), hi = 31 - std::countl_zero(r.observed_states);
    for (int t = lo; t < hi; ++t) th.in_use |= bit_of(t);
  }
}

void refuse_soft_mode() {
  if (any_sankoff) err_abort("Cannot optimize polytomies as \"soft\" for Sankoff characters");
  if (ncomplexes > 0) err_abort("Cannot optimize polytomies as \"soft\" for inapplicable/linked characters");
  if (aw_on) err_abort("Cannot optimize \"soft\" polytomies under auto-weighted optimization");
}

// The union of the smallest sets of states that meet every one of the sets
// (all non-empty); size receives their size. Sizes are tried in increasing
// order, so the search stops at the first size that hits.
uint32_t smallest_hitting_sets(const std::vector<uint32_t>& sets, int& size) {
  uint32_t states = 0;
  for (uint32_t s : sets) states |= s;
  std::vector<int> pool;
  for (uint32_t rest = states; rest; rest &= rest - 1) pool.push_back(std::countr_zero(rest));
  const int n = static_cast<int>(pool.size());
  for (int k = 1; k <= n; ++k) {
    // Collects every hitting choice of the current size, so equally small choices all contribute
    // their states to the result.
    uint32_t hits = 0;
    std::vector<int> pick(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) pick[static_cast<size_t>(i)] = i;
    for (;;) {
      uint32_t chosen = 0;
      for (int i : pick) chosen |= bit_of(pool[static_cast<size_t>(i)]);
      bool hitting = true;
      for (uint32_t s : sets)
        if (!(s & chosen)) {
          hitting = false;
          break;
        }
      if (hitting) hits |= chosen;
      // Steps to the next combination in increasing order: the rightmost index that can still grow
      // is raised and those after it follow on. With n = 4 and k = 2, indices 0,3 are followed by
      // 1,2.
      int i = k - 1;
      while (i >= 0 && pick[static_cast<size_t>(i)] == n - k + i) --i;
      if (i < 0) break;
      ++pick[static_cast<size_t>(i)];
      for (int j = i + 1; j < k; ++j) pick[static_cast<size_t>(j)] = pick[static_cast<size_t>(j - 1)] + 1;
    }
    if (hits) {
      size = k;
      return hits;
    }
  }
  // Reached when the list of sets is empty, as there are then no states to choose from.
  size = 0;
  return 0;
}

// Stores the state set of v in its cell and returns the steps needed among its children, whose
// cells must already be final.
int nonadditive_node(int v, int c) {
  int a = first_child[v], b = a >= 0 ? next_sister[a] : -1;
  // With two children the usual intersection or union rule is enough; a single child is compared
  // with itself, so its set passes up at no cost.
  if (b < 0 || next_sister[b] < 0) {
    const uint32_t x = get_cell(a, c), y = b >= 0 ? get_cell(b, c) : x;
    if (x & y) {
      set_cell(v, c, x & y);
      return 0;
    }
    set_cell(v, c, x | y);
    return 1;
  }
  // In a polytomy, every state that some child shows alone has to occur, and each distinct state
  // beyond the first costs one step. Repeated sets change nothing, so they are kept once.
  uint32_t singles = 0;
  std::vector<uint32_t> poly;
  bool data = false;
  for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
    const uint32_t x = get_cell(ch, c);
    if (x == missing_mask) continue;
    data = true;
    if (std::popcount(x) == 1)
      singles |= x;
    else if (std::find(poly.begin(), poly.end(), x) == poly.end())
      poly.push_back(x);
  }
  if (!data) {
    set_cell(v, c, missing_mask);
    return 0;
  }
  std::vector<uint32_t> missing_singles;
  for (uint32_t x : poly)
    if (!(x & singles)) missing_singles.push_back(x);
  // This is -1 when no child has a single state; the hitting size added below then makes up for
  // it. Children {0}, {1}, {1,2}, {2,3} give 1 here; only {2,3} is still unmet and needs one more
  // state, so the total is 2 and the stored set is {0,1,2,3}.
  const int single_steps = std::popcount(singles) - 1;
  if (missing_singles.empty()) {
    set_cell(v, c, singles);
    return single_steps;
  }
  int size = 0;
  const uint32_t hits = smallest_hitting_sets(missing_singles, size);
  set_cell(v, c, singles | hits);
  return single_steps + size;
}

// If all children share a state, the shared states are kept at no cost. Otherwise the set spans
// from the lowest upper end to the highest lower end: children {0,1}, {3} and {5} give states 1 to
// 5 and 4 steps.
int additive_node(int v, int c) {
  uint32_t meet = missing_mask;
  int lowest_top = 64, highest_bottom = -1;
  for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
    const uint32_t x = get_cell(ch, c);
    meet &= x;
    if (x == missing_mask || !x) continue;
    lowest_top = std::min(lowest_top, 31 - std::countl_zero(x));
    highest_bottom = std::max(highest_bottom, std::countr_zero(x));
  }
  if (meet) {
    set_cell(v, c, meet);
    return 0;
  }
  uint32_t set = 0;
  for (int s = lowest_top; s <= highest_bottom; ++s) set |= bit_of(s);
  set_cell(v, c, set);
  return highest_bottom - lowest_top;
}

// The same rule on ranges, for any number of children: 10-20, 30-40 and 35-50 have highest low 35
// and lowest high 20, so the node gets 20-35 and costs 15. Missing children are left out, and a
// node with only missing children becomes missing.
int64_t continuous_node(int v, int c) {
  int64_t bottom = -1, top = 1 << 30;
  bool data = false;
  for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
    const uint32_t x = get_cell(ch, c);
    if (cont_high(x) >= cont_missing_high) continue;
    data = true;
    bottom = std::max<int64_t>(bottom, cont_low(x));
    top = std::min<int64_t>(top, cont_high(x));
  }
  if (!data) {
    set_cell(v, c, cont_missing_cell);
    return 0;
  }
  if (bottom < top) {
    set_cell(v, c, cont_cell(static_cast<uint32_t>(bottom), static_cast<uint32_t>(top)));
    return 0;
  }
  // Equal ends also come here: the ranges meet in one point, which is stored at cost 0.
  set_cell(v, c, cont_cell(static_cast<uint32_t>(top), static_cast<uint32_t>(bottom)));
  return bottom - top;
}

// Additive character under implied weighting: threshold by threshold, a
// polytomy costs one step where some child cannot be 1 and some cannot be 0.
int additive_iw_steps(int c, int nodes) {
  CharRecord& r = char_records[c];
  // Cleared before the early return, so a character whose steps cannot vary leaves a fit of 0 and
  // not that of an earlier tree.
  r.fit = 0.0;
  if (r.min_steps == r.max_steps) return 0;
  Thresholds th;
  code_soft_thresholds(c, th);
  int steps = 0;
  for (int i = nodes - 1; i >= 0; --i) {
    const int v = node_list[i];
    // Works on all 32 thresholds at once. The node sets stay in th, so this path does not write
    // the character's cells.
    uint32_t cannot_one = 0, cannot_zero = 0;
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
      cannot_one |= ~th.one[static_cast<size_t>(ch)];
      cannot_zero |= ~th.zero[static_cast<size_t>(ch)];
    }
    const uint32_t both = cannot_one & cannot_zero & th.in_use;
    steps += std::popcount(both);
    for (uint32_t rest = both; rest; rest &= rest - 1) ++th.counter[std::countr_zero(rest)];
    // A value is kept when some child requires it or when no child requires the other one.
    // Children fixed at 0 and at 1 thus leave both bits set, as do children that are all
    // undecided.
    th.zero[static_cast<size_t>(v)] = cannot_one | ~cannot_zero;
    th.one[static_cast<size_t>(v)] = cannot_zero | ~cannot_one;
  }
  double fit = 0.0;
  for (int t = 0; t < 32; ++t)
    if (th.counter[t]) fit += char_distortion(c, th.counter[t] + r.internal_steps - 1);
  r.fit = fit;
  return steps;
}

}  // namespace

// Needs node_list filled for the tree, with nodes its length. Continuous differences are summed as
// integers and scaled once at the end, so 1500 becomes 1.5.
double score_soft_char(int c, int nodes) {
  const CharRecord& r = char_records[c];
  if (r.is_continuous) {
    int64_t total = 0;
    for (int i = nodes - 1; i >= 0; --i) total += continuous_node(node_list[i], c);
    return static_cast<double>(total) * 0.001;
  }
  if (r.additive && kimp_on) return additive_iw_steps(c, nodes);
  int steps = 0;
  for (int i = nodes - 1; i >= 0; --i)
    steps += r.additive ? additive_node(node_list[i], c) : nonadditive_node(node_list[i], c);
  return steps;
}

double score_soft_polytomies(const int* tree) {
  refuse_soft_mode();
  if (!opt_lock || !char_packed) prepare_optimization();
  const int nodes = build_node_lists(node_list, tree);
  double sum = 0.0;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    // Inactive characters are passed over before the type test, so an inactive landmark character
    // raises no error.
    if (!r.active) continue;
    if (r.char_type == type_landmark)
      err_printf("Polytomies for landmark characters (e.g. char. %i) cannot be optimized as \"soft\"", c);
    const double h = score_soft_char(c, nodes);
    if (r.is_continuous)
      r.continuous_score = h;
    else
      r.steps = static_cast<int>(h);
    sum += h * r.weight;
  }
  if (!kimp_on) return sum;
  // Under implied weighting the weighted step sum is dropped. Additive discrete characters use the
  // fit left in their record by the threshold pass; the others are scored from the record, which
  // by now holds this tree's steps or score.
  double fit = 0.0;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (!r.active) continue;
    if (r.additive && !r.is_continuous)
      fit += r.weight * r.fit;
    else
      fit += char_weighted_score(r);
  }
  return fit;
}

// Tests only character c for Sankoff costs and links, so such characters elsewhere in the data do
// not prevent scoring this one.
double score_soft_one_char(const int* tree, int c) {
  CharRecord& r = char_records[c];
  if (is_sankoff_char(r)) err_abort("Cannot optimize polytomies as \"soft\" for Sankoff characters");
  if (ncomplexes > 0 && char_complex && char_complex[c] >= 0)
    err_abort("Cannot optimize polytomies as \"soft\" for linked characters");
  if (aw_on) err_abort("Cannot optimize \"soft\" polytomies under auto-weighted optimization");
  if (!opt_lock || !char_packed) prepare_optimization();
  const int nodes = build_node_lists(node_list, tree);
  const double h = score_soft_char(c, nodes);
  if (r.is_continuous)
    r.continuous_score = h;
  else
    r.steps = static_cast<int>(h);
  if (!kimp_on) return r.weight * h;
  if (r.additive && !r.is_continuous) return r.weight * r.fit;
  return char_weighted_score(r);
}

// Adds to costs without clearing it, so a caller can sum over characters by calling this for each;
// costs must be initialised and have room for every node index. Rebuilds node_list for tree.
void soft_char_sets(int c, const int* tree, double* costs) {
  const CharRecord& r = char_records[c];
  Thresholds th;
  code_soft_thresholds(c, th);
  const int nodes = build_node_lists(node_list, tree);
  // Down-pass on the two words: a threshold that the children cannot share
  // takes both values and one step.
  for (int i = nodes - 1; i >= 0; --i) {
    const int v = node_list[i];
    uint32_t one = 0xFFFFFFFFu, zero = 0xFFFFFFFFu;
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
      one &= th.one[static_cast<size_t>(ch)];
      zero &= th.zero[static_cast<size_t>(ch)];
    }
    const uint32_t neither = ~(one | zero) & th.in_use;
    for (uint32_t rest = neither; rest; rest &= rest - 1) ++th.counter[std::countr_zero(rest)];
    th.one[static_cast<size_t>(v)] = one | neither;
    th.zero[static_cast<size_t>(v)] = zero | neither;
  }
  // Up-pass with the final-set rule of two-state characters, one threshold
  // at a time (bit 0 of a set: value 0, bit 1: value 1).
  std::vector<uint32_t> down_one = th.one, down_zero = th.zero;
  // Starts at 1 because the root keeps its down-pass set. Ancestors must come first in the list,
  // as P has to be final, while D, A and B are down-pass sets.
  for (int i = 1; i < nodes; ++i) {
    const int v = node_list[i];
    const int p = tree[v];
    const int a = first_child[v], b = next_sister[a] >= 0 ? next_sister[a] : a;
    uint32_t one = 0, zero = 0;
    for (int t = 0; t < 32; ++t) {
      const uint32_t m = bit_of(t);
      auto set_of = [&](const std::vector<uint32_t>& o, const std::vector<uint32_t>& z, int node) {
        return ((z[static_cast<size_t>(node)] & m) ? 1u : 0u) | ((o[static_cast<size_t>(node)] & m) ? 2u : 0u);
      };
      const uint32_t P = set_of(th.one, th.zero, p), D = set_of(down_one, down_zero, v);
      const uint32_t A = set_of(down_one, down_zero, a), B = set_of(down_one, down_zero, b);
      uint32_t F;
      // If v can take every final value of its ancestor, it takes just those: P = {1} with D =
      // {0,1} gives {1}. If P = {0}, D = {1}, A = {1} and B = {0,1}, the second case gives {0,1},
      // because one child also allows 0.
      if ((P & D) == P)
        F = P;
      else if (A & B)
        F = D | (P & (A | B));
      else
        F = D | P;
      if (F & 1) zero |= m;
      if (F & 2) one |= m;
    }
    th.one[static_cast<size_t>(v)] = one;
    th.zero[static_cast<size_t>(v)] = zero;
  }
  const int n = tree_node_count(tree);
  for (int v = ntax + 1; v < n; ++v) {
    if (tree[v] == 0 && v != ntax) continue;
    const int p = tree[v];
    // Where v and its ancestor share a value, collapsing the branch adds no step at that threshold
    // and so costs nothing.
    const uint32_t shared = (th.one[static_cast<size_t>(v)] & th.one[static_cast<size_t>(p)]) |
                            (th.zero[static_cast<size_t>(v)] & th.zero[static_cast<size_t>(p)]);
    for (uint32_t rest = ~shared & th.in_use; rest; rest &= rest - 1) {
      const int t = std::countr_zero(rest);
      // Each remaining threshold is charged the fit of one step more than it has now. With a
      // counter of 3 and no internal steps, h is 2 and the charge is the distortion at 3 less that
      // at 2.
      const int h = th.counter[t] + r.internal_steps - 1;
      const double older = h < 1 ? 0.0 : char_distortion(c, h);
      costs[v] += r.weight * (char_distortion(c, h + 1) - older);
    }
  }
}
