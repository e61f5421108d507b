// The per-character routines of the scoring of given trees, one version per
// cell width. Every routine works in place on the character's column of
// matrix_rows: terminal rows hold the data, internal rows get the down-pass
// sets and then the final sets. Internal nodes come from node_list (root
// first), children from first_child / next_sister, as build_node_lists left
// them for the tree; absent taxa are in no child list.
#include "engine/char_scoring.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "engine/character_kinds.h"
#include "engine/optimisation.h"
#include "engine/step_bounds.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

// Under extended implied weighting, members of weighting sets and
// constant-weight characters count the extra steps of the whole character
// (additive ones are not split into their thresholds).
bool counted_whole(int c) { return kimp_on && xkimp_on && (in_active_set(c) || is_constant_weight(c)); }

// Starting bound for the least cost of an additive polytomy, and the cost given to root states
// that the outgroup rules out.
constexpr int32_t big_cost = impossible_cost;

// For the set {1,2} this gives 2 and low_state gives 1. An empty set gives -1 here and 32 from
// low_state, neither of which bit_of can take.
int top_state(uint32_t set) { return 31 - std::countl_zero(set); }
int low_state(uint32_t set) { return std::countr_zero(set); }
uint32_t bit_of(int s) { return uint32_t{1} << s; }

// Keeps the states of least cost: state s at the given cost replaces the set
// when it is cheaper than best, joins it when it costs as much.
inline void keep_cheapest(int cost, int s, int& best, uint32_t& set) {
  if (cost < best) {
    best = cost;
    set = bit_of(s);
  } else if (cost == best) {
    set |= bit_of(s);
  }
}

// Takes least off each of the n costs in row and returns the states left at
// no cost.
uint32_t zero_cost_states(int32_t* row, int n, int32_t least) {
  uint32_t set = 0;
  for (int s = 0; s < n; ++s) {
    row[s] -= least;
    if (!row[s]) set |= bit_of(s);
  }
  return set;
}
// The states lo to hi as a set: run_of(1, 3) is 15 without bit 0, which is 14. A hi of 31 is
// treated apart because shifting a 32-bit value by 32 is undefined; for the same reason lo must
// stay below 32.
uint32_t run_of(int lo, int hi) {
  uint32_t upper = hi >= 31 ? 0xFFFFFFFFu : (uint32_t{1} << (hi + 1)) - 1;
  return upper & ~((uint32_t{1} << lo) - 1);
}

// The cell views of one width.
template <class T>
inline uint32_t cell_at(int node, int c) {
  // T must have the width the matrix was laid out with, or the index c lands in another
  // character's bytes.
  return reinterpret_cast<const T*>(matrix_rows[node])[c];
}
template <class T>
inline void put_cell(int node, int c, uint32_t v) {
  // Bits above the width of T are dropped, so a full 32-bit missing_mask can be handed in for any
  // width.
  reinterpret_cast<T*>(matrix_rows[node])[c] = static_cast<T>(v);
}

int internal_count(const int* tree) { return tree_node_count(tree) - ntax; }

// Distance from state s to the nearest state of a non-empty set.
int state_distance(int s, uint32_t set) {
  // An empty set costs nothing. Otherwise the search widens by one state on both sides at a time:
  // from state 4 to the set {1,6} it stops at 2.
  if (!set) return 0;
  for (int d = 0; d < 32; ++d) {
    if (s + d < 32 && (set & bit_of(s + d))) return d;
    if (s - d >= 0 && (set & bit_of(s - d))) return d;
  }
  return 32;
}

// The fit of a character with h extra steps under implied weighting.
double table_fit(int c, int h) { return char_distortion(c, h); }

// A continuous cell is an interval packed in 32 bits, the lower end in the low half and the upper
// end in the high half. The interval 5 to 9 is 9 * 65536 + 5 = 589829, and both ends must lie in 0
// to 65535.
uint32_t cont_lo(uint32_t cell) { return cell & 0xFFFFu; }
uint32_t cont_hi(uint32_t cell) { return cell >> 16; }
uint32_t cont_make(int64_t lo, int64_t hi) {
  return (static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu);
}
// Intervals that overlap or just touch have no gap; 2 to 4 and 7 to 9 are 3 apart.
int64_t interval_gap(int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2) {
  if (hi1 < lo2) return lo2 - hi1;
  if (hi2 < lo1) return lo1 - hi2;
  return 0;
}
int64_t value_distance(int64_t x, uint32_t cell) {
  int64_t lo = cont_lo(cell), hi = cont_hi(cell);
  return x < lo ? lo - x : (x > hi ? x - hi : 0);
}

// Non-additive and two-state down-pass of one node.
template <class T>
int set_node_steps(int v, int c, const CharRecord& r) {
  const int k = child_counts[v];
  int steps = 0;
  uint32_t set;
  // Reads the children's cells, so callers go through node_list backwards to finish the children
  // first. Two children keep their shared states at no step, or the union at one step: {0,1} and
  // {1,2} give {1}, while {0} and {1} give {0,1}. An only child passes its set up unchanged.
  if (k <= 2) {
    int a = first_child[v];
    int b = next_sister[a];
    uint32_t x = cell_at<T>(a, c);
    if (b >= 0) {
      uint32_t y = cell_at<T>(b, c);
      set = x & y;
      if (!set) {
        set = x | y;
        steps = 1;
      }
    } else {
      set = x;
    }
  } else if (k == 3) {
    int a = first_child[v], b = next_sister[a], d = next_sister[b];
    uint32_t x = cell_at<T>(a, c), y = cell_at<T>(b, c), z = cell_at<T>(d, c);
    // With three children, a state in all of them costs nothing, a state in two costs one step,
    // and otherwise any state found costs two. The sets {0}, {0,1} and {2} give {0} with one step.
    set = x & y & z;
    if (!set) {
      steps = 1;
      set = (x & y) | (x & z) | (y & z);
      if (!set) {
        steps = 2;
        set = x | y | z;
      }
    }
  } else {
    // With more children and no state common to all, the cost of a state is the number of children
    // lacking it. For {0}, {0}, {1} and {2}, state 0 is lacking in two and the others in three, so
    // the node gets {0} and two steps.
    set = missing_mask;
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) set &= cell_at<T>(ch, c);
    if (!set) {
      const int n = static_cast<int>(r.nstates);
      int best = 1 << 30;
      for (int s = n - 1; s >= 0; --s) {
        int lacking = 0;
        for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch])
          if (!(cell_at<T>(ch, c) & bit_of(s))) ++lacking;
        keep_cheapest(lacking, s, best, set);
      }
      steps = best;
    }
  }
  put_cell<T>(v, c, set);
  return steps;
}

// Two-state polytomy of four or more children: the rarer absence wins.
template <class T>
int two_state_polytomy(int v, int c, const CharRecord& r) {
  // k1 counts the children without the lower state and k2 those without the higher one; the
  // smaller count is the number of steps and a tie keeps both states. Four children {0}, {0}, {1}
  // and {0,1} give k1 = 1 and k2 = 2, hence {0} and one step.
  const uint32_t s1 = bit_of(low_state(r.observed_states));
  const uint32_t s2 = bit_of(top_state(r.observed_states));
  int k1 = 0, k2 = 0;
  for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
    uint32_t x = cell_at<T>(ch, c);
    if (!(x & s1)) ++k1;
    if (!(x & s2)) ++k2;
  }
  if (k2 < k1) {
    put_cell<T>(v, c, s2);
    return k2;
  }
  put_cell<T>(v, c, k1 == k2 ? (s1 | s2) : s1);
  return k1;
}

// Additive down-pass of one node.
template <class T>
int additive_node(int v, int c, const CharRecord& r) {
  const int k = child_counts[v];
  uint32_t set = missing_mask;
  for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) set &= cell_at<T>(ch, c);
  int steps = 0;
  if (!set) {
    // The intersection of an only child is its own set, so as long as cells are not empty this
    // branch has two children.
    if (k <= 2) {
      int a = first_child[v];
      uint32_t x = cell_at<T>(a, c), y = cell_at<T>(next_sister[a], c);
      // Of two disjoint sets the larger number holds the higher top state. Shifting it down until
      // it meets the other measures the distance: for {0,1} and {4}, 16 is shifted by 3, giving
      // three steps and the run 1 to 4.
      uint32_t h = std::max(x, y), l = std::min(x, y);
      int shifts = 0;
      while (shifts < 32 && !((h >> shifts) & l)) ++shifts;
      steps = shifts;
      int from = top_state(l), to = low_state(h);
      // run_of needs the lower end first, and with interleaved sets the two ends can come out
      // reversed.
      if (to < from) std::swap(from, to);
      set = run_of(from, to);
    } else {
      const int n = static_cast<int>(r.nstates);
      int best = big_cost;
      for (int s = n - 1; s >= 0; --s) {
        int cost = 0;
        // A sum cut short here is already above best, so keep_cheapest ignores it.
        for (int ch = first_child[v]; ch >= 0 && cost <= best; ch = next_sister[ch])
          cost += state_distance(s, cell_at<T>(ch, c));
        keep_cheapest(cost, s, best, set);
      }
      steps = best;
    }
  }
  put_cell<T>(v, c, set);
  return steps;
}

// Sankoff down-pass over the whole tree; returns the cost.
template <class T>
int sankoff_downpass(const int* tree, int c, const CharRecord& r) {
  // The rows hold costs above each node's own minimum. Those of the terminals are only read here
  // and must be filled in beforehand.
  int32_t** cost = char_sankoff_costs[c];
  const int n = static_cast<int>(r.nstates);
  int32_t** C = r.cost_matrix;
  const int nint = internal_count(tree);
  int total = 0;
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    uint32_t x = missing_mask;
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) x &= cell_at<T>(ch, c);
    int32_t least = INT32_MAX;
    for (int s = n - 1; s >= 0; --s) {
      int32_t sum = 0;
      // A state shared by all the children is given a cost of 0 without a search.
      if (!(x & bit_of(s))) {
        for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
          int32_t best = INT32_MAX;
          const int32_t* below = cost[ch];
          for (int t = n - 1; t >= 0 && best > 0; --t) {
            // The first index of the matrix is the state at the node and the second the state at
            // the child, which matters when costs are asymmetric.
            int32_t trial = C[s][t] + below[t];
            if (trial < best) best = trial;
          }
          sum += best;
        }
      }
      cost[v][s] = sum;
      least = std::min(least, sum);
    }
    put_cell<T>(v, c, zero_cost_states(cost[v], n, least));
    // The minimum taken off each row is added to the total, so the total ends as the cost of the
    // whole tree. A row 3, 1, 4 becomes 2, 0, 3, the node gets {1} and the total grows by 1.
    total += least;
  }
  // A character whose ancestor is the outgroup's state: the root is forced
  // into the outgroup's cell.
  const int root = ntax;
  uint32_t out = cell_at<T>(outgroup, c);
  uint32_t root_set = cell_at<T>(root, c);
  // Nothing changes when the root's states all lie in the outgroup's cell. Otherwise the cheapest
  // permitted state sets an extra charge: with root costs 0 and 2 and an outgroup {1}, the total
  // rises by 2 and the root becomes {1}.
  if (r.outgroup_ancestral && (root_set & ~out)) {
    int32_t least = INT32_MAX;
    for (int s = n - 1; s >= 0; --s) {
      if (!(out & bit_of(s))) cost[root][s] = big_cost;
      least = std::min(least, cost[root][s]);
    }
    put_cell<T>(root, c, zero_cost_states(cost[root], n, least));
    total += least;
  }
  return total;
}

// Continuous down-pass over the whole tree; returns the total in units.
int64_t continuous_downpass(const int* tree, int c) {
  const int nint = internal_count(tree);
  int64_t total = 0;
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    const int k = child_counts[v];
    uint32_t result;
    if (k <= 2) {
      int a = first_child[v], b = next_sister[a];
      uint32_t I = cell_at<uint32_t>(a, c);
      if (b < 0) {
        result = I;
      } else {
        uint32_t J = cell_at<uint32_t>(b, c);
        int64_t il = cont_lo(I), ih = cont_hi(I), jl = cont_lo(J), jh = cont_hi(J);
        // Disjoint intervals add the gap and leave the stretch between them: 2 to 4 and 7 to 9 add
        // 3 and give 4 to 7. Overlapping ones add nothing and leave their intersection.
        total += interval_gap(il, ih, jl, jh);
        if (ih < jl)
          result = cont_make(ih, jl);
        else if (jh < il)
          result = cont_make(jh, il);
        else
          result = cont_make(std::max(il, jl), std::min(ih, jh));
      }
    } else {
      // In a polytomy the summed distance is linear between interval ends, so trying the ends is
      // enough to find the minimum. For the points 1, 3, 8 and 9, both 3 and 8 cost 13, so the
      // node gets 3 to 8.
      int64_t best = 1000000000, lo = 0, hi = 0;
      int idx = 0;
      // One entry per child: bit 1 marks a lower end already tried and bit 2 an upper end. The
      // array needs room for the node's children.
      for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch], ++idx) cont_work_ints[idx] = 0;
      idx = 0;
      for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch], ++idx) {
        uint32_t cell = cell_at<uint32_t>(ch, c);
        for (int end = 0; end < 2; ++end) {
          const int mark = end ? 2 : 1;
          if (cont_work_ints[idx] & mark) continue;
          const int64_t x = end ? cont_hi(cell) : cont_lo(cell);
          // Later children with the same end need not be tried again.
          int j = 0;
          for (int o = first_child[v]; o >= 0; o = next_sister[o], ++j) {
            uint32_t oc = cell_at<uint32_t>(o, c);
            if (j > idx && static_cast<int64_t>(cont_lo(oc)) == x) cont_work_ints[j] |= 1;
            if (j > idx && static_cast<int64_t>(cont_hi(oc)) == x) cont_work_ints[j] |= 2;
          }
          int64_t cost = 0;
          for (int o = first_child[v]; o >= 0 && cost <= best; o = next_sister[o])
            cost += value_distance(x, cell_at<uint32_t>(o, c));
          if (cost < best) {
            best = cost;
            lo = hi = x;
          } else if (cost == best) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
          }
        }
      }
      total += best;
      result = cont_make(lo, hi);
    }
    put_cell<uint32_t>(v, c, result);
  }
  return total;
}

// Down-pass of one character, leaving the preliminary sets in the internal rows, the results in
// its record and the weighted score as return value. The order of the tests matters: complex
// members leave before their record is cleared, and constant characters get their sets before the
// activity test. build_node_lists must have run for this tree.
template <class T>
double score_char_width(const int* tree, int c) {
  CharRecord& r = char_records[c];
  if (complex_kind.scored_as_member(c)) return complex_kind.score_member(tree, c);
  r.fit = 0.0;
  r.steps = 0;
  if constexpr (sizeof(T) == 4) r.continuous_score = 0.0;
  const int nodes = tree_node_count(tree);
  if (char_constant && char_constant[c]) {
    // A character with no observed state leaves the internal nodes as missing instead of empty.
    const uint32_t set = r.observed_states ? r.observed_states : missing_mask;
    for (int v = ntax; v < nodes; ++v) put_cell<T>(v, c, set);
    return 0.0;
  }
  if (!r.active) return 0.0;
  // Landmark characters are scored by their own subsystem.
  if (r.char_type == type_landmark) return landmark_kind.score_char(tree, c);
  // This path writes no internal sets here, and reconstruct_char_width returns early under the
  // same condition.
  if (aw_on && kimp_on) return r.weight * aw_score_char(tree, c, true);
  const int nint = nodes - ntax;
  if constexpr (sizeof(T) == 4) {
    if (r.is_continuous) {
      const int64_t units = continuous_downpass(tree, c);
      // The down-pass counts in thousandths, so 1500 units are stored as 1.5. The record is filled
      // before char_weighted_score receives it.
      r.continuous_score = static_cast<double>(units) * 0.001;
      r.steps = 0;
      if (kimp_on) return char_weighted_score(r);
      return r.weight * r.continuous_score;
    }
  }
  // Without allocated cost rows the character goes on to the set-based routines below.
  if (is_sankoff_char(r) && char_sankoff_costs && char_sankoff_costs[c]) {
    r.steps = sankoff_downpass<T>(tree, c, r);
    if (kimp_on)
      return r.costs_form_tree && !counted_whole(c) ? additive_binary_fit(c, tree) : char_weighted_score(r);
    return static_cast<double>(r.weight) * r.steps;
  }
  int steps = 0;
  if (r.at_most_two_states) {
    for (int i = nint - 1; i >= 0; --i) {
      const int v = node_list[i];
      steps += child_counts[v] >= 4 ? two_state_polytomy<T>(v, c, r) : set_node_steps<T>(v, c, r);
    }
    // With two observed states each change crosses the whole distance between them: for states 1
    // and 4, two changes make six steps. This keeps such characters out of the slower additive
    // pass.
    if (r.additive) steps *= top_state(r.observed_states) - low_state(r.observed_states);
    r.steps = steps;
    if (kimp_on) return char_weighted_score(r);
    return static_cast<double>(r.weight) * steps;
  }
  if (r.additive) {
    for (int i = nint - 1; i >= 0; --i) steps += additive_node<T>(node_list[i], c, r);
    r.steps = steps;
    // Implied weighting is not linear in the steps, so the fit of each threshold is summed
    // separately unless the character is counted whole.
    if (kimp_on) return counted_whole(c) ? char_weighted_score(r) : additive_binary_fit(c, tree);
    return static_cast<double>(r.weight) * steps;
  }
  for (int i = nint - 1; i >= 0; --i) steps += set_node_steps<T>(node_list[i], c, r);
  r.steps = steps;
  if (kimp_on) return char_weighted_score(r);
  return static_cast<double>(r.weight) * steps;
}

// Up-pass of continuous characters.
void continuous_uppass(const int* tree, int c) {
  const int nint = internal_count(tree);
  // The root comes first in the list and its down-pass interval is already final. Parents precede
  // their children, so P is final while the node and its internal children still hold down-pass
  // values.
  for (int i = 1; i < nint; ++i) {
    const int v = node_list[i];
    const int parent = tree[v];
    const uint32_t P = cell_at<uint32_t>(parent, c), N = cell_at<uint32_t>(v, c);
    const int64_t pl = cont_lo(P), ph = cont_hi(P), nl = cont_lo(N), nh = cont_hi(N);
    const int k = child_counts[v];
    if (k <= 2) {
      int a = first_child[v], b = next_sister[a];
      if (b < 0) b = a;
      // Has to come before the cell is replaced, since the changes are computed from the node's
      // down-pass interval.
      if (record_cont_changes) record_cont_change(parent, v, a, b, c);
      if (pl >= nl && ph <= nh) {
        put_cell<uint32_t>(v, c, P);
        continue;
      }
      const uint32_t A = cell_at<uint32_t>(a, c), B = cell_at<uint32_t>(b, c);
      const int64_t lo = std::min(cont_lo(A), cont_lo(B)), hi = std::max(cont_hi(A), cont_hi(B));
      uint32_t result;
      // With children 2 to 4 and 7 to 9 the node's interval is 4 to 7. A parent at 12 lies above
      // both, so the result is 7 to 9; a parent of 5 to 8 overlaps and gives 5 to 8.
      if (static_cast<int64_t>(std::max(cont_hi(A), cont_hi(B))) < pl)
        result = cont_make(nh, hi);
      else if (static_cast<int64_t>(std::min(cont_lo(A), cont_lo(B))) > ph)
        result = cont_make(lo, nl);
      else
        result = cont_make(std::min(std::max(lo, pl), nh), std::max(std::min(hi, ph), nl));
      put_cell<uint32_t>(v, c, result);
      continue;
    }
    if (record_cont_changes) cont_max_increase[v] = cont_max_decrease[v] = 0;
    if (pl >= nl && ph <= nh) {
      put_cell<uint32_t>(v, c, P);
      continue;
    }
    if (record_cont_changes) {
      // Opposite extremes, so that the maximum and minimum taken at the end replace them with the
      // changes found.
      cont_max_decrease[v] = 65535;
      cont_max_increase[v] = -65535;
    }
    // The candidates are the ends of the parent's and the children's intervals, sorted without
    // duplicates. The parent's own ends are among them, so the loop below has at least one
    // ancestral value to try.
    std::vector<int64_t> values{pl, ph};
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
      uint32_t cell = cell_at<uint32_t>(ch, c);
      values.push_back(cont_lo(cell));
      values.push_back(cont_hi(cell));
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // Mode 1 means the parent lies wholly above the node's interval, 2 wholly below, and 0 that
    // they overlap. In modes 1 and 2 the node may not go beyond the ancestral value, away from its
    // own interval.
    const int mode = pl > nh ? 1 : (ph < nl ? 2 : 0);
    int64_t lo = std::max(nl, pl), hi = std::min(nh, ph);
    int64_t largest = nh, smallest = nl;
    int64_t max_change = -65535, min_change = 65535;
    for (int64_t x : values) {
      if (x < pl || x > ph) continue;
      int64_t best = 1000000000;
      std::vector<int64_t> winners;
      for (int64_t y : values) {
        if (mode == 1 && y > x) continue;
        if (mode == 2 && y < x) continue;
        // The cost of value y under ancestral value x is the change on the branch above plus the
        // distances to the children. Every tied y is kept, as each widens the final interval.
        int64_t cost = x > y ? x - y : y - x;
        for (int ch = first_child[v]; ch >= 0 && cost <= best; ch = next_sister[ch])
          cost += value_distance(y, cell_at<uint32_t>(ch, c));
        if (cost < best) {
          best = cost;
          winners.assign(1, y);
        } else if (cost == best) {
          winners.push_back(y);
        }
      }
      for (int64_t y : winners) {
        largest = std::max(largest, y);
        smallest = std::min(smallest, y);
        lo = std::min(lo, y);
        hi = std::max(hi, y);
        max_change = std::max(max_change, y - x);
        min_change = std::min(min_change, y - x);
      }
    }
    uint32_t result;
    if (mode == 1) {
      // The result runs from the near end of the down-pass interval towards the parent. With
      // children 1, 3, 8 and 9 and a parent at 20, value 8 costs 25 and value 9 costs 26, so the
      // node gets 8 to 8.
      result = cont_make(nh, std::max(largest, nh));
      if (record_cont_changes) {
        cont_max_increase[v] = static_cast<int>(nh - pl);
        cont_max_decrease[v] = static_cast<int>(nh - ph);
      }
    } else if (mode == 2) {
      result = cont_make(std::min(smallest, nl), nl);
      if (record_cont_changes) {
        cont_max_increase[v] = static_cast<int>(nl - pl);
        cont_max_decrease[v] = static_cast<int>(nl - ph);
      }
    } else {
      result = cont_make(lo, hi);
    }
    if (record_cont_changes) {
      cont_max_increase[v] = std::max(cont_max_increase[v], static_cast<int>(max_change));
      cont_max_decrease[v] = std::min(cont_max_decrease[v], static_cast<int>(min_change));
    }
    put_cell<uint32_t>(v, c, result);
  }
  // Terminal branches wait until the internal nodes are final, because the change is measured from
  // the parent's final interval. The terminal stands for both of its own children.
  if (record_cont_changes)
    for (int t = 0; t < ntax; ++t)
      if (tree[t] != 0) record_cont_change(tree[t], t, t, t, c);
}

// Up-pass turning the down-pass sets into final sets in place. It relies on score_char_width
// having just run on the same tree; a second call without rescoring would read final sets as
// preliminary ones.
template <class T>
void reconstruct_char_width(const int* tree, int c) {
  CharRecord& r = char_records[c];
  if (complex_kind.scored_as_member(c)) {
    complex_kind.reconstruct_member(tree, c);
    return;
  }
  if (aw_on && kimp_on) return;
  if (!r.active || (char_constant && char_constant[c]) || r.char_type == type_landmark) return;
  if constexpr (sizeof(T) == 4) {
    if (r.is_continuous) {
      continuous_uppass(tree, c);
      return;
    }
  }
  const bool sankoff = is_sankoff_char(r) && char_sankoff_costs && char_sankoff_costs[c];
  const int n = static_cast<int>(r.nstates);
  const int nint = internal_count(tree);
  if (r.additive && r.at_most_two_states && !sankoff) {
    // The two-state down-pass gives a node that may hold either end state
    // just the two ends; every state between them is as parsimonious, so
    // the node gets the whole run before the final sets are taken.
    const int lo = low_state(r.observed_states), hi = top_state(r.observed_states);
    const uint32_t ends = bit_of(lo) | bit_of(hi);
    if (hi - lo > 1)
      for (int i = 0; i < nint; ++i) {
        const int v = node_list[i];
        // With end states 1 and 4, the set {1,4} (18) becomes 1 to 4 (30).
        if ((cell_at<T>(v, c) & ends) == ends) put_cell<T>(v, c, cell_at<T>(v, c) | run_of(lo, hi));
      }
  }
  for (int i = 1; i < nint; ++i) {
    const int v = node_list[i];
    const int parent = tree[v];
    const uint32_t P = cell_at<T>(parent, c), N = cell_at<T>(v, c);
    // When the node allows every state of its parent, no change is needed on the branch and it
    // takes the parent's set.
    if (!(P & ~N)) {
      put_cell<T>(v, c, P);
      continue;
    }
    uint32_t result = 0;
    // For each state of the parent the cheapest states of the node are found, and the result is
    // their union. Without order, a parent {0} over children {1} and {2} makes states 0, 1 and 2
    // cost two steps each, so all three stay.
    for (int s = top_state(P); s >= 0; --s) {
      if (!(P & bit_of(s)) || s >= n) continue;
      int best = INT32_MAX;
      uint32_t states = 0;
      for (int t = n - 1; t >= 0; --t) {
        int cost;
        if (sankoff) {
          cost = r.cost_matrix[s][t] + char_sankoff_costs[c][v][t];
          // Overwrites the parent's costs. The parent's own set was settled earlier in the list,
          // so nothing later in this pass needs them, but they are no longer down-pass costs
          // afterwards.
          char_sankoff_costs[c][parent][t] = cost;
        } else if (r.additive) {
          cost = s > t ? s - t : t - s;
          for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) cost += state_distance(t, cell_at<T>(ch, c));
        } else {
          cost = t != s;
          for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch])
            if (!(cell_at<T>(ch, c) & bit_of(t))) ++cost;
        }
        keep_cheapest(cost, t, best, states);
      }
      result |= states;
    }
    put_cell<T>(v, c, result);
  }
}

}  // namespace

double score_char_width1(const int* tree, int c) { return score_char_width<uint8_t>(tree, c); }
double score_char_width2(const int* tree, int c) { return score_char_width<uint16_t>(tree, c); }
double score_char_width4(const int* tree, int c) { return score_char_width<uint32_t>(tree, c); }
void reconstruct_char_width1(const int* tree, int c) { reconstruct_char_width<uint8_t>(tree, c); }
void reconstruct_char_width2(const int* tree, int c) { reconstruct_char_width<uint16_t>(tree, c); }
void reconstruct_char_width4(const int* tree, int c) { reconstruct_char_width<uint32_t>(tree, c); }

// Has to run again whenever cell_width changes, so that the slots read the matrix with the right
// stride. Any other width leaves the slots as they were.
void select_width_routines() {
  switch (cell_width) {
    case 1:
      score_char_slot = score_char_width1;
      reconstruct_char_slot = reconstruct_char_width1;
      break;
    case 2:
      score_char_slot = score_char_width2;
      reconstruct_char_slot = reconstruct_char_width2;
      break;
    case 4:
      score_char_slot = score_char_width4;
      reconstruct_char_slot = reconstruct_char_width4;
      break;
    default:
      break;
  }
}

// Stores the smallest and largest signed change along the branch above node, where a positive
// value is an increase. The node's cell must still hold its down-pass interval and the parent's
// its final one.
void record_cont_change(int parent, int node, int a, int b, int c) {
  const uint32_t P = cell_at<uint32_t>(parent, c), N = cell_at<uint32_t>(node, c);
  const int64_t pl = cont_lo(P), ph = cont_hi(P), nl = cont_lo(N), nh = cont_hi(N);
  const uint32_t A = cell_at<uint32_t>(a, c), B = cell_at<uint32_t>(b, c);
  const int64_t lo = std::min(cont_lo(A), cont_lo(B)), hi = std::max(cont_hi(A), cont_hi(B));
  int64_t dec, inc;
  if (pl >= nl && ph <= nh) {
    dec = inc = 0;
  } else if (ph < lo) {
    // For a parent of 3 to 4, children 6 to 7 and 9 to 9 and hence a node of 7 to 9, the changes
    // run from 6 - 4 = 2 to 7 - 3 = 4.
    dec = lo - ph;
    inc = nl - pl;
  } else if (pl > hi) {
    dec = nh - ph;
    inc = hi - pl;
  } else {
    dec = ph <= nh ? 0 : nh - ph;
    inc = nl <= pl ? 0 : nl - pl;
  }
  cont_max_decrease[node] = static_cast<int>(dec);
  cont_max_increase[node] = static_cast<int>(inc);
}

// Recodes each active terminal as one two-state character per threshold: bit t of one says its
// state can be above t, bit t of zero that it can be t or below. Missing data set both and so
// never force a step. Inactive taxa keep the caller's values.
void code_additive_terminals(uint32_t* one, uint32_t* zero, int c) {
  for (int t = 0; t < ntax; ++t) {
    if (taxon_active && !taxon_active[t]) continue;
    const uint32_t x = get_cell(t, c);
    if (x == missing_mask) {
      one[t] = zero[t] = 0xFFFFFFFFu;
      continue;
    }
    const int lo = low_state(x);
    // For the states {1,2}, x is 6 and one becomes 7 >> 1 = 3, above thresholds 0 and 1; zero has
    // the bits from 1 up. Threshold 1 is thus open to both.
    one[t] = (x | (x - 1)) >> 1;
    zero[t] = run_of(lo, 31);
  }
}

// Does the same for costs that can be written as unit steps: a bit enters one if an observed
// state's code has that step and zero if a state's code lacks it. Codes 01 and 11 together set
// bits 0 and 1 in one and, over three steps, bits 1 and 2 in zero.
void code_recodable_terminals(uint32_t* one, uint32_t* zero, int c) {
  const CharRecord& r = char_records[c];
  const uint32_t* codes = sankoff_unit_step_codes(c);
  const int lo = low_state(r.observed_states), hi = top_state(r.observed_states);
  for (int t = 0; t < ntax; ++t) {
    if (taxon_active && !taxon_active[t]) continue;
    const uint32_t x = get_cell(t, c);
    if (x == missing_mask) {
      one[t] = zero[t] = 0xFFFFFFFFu;
      continue;
    }
    one[t] = zero[t] = 0;
    for (int s = lo; s <= hi; ++s) {
      if (!(x & bit_of(s))) continue;
      for (int m = 0; m < hi - lo + 1 && m < 32; ++m) {
        if (codes[s] & bit_of(m))
          one[t] |= bit_of(m);
        else
          zero[t] |= bit_of(m);
      }
    }
  }
}

// Runs its own down-pass over the recoded thresholds, up to 32 at once, and sums their fits. It
// uses the node lists and the terminal cells but leaves the internal cells and the step count
// alone.
double additive_binary_fit(int c, const int* tree) {
  CharRecord& r = char_records[c];
  std::vector<uint32_t> one(static_cast<size_t>(node_slots) + 1, 0), zero(one.size(), 0);
  if (is_sankoff_char(r))
    code_recodable_terminals(one.data(), zero.data(), c);
  else
    code_additive_terminals(one.data(), zero.data(), c);
  // The thresholds in use: lo .. hi - 1 of an additive character, unit
  // steps 0 .. hi - lo - 1 of a recodable one.
  uint32_t in_use = 0;
  if (r.observed_states) {
    const int lo = low_state(r.observed_states), hi = top_state(r.observed_states);
    in_use = hi > lo ? (is_sankoff_char(r) ? run_of(0, hi - lo - 1) : run_of(lo, hi - 1)) : 0;
  }
  int counter[32] = {};
  const int nint = internal_count(tree);
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    if (child_counts[v] <= 2) {
      int a = first_child[v], b = next_sister[a];
      if (b < 0) b = a;
      // Each bit is a separate two-state character. Where the children share neither value the
      // threshold gains a step and the node keeps both: one = 11 and 01 with zero = 00 and 10
      // share only bit 0, so bit 1 counts a step.
      uint32_t o = one[a] & one[b], z = zero[a] & zero[b];
      uint32_t neither = ~(o | z) & in_use;
      for (int t = 0; t < 32; ++t)
        if (neither & bit_of(t)) ++counter[t];
      one[v] = o | neither;
      zero[v] = z | neither;
    } else {
      one[v] = zero[v] = 0;
      for (int t = 0; t < 32; ++t) {
        if (!(in_use & bit_of(t))) {
          // Thresholds not in use are left open to both values, so they force nothing further up.
          one[v] |= bit_of(t);
          zero[v] |= bit_of(t);
          continue;
        }
        // k0 counts the children that cannot be zero and k1 those that cannot be one. The smaller
        // count is added to the threshold's steps, and a tie leaves both values open.
        int k0 = 0, k1 = 0;
        for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
          if (!(zero[ch] & bit_of(t))) ++k0;
          if (!(one[ch] & bit_of(t))) ++k1;
        }
        if (k0 < k1) {
          zero[v] |= bit_of(t);
          counter[t] += k0;
        } else {
          one[v] |= bit_of(t);
          counter[t] += k1;
          if (k0 == k1) zero[v] |= bit_of(t);
        }
      }
    }
  }
  double fit = 0.0;
  for (int t = 0; t < 32; ++t)
    if (counter[t]) fit += table_fit(c, counter[t] + r.internal_steps - 1);
  // The record keeps the unweighted fit; only the returned score includes the character's weight.
  r.fit = fit;
  return r.weight * fit;
}
