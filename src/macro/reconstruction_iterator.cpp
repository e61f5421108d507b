/*
 * Lists the reconstructions of one character on one tree, and cmd_iterrecs hands them one by one
 * to a macro body as cells of a user variable. Discrete characters go through
 * for_each_full_reconstruction in the plain case, and through ForcedReconstructions when states
 * are forced, drawn at random or taken from the outgroup; continuous ones go through
 * ContinuousReconstructions. Both classes need compute() before enumerate(): it finds the least
 * cost and the possible states of the nodes, and assign then walks from the root and drops what
 * costs more. random_resolution calls compute() itself.
 */
#include "macro/reconstruction_iterator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "engine/optimisation.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "macro/array_interface.h"
#include "macro/iterator_state.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "trees/mapping_common.h"
#include "trees/reconstructions.h"
#include "trees/state_labels.h"
#include "weights/implied_weights.h"

// a is the ancestor's state and b the descendant's, which matters for a cost matrix that is not
// symmetric. From 1 to 4 an additive character costs 3 and an unordered one 1.
int state_change_cost(int c, int a, int b) {
  const CharRecord& r = char_records[c];
  if (is_sankoff_char(r)) return r.cost_matrix[a][b];
  if (r.additive) return a > b ? a - b : b - a;
  return a != b;
}

// enumerate_reconstructions gives the states of the internal nodes; for each such set, the
// terminals are then run through every combination of their nearest observed states. Returns the
// cost of the first reconstruction, or 0 when there was none, and stops when visit returns false.
int for_each_full_reconstruction(const int* tree, int c, const std::function<bool(const std::vector<int>&)>& visit) {
  const int n = tree_node_count(tree);
  std::vector<int> terminals;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) terminals.push_back(t);
  std::vector<int> states(static_cast<size_t>(n), -1);
  int cost = -1;
  // The choices of each terminal given the internal states.
  std::vector<std::vector<int>> choices(terminals.size());
  std::function<bool(size_t)> place_terminal = [&](size_t i) -> bool {
    if (i == terminals.size()) {
      if (cost < 0) {
        cost = 0;
        for (int v = 0; v < n; ++v)
          if (v != ntax && states[static_cast<size_t>(v)] >= 0)
            cost += state_change_cost(c, states[static_cast<size_t>(tree[v])], states[static_cast<size_t>(v)]);
      }
      return visit(states);
    }
    for (int s : choices[i]) {
      states[static_cast<size_t>(terminals[i])] = s;
      if (!place_terminal(i + 1)) return false;
    }
    return true;
  };
  enumerate_reconstructions(tree, c, [&](const std::vector<uint32_t>& fixed) {
    for (int v = ntax; v < n; ++v) states[static_cast<size_t>(v)] = fixed[static_cast<size_t>(v)] ? std::countr_zero(fixed[static_cast<size_t>(v)]) : -1;
    for (size_t i = 0; i < terminals.size(); ++i) {
      const int t = terminals[i];
      const int parent_state = states[static_cast<size_t>(tree[t])];
      const uint32_t observed = get_cell(t, c);
      choices[i].clear();
      if (cell_is_missing(observed) || observed == 0) {
        choices[i].push_back(parent_state);
        continue;
      }
      int best = 1 << 30;
      for (int s = 0; s < 32; ++s) {
        if (!(observed & (uint32_t{1} << s))) continue;
        const int d = state_change_cost(c, parent_state, s);
        if (d < best) {
          best = d;
          choices[i].clear();
        }
        // Ties are all kept: with parent state 2 and observed states 1 and 3 of an additive
        // character, both are 1 away and each gives its own reconstruction.
        if (d == best) choices[i].push_back(s);
      }
    }
    return place_terminal(0) ? 1 : 0;
  });
  return cost < 0 ? 0 : cost;
}

namespace {
// The cost of a state that a node may not take. Sums are cut off at it, so many children cannot
// make them overflow, and it is never reduced by the least cost of a row.
constexpr int unreachable = 32700;
}

// order_ holds the internal nodes from the root down and then the terminals. Read forward, a
// parent comes before its children; read backward, after them. The passes of compute and the
// recursion in assign rely on this.
ForcedReconstructions::ForcedReconstructions(const int* tree, int c)
    : tree_(tree), c_(c), n_(tree_node_count(tree)), states_(std::min<int>(32, static_cast<int>(char_records[c].nstates))) {
  if (states_ < 1) states_ = 1;
  // A shift by 32 is undefined, hence the separate case; 4 states give binary 1111.
  all_ = states_ >= 32 ? ~uint32_t{0} : (uint32_t{1} << states_) - 1;
  const size_t n = static_cast<size_t>(n_);
  mask_.assign(n, all_);
  observed_.assign(n, all_);
  children_.assign(n, {});
  for (int v = 0; v < n_; ++v) {
    if (v == ntax || (v < ntax && tree_[v] == 0)) continue;
    children_[static_cast<size_t>(tree_[v])].push_back(v);
  }
  // The internal nodes from the root down, then the terminals in the tree.
  order_.push_back(ntax);
  for (size_t i = 0; i < order_.size(); ++i)
    for (int k : children_[static_cast<size_t>(order_[i])])
      if (k >= ntax) order_.push_back(k);
  for (int t = 0; t < ntax; ++t)
    if (tree_[t] != 0) {
      order_.push_back(t);
      const uint32_t cell = get_cell(t, c) & all_;
      // A terminal showing none of the character's states counts as unknown and may take any of
      // them; an empty set would leave it no state at all.
      observed_[static_cast<size_t>(t)] = cell ? cell : all_;
    }
  cost_.assign(n, std::vector<int>(static_cast<size_t>(states_), 0));
  assigned_.assign(n, -1);
}

int ForcedReconstructions::change(int a, int b) const { return state_change_cost(c_, a, b); }

// Sets down_, the best states of a node for its own subtree; final_, the states it can take with
// the whole tree in view; and least_, the least cost under the present masks. Must run again after
// any change of mask_.
int ForcedReconstructions::compute() {
  const size_t n = static_cast<size_t>(n_);
  down_.assign(n, 0);
  final_.assign(n, 0);
  for (int v : order_) {
    if (v >= ntax) continue;
    const uint32_t set = observed_[static_cast<size_t>(v)] & mask_[static_cast<size_t>(v)];
    down_[static_cast<size_t>(v)] = final_[static_cast<size_t>(v)] = set;
    for (int s = 0; s < states_; ++s) cost_[static_cast<size_t>(v)][static_cast<size_t>(s)] = set >> s & 1 ? 0 : unreachable;
  }
  least_ = 0;
  for (size_t i = order_.size(); i-- > 0;) {
    const int x = order_[i];
    if (x < ntax) continue;
    std::vector<int>& row = cost_[static_cast<size_t>(x)];
    int least = unreachable;
    for (int s = 0; s < states_; ++s) {
      int total = 0;
      if (!(mask_[static_cast<size_t>(x)] >> s & 1)) {
        total = unreachable;
      } else {
        for (int k : children_[static_cast<size_t>(x)]) {
          if (down_[static_cast<size_t>(k)] >> s & 1) continue;
          int best = unreachable;
          for (int t = 0; t < states_; ++t) {
            const int ct = cost_[static_cast<size_t>(k)][static_cast<size_t>(t)];
            if (ct < unreachable) best = std::min(best, change(s, t) + ct);
          }
          total = std::min(unreachable, total + best);
        }
      }
      row[static_cast<size_t>(s)] = total;
      least = std::min(least, total);
    }
    uint32_t set = 0;
    for (int s = 0; s < states_; ++s) {
      int& v = row[static_cast<size_t>(s)];
      // A row holds costs above the least of its subtree, and that least goes into least_. With
      // two unordered states and two terminals showing 0 and 1, the row {1, 1} becomes {0, 0},
      // both states enter down_ and least_ grows by 1.
      if (v < unreachable) v -= least;
      if (v == 0) set |= uint32_t{1} << s;
    }
    down_[static_cast<size_t>(x)] = set;
    least_ += least;
  }
  // Up pass: the states each internal node takes in some reconstruction.
  final_[static_cast<size_t>(ntax)] = down_[static_cast<size_t>(ntax)];
  for (int x : order_) {
    if (x <= ntax) continue;
    const uint32_t above = final_[static_cast<size_t>(tree_[x])];
    // Each state possible in the parent is also among the best here, so the node can follow it
    // without a change.
    if ((above & ~down_[static_cast<size_t>(x)]) == 0) {
      final_[static_cast<size_t>(x)] = above;
      continue;
    }
    uint32_t set = 0;
    // Joins the cheapest states for each state of the parent. With 0 and 1 above and an unordered
    // row {1, 0}, parent 0 allows 0 (0 + 1) and 1 (1 + 0), parent 1 allows 1, and the set is both.
    for (int m = 0; m < states_; ++m) {
      if (!(above >> m & 1)) continue;
      int best = unreachable;
      uint32_t best_states = 0;
      for (int t = 0; t < states_; ++t) {
        const int ct = cost_[static_cast<size_t>(x)][static_cast<size_t>(t)];
        if (ct >= unreachable) continue;
        const int d = change(m, t) + ct;
        if (d < best) {
          best = d;
          best_states = 0;
        }
        if (d == best) best_states |= uint32_t{1} << t;
      }
      set |= best_states;
    }
    final_[static_cast<size_t>(x)] = set;
  }
  return least_;
}

// Goes through order_, so the parent's state is already set when a node is reached, and calls
// itself for the next node. Once visit returns false, go_on ends the loops at every depth.
void ForcedReconstructions::assign(size_t depth, int cost, const std::function<bool(const std::vector<int>&)>& visit,
                                   bool& go_on) {
  if (depth == order_.size()) {
    go_on = visit(assigned_);
    return;
  }
  const int x = order_[depth];
  const int above = x == ntax ? -1 : assigned_[static_cast<size_t>(tree_[x])];
  uint32_t candidates = final_[static_cast<size_t>(x)];
  if (above >= 0 && (down_[static_cast<size_t>(x)] >> above & 1)) candidates = uint32_t{1} << above;
  if (x < ntax && observed_[static_cast<size_t>(x)] == all_ && above >= 0) candidates = uint32_t{1} << above;
  for (int s = 0; s < states_ && go_on; ++s) {
    if (!(candidates >> s & 1)) continue;
    const int added = above < 0 ? 0 : change(above, s);
    // final_ holds states that fit some state of the parent, not necessarily the one now assigned,
    // so combinations above the least cost have to be dropped here.
    if (cost + added > least_) continue;
    assigned_[static_cast<size_t>(x)] = s;
    assign(depth + 1, cost + added, visit, go_on);
  }
  assigned_[static_cast<size_t>(x)] = -1;
}

void ForcedReconstructions::enumerate(const std::function<bool(const std::vector<int>&)>& visit) {
  bool go_on = true;
  assign(0, 0, visit, go_on);
}

// Fixes one undecided internal node at a time to one of its possible states and computes again, so
// later choices agree with earlier ones. Each round settles at least one node, so the loop ends.
// The choices are kept in mask_, which is put back at the end: the next draw starts from the
// forced states alone.
std::vector<int> ForcedReconstructions::random_resolution() {
  const std::vector<uint32_t> given = mask_;
  compute();
  for (;;) {
    std::vector<int> open;
    for (int x : order_)
      if (x >= ntax && std::popcount(final_[static_cast<size_t>(x)]) > 1) open.push_back(x);
    if (open.empty()) break;
    const int x = open[static_cast<size_t>(random_below(static_cast<int>(open.size())))];
    const uint32_t set = final_[static_cast<size_t>(x)];
    int pick = next_random() % std::popcount(set);
    int s = 0;
    // Walks to the state that pick counts off: with states 0, 2 and 3 and pick 1, the loop stops
    // at s = 2.
    for (;; ++s)
      if ((set >> s & 1) && pick-- == 0) break;
    mask_[static_cast<size_t>(x)] = uint32_t{1} << s;
    compute();
  }
  std::vector<int> states(static_cast<size_t>(n_), -1);
  for (int x : order_) {
    if (x >= ntax) {
      states[static_cast<size_t>(x)] = std::countr_zero(final_[static_cast<size_t>(x)]);
      continue;
    }
    const int above = states[static_cast<size_t>(tree_[x])];
    const uint32_t set = observed_[static_cast<size_t>(x)];
    if (set == all_) {
      states[static_cast<size_t>(x)] = above;
      continue;
    }
    // Among the observed states, one of least change from the parent's
    // state; ties broken at random.
    std::vector<int> best;
    int least = unreachable;
    for (int s = 0; s < states_; ++s) {
      if (!(set >> s & 1)) continue;
      const int d = change(above, s);
      if (d < least) {
        least = d;
        best.clear();
      }
      if (d == least) best.push_back(s);
    }
    states[static_cast<size_t>(x)] = best[static_cast<size_t>(best.size() > 1 ? random_below(static_cast<int>(best.size())) : 0)];
  }
  mask_ = given;
  return states;
}

// Values are in thousandths. own_ holds the observed range of a terminal and counts only where
// known_ is set; -1 in forced_ marks a free node, so a forced value must not be negative. A step
// of 0 or less becomes 100000.
ContinuousReconstructions::ContinuousReconstructions(const int* tree, int c, int step)
    : tree_(tree), n_(tree_node_count(tree)), step_(step > 0 ? step : 100000) {
  const size_t n = static_cast<size_t>(n_);
  children_.assign(n, {});
  for (int v = 0; v < n_; ++v)
    if (v != ntax && (v >= ntax || tree_[v] != 0)) children_[static_cast<size_t>(tree_[v])].push_back(v);
  order_.push_back(ntax);
  for (size_t i = 0; i < order_.size(); ++i)
    for (int k : children_[static_cast<size_t>(order_[i])])
      if (k >= ntax) order_.push_back(k);
  own_.assign(n, Range{0, 0});
  known_.assign(n, 0);
  for (int t = 0; t < ntax; ++t) {
    if (tree_[t] == 0) continue;
    order_.push_back(t);
    const uint32_t cell = get_cell(t, c);
    if (!cont_known(cell)) continue;
    known_[static_cast<size_t>(t)] = 1;
    own_[static_cast<size_t>(t)] = Range{static_cast<int>(cont_low(cell)), static_cast<int>(cont_high(cell))};
  }
  forced_.assign(n, -1);
  assigned_.assign(n, -1);
}

void ContinuousReconstructions::free_all() { std::fill(forced_.begin(), forced_.end(), -1); }

// The values of least summed distance to the ranges: between the middle two
// of their ends. False when there are none (every part free).
bool ContinuousReconstructions::merge(const std::vector<Range>& parts, Range& out, int& cost) {
  if (parts.empty()) return false;
  std::vector<int> ends;
  for (const Range& r : parts) {
    ends.push_back(r.lo);
    ends.push_back(r.hi);
  }
  std::sort(ends.begin(), ends.end());
  const size_t k = parts.size();
  // Ranges 1-3 and 5-8 have the sorted ends 1, 3, 5, 8 and give 3-5; ranges 1-6 and 4-8 give their
  // overlap, 4-6.
  out = Range{ends[k - 1], ends[k]};
  // The summed distance is the same all through out, so it is measured at the low end: 0 + 2 in
  // the first example. It is added to what cost already holds.
  for (const Range& r : parts) cost += out.lo < r.lo ? r.lo - out.lo : out.lo > r.hi ? out.lo - r.hi : 0;
  return true;
}

// Works in three passes: down_ merges the ranges of the children, up_ merges what the rest of the
// tree asks of a node, and the final ranges of free internal nodes merge both. A part with nothing
// known is marked free and left out of the merges. Length is summed in the first pass only; the
// later merges throw their cost away, or it would be counted twice.
int ContinuousReconstructions::compute() {
  const size_t n = static_cast<size_t>(n_);
  down_.assign(n, Range{0, 0});
  up_.assign(n, Range{0, 0});
  down_free_.assign(n, 1);
  up_free_.assign(n, 1);
  final_lo_.assign(n, 0);
  final_hi_.assign(n, 0);
  least_ = 0;
  auto distance = [](int v, const Range& r) { return v < r.lo ? r.lo - v : v > r.hi ? v - r.hi : 0; };
  for (int t : order_)
    if (t < ntax && known_[static_cast<size_t>(t)]) {
      down_[static_cast<size_t>(t)] = own_[static_cast<size_t>(t)];
      down_free_[static_cast<size_t>(t)] = 0;
    }
  for (size_t i = order_.size(); i-- > 0;) {
    const int x = order_[i];
    if (x < ntax) continue;
    std::vector<Range> parts;
    for (int k : children_[static_cast<size_t>(x)])
      if (!down_free_[static_cast<size_t>(k)]) parts.push_back(down_[static_cast<size_t>(k)]);
    const int v = forced_[static_cast<size_t>(x)];
    if (v >= 0) {
      // A forced node pays the distance from its value to each child's range, and from then on
      // shows its parent that value alone.
      for (const Range& r : parts) least_ += distance(v, r);
      down_[static_cast<size_t>(x)] = Range{v, v};
      down_free_[static_cast<size_t>(x)] = 0;
    } else {
      down_free_[static_cast<size_t>(x)] = !merge(parts, down_[static_cast<size_t>(x)], least_) ? 1 : 0;
    }
  }
  // What the rest of the tree asks of each node, from its parent's side.
  for (int x : order_) {
    if (x == ntax) continue;
    const int p = tree_[x];
    const int v = forced_[static_cast<size_t>(p)];
    if (v >= 0) {
      up_[static_cast<size_t>(x)] = Range{v, v};
      up_free_[static_cast<size_t>(x)] = 0;
      continue;
    }
    std::vector<Range> parts;
    // The range of x itself is left out, so that up_ tells only what the others ask. The root has
    // nothing above it to pass on.
    if (p != ntax && !up_free_[static_cast<size_t>(p)]) parts.push_back(up_[static_cast<size_t>(p)]);
    for (int k : children_[static_cast<size_t>(p)])
      if (k != x && !down_free_[static_cast<size_t>(k)]) parts.push_back(down_[static_cast<size_t>(k)]);
    int unused = 0;
    up_free_[static_cast<size_t>(x)] = !merge(parts, up_[static_cast<size_t>(x)], unused) ? 1 : 0;
  }
  for (int x : order_) {
    Range r{0, 0};
    if (x < ntax) {
      r = known_[static_cast<size_t>(x)] ? own_[static_cast<size_t>(x)] : up_[static_cast<size_t>(x)];
    } else if (forced_[static_cast<size_t>(x)] >= 0) {
      r = Range{forced_[static_cast<size_t>(x)], forced_[static_cast<size_t>(x)]};
    } else {
      std::vector<Range> parts;
      if (x != ntax && !up_free_[static_cast<size_t>(x)]) parts.push_back(up_[static_cast<size_t>(x)]);
      for (int k : children_[static_cast<size_t>(x)])
        if (!down_free_[static_cast<size_t>(k)]) parts.push_back(down_[static_cast<size_t>(k)]);
      int unused = 0;
      if (!merge(parts, r, unused)) r = Range{0, 0};
    }
    final_lo_[static_cast<size_t>(x)] = r.lo;
    final_hi_[static_cast<size_t>(x)] = r.hi;
  }
  return least_;
}

void ContinuousReconstructions::assign(size_t depth, int cost, const std::function<bool(const std::vector<int>&)>& visit,
                                       bool& go_on) {
  if (depth == order_.size()) {
    go_on = visit(assigned_);
    return;
  }
  const int x = order_[depth];
  const int above = x == ntax ? -1 : assigned_[static_cast<size_t>(tree_[x])];
  const int lo = final_lo_[static_cast<size_t>(x)], hi = final_hi_[static_cast<size_t>(x)];
  auto take = [&](int v) {
    const int added = above < 0 ? 0 : (v > above ? v - above : above - v);
    if (cost + added > least_) return;
    assigned_[static_cast<size_t>(x)] = v;
    assign(depth + 1, cost + added, visit, go_on);
  };
  const Range own = x < ntax ? own_[static_cast<size_t>(x)] : down_[static_cast<size_t>(x)];
  const bool own_free = x < ntax ? !known_[static_cast<size_t>(x)] : down_free_[static_cast<size_t>(x)] != 0;
  // A single final value is taken as it stands, unless the node has no known range of its own: it
  // then follows its parent in the next branch, which adds no length.
  if (lo == hi && !(own_free && above >= 0)) {
    take(lo);
  } else if (above >= 0 && (own_free || (above >= own.lo && above <= own.hi))) {
    take(above);
  } else {
    // Goes up by steps and always ends on hi: 1000 to 2500 by 1000 gives 1000, 2000 and 2500. A
    // step wider than the range leaves just lo and hi. v is wider than int, so stepping past hi
    // cannot overflow.
    for (long long v = lo; go_on; v += step_) {
      take(static_cast<int>(v < hi ? v : hi));
      if (v >= hi) break;
    }
  }
  assigned_[static_cast<size_t>(x)] = -1;
}

void ContinuousReconstructions::enumerate(const std::function<bool(const std::vector<int>&)>& visit) {
  bool go_on = true;
  assign(0, 0, visit, go_on);
}

// Draws as for discrete characters, with the values drawn so far kept in forced_. Putting it back
// at the end leaves the caller's forced nodes in place for the next draw.
std::vector<int> ContinuousReconstructions::random_resolution() {
  const std::vector<int> given = forced_;
  compute();
  for (;;) {
    std::vector<int> open;
    for (int x : order_)
      if (x >= ntax && final_lo_[static_cast<size_t>(x)] != final_hi_[static_cast<size_t>(x)]) open.push_back(x);
    if (open.empty()) break;
    const int x = open[static_cast<size_t>(random_below(static_cast<int>(open.size())))];
    const int lo = final_lo_[static_cast<size_t>(x)], hi = final_hi_[static_cast<size_t>(x)];
    int v;
    if (step_ >= 100000) {
      v = next_random() % 2 ? lo : hi;
    } else {
      // With lo 1000, hi 2500 and step 1000 the random number is 0 or 1, which gives 1000 or 2000.
      v = lo + random_below((hi - lo) / step_ + 1) * step_;
      if (v > hi) v = hi;
    }
    forced_[static_cast<size_t>(x)] = v;
    compute();
  }
  std::vector<int> values(static_cast<size_t>(n_), -1);
  for (int x : order_) {
    if (x >= ntax) {
      values[static_cast<size_t>(x)] = final_lo_[static_cast<size_t>(x)];
      continue;
    }
    const int above = values[static_cast<size_t>(tree_[x])];
    if (!known_[static_cast<size_t>(x)]) {
      values[static_cast<size_t>(x)] = above;
      continue;
    }
    const Range& r = own_[static_cast<size_t>(x)];
    // The observed value nearest to the parent's: a parent at 3000 and a range of 1000-2500 give
    // 2500.
    values[static_cast<size_t>(x)] = std::clamp(above, r.lo, r.hi);
  }
  forced_ = given;
  return values;
}

const BodySyntax reconstruction_body{"endrecs", {"iterrecs", "iternucrecs"}, "expecting \"endrecs\"", false, true, false,
                                     "Cannot nest iterrecs (change mxproc)", 0};

namespace {

// Reservoir sampling of up to size reconstructions: each one seen is kept
// with probability size / (k + 1).
class ReconSample {
 public:
  // size must be at least 1 before anything is offered, since a later offer picks one of the rows
  // already kept.
  explicit ReconSample(int size) : size_(size) {}
  void offer(const std::vector<int>& states) {
    const long long k = seen_++;
    if (k < size_) {
      rows_.push_back(states);
      return;
    }
    if (k < 999) {
      // k counts from 0, so k + 1 have been seen. With size 10 and k = 99 the threshold is 1000 *
      // 10 / 100 = 100 in 1000.
      if (next_random() % 1000 > 1000LL * size_ / (k + 1)) return;
    } else {
      // For long lists thousandths are too coarse: with size 10 and k = 19999 the threshold above
      // would come to 0. Two draws joined give millionths, and a threshold of 500.
      const long long r1 = next_random(), r2 = next_random();
      if (((r1 % 10000) * 10000 + r2 % 10000) % 1000000 > 1000000LL * size_ / (k + 1)) return;
    }
    const size_t row = static_cast<size_t>(random_below(static_cast<int>(rows_.size())));
    rows_[row] = states;
  }
  const std::vector<std::vector<int>>& rows() const { return rows_; }

 private:
  int size_;
  long long seen_ = 0;
  std::vector<std::vector<int>> rows_;
};

}  // namespace

// Reads the tree, the character, the options in any order, the target variable and the body, and
// then lists the reconstructions. "/" keeps a sample of the list, "\" draws random resolutions
// instead of listing, "&" takes forced states from the target's cells, and "+" stores differences
// from the parent.
void cmd_iterrecs() {
  check_macro_command("iterrecs");
  if (peek_nonblank() == '=') {
    next_nonblank();
    set_iter_level_limit("reconstructions");
    return;
  }
  if (aw_on) err_abort("Sorry, can't iterate reconstructions under auto-weighted optimization");
  const int t = read_int_expr();
  check_tree_number(t);
  const int c = read_int_expr();
  check_char_number(c);
  partition_complexes();
  if (char_in_complex(c))
    err_abort("For handling or accessing multiple reconstructions for linked\ncharacters, use \"iternucrecs\" instead of \"iterrecs\"");
  const CharRecord& record = char_records[c];
  if (record.char_type == type_landmark)
    err_printf("Sorry, reconstructions for a landmark character (i.e. %i) cannot be iterated", c);
  const bool continuous = record.is_continuous != 0;
  int step = 100000;
  int sample = 0, draws = 0;
  bool plus = false, forced = false;
  for (;;) {
    const int o = peek_nonblank();
    if (o == '*') {
      next_nonblank();
      const double increase = read_value();
      if (increase <= 0) err_abort("Increase for reconstructions of continuous characters must be greater than 0");
      if (continuous)
        step = increase * 1000 >= 100000 ? 100000 : std::max(1, static_cast<int>(std::lround(increase * 1000)));
      else
        warn_printf("Increase can be defined only for continuous characters\nCharacter %i is discrete (increase will be ignored)", c);
    } else if (o == '/') {
      next_nonblank();
      sample = read_int_expr();
      if (sample < 1) err_abort("Must specify sample size...");
    } else if (o == '\\') {
      next_nonblank();
      draws = read_int_expr();
      if (draws < 1) err_abort("Must specify sample size...");
    } else if (o == '&') {
      next_nonblank();
      forced = true;
    } else if (o == '+') {
      next_nonblank();
      plus = true;
    } else {
      break;
    }
  }
  IteratorScope scope(1, "iterrecs");
  // A copy, because a body can change the buffer while the parents are still needed for "+" and
  // the tree is still being drawn on for "\".
  const std::vector<int> tree(get_tree(t), get_tree(t) + node_slots);
  const int n = tree_node_count(tree.data());
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  result_target_var = var;
  result_target_cell = cell;
  check_result_1d(n, "Command \"iterrecs\" (iterate reconstructions) can't\nuse specified variable; iterrecs");
  const int target = result_target_cell;
  char* body = copy_iterator_body(reconstruction_body);
  const char* name = var_name(var);
  if (name && *name) out_printf("Doing tree %i, char. %i, and var. %s", t, c, name);
  else out_printf("Doing tree %i, char. %i, and var. %i (unnamed)", t, c, var);
  if (sample) out_printf(" (sampling up to %i reconsts.)", sample);
  out_newline();

  // The reconstructions are listed before any body runs: a body may score
  // trees, which rewrites the rows the enumeration reads.
  std::vector<std::vector<int>> all;
  ReconSample reservoir(sample);
  // An iterator inside the body of another does not seed again, or it could repeat the same
  // sequence at each run.
  if (sample && iter_levels_in_use == 1) seed_random();
  int min_cost = 0;
  // This is 67,108,864 entries: a tree of 100 nodes can list 671,088 reconstructions before the
  // error. A sample is not held to it, as it keeps no more rows than were asked for.
  constexpr size_t max_listed_states = size_t{64} << 20;
  auto list_one = [&](const std::vector<int>& states) {
    if (sample) {
      reservoir.offer(states);
      return true;
    }
    if ((all.size() + 1) * states.size() > max_listed_states)
      err_abort("Too many reconstructions to iterate (sample them with \"/N\")");
    all.push_back(states);
    return true;
  };
  const bool root_from_outgroup = is_sankoff_char(record) && record.outgroup_ancestral && outgroup >= 0 && outgroup < ntax;
  std::optional<ForcedReconstructions> forced_recons;
  std::optional<ContinuousReconstructions> continuous_recons;
  if (continuous) {
    ContinuousReconstructions& recons = continuous_recons.emplace(tree.data(), c, step);
    if (forced)
      for (int v = ntax; v < n; ++v) {
        const double value = cell_value(target + v);
        if (value == static_cast<double>(missing_mask)) continue;
        if (value > 65) err_printf("Cannot force node %i to have state %.3f (maximum is 65)", v, value);
        if (value < 0) err_printf("Cannot force absences (as in node %i) for continuous characters", v);
        recons.force(v, static_cast<int>(std::lround(value * 1000)));
      }
    min_cost = recons.compute();
    if (!draws) recons.enumerate(list_one);
  } else if (forced || draws || root_from_outgroup) {
    ForcedReconstructions& recons = forced_recons.emplace(tree.data(), c);
    if (forced) {
      // One cell per internal node, read before any reconstruction is
      // written over them.
      const int top = static_cast<int>(record.nstates) - 1;
      for (int v = ntax; v < n; ++v) {
        const double value = cell_value(target + v);
        if (value == static_cast<double>(missing_mask)) continue;
        if (value >= 0) {
          const double s = std::trunc(value);
          if (s > top)
            err_printf("Cannot force node %i to have state %i (maximum is %i)", v, s > 1e9 ? 1000000000 : static_cast<int>(s), top);
          recons.set_mask(v, uint32_t{1} << static_cast<int>(s));
        } else {
          const double s = std::trunc(-value);
          // A negative value forbids a state: with 4 states, -2 leaves binary 1011. A state above
          // top cannot occur in any case and is passed over.
          if (s <= top) recons.set_mask(v, recons.all_states() & ~(uint32_t{1} << static_cast<int>(s)));
        }
      }
    } else if (root_from_outgroup) {
      // Used only when no cells are forced. An outgroup showing none of the states leaves the root
      // free.
      const uint32_t root_states = get_cell(outgroup, c) & recons.all_states();
      if (root_states) recons.set_mask(ntax, root_states);
    }
    min_cost = recons.compute();
    if (!draws) recons.enumerate(list_one);
  } else {
    // The plain case. The sets are made for character c alone, with kimp_on cleared, and must be
    // in place when the enumeration starts.
    prepare_optimization();
    std::vector<signed char> only(static_cast<size_t>(nchar) + 1, 0);
    only[static_cast<size_t>(c)] = 1;
    {
      ReportSwitches switches;
      switches.activate_only(only);
      kimp_on = 0;
      reconstruct_tree_sets(tree.data());
    }
    min_cost = for_each_full_reconstruction(tree.data(), c, list_one);
  }
  const std::vector<std::vector<int>>& rows = sample ? reservoir.rows() : all;

  // Another iterrecs may be running this one in its body, so its state is put back on every way
  // out.
  const ReconState kept_state = recon_state;
  struct StateRestore {
    ReconState state;
    ~StateRestore() { recon_state = state; }
  } restore{kept_state};
  recon_state = ReconState{1, continuous ? 1 : 0, min_cost, min_cost, 0};
  const size_t count = draws ? static_cast<size_t>(draws) : rows.size();
  std::vector<int> drawn;
  const DataShape data;
  for (size_t k = 0; k < count; ++k) {
    data.require_same();
    // Random resolutions are drawn one at a time, between the bodies.
    if (draws) drawn = continuous ? continuous_recons->random_resolution() : forced_recons->random_resolution();
    const std::vector<int>& states = draws ? drawn : rows[k];
    for (int v = 0; v < n; ++v) {
      const int s = states[static_cast<size_t>(v)];
      // Terminals that are not in the tree have no state, and their cells are left as they were.
      if (s < 0) continue;
      // With "+" the root gets 0 and the other nodes their state less the parent's: 1800 below
      // 2500 gives -700, stored as -0.7.
      const int value = !plus ? s : v == ntax ? 0 : s - states[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      // Continuous values are kept in thousandths.
      store_cell(target + v, continuous ? value / 1000.0 : value);
    }
    recon_state.count = static_cast<int>(k);
    if (macro_reports) out_printf("Reconstruction %i (char. %i, %i steps)\n", static_cast<int>(k), c, recon_state.cost);
    if (!run_iterator_body(body, 2)) break;
  }
}
