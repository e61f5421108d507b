// Auto-weighted scoring of a character on a binary tree: the cheapest
// reconstruction when n occurrences of a transformation from a to b cost
// cost(a, b) x T[n] (T the concave cost table). The states of the internal
// nodes and of the polymorphic terminals are found by branch and bound, in
// preorder, from the bound of the reconstruction under the prior costs.
//
// Only the nodes whose state cannot matter are left out of the search: a
// subtree without observations copies its parent's state at no cost. Rules
// that fix a node to the state of its children are not used, because under
// concave costs a node between two children of state x may be cheaper in
// another state y when y -> x already occurs often on the tree. Characters
// of exops states or more allow only the transformations between the final
// sets of parents and children under the prior costs.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/timers.h"
#include "weights/auto_weighting.h"

namespace {

constexpr int max_aw_states = 16;
constexpr int impossible = 1 << 28;

// The work of one character, kept between calls so that scoring allocates
// nothing once the vectors have grown to the tree's size.
struct AwWork {
  int nstates = 0;
  int cost[max_aw_states][max_aw_states] = {};
  std::vector<int> first_child, second_child;
  std::vector<uint32_t> set;      // terminals: their state set (0 missing); internal: union below
  std::vector<int> order;         // the nodes searched (internal or polymorphic), in preorder
  std::vector<int> preorder, postorder, stack;
  std::vector<int> parent;
  std::vector<int> tree_parent;   // the parent of every node in the tree (-1 root or absent)
  std::vector<int> state;         // the state being tried
  std::vector<int> best_state;
  std::vector<int> first_guess;   // the prior-cost reconstruction
  std::vector<int> down;          // prior-cost vectors, node x state
  // The fewest changes into each state y that the subtree of a node and the
  // branch above it need, node x state, when the parent is in another state
  // (entries_other) and when it is in y (entries_same): y against all other
  // states taken as one, with only the changes into y counted.
  // Kept as the vector a node's subtree adds while it hangs from a parent
  // of another state, and the correction for a parent of the same state:
  // entries_corr = entries_same - entries_other. entries_diff of a node:
  // what entering it adds (its observed internal children's entries_other
  // less its own).
  std::vector<int> entries_corr, entries_diff;
  bool unit_costs = false;
  // Per state y, the fewest changes into y that the unassigned subtrees
  // hanging from assigned nodes need.
  int entries_needed[max_aw_states] = {};
  // The cumulative cost table, copied for the tree's size, and the cost of
  // each further occurrence (steps[n] = table[n + 1] - table[n]).
  std::vector<double> table, steps;
  uint32_t root_states = 0;  // the states the root may take
  // Characters with exops states or more allow only the transformations
  // between the final sets of a parent and its child under prior costs;
  // violations counts the forbidden ones in the reconstruction being built.
  bool forbidden[max_aw_states][max_aw_states] = {};
  int violations = 0;
  std::vector<uint32_t> final_sets;
  int count[max_aw_states][max_aw_states] = {};
  // Per state y, the most changes into y from one state that may change
  // into it (-1 when none may).
  int most_into[max_aw_states] = {};
  uint32_t most_into_stale = 0;  // the states whose entry above is to be counted again
  double partial = 0.0;
  double best = 0.0;
  long long visits = 0;
  uint64_t started = 0;
  bool stopped = false;
  int cut = 0;  // the last search: 0 complete, 1 cut by the time limit, 2 by the user
};

AwWork work;

double cumulative(int n) {
  return static_cast<size_t>(n) < work.table.size() ? work.table[static_cast<size_t>(n)] : aw_cumulative_cost(n);
}

double increment(int a, int b) {
  const int n = work.count[a][b];
  return work.cost[a][b] * work.steps[static_cast<size_t>(n)];
}

void add_change(int a, int b) {
  if (a == b) return;
  work.partial += increment(a, b);
  const int m = ++work.count[a][b];
  work.violations += work.forbidden[a][b];
  if (!work.forbidden[a][b] && m > work.most_into[b]) work.most_into[b] = m;
}

// A column whose most changes may have fallen is marked and counted again
// when the bound reads it.
void remove_change(int a, int b) {
  if (a == b) return;
  work.violations -= work.forbidden[a][b];
  const int m = work.count[a][b]--;
  work.partial -= increment(a, b);
  if (!work.forbidden[a][b] && m == work.most_into[b]) work.most_into_stale |= 1u << b;
}

int most_into(int y) {
  if (work.most_into_stale >> y & 1) {
    int most = 0;
    for (int s = 0; s < work.nstates; ++s)
      if (s != y && !work.forbidden[s][y]) most = std::max(most, work.count[s][y]);
    work.most_into[y] = most;
    work.most_into_stale &= ~(1u << y);
  }
  return work.most_into[y];
}

// Clears the transformation counts.
void clear_counts() {
  for (auto& row : work.count) std::fill(std::begin(row), std::end(row), 0);
  work.most_into_stale = 0;
  for (int y = 0; y < max_aw_states; ++y) {
    work.most_into[y] = -1;
    for (int a = 0; a < work.nstates; ++a)
      if (a != y && !work.forbidden[a][y]) work.most_into[y] = 0;
  }
}

bool is_internal(int v) { return v >= ntax; }

// The states a searched node may take: a polymorphic terminal one of its
// own; the root, for a character with ancestral states, one of those.
uint32_t allowed_states(int v) {
  if (v == ntax) return work.root_states;
  return is_internal(v) ? (uint32_t{1} << work.nstates) - 1 : work.set[static_cast<size_t>(v)];
}

// The transformations that a node in state x brings: from its parent, and
// to its children that are terminals of one state. The subtree of the node
// stops hanging from its parent; its unassigned children start hanging
// from it: the changes they need into each state move by the node's
// entries_diff, and by the corrections for the states of the node's parent
// and of the node itself.
void enter(int v, int x) {
  work.state[static_cast<size_t>(v)] = x;
  const int p = work.parent[static_cast<size_t>(v)];
  if (p >= 0) {
    const int ps = work.state[static_cast<size_t>(p)];
    add_change(ps, x);
    work.entries_needed[ps] -= work.entries_corr[static_cast<size_t>(v) * max_aw_states + static_cast<size_t>(ps)];
  }
  if (!is_internal(v)) return;
  const int* diff = work.entries_diff.data() + static_cast<size_t>(v) * max_aw_states;
  for (int y = 0; y < max_aw_states; ++y) work.entries_needed[y] += diff[y];
  for (int child : {work.first_child[static_cast<size_t>(v)], work.second_child[static_cast<size_t>(v)]}) {
    if (is_internal(child)) {
      if (work.set[static_cast<size_t>(child)])
        work.entries_needed[x] += work.entries_corr[static_cast<size_t>(child) * max_aw_states + static_cast<size_t>(x)];
      continue;
    }
    const uint32_t s = work.set[static_cast<size_t>(child)];
    if (std::popcount(s) == 1) add_change(x, std::countr_zero(s));
  }
}

void leave(int v, int x) {
  if (is_internal(v)) {
    for (int child : {work.second_child[static_cast<size_t>(v)], work.first_child[static_cast<size_t>(v)]}) {
      if (is_internal(child)) {
        if (work.set[static_cast<size_t>(child)])
          work.entries_needed[x] -= work.entries_corr[static_cast<size_t>(child) * max_aw_states + static_cast<size_t>(x)];
        continue;
      }
      const uint32_t s = work.set[static_cast<size_t>(child)];
      if (std::popcount(s) == 1) remove_change(x, std::countr_zero(s));
    }
    const int* diff = work.entries_diff.data() + static_cast<size_t>(v) * max_aw_states;
    for (int y = 0; y < max_aw_states; ++y) work.entries_needed[y] -= diff[y];
  }
  const int p = work.parent[static_cast<size_t>(v)];
  if (p >= 0) {
    const int ps = work.state[static_cast<size_t>(p)];
    work.entries_needed[ps] += work.entries_corr[static_cast<size_t>(v) * max_aw_states + static_cast<size_t>(ps)];
    remove_change(ps, x);
  }
}

// The least that the changes still needed can cost: E new changes into
// state y, however they are spread over the states they come from, cost at
// least the cheapest single source taking all of them (the costs of
// repeated changes are concave and start at 0). The changes into different
// states are of different kinds, so their least costs add up.
double lower_bound() {
  double total = 0.0;
  for (int y = 0; y < work.nstates; ++y) {
    const int e = work.entries_needed[y];
    if (e <= 0) continue;
    double least = 1e300;
    if (work.unit_costs) {
      // Under equal costs the source with the most changes into y is the
      // cheapest: the costs of repeated changes are concave.
      const int most = most_into(y);
      if (most >= 0) least = cumulative(most + e) - cumulative(most);
    } else {
      for (int a = 0; a < work.nstates; ++a) {
        if (a == y || work.forbidden[a][y]) continue;
        const int m = work.count[a][y];
        least = std::min(least, work.cost[a][y] * (cumulative(m + e) - cumulative(m)));
      }
    }
    total += least;
  }
  return total;
}

void check_clock() {
  if ((++work.visits & 0xfffff) != 0) return;
  if (poll_user(1) || stop_state) work.stopped = true;
  if (aw_settings.timeout && seconds_since(work.started) > aw_settings.timeout) work.stopped = true;
}

void search(size_t level) {
  if (work.stopped) return;
  if (level == work.order.size()) {
    if (work.partial + aw_settings.tolerance < work.best) {
      work.best = work.partial;
      work.best_state = work.state;
    }
    return;
  }
  const int v = work.order[level];
  const uint32_t allowed = allowed_states(v);
  // The state of the prior-cost reconstruction first: good scores early
  // make the bound bite.
  const int guess = work.first_guess[static_cast<size_t>(v)];
  for (int k = -1; k < work.nstates; ++k) {
    const int x = k < 0 ? guess : k;
    if ((k >= 0 && x == guess) || !(allowed >> x & 1)) continue;
    check_clock();
    if (work.stopped) return;
    enter(v, x);
    if (!work.violations && work.partial + lower_bound() + aw_settings.tolerance < work.best) search(level + 1);
    leave(v, x);
  }
}

// Every reconstruction within the tolerance of the best score, in the order
// of the search (preorder, states from the lowest), handed to the visitor;
// a visitor returning 0 ends the listing.
using TieVisitor = std::function<int(double, const int (&)[16][16], const std::vector<int>&)>;
struct TieListing {
  double bound = 0.0;
  const TieVisitor* visit = nullptr;
  bool ended = false;
};
TieListing listing;

void list_ties(size_t level) {
  if (work.stopped || listing.ended) return;
  if (level == work.order.size()) {
    if (work.partial > listing.bound) return;
    int count[16][16] = {};
    for (int a = 0; a < work.nstates; ++a)
      for (int b = 0; b < work.nstates; ++b) count[a][b] = work.count[a][b];
    if ((*listing.visit)(work.partial, count, work.state) == 0) listing.ended = true;
    return;
  }
  const int v = work.order[level];
  const uint32_t allowed = allowed_states(v);
  for (int x = 0; x < work.nstates && !listing.ended; ++x) {
    if (!(allowed >> x & 1)) continue;
    check_clock();
    if (work.stopped) return;
    enter(v, x);
    if (!work.violations && work.partial + lower_bound() <= listing.bound) list_ties(level + 1);
    leave(v, x);
  }
}

// Lists the reconstructions of the character that aw_score_char left in
// place, of scores up to best + tolerance; returns whether the visitor ended
// the listing.
bool list_reconstructions_within(double best, const TieVisitor& visit) {
  listing = TieListing{};
  listing.bound = best + aw_settings.tolerance;
  listing.visit = &visit;
  clear_counts();
  std::fill(std::begin(work.entries_needed), std::end(work.entries_needed), 0);
  work.partial = 0.0;
  work.violations = 0;
  work.visits = 0;
  work.stopped = false;
  stamp_clock(&work.started);
  list_ties(0);
  return listing.ended;
}

// The reconstruction under the prior costs (Sankoff's passes), used as the
// first bound and as the first state tried at every node.
void prior_cost_reconstruction(const std::vector<int>& postorder) {
  const int n = work.nstates;
  const size_t nodes = work.set.size();
  work.down.assign(nodes * static_cast<size_t>(n), 0);
  auto row = [&](int v) { return work.down.data() + static_cast<size_t>(v) * static_cast<size_t>(n); };
  for (int v : postorder) {
    int* d = row(v);
    if (!is_internal(v)) {
      const uint32_t s = work.set[static_cast<size_t>(v)];
      for (int x = 0; x < n; ++x) d[x] = !s || (s >> x & 1) ? 0 : impossible;
      continue;
    }
    for (int x = 0; x < n; ++x) {
      long long total = 0;
      for (int child : {work.first_child[static_cast<size_t>(v)], work.second_child[static_cast<size_t>(v)]}) {
        if (!work.set[static_cast<size_t>(child)]) continue;  // nothing observed below
        const int* e = row(child);
        long long least = impossible;
        for (int y = 0; y < n; ++y) least = std::min<long long>(least, static_cast<long long>(work.cost[x][y]) + e[y]);
        total += least;
      }
      d[x] = static_cast<int>(std::min<long long>(total, impossible));
    }
  }
  for (auto it = postorder.rbegin(); it != postorder.rend(); ++it) {
    const int v = *it;
    const int p = work.parent[static_cast<size_t>(v)];
    const int* d = row(v);
    int pick = -1;
    long long least = 0;
    for (int x = 0; x < n; ++x) {
      if (d[x] >= impossible || !(allowed_states(v) >> x & 1)) continue;
      const long long here = d[x] + (p >= 0 ? work.cost[work.first_guess[static_cast<size_t>(p)]][x] : 0);
      if (pick < 0 || here < least) {
        pick = x;
        least = here;
      }
    }
    work.first_guess[static_cast<size_t>(v)] = pick < 0 ? 0 : pick;
  }
}

// The final sets under the prior costs (the states of least cost under
// each state of the parent's final set) and, for characters of exops
// states or more, the transformations they allow.
void forbid_unused_transformations(const std::vector<int>& preorder) {
  const int n = work.nstates;
  for (auto& row : work.forbidden) std::fill(std::begin(row), std::end(row), false);
  if (n < aw_settings.exops) return;
  work.final_sets.assign(work.set.size(), 0);
  auto row = [&](int v) { return work.down.data() + static_cast<size_t>(v) * static_cast<size_t>(n); };
  bool allowed[max_aw_states][max_aw_states] = {};
  for (int v : preorder) {
    if (!work.set[static_cast<size_t>(v)]) continue;
    const int p = work.parent[static_cast<size_t>(v)];
    const int* d = row(v);
    uint32_t fin = 0;
    if (p < 0) {
      long long least = impossible;
      for (int x = 0; x < n; ++x)
        if (allowed_states(v) >> x & 1) least = std::min<long long>(least, d[x]);
      for (int x = 0; x < n; ++x)
        if ((allowed_states(v) >> x & 1) && d[x] == least) fin |= uint32_t{1} << x;
    } else {
      for (uint32_t m = work.final_sets[static_cast<size_t>(p)]; m; m &= m - 1) {
        const int y = std::countr_zero(m);
        long long least = impossible;
        for (int x = 0; x < n; ++x) least = std::min<long long>(least, static_cast<long long>(work.cost[y][x]) + d[x]);
        for (int x = 0; x < n; ++x)
          if (static_cast<long long>(work.cost[y][x]) + d[x] == least) fin |= uint32_t{1} << x;
      }
      for (uint32_t a = work.final_sets[static_cast<size_t>(p)]; a; a &= a - 1)
        for (uint32_t b = fin; b; b &= b - 1) allowed[std::countr_zero(a)][std::countr_zero(b)] = true;
    }
    work.final_sets[static_cast<size_t>(v)] = fin;
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) work.forbidden[a][b] = a != b && !allowed[a][b];
}

// The score of the states in work.state over the nodes searched.
double score_of_states() {
  for (int v : work.order) enter(v, work.state[static_cast<size_t>(v)]);
  const double score = work.violations ? 1e300 : work.partial;
  for (auto it = work.order.rbegin(); it != work.order.rend(); ++it) leave(*it, work.state[static_cast<size_t>(*it)]);
  work.partial = 0.0;
  return score;
}

// Lowers the first bound by changing one node's state at a time while
// that improves the reconstruction; the search then starts from it.
// The state of node v's neighbour u in the reconstruction in work.state:
// a terminal of one state has that state.
int neighbour_state(int u) {
  const uint32_t s = work.set[static_cast<size_t>(u)];
  if (!is_internal(u) && std::popcount(s) == 1) return std::countr_zero(s);
  return work.state[static_cast<size_t>(u)];
}

// The change of score when node v of the reconstruction in work.state,
// whose transformation counts are in counts, goes from state a to state x;
// false when that needs a forbidden transformation. With apply, the counts
// take the change.
bool change_of_score(int v, int a, int x, int (&counts)[max_aw_states][max_aw_states], double& delta, bool apply) {
  int kinds[6][2], shifts[6];
  int k = 0;
  auto note = [&](int from, int to, int d) {
    if (from == to) return;
    for (int i = 0; i < k; ++i)
      if (kinds[i][0] == from && kinds[i][1] == to) {
        shifts[i] += d;
        return;
      }
    kinds[k][0] = from;
    kinds[k][1] = to;
    shifts[k++] = d;
  };
  const int p = work.parent[static_cast<size_t>(v)];
  if (p >= 0) {
    const int ps = work.state[static_cast<size_t>(p)];
    note(ps, a, -1);
    note(ps, x, 1);
  }
  if (is_internal(v))
    for (int child : {work.first_child[static_cast<size_t>(v)], work.second_child[static_cast<size_t>(v)]}) {
      if (!work.set[static_cast<size_t>(child)]) continue;
      const int y = neighbour_state(child);
      note(a, y, -1);
      note(x, y, 1);
    }
  delta = 0.0;
  for (int i = 0; i < k; ++i) {
    if (shifts[i] == 0) continue;
    const int from = kinds[i][0], to = kinds[i][1];
    if (shifts[i] > 0 && work.forbidden[from][to]) return false;
    const int n = counts[from][to];
    delta += work.cost[from][to] * (cumulative(n + shifts[i]) - cumulative(n));
  }
  if (apply)
    for (int i = 0; i < k; ++i) counts[kinds[i][0]][kinds[i][1]] += shifts[i];
  return true;
}

// Lowers the first bound by changing one node's state at a time while
// that improves the reconstruction; the search then starts from it. The
// score of each change is read from the transformations it moves, and the
// bound is scored again in full at the end.
void improve_first_bound() {
  work.state = work.best_state;
  if (!(work.best < 1e299)) {
    // The first reconstruction needs forbidden transformations: every
    // change is scored in full.
    for (int sweep = 0; sweep < 4; ++sweep) {
      bool better = false;
      for (int v : work.order) {
        const uint32_t allowed = allowed_states(v);
        const int kept = work.state[static_cast<size_t>(v)];
        for (int x = 0; x < work.nstates; ++x) {
          if (x == kept || !(allowed >> x & 1)) continue;
          work.state[static_cast<size_t>(v)] = x;
          const double score = score_of_states();
          if (score + aw_settings.tolerance < work.best) {
            work.best = score;
            work.best_state = work.state;
            better = true;
          }
        }
        work.state[static_cast<size_t>(v)] = work.best_state[static_cast<size_t>(v)];
      }
      if (!better) break;
    }
  } else {
    int counts[max_aw_states][max_aw_states] = {};
    for (int v : work.order) {
      const int p = work.parent[static_cast<size_t>(v)];
      const int x = work.state[static_cast<size_t>(v)];
      if (p >= 0 && work.state[static_cast<size_t>(p)] != x) ++counts[work.state[static_cast<size_t>(p)]][x];
      if (!is_internal(v)) continue;
      for (int child : {work.first_child[static_cast<size_t>(v)], work.second_child[static_cast<size_t>(v)]}) {
        const uint32_t s = work.set[static_cast<size_t>(child)];
        if (!is_internal(child) && std::popcount(s) == 1 && std::countr_zero(s) != x) ++counts[x][std::countr_zero(s)];
      }
    }
    double current = work.best;
    bool improved = false;
    for (int sweep = 0; sweep < 4; ++sweep) {
      bool better = false;
      for (int v : work.order) {
        const uint32_t allowed = allowed_states(v);
        const int kept = work.state[static_cast<size_t>(v)];
        for (int x = 0; x < work.nstates; ++x) {
          if (x == kept || !(allowed >> x & 1)) continue;
          const int now = work.state[static_cast<size_t>(v)];
          double delta = 0.0;
          if (!change_of_score(v, now, x, counts, delta, false)) continue;
          if (current + delta + aw_settings.tolerance < current) {
            change_of_score(v, now, x, counts, delta, true);
            current += delta;
            work.state[static_cast<size_t>(v)] = x;
            better = improved = true;
          }
        }
      }
      if (!better) break;
    }
    work.best_state = work.state;
    if (improved) work.best = score_of_states();
  }
  for (int v : work.order) work.first_guess[static_cast<size_t>(v)] = work.best_state[static_cast<size_t>(v)];
}

// The character's costs between states, and the cost table copied for a
// tree of that many nodes.
void load_costs(const CharRecord& r, size_t nodes) {
  aw_ensure_cost_table(ntax);
  work.nstates = std::clamp(static_cast<int>(r.nstates_all), 1, max_aw_states);
  const int n = work.nstates;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      work.cost[a][b] = a == b ? 0 : is_sankoff_char(r) ? r.cost_matrix[a][b] : r.additive ? std::abs(a - b) : 1;

  work.unit_costs = !is_sankoff_char(r) && !r.additive;
  work.table.resize(2 * nodes + 2);
  for (size_t i = 0; i < work.table.size(); ++i) work.table[i] = aw_cumulative_cost(static_cast<int>(i));
  work.steps.resize(work.table.size() - 1);
  for (size_t i = 0; i + 1 < work.table.size(); ++i) work.steps[i] = work.table[i + 1] - work.table[i];
}

void clear_node_arrays(size_t nodes) {
  work.first_child.assign(nodes, -1);
  work.second_child.assign(nodes, -1);
  work.parent.assign(nodes, -1);
  work.set.assign(nodes, 0);
  work.state.assign(nodes, 0);
  work.first_guess.assign(nodes, 0);
}

// The parent and the two children of every node; a polytomy stops the
// command.
void link_nodes(const int* tree, int nodes) {
  const int root = ntax;
  for (int v = 0; v < nodes; ++v) {
    if (v == root || (v < ntax && tree[v] == 0)) continue;
    const int p = tree[v];
    if (p < ntax || p >= nodes) continue;
    work.parent[static_cast<size_t>(v)] = p;
    if (work.first_child[static_cast<size_t>(p)] < 0) work.first_child[static_cast<size_t>(p)] = v;
    else if (work.second_child[static_cast<size_t>(p)] < 0) work.second_child[static_cast<size_t>(p)] = v;
    else err_abort("Auto-weighted optimization can't be done on polytomous trees");
  }
  for (int v = ntax; v < nodes; ++v)
    if (work.first_child[static_cast<size_t>(v)] >= 0 && work.second_child[static_cast<size_t>(v)] < 0)
      err_abort("Auto-weighted optimization can't be done on polytomous trees");
}

// Terminal sets: a missing entry, or a cell holding every state the
// character shows, is unknown; polymorphisms are kept or read as missing.
// With ancestral states the root takes one of the outgroup's states.
void read_terminal_sets(const CharRecord& r, int c) {
  const uint32_t every = (uint32_t{1} << work.nstates) - 1;
  const uint32_t observed = r.observed_states & every;
  for (int t = 0; t < ntax; ++t) {
    if (work.parent[static_cast<size_t>(t)] < 0) continue;
    const uint32_t cell = get_cell(t, c);
    uint32_t s = cell == missing_mask ? 0 : cell & every;
    if (s == observed && std::popcount(s) > 1) s = 0;
    if (std::popcount(s) > 1 && aw_settings.polymorphisms) s = 0;
    work.set[static_cast<size_t>(t)] = s;
  }
  work.root_states = every;
  if (r.outgroup_ancestral && outgroup >= 0 && outgroup < ntax) {
    const uint32_t cell = get_cell(outgroup, c);
    if (cell != missing_mask && (cell & every)) work.root_states = cell & every;
  }
}

// Preorder of the nodes to search; postorder for the internal nodes' sets,
// the union of their children's.
void order_nodes() {
  std::vector<int>& preorder = work.preorder;
  std::vector<int>& stack = work.stack;
  preorder.clear();
  stack.assign(1, ntax);
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    preorder.push_back(v);
    if (!is_internal(v)) continue;
    stack.push_back(work.second_child[static_cast<size_t>(v)]);
    stack.push_back(work.first_child[static_cast<size_t>(v)]);
  }
  std::vector<int>& postorder = work.postorder;
  postorder.assign(preorder.rbegin(), preorder.rend());
  for (int v : postorder)
    if (is_internal(v))
      work.set[static_cast<size_t>(v)] =
          work.set[static_cast<size_t>(work.first_child[static_cast<size_t>(v)])] |
          work.set[static_cast<size_t>(work.second_child[static_cast<size_t>(v)])];
}

// The fewest changes into each state y below every node: "in" the node
// is in y, "out" in another state; a change is counted only when it
// enters y. Subtrees without observations take no part.
void count_entries(size_t nodes) {
  const int root = ntax;
  const int n = work.nstates;
  const std::vector<int>& postorder = work.postorder;
  static std::vector<int> entries_other;
  entries_other.assign(nodes * max_aw_states, 0);
  work.entries_corr.assign(nodes * max_aw_states, 0);
  work.entries_diff.assign(nodes * max_aw_states, 0);
  constexpr int never = 1 << 24;
  static std::vector<int> in, out;
  in.assign(nodes * max_aw_states, 0);
  out.assign(nodes * max_aw_states, 0);
  for (int v : postorder) {
    const size_t i = static_cast<size_t>(v);
    const uint32_t s = work.set[i];
    if (!s) continue;
    int* vin = in.data() + i * max_aw_states;
    int* vout = out.data() + i * max_aw_states;
    if (!is_internal(v)) {
      for (int y = 0; y < n; ++y) {
        vin[y] = (s >> y & 1) ? 0 : never;
        vout[y] = (s & ~(uint32_t{1} << y)) ? 0 : never;
      }
    } else {
      for (int child : {work.first_child[i], work.second_child[i]}) {
        const size_t j = static_cast<size_t>(child);
        if (!work.set[j]) continue;
        const int* cin = in.data() + j * max_aw_states;
        const int* cout = out.data() + j * max_aw_states;
        for (int y = 0; y < n; ++y) {
          vin[y] += std::min(cin[y], cout[y]);
          vout[y] += std::min(cin[y] + 1, cout[y]);
        }
      }
    }
    for (int y = 0; y < n; ++y) {
      const size_t k = i * max_aw_states + static_cast<size_t>(y);
      entries_other[k] = std::min(vin[y] + 1, vout[y]);
      work.entries_corr[k] = std::min(vin[y], vout[y]) - entries_other[k];
    }
  }
  for (int v : postorder) {
    const size_t i = static_cast<size_t>(v);
    if (!is_internal(v) || !work.set[i]) continue;
    int* diff = work.entries_diff.data() + i * max_aw_states;
    for (int child : {work.first_child[i], work.second_child[i]}) {
      const size_t j = static_cast<size_t>(child);
      if (!is_internal(child) || !work.set[j]) continue;
      for (int y = 0; y < n; ++y) diff[y] += entries_other[j * max_aw_states + static_cast<size_t>(y)];
    }
    if (v != root)
      for (int y = 0; y < n; ++y) diff[y] -= entries_other[i * max_aw_states + static_cast<size_t>(y)];
  }
}

// The nodes whose states are searched, and the parents the count of
// changes follows.
void list_searched_nodes() {
  const std::vector<int>& preorder = work.preorder;
  work.order.clear();
  for (int v : preorder) {
    const uint32_t s = work.set[static_cast<size_t>(v)];
    if (!s) continue;  // nothing observed below: copies its parent's state
    if (is_internal(v) || std::popcount(s) > 1) work.order.push_back(v);
  }
  work.tree_parent = work.parent;
  // Unknown subtrees are left out of the count of changes: their nodes are
  // never entered, and nodes entered never charge an edge into them.
  for (int v : preorder)
    if (!work.set[static_cast<size_t>(v)]) work.parent[static_cast<size_t>(v)] = -1;
}

// The first bound: the prior-cost reconstruction scored with the table,
// then improved node by node.
void set_first_bound() {
  std::fill(std::begin(work.entries_needed), std::end(work.entries_needed), 0);
  prior_cost_reconstruction(work.postorder);
  forbid_unused_transformations(work.preorder);
  work.violations = 0;
  clear_counts();
  work.partial = 0.0;
  for (int v : work.order) enter(v, work.first_guess[static_cast<size_t>(v)]);
  work.best = work.violations ? 1e300 : work.partial;
  work.best_state = work.state;
  for (auto it = work.order.rbegin(); it != work.order.rend(); ++it) leave(*it, work.state[static_cast<size_t>(*it)]);
  work.partial = 0.0;
  improve_first_bound();
}

// The branch and bound under the time limit. A stop already pending is
// held back while it runs and put back after.
void run_search() {
  work.visits = 0;
  work.stopped = false;
  stamp_clock(&work.started);
  const int kept_stop = stop_state;
  stop_state = 0;
  search(0);
  work.cut = work.stopped ? (stop_state ? 2 : 1) : 0;
  aw_last_cut = work.cut == 1;
  aw_last_remembered = false;
  if (work.stopped && !stop_state) {
    ++aw_timed_out_chars;
    ++aw_time_limits_reached;
    if (aw_settings.verbose) {
      out_string("Interrupting optimization (time-limit!)");
      out_newline();
    }
  }
  if (!stop_state) stop_state = kept_stop;
}

// Counts the best reconstruction again and keeps its steps and score in
// the character's record; returns the score.
double store_best_reconstruction(CharRecord& r) {
  const int n = work.nstates;
  clear_counts();
  work.partial = 0.0;
  long long steps = 0;
  for (int v : work.order) {
    enter(v, work.best_state[static_cast<size_t>(v)]);
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) steps += static_cast<long long>(work.count[a][b]) * work.cost[a][b];
  const double score = work.partial;
  r.steps = static_cast<int32_t>(std::min<long long>(steps, 0x7fffffff));
  r.fit = score;
  return score;
}

// The best reconstruction goes into the internal nodes' cells for the
// reports; a subtree without observations takes its parent's state.
void write_best_cells(const int* tree, int c) {
  const int root = ntax;
  for (int v : work.preorder) {
    if (!is_internal(v) || !matrix_rows[v]) continue;
    int x = work.best_state[static_cast<size_t>(v)];
    if (!work.set[static_cast<size_t>(v)]) {
      const int p = tree[v];
      x = v == root || p < ntax ? 0 : std::countr_zero(get_cell(p, c) | (uint32_t{1} << 31));
      if (x >= work.nstates) x = 0;
    }
    set_cell(v, c, uint32_t{1} << x);
  }
}

}  // namespace

double aw_score_char(const int* tree, int c, bool write_cells) {
  CharRecord& r = char_records[c];
  const int nodes = tree[ntax];
  const size_t size = static_cast<size_t>(nodes);
  load_costs(r, size);
  clear_node_arrays(size);
  link_nodes(tree, nodes);
  read_terminal_sets(r, c);
  order_nodes();
  count_entries(size);
  list_searched_nodes();
  set_first_bound();
  run_search();
  const double score = store_best_reconstruction(r);
  if (write_cells && matrix_rows) write_best_cells(tree, c);
  if (aw_settings.verbose) {
    out_printf("Char. %i, score: %.6f", c, score);
    out_newline();
  }
  return score;
}

void aw_last_reconstruction(AwReconstruction& out) {
  const int n = work.nstates;
  out.nstates = n;
  for (int a = 0; a < max_aw_states; ++a)
    for (int b = 0; b < max_aw_states; ++b) {
      out.count[a][b] = a < n && b < n ? work.count[a][b] : 0;
      out.cost[a][b] = a < n && b < n ? work.cost[a][b] : 0;
    }
  out.state.assign(work.set.size(), -1);
  // The preorder visits every parent before its children.
  for (int v : work.preorder) {
    const size_t i = static_cast<size_t>(v);
    const uint32_t s = work.set[i];
    int x;
    if (!s) {
      const int p = work.tree_parent[i];
      x = p < 0 ? -1 : out.state[static_cast<size_t>(p)];
    } else if (is_internal(v) || std::popcount(s) > 1) {
      x = work.best_state[i];
    } else {
      x = std::countr_zero(s);
    }
    out.state[i] = x;
  }
}

double aw_counts_score(const int (&count)[16][16], const int (&cost)[16][16], int nstates) {
  double total = 0.0;
  for (int a = 0; a < nstates; ++a)
    for (int b = 0; b < nstates; ++b)
      if (a != b && count[a][b]) total += cost[a][b] * aw_cumulative_cost(count[a][b]);
  return total;
}

int aw_count_transformations(int direction, int c, uint32_t from_set, uint32_t to_set, const int* tree) {
  if (!char_records[c].active) return 0;
  const double best = aw_score_char(tree, c);
  // Over the reconstructions tied with the best: the fewest and the most
  // transformations from a state of from_set to a state of to_set.
  int least = 0, most = 0;
  bool any = false;
  const TieVisitor count_ties = [&](double, const int (&count)[16][16], const std::vector<int>&) {
    int k = 0;
    for (int a = 0; a < work.nstates; ++a)
      for (int b = 0; b < work.nstates; ++b)
        if (a != b && (from_set >> a & 1) && (to_set >> b & 1)) k += count[a][b];
    least = any ? std::min(least, k) : k;
    most = any ? std::max(most, k) : k;
    any = true;
    return 1;
  };
  list_reconstructions_within(best, count_ties);
  if (!any) return 0;
  return direction == '-' ? least : most;
}

int aw_list_reconstructions(const int* tree, int c, const AwReconstructionVisitor& visit) {
  const double best = aw_score_char(tree, c);
  const int n = work.nstates;
  // The cells of the internal nodes take each reconstruction in turn and
  // get their own back at the end.
  std::vector<uint32_t> kept;
  for (int v : work.preorder)
    if (is_internal(v)) kept.push_back(matrix_rows && matrix_rows[v] ? get_cell(v, c) : 0);
  const TieVisitor write_and_visit =
      [&](double score, const int (&count)[16][16], const std::vector<int>& state) {
        std::vector<int> full(work.set.size(), 0);
        for (int v : work.preorder) {
          const size_t i = static_cast<size_t>(v);
          int x;
          if (!work.set[i]) {
            const int p = work.tree_parent[i];
            x = p < 0 ? 0 : full[static_cast<size_t>(p)];
          } else if (is_internal(v) || std::popcount(work.set[i]) > 1) {
            x = state[i];
          } else {
            x = std::countr_zero(work.set[i]);
          }
          full[i] = x < n ? x : 0;
          if (is_internal(v) && matrix_rows && matrix_rows[v]) set_cell(v, c, uint32_t{1} << full[i]);
        }
        return visit(score, count);
      };
  const int result = list_reconstructions_within(best, write_and_visit) ? 0 : 1;
  size_t k = 0;
  for (int v : work.preorder)
    if (is_internal(v)) {
      if (matrix_rows && matrix_rows[v]) set_cell(v, c, kept[k]);
      ++k;
    }
  return result;
}

double aw_score_tree(const int* tree) {
  double total = 0.0;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (!r.active) {
      r.fit = 0.0;
      r.steps = 0;
      continue;
    }
    total += r.weight * aw_score_char_remembered(tree, c);
    if (stop_state) break;
  }
  return total;
}

// ---- Scores remembered --------------------------------------------------------
//
// The score of a character depends only on the tree's shape over the
// terminals that observe the character, with the number of nodes along each
// branch (a subtree without observations copies its parent's state at no
// cost, but the node it hangs from can still take a state of its own), on
// the cells of those terminals, on the character's costs and on the
// settings of the mode. That shape is the multiset of the sets of observing
// terminals below the internal nodes; it is hashed (two independent 64-bit
// sums) with everything else the score depends on. A search cut by the time
// limit is remembered with its result, so that the same character on the
// same tree is not searched again; one cut by the user is not remembered.

namespace {

uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

struct ScoreKey {
  uint64_t a = 0, b = 0;
  bool operator==(const ScoreKey& o) const { return a == o.a && b == o.b; }
};
struct ScoreKeyHash {
  size_t operator()(const ScoreKey& k) const { return static_cast<size_t>(k.a ^ (k.b << 1)); }
};
struct RememberedScore {
  double score = 0.0;
  int32_t steps = 0;
  bool cut = false;
};

constexpr size_t most_remembered = size_t{1} << 20;
std::unordered_map<ScoreKey, RememberedScore, ScoreKeyHash> remembered;
std::vector<int> key_first, key_next, key_stack, key_order, key_count;
std::vector<uint64_t> key_a, key_b;

// The key of character c on tree; false when the tree is not binary (the
// scorer refuses it then).
bool score_key(const int* tree, int c, ScoreKey& key) {
  const CharRecord& r = char_records[c];
  const int root = ntax, nodes = tree[root];
  const size_t size = static_cast<size_t>(nodes);
  key_first.assign(size, -1);
  key_next.assign(size, -1);
  key_count.assign(size, 0);
  for (int v = nodes - 1; v >= 0; --v) {
    if (v == root || (v < ntax && tree[v] == 0)) continue;
    const int p = tree[v];
    if (p < ntax || p >= nodes) continue;
    key_next[static_cast<size_t>(v)] = key_first[static_cast<size_t>(p)];
    key_first[static_cast<size_t>(p)] = v;
    ++key_count[static_cast<size_t>(p)];
  }
  for (int v = ntax; v < nodes; ++v)
    if (key_first[static_cast<size_t>(v)] >= 0 && key_count[static_cast<size_t>(v)] != 2) return false;
  // Everything else the score depends on.
  const int n = std::clamp(static_cast<int>(r.nstates_all), 1, max_aw_states);
  uint64_t g = mix64(static_cast<uint64_t>(c) * 0x100000001b3ULL + static_cast<uint64_t>(n));
  auto fold = [&](uint64_t x) { g = mix64(g ^ x); };
  fold(static_cast<uint64_t>(r.additive) | static_cast<uint64_t>(is_sankoff_char(r)) << 8 |
       static_cast<uint64_t>(r.outgroup_ancestral) << 16);
  if (is_sankoff_char(r))
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) fold(static_cast<uint64_t>(static_cast<uint32_t>(r.cost_matrix[a][b])));
  if (r.outgroup_ancestral && outgroup >= 0 && outgroup < ntax)
    fold(static_cast<uint64_t>(outgroup) << 32 | get_cell(outgroup, c));
  fold(static_cast<uint64_t>(static_cast<uint32_t>(aw_settings.exops)) |
       static_cast<uint64_t>(aw_settings.polymorphisms) << 32);
  fold(bits_of(aw_settings.tolerance));
  fold(static_cast<uint64_t>(aw_settings.timeout));
  for (int m = 0; m <= nodes; ++m) fold(bits_of(aw_cumulative_cost(m)));
  // The sets of observing terminals below the internal nodes.
  key_a.assign(size, 0);
  key_b.assign(size, 0);
  std::fill(key_count.begin(), key_count.end(), 0);
  key_order.clear();
  key_stack.assign(1, root);
  while (!key_stack.empty()) {
    const int v = key_stack.back();
    key_stack.pop_back();
    key_order.push_back(v);
    for (int u = key_first[static_cast<size_t>(v)]; u >= 0; u = key_next[static_cast<size_t>(u)]) key_stack.push_back(u);
  }
  const uint32_t every = (uint32_t{1} << n) - 1;
  const uint32_t observed = r.observed_states & every;
  uint64_t sum_a = 0, sum_b = 0;
  for (auto it = key_order.rbegin(); it != key_order.rend(); ++it) {
    const size_t v = static_cast<size_t>(*it);
    if (*it < ntax) {
      const uint32_t cell = get_cell(*it, c);
      uint32_t s = cell == missing_mask ? 0 : cell & every;
      if (s == observed && std::popcount(s) > 1) s = 0;
      if (std::popcount(s) > 1 && aw_settings.polymorphisms) s = 0;
      if (!s) continue;
      const uint64_t t = static_cast<uint64_t>(*it) << 20 | s;
      key_a[v] = mix64(t ^ 0x5851f42d4c957f2dULL);
      key_b[v] = mix64(t + 0x14057b7ef767814fULL);
      key_count[v] = 1;
      continue;
    }
    for (int u = key_first[v]; u >= 0; u = key_next[static_cast<size_t>(u)]) {
      key_a[v] += key_a[static_cast<size_t>(u)];
      key_b[v] += key_b[static_cast<size_t>(u)];
      key_count[v] += key_count[static_cast<size_t>(u)];
    }
    if (!key_count[v]) continue;
    sum_a += mix64(key_a[v]);
    sum_b += mix64(key_b[v] ^ 0xd6e8feb86659fd93ULL);
  }
  key.a = mix64(sum_a ^ g);
  key.b = sum_b + g * 0x9e3779b97f4a7c15ULL;
  return true;
}

}  // namespace

double aw_score_char_remembered(const int* tree, int c) {
  // In verbose mode every character is optimised and shown.
  ScoreKey key;
  if (aw_settings.verbose || !score_key(tree, c, key)) return aw_score_char(tree, c);
  CharRecord& r = char_records[c];
  const auto at = remembered.find(key);
  if (at != remembered.end()) {
    r.fit = at->second.score;
    r.steps = at->second.steps;
    // A score from a search cut by the time limit is noted again.
    if (at->second.cut) ++aw_timed_out_chars;
    ++aw_scores_remembered;
    aw_last_cut = at->second.cut;
    aw_last_remembered = true;
    return at->second.score;
  }
  const double score = aw_score_char(tree, c);
  if (work.cut == 2) return score;
  if (remembered.size() >= most_remembered) remembered.clear();
  remembered.emplace(key, RememberedScore{score, r.steps, work.cut == 1});
  return score;
}

void aw_forget_scores() { remembered.clear(); }
