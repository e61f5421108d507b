// Individual implied weights of a complex on a given tree. A reconstruction
// of the complex (one combination per node) gives each member its own
// homoplasy, and the score is the sum of the members' weighted fits. The
// most parsimonious reconstructions under the cost matrix need not have the
// best sum, so the reconstruction is searched for: by weight crawling (the
// cost matrix is rebuilt with the members on either side of a dependence
// upweighted in turn), by successive reweighting, or by branch and bound
// over the combinations of the nodes (full enumeration).
#include "links/individual_weights.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "engine/optimisation.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "links/complex_reconstructions.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/iiw_work.h"
#include "weights/implied_weights.h"

namespace {

// Two sums of fits closer than this count as a tie. Ties matter because the state sets written at
// the internal nodes are the union over the tied best reconstructions.
constexpr double score_tolerance = 1e-8;
// Weights of crawling schemes stay within this, so that the costs built
// from them cannot overflow.
constexpr double largest_scheme_weight = 1000000.0;
// Successive reweighting stops after this many iterations even when the
// members' steps keep changing (an oscillation).
constexpr int successive_iteration_limit = 100;


// Saturating addition: an infinite cost on either side stays infinite, and a sum that reaches
// infinite_cost is cut to it. The sum is formed in 64 bits because two large finite costs could
// overflow 32.
inline int32_t add_costs(int32_t a, int32_t b) {
  if (a >= infinite_cost || b >= infinite_cost) return infinite_cost;
  const int64_t s = static_cast<int64_t>(a) + b;
  return s >= infinite_cost ? infinite_cost : static_cast<int32_t>(s);
}

// Combination sets are packed 32 to a word: combination 37 is bit 5 of word 1.
inline bool has_bit(const uint32_t* set, int i) { return (set[i >> 5] >> (i & 31)) & 1u; }

// The work state of the complex being scored.
struct WorkState {
  // Borrowed from the caller, not copied: the array must outlive the scoring. The root has number
  // ntax and tree[v] is the parent of v.
  const int* tree = nullptr;
  int k = 0, n = 0, words = 0, nodes = 0, nmembers = 0;
  std::vector<int> order;                  // internal nodes, root first
  std::vector<std::vector<int>> children;  // per node
  std::vector<int> choice;                 // combination per node
  // Used as the terminal's combination when the terminal is not enumerated; -1 for a terminal
  // outside the tree.
  std::vector<int> terminal_choice;        // lowest combination of each terminal's set
  std::vector<unsigned char> terminal_enumerated;  // limited enumeration: the terminal's combination is tried
  // Indexed by node - ntax, so down[0] belongs to the root.
  std::vector<std::vector<int32_t>> down;  // down-pass cost vectors per internal node
  std::vector<int64_t> changes;            // per member
  // Kept for members that are neither additive nor Sankoff; row m holds how often each state
  // arises, the root's own state included.
  std::vector<std::array<int, 32>> counts;  // per member and state: arrivals
  // Extra steps before internal steps are added; filled by fit_sum just while check_stage is 2.
  std::vector<int> raw_extra;
  std::vector<double> best_fits;
  std::vector<int> best_steps;
  std::vector<uint32_t> result_sets;       // per node, words each
  double best = 0.0;
  // Goes to 2 for the one scoring under the base weights, so that fit_sum records raw_extra, and
  // back to 1 right after.
  int check_stage = 1;
  // no_need: under the base weights no member had extra steps, so crawling cannot improve the
  // score. scores_varied: some scheme gave a score other than the best so far.
  bool no_need = false, scores_varied = false;
  // Crawling.
  double factor = -1.0;
  // selected lists clash numbers of the current section, ancestors first; level and direction are
  // indexed by clash number, not by position in selected. An empty selected means the base
  // weights.
  std::vector<int> selected, level, direction;
  std::vector<uint32_t> base_weight;
  int scheme_counter = 0, section = 0;
  bool any_outgroup_inapplicable = false;
};
// One shared state for the whole process: set_up refills it for each complex and tree, and the
// references handed out by iiw_work point into it, so scorings cannot be nested.
WorkState w;

// Reconstructions being collected for listing: those within the target
// score, each printed once, up to `recsave`.
struct Listing {
  bool on = false;
  // The score to reach. -2 closes the list once it is full, which is why the tests compare with
  // -1.5.
  double target = -1.0;
  int tree_number = 0;
  std::vector<std::vector<int>> stored;
};
// While on is false, offering a reconstruction does nothing, so ordinary scoring shares the same
// code paths.
Listing listing;

void offer_reconstruction(double score);

ComplexRecord& rec() { return complexes[static_cast<size_t>(w.k)]; }
const IiwLayout& layout() { return iiw_layouts[static_cast<size_t>(w.k)]; }
bool paths_marked() { return complex_has_paths_mark(w.k); }

int top_bit() { return 8 * cell_width - 1; }

// The member's value in combination i: -1 inapplicable, else the state
// (a new state of an unobserved applicable entry keeps its mark).
int member_value(int i, int m) {
  // Any negative value is folded into -1, so callers need test just the sign.
  const int v = rec().value(i, m);
  return v < 0 ? -1 : v;
}
bool is_new_state(int v) { return v >= 0 && (v & new_state_bit); }
// Drops the marks above the low 16 bits; call it on applicable values, since -1 would turn into
// 65535.
int state_of(int v) { return v & 0xffff; }

bool new_states_concern(int c) {
  return unobserved_applicables_mode && c < static_cast<int>(char_link_flags.size()) && (char_link_flags[static_cast<size_t>(c)] & 1);
}

// Adds (sign +1) or removes (-1) the change of member m from parent value p
// to child value x.
void add_change(int m, int p, int x, int sign) {
  // The three kinds of character differ in what an arrival from inapplicable (p below 0) costs:
  // the largest matrix cost, min_steps, or one step. For an additive member, going from state 1 to
  // 3 adds 2, and from inapplicable with min_steps 2 also adds 2.
  const int c = rec().members[static_cast<size_t>(m)];
  const CharRecord& r = char_records[c];
  if (is_sankoff_char(r)) {
    w.changes[static_cast<size_t>(m)] += sign * (p < 0 ? layout().largest_cost[static_cast<size_t>(m)] : r.cost_matrix[state_of(p)][x]);
  } else if (r.additive) {
    // States numbered nstates or above stand for unobserved ones here; a distance to or from them
    // would be arbitrary, so the change is not counted.
    if (new_states_concern(c) && ((p >= 0 && state_of(p) >= static_cast<int>(r.nstates)) || x >= static_cast<int>(r.nstates))) return;
    w.changes[static_cast<size_t>(m)] += sign * (p < 0 ? r.min_steps : std::abs(x - state_of(p)));
  } else {
    // States beyond 31 have no counter, yet the change itself is still added below.
    if (x < 32) w.counts[static_cast<size_t>(m)][static_cast<size_t>(x)] += sign;
    w.changes[static_cast<size_t>(m)] += sign;
  }
}

// The changes between a node's combination and its child's, member by
// member; terminals are read through their cells.
void count_edge(int parent_comb, int child, int child_comb, int sign) {
  // The whole result depends on the arguments, the cells and the choices alone, so a call with
  // sign -1 undoes exactly the same call with +1. The enumerators rely on this to step back.
  if (child_comb == parent_comb) return;
  const int top = top_bit();
  for (int m = 0; m < w.nmembers; ++m) {
    const int c = rec().members[static_cast<size_t>(m)];
    const int p = member_value(parent_comb, m);
    int x;
    // A terminal that is not enumerated is read from its cell, because its single stored
    // combination is merely the lowest that fits and would hide the other states of a polymorphic
    // cell.
    if (child < ntax && !w.terminal_enumerated[static_cast<size_t>(child)]) {
      const uint32_t cell = get_cell(child, c);
      if (cell_is_missing(cell)) {
        if (new_states_concern(c)) continue;
        // A missing entry fits any state of an applicable parent at no cost. Below an inapplicable
        // parent it counts as a gain if the terminal's combination makes the member applicable.
        if (p >= 0 || member_value(child_comb, m) < 0) continue;
        const CharRecord& r = char_records[c];
        uint32_t pool = r.shared_states & missing_test_mask;
        // With no shared state to pick from, the observed states serve instead; a member with
        // neither adds nothing.
        if (!pool) pool = r.observed_states & missing_test_mask;
        if (!pool) continue;
        x = std::countr_zero(pool);
      } else {
        // Inapplicable is the top bit of a cell. A parent state of 32 or more has no bit, so it
        // matches no cell.
        const uint32_t pbit = p < 0 ? (1u << top) : (state_of(p) < 32 ? 1u << state_of(p) : 0u);
        // One state in common is enough: a cell with states 1 and 3 under a parent in state 3
        // costs nothing.
        if (cell & pbit) continue;
        if ((cell & missing_test_mask & ~(1u << top)) == 0) continue;  // inapplicable cell
        // Without a match the lowest state of the cell is the one reached: a cell with states 1
        // and 3 under a parent in state 0 gives x = 1.
        x = std::countr_zero(cell & ~(1u << top));
      }
    } else {
      const int v = member_value(child_comb, m);
      // Losing the character is free, and so is taking a new state; just arrivals at ordinary
      // states are counted.
      if (v < 0 || is_new_state(v)) continue;
      x = state_of(v);
      if (new_states_concern(c) && x >= static_cast<int>(char_records[c].nstates)) continue;
    }
    if (p >= 0 && x == state_of(p)) continue;
    add_change(m, p, x, sign);
  }
}

// Settles the root's share of the counts. A root state of an unordered member counts as one
// appearance, so that member_extra can treat the first appearance of every state as free. If the
// member is inapplicable at the root and marked so for the outgroup, the cost of one gain is taken
// off, which can make the count go down.
void count_root(int comb, int sign) {
  for (int m = 0; m < w.nmembers; ++m) {
    const int c = rec().members[static_cast<size_t>(m)];
    const CharRecord& r = char_records[c];
    const int v = member_value(comb, m);
    if (v < 0) {
      if (c < static_cast<int>(outgroup_inapplicable.size()) && outgroup_inapplicable[static_cast<size_t>(c)])
        w.changes[static_cast<size_t>(m)] -= sign * (is_sankoff_char(r) ? layout().largest_cost[static_cast<size_t>(m)] : r.additive ? r.min_steps : 1);
    } else if (!r.additive && !is_sankoff_char(r)) {
      if (is_new_state(v) && new_states_concern(c)) continue;
      const int s = state_of(v);
      if (s < 32) w.counts[static_cast<size_t>(m)][static_cast<size_t>(s)] += sign;
    }
  }
}

// Needed before counting from nothing: count_edge and count_root add to what is there.
void clear_counters() {
  std::fill(w.changes.begin(), w.changes.end(), 0);
  for (auto& row : w.counts) row.fill(0);
}

// Extra steps of member m in the counted reconstruction.
int member_extra(int m) {
  const int c = rec().members[static_cast<size_t>(m)];
  const CharRecord& r = char_records[c];
  // For these members the extra steps are the counted changes above the floor set in
  // set_member_floors. The result can be negative in a partial count, or where the root takes a
  // gain off.
  if (paths_marked() || is_sankoff_char(r) || r.additive)
    return static_cast<int>(w.changes[static_cast<size_t>(m)] - layout().member_floor[static_cast<size_t>(m)]);
  // Each state is allowed one free appearance: counts of 1 for state 0 and 3 for state 1 give 0 +
  // 2 = 2 extra steps.
  int e = 0;
  for (int n : w.counts[static_cast<size_t>(m)])
    if (n > 0) e += n - 1;
  return e;
}

// Uses the weights now in the character records, so the base weights must be back in place before
// a reconstruction is scored. Lower is better: the fits grow with homoplasy.
double fit_sum() {
  double sum = 0.0;
  for (int m = 0; m < w.nmembers; ++m) {
    const int c = rec().members[static_cast<size_t>(m)];
    const int e = member_extra(m);
    if (w.check_stage == 2) w.raw_extra[static_cast<size_t>(m)] = e;
    const int h = e + char_records[c].internal_steps;
    // A zero or negative homoplasy adds nothing, so a partial count still below a member's floor
    // does not lower the sum.
    if (h <= 0) continue;
    sum += char_records[c].weight * iiw_member_fit(c, h);
  }
  return sum;
}

// The bare fits and steps of the counted reconstruction.
void member_fits(std::vector<double>& fits, std::vector<int>& steps) {
  for (int m = 0; m < w.nmembers; ++m) {
    const int c = rec().members[static_cast<size_t>(m)];
    const int h = member_extra(m) + char_records[c].internal_steps;
    // Without the character's weight, unlike in fit_sum. The steps follow from the same homoplasy:
    // min_steps 1 with homoplasy 2 is recorded as 3 steps.
    fits[static_cast<size_t>(m)] = h <= 0 ? 0.0 : iiw_member_fit(c, h);
    steps[static_cast<size_t>(m)] = char_records[c].min_steps + std::max(h, 0);
  }
}

// Writes into the shared character records, so it is called once the search is over, with the
// values of the best reconstruction.
void store_member_fits(const std::vector<double>& fits, const std::vector<int>& steps) {
  for (int m = 0; m < w.nmembers; ++m) {
    CharRecord& r = char_records[rec().members[static_cast<size_t>(m)]];
    r.fit = fits[static_cast<size_t>(m)];
    r.steps = steps[static_cast<size_t>(m)];
  }
}

// Reads the counters, so it must run while the best reconstruction is still the counted one.
void keep_best_fits() { member_fits(w.best_fits, w.best_steps); }

int child_choice(int child) {
  return child < ntax && !w.terminal_enumerated[static_cast<size_t>(child)] ? w.terminal_choice[static_cast<size_t>(child)]
                                                                             : w.choice[static_cast<size_t>(child)];
}

// Counts the reconstruction in w.choice from nothing and leaves it counted, so that member_fits
// and the homoplasy ranges can be read afterwards.
double score_reconstruction() {
  clear_counters();
  for (size_t x = w.order.size(); x-- > 0;) {
    const int v = w.order[x];
    for (int ch : w.children[static_cast<size_t>(v)]) count_edge(w.choice[static_cast<size_t>(v)], ch, child_choice(ch), +1);
  }
  count_root(w.choice[static_cast<size_t>(ntax)], +1);
  return fit_sum();
}

// For each combination i of a node, sums over the children the least of the cost from i to j plus
// the child's cost of j. With child costs 0 and 5 and a row of 3 and 1, that child adds min(3 + 0,
// 1 + 5) = 3.
void down_pass() {
  const ComplexRecord& cr = rec();
  const int n = w.n;
  // Going backwards through the order meets children before their parents.
  for (size_t x = w.order.size(); x-- > 0;) {
    const int v = w.order[x];
    std::vector<int32_t>& node = w.down[static_cast<size_t>(v - ntax)];
    std::fill(node.begin(), node.end(), 0);
    for (int ch : w.children[static_cast<size_t>(v)]) {
      const int32_t* child = ch < ntax ? complex_node_costs(w.k, ch) : w.down[static_cast<size_t>(ch - ntax)].data();
      for (int i = 0; i < n; ++i) {
        if (node[static_cast<size_t>(i)] >= infinite_cost) continue;
        const int32_t* row = &cr.costs[static_cast<size_t>(i) * static_cast<size_t>(n)];
        int32_t best = infinite_cost;
        // The search for j stops at a zero, the least a cost is taken to be.
        for (int j = 0; j < n && best > 0; ++j) best = std::min(best, add_costs(row[j], child[j]));
        node[static_cast<size_t>(i)] = add_costs(node[static_cast<size_t>(i)], best);
      }
    }
  }
  // With an asymmetry above 1 the root is held to the combinations the outgroup can have; the
  // others become infinite and the enumerators skip them too.
  if (cr.asymmetric > 1 && outgroup >= 0 && outgroup < ntax) {
    const int32_t* out = complex_node_costs(w.k, outgroup);
    std::vector<int32_t>& root = w.down[0];
    for (int i = 0; i < n; ++i)
      if (out[i] != 0) root[static_cast<size_t>(i)] = infinite_cost;
  }
}

int count_minima(const std::vector<int32_t>& e) {
  // The vector must not be empty.
  const int32_t least = *std::min_element(e.begin(), e.end());
  return static_cast<int>(std::count(e.begin(), e.end(), least));
}

// Draws one most parsimonious reconstruction under the current cost
// matrix; returns the number of nodes where minima tied.
int draw_reconstruction() {
  const ComplexRecord& cr = rec();
  std::vector<int32_t> e = w.down[0];
  int tied = count_minima(e) > 1;
  // Chosen from the top down: the root by its down-pass costs alone, and every other node given
  // the combination already drawn for its parent. The order, root first, guarantees that the
  // parent has been drawn.
  w.choice[static_cast<size_t>(ntax)] = pick_random_minimum(e.data(), w.n);
  for (size_t x = 1; x < w.order.size(); ++x) {
    const int v = w.order[x];
    const int from = w.choice[static_cast<size_t>(w.tree[v])];
    const int32_t* row = &cr.costs[static_cast<size_t>(from) * static_cast<size_t>(w.n)];
    const std::vector<int32_t>& node = w.down[static_cast<size_t>(v - ntax)];
    // The cost of leaving the parent's combination for j, plus the cost of the subtree when the
    // node has j.
    for (int j = 0; j < w.n; ++j) e[static_cast<size_t>(j)] = add_costs(row[j], node[static_cast<size_t>(j)]);
    if (count_minima(e) > 1) ++tied;
    w.choice[static_cast<size_t>(v)] = pick_random_minimum(e.data(), w.n);
  }
  return tied;
}

// Needs down_pass for the current matrix. Ties in cost can differ in fits, so with more than two
// tied nodes up to iterate - 1 further draws are made and the lowest sum wins.
double sample_reconstructions() {
  const int tied = draw_reconstruction();
  double best = score_reconstruction();
  std::vector<int> kept = w.choice;
  if (tied > 2 && iiw_settings.iterate > 1) {
    for (int i = 1; i < iiw_settings.iterate; ++i) {
      draw_reconstruction();
      bool differs = false;
      for (int v : w.order)
        if (w.choice[static_cast<size_t>(v)] != kept[static_cast<size_t>(v)]) differs = true;
      // Only compared with the best draw so far; an identical one need not be counted again.
      if (!differs) continue;
      const double s = score_reconstruction();
      if (s < best) {
        best = s;
        kept = w.choice;
      }
    }
    // The last draw may not be the best, so the best is put back and counted again: callers go on
    // to read both w.choice and the counters.
    w.choice = kept;
    best = score_reconstruction();
  }
  return best;
}

void reset_homoplasy_ranges() {
  if (!iiw_homoplasy_ranges.on) return;
  // The bounds start crossed, so the first homoplasy recorded sets both of them.
  iiw_homoplasy_ranges.highest.assign(static_cast<size_t>(w.nmembers), -1000000);
  iiw_homoplasy_ranges.lowest.assign(static_cast<size_t>(w.nmembers), 1000000);
}

// Widens the ranges by member m's homoplasy h.
void widen_homoplasy_range(int m, int h) {
  int& high = iiw_homoplasy_ranges.highest[static_cast<size_t>(m)];
  int& low = iiw_homoplasy_ranges.lowest[static_cast<size_t>(m)];
  high = std::max(high, h);
  low = std::min(low, h);
}

// The counted reconstruction ties the best: its members' homoplasy widens
// the ranges.
void widen_homoplasy_ranges() {
  if (!iiw_homoplasy_ranges.on) return;
  for (int m = 0; m < w.nmembers; ++m) {
    const int c = rec().members[static_cast<size_t>(m)];
    widen_homoplasy_range(m, std::max(0, member_extra(m) + char_records[c].internal_steps));
  }
}

// Call it with the current reconstruction counted, since the ranges are read from the counters and
// the sets from w.choice. Bits are only added; a strictly better score clears the sets first.
void record_reconstruction_sets() {
  widen_homoplasy_ranges();
  for (int v : w.order) {
    const int i = w.choice[static_cast<size_t>(v)];
    w.result_sets[static_cast<size_t>(v) * static_cast<size_t>(w.words) + static_cast<size_t>(i >> 5)] |= 1u << (i & 31);
  }
}

void clear_result_sets() {
  // The sets and the ranges describe the same reconstructions, so they are emptied together.
  std::fill(w.result_sets.begin(), w.result_sets.end(), 0u);
  reset_homoplasy_ranges();
}

// The complex's cost matrix from the members' current weights, outside the
// triangle check.
void rebuild_costs() {
  // The destructor puts triangle_check back even if building the costs throws.
  const int saved = triangle_check;
  struct Restore {
    int saved;
    ~Restore() { triangle_check = saved; }
  } restore{saved};
  triangle_check = 0;
  build_complex_costs(w.k);
}

// The same from a destructor: an error while unwinding must not escape.
void rebuild_costs_quietly() noexcept {
  try {
    rebuild_costs();
  } catch (...) {
  }
}

// Changes the records alone. The cost matrix keeps the weights it was built from until
// rebuild_costs is called, and the searches make use of that gap.
void restore_base_weights() {
  for (int m = 0; m < w.nmembers; ++m) char_records[rec().members[static_cast<size_t>(m)]].weight = w.base_weight[static_cast<size_t>(m)];
}

// Member weights of the current crawling scheme.
void apply_scheme_weights() {
  const double f = w.factor;
  const bool weak = f < 2.0;
  // Weights are whole numbers, so a factor below 2 would be lost on small ones. Scaling by 1000
  // keeps it: base weight 1, factor 1.2 and level 1 give 1000 * 1.2 squared, about 1440, against
  // 1000 for a member left alone.
  const double scale = weak ? 1000.0 : 1.0;
  std::vector<bool> changed(static_cast<size_t>(w.nmembers), false);
  std::vector<double> weight(static_cast<size_t>(w.nmembers));
  for (int m = 0; m < w.nmembers; ++m) weight[static_cast<size_t>(m)] = w.base_weight[static_cast<size_t>(m)] * scale;
  for (int clash : w.selected) {
    const auto& sides = layout().clashes[static_cast<size_t>(clash)];
    const int raised = w.direction[static_cast<size_t>(clash)];
    // Clashes nearer the section's root have a higher level and so a larger power: with factor 3
    // and level 2, base weight 1 becomes 9.
    const int exponent = w.level[static_cast<size_t>(clash)] + (weak ? 1 : 0);
    // The sides are 32-bit masks of members, so a shift by 32 or more must not happen.
    for (int m = 0; m < w.nmembers && m < 32; ++m) {
      const double value = std::min(largest_scheme_weight, std::trunc(w.base_weight[static_cast<size_t>(m)] * scale * std::pow(f, exponent)));
      // The first clash to raise a member decides, and later ones that would raise it again are
      // passed over.
      if (((sides[static_cast<size_t>(raised)] >> m) & 1u) && !changed[static_cast<size_t>(m)]) {
        weight[static_cast<size_t>(m)] = value;
        changed[static_cast<size_t>(m)] = true;
      } else if (((sides[static_cast<size_t>(1 - raised)] >> m) & 1u) && changed[static_cast<size_t>(m)]) {
        weight[static_cast<size_t>(m)] = value;
      }
    }
  }
  // Weights below 1 are lifted to 1, so no member drops out of the cost matrix.
  for (int m = 0; m < w.nmembers; ++m)
    char_records[rec().members[static_cast<size_t>(m)]].weight = static_cast<uint32_t>(std::max(1.0, weight[static_cast<size_t>(m)]));
}

// Tries one set of weights. The scheme shapes just the cost matrix, and hence which
// reconstructions can be drawn; the fits are summed under the base weights, so scores of different
// schemes can be compared. The destructors fix the order: base weights return at the end of the
// inner block, the base matrix when the function ends.
double evaluate_weighting_scheme() {
  const bool scheme = !w.selected.empty();
  if (scheme) {
    struct Restore {
      ~Restore() { restore_base_weights(); }
    } restore;
    apply_scheme_weights();
    if (iiw_settings.verbose) {
      if (w.scheme_counter == 0) {
        out_printf("Complex %i:\n", w.k);
        out_string("Iter Sect Ch/Wt ");
        for (int c : rec().members) out_printf("%4i ", c);
        out_string("   Score      Previous Best\n");
      }
      out_printf("%4i %3i        ", w.scheme_counter++, w.section);
      for (int c : rec().members) out_printf("%4i ", static_cast<int>(char_records[c].weight));
    }
    // Must come while the scheme's weights are still in the records.
    rebuild_costs();
  }
  struct RebuildBase {
    bool scheme;
    ~RebuildBase() {
      if (scheme) rebuild_costs_quietly();
    }
  } rebuild_base{scheme};
  down_pass();
  // Only the run without a scheme can tell whether crawling is needed at all.
  if (w.check_stage == 1 && !scheme) w.check_stage = 2;
  const double score = sample_reconstructions();
  if (w.check_stage == 2) {
    w.check_stage = 1;
    // Only a reconstruction in which no member has extra steps is known to
    // be the best one without trying weighting schemes.
    w.no_need = std::all_of(w.raw_extra.begin(), w.raw_extra.end(), [](int e) { return e <= 0; });
  }
  if (scheme && std::abs(score - w.best) > score_tolerance) w.scores_varied = true;
  // A strictly better score empties the sets of the earlier best; the test that follows then
  // records this reconstruction, as it also does for ties.
  if (score < w.best) {
    w.best = score;
    keep_best_fits();
    clear_result_sets();
  }
  if (score <= w.best + score_tolerance) {
    offer_reconstruction(score);
    record_reconstruction_sets();
  }
  poll_user(0);
  return score;
}

// Lists the clashes of one section breadth first, using first-child and next-sister links that end
// in a negative number.
int order_clash_section(int section) {
  const auto& first = layout().first_child[static_cast<size_t>(section)];
  const auto& sister = layout().next_sister[static_cast<size_t>(section)];
  w.selected.clear();
  std::vector<int> depth;
  std::deque<std::pair<int, int>> queue{{layout().section_roots[static_cast<size_t>(section)], 0}};
  int deepest = 0;
  while (!queue.empty()) {
    const auto [c, d] = queue.front();
    queue.pop_front();
    w.selected.push_back(c);
    depth.push_back(d);
    deepest = std::max(deepest, d);
    for (int y = first[static_cast<size_t>(c)]; y >= 0; y = sister[static_cast<size_t>(y)]) queue.push_back({y, d + 1});
  }
  // The deepest clashes get level 1 and the root the highest: depths 0, 1 and 2 become levels 3, 2
  // and 1.
  for (size_t i = 0; i < w.selected.size(); ++i) w.level[static_cast<size_t>(w.selected[i])] = deepest - depth[i] + 1;
  return static_cast<int>(w.selected.size());
}

// Goes through both directions of every selected clash, so a section with 3 clashes gives 8
// schemes for each factor.
void try_clash_directions(size_t i) {
  if (stop_state) return;
  if (i == w.selected.size()) {
    // Kept for the message, because the evaluation itself lowers w.best.
    const double previous = w.best;
    const double s = evaluate_weighting_scheme();
    if (iiw_settings.verbose) out_printf("  %8.5f %c %8.5f \n", s, s < previous ? '<' : ' ', std::min(s, previous));
    if (s < w.best) w.best = s;
    return;
  }
  const int clash = w.selected[i];
  w.direction[static_cast<size_t>(clash)] = 0;
  try_clash_directions(i + 1);
  if (w.factor > 0) {
    w.direction[static_cast<size_t>(clash)] = 1;
    try_clash_directions(i + 1);
  }
}

void check_member_limit() {
  if (w.nmembers > 32) err_abort("Cannot handle complexes with more than 32 characters\nwith implied weights for individual characters");
}

void save_base_weights() {
  // Must run before any weight is changed: restore_base_weights writes these values back.
  w.base_weight.resize(static_cast<size_t>(w.nmembers));
  for (int m = 0; m < w.nmembers; ++m) w.base_weight[static_cast<size_t>(m)] = char_records[rec().members[static_cast<size_t>(m)]].weight;
}

void finish_with_best() {
  store_member_fits(w.best_fits, w.best_steps);
}

double crawl_iiw_complex() {
  check_member_limit();
  // The same seed for each scoring makes the random draws repeat, so a tree gets the same score
  // again and the listing's second pass meets the reconstructions of the first.
  seed_generator(static_cast<uint32_t>(iiw_settings.rseed));
  save_base_weights();
  w.selected.clear();
  w.no_need = false;
  w.scores_varied = false;
  // High enough that the first evaluation becomes the best and fills best_fits and best_steps.
  w.best = 1e21;
  w.factor = -1.0;
  const size_t nclashes = layout().clashes.size();
  w.level.assign(nclashes, 1);
  w.direction.assign(nclashes, 0);
  // No clash is selected yet, so this scores the base weights and settles no_need.
  w.best = evaluate_weighting_scheme();
  w.scheme_counter = 0;
  if (iiw_settings.verbose && w.no_need && !iiw_settings.skipmatches) out_string("No need to crawl weights...\n");
  // Crawling is skipped when no member has extra steps, unless skipmatches asks for it anyway in
  // order to compare the scores.
  if (!(w.no_need && !iiw_settings.skipmatches)) {
    const int sections = static_cast<int>(layout().section_roots.size());
    auto visit_sections = [&] {
      for (int s = 0; s < sections && !stop_state; ++s) {
        w.section = s;
        order_clash_section(s);
        try_clash_directions(0);
      }
      // Leaves no scheme selected, which would otherwise be taken up by the next evaluation.
      w.selected.clear();
    };
    if (iiw_settings.crawl_weak != 0)
      for (w.factor = 1.0 + iiw_settings.crawl_weak; w.factor < 1.99999999 && !stop_state; w.factor += iiw_settings.crawl_weak)
        visit_sections();
    // Whole factors start at 2 or more; with 2 to 6 there are five passes over all sections.
    for (int f = std::max(iiw_settings.crawl_min, 2); f <= iiw_settings.crawl_max && !stop_state; ++f) {
      w.factor = f;
      visit_sections();
    }
  }
  if (iiw_settings.skipmatches && iiw_settings.verbose) {
    if (w.no_need) out_string(w.scores_varied ? "Scores expected to not vary, but they do!! (WRONG SCORES?)" : "Score invariance is OK (expected)...");
    else out_string(w.scores_varied ? "Scores for different weight schemes vary (as expected)" : "Score is invariant...");
    out_string("\n");
  }
  finish_with_best();
  return w.best;
}

// Repeats scoring and reweighting: the members' steps in one round set their weights for the next
// cost matrix, until the steps stay the same.
double successive_iiw_complex() {
  check_member_limit();
  seed_generator(static_cast<uint32_t>(iiw_settings.rseed));
  save_base_weights();
  w.selected.clear();
  w.best = 1e11;
  std::vector<double> fits(static_cast<size_t>(w.nmembers));
  std::vector<int> steps(static_cast<size_t>(w.nmembers)), previous;
  const bool verbose = iiw_settings.verbose != 0;
  if (verbose) {
    out_string("Iter Ch/Wt ");
    for (int c : rec().members) out_printf("%4i ", c);
    out_string("   Score\n");
  }
  int t = 0;
  for (; t < successive_iteration_limit && !stop_state; ++t) {
    {
      // Each round ends with the base weights and their matrix back in place, also when it is left
      // early.
      struct Restore {
        ~Restore() {
          restore_base_weights();
          rebuild_costs_quietly();
        }
      } restore;
      if (t > 0) {
        for (int m = 0; m < w.nmembers; ++m) {
          const int c = rec().members[static_cast<size_t>(m)];
          // The previous steps were stored as min_steps plus homoplasy, so this recovers the
          // homoplasy.
          const double h = previous[static_cast<size_t>(m)] - char_records[c].min_steps;
          // The weight is what one more step would add to the fit h / (h + kval), scaled so that
          // no homoplasy gives 1000. With kval 3, homoplasy 1 gives (2/5 - 1/4) * 4 * 1000, about
          // 600, and homoplasy 2 about 400.
          const double value = 1000.0 * ((h + 1) / (h + 1 + kval) - h / (h + kval)) * (1 + kval);
          char_records[c].weight = static_cast<uint32_t>(std::max(1.0, std::trunc(value)));
        }
        rebuild_costs();
      }
      if (verbose) {
        out_printf("%4i       ", t);
        for (int c : rec().members) out_printf("%4i ", static_cast<int>(char_records[c].weight));
      }
      // The matrix already holds the new weights; the fits are to be summed under the base ones.
      restore_base_weights();
      down_pass();
      const double score = sample_reconstructions();
      if (verbose) out_printf("%8.5f \n", score);
      member_fits(fits, steps);
      if (score < w.best) {
        w.best_fits = fits;
        w.best_steps = steps;
        clear_result_sets();
        w.best = score;
      }
      if (score <= w.best + score_tolerance) record_reconstruction_sets();
    }
    // Equal steps would lead to the same weights again. In the first round there is nothing to
    // compare with.
    if (t > 0 && steps == previous) break;
    previous = steps;
    poll_user(0);
  }
  if (verbose) out_printf("Stabilized on Iter %i...\n", t);
  finish_with_best();
  return w.best;
}

// Full enumeration: every combination at every internal node, deepest
// nodes first, bounded by the partial sum of fits.
void enumerate_full(size_t remaining) {
  // After a stop the recursion unwinds, and each level still takes off what it had counted.
  if (stop_state) return;
  if (remaining == 0) {
    const double score = fit_sum();
    if (score < w.best) {
      w.best = score;
      keep_best_fits();
      clear_result_sets();
    }
    if (score <= w.best + score_tolerance) {
      offer_reconstruction(score);
      record_reconstruction_sets();
    }
    return;
  }
  // Nodes are taken from the end of the order, so the children already have their combinations and
  // the edges to them can be counted at once. The counters must be zero at the first call.
  const int v = w.order[remaining - 1];
  const bool root = v == ntax;
  const std::vector<int32_t>& root_costs = w.down[0];
  for (int i = 0; i < w.n; ++i) {
    if (root && rec().asymmetric > 1 && root_costs[static_cast<size_t>(i)] >= infinite_cost) continue;
    w.choice[static_cast<size_t>(v)] = i;
    if (root) count_root(i, +1);
    for (int ch : w.children[static_cast<size_t>(v)]) count_edge(i, ch, child_choice(ch), +1);
    // Removing an appearance at the root lowers a member's homoplasy, so
    // the partial sum bounds only when no member can lose one there.
    if (root || !w.any_outgroup_inapplicable || remaining == 1) {
      // Further nodes only add changes, so a partial sum above the best cannot recover and the
      // branch is cut. Ties are followed because their combinations belong in the result sets.
      if (fit_sum() <= w.best + score_tolerance) enumerate_full(remaining - 1);
    } else {
      enumerate_full(remaining - 1);
    }
    // The children's choices have not changed since they were counted, so this takes off exactly
    // what was added.
    for (int ch : w.children[static_cast<size_t>(v)]) count_edge(i, ch, child_choice(ch), -1);
    if (root) count_root(i, -1);
  }
}

void offer_reconstruction(double score) {
  if (!listing.on || listing.target < -1.5 || score > listing.target + score_tolerance) return;
  std::vector<int> r;
  for (int v : w.order) r.push_back(w.choice[static_cast<size_t>(v)]);
  // The same reconstruction can be reached by several schemes or draws; comparing the combinations
  // of the internal nodes keeps it from being printed twice.
  if (std::find(listing.stored.begin(), listing.stored.end(), r) != listing.stored.end()) return;
  for (int v : w.order) chosen_combination[static_cast<size_t>(v)] = w.choice[static_cast<size_t>(v)];
  print_complex_reconstruction(listing.tree_number, w.tree, w.k, static_cast<int>(listing.stored.size()));
  listing.stored.push_back(r);
  // The list is full: this target turns away every later offer and makes listing_open false.
  if (static_cast<int>(listing.stored.size()) >= iiw_settings.recsave) listing.target = -2.0;
}

// Limited enumeration. Each member's states are first restricted node by
// node: a node whose subtree shows the member in one applicable state only
// takes that state, a node whose children agree (both fixed) takes their
// state; terminals scored with several (not all) combinations have them
// tried too. Every reconstruction tried is counted in full, so the score
// found is always that of a real reconstruction.
constexpr uint32_t missing_mark = 1u << 31;
std::vector<std::vector<uint32_t>> limited_sets;  // per node and member
std::vector<int> limited_list;                    // nodes to assign, taken from the end

// State 2 gives 4 and inapplicable gives bit 31. States from 30 up share bit 30, so they cannot be
// told apart in these sets.
uint32_t value_bit(int v) { return v < 0 ? missing_mark : 1u << std::min(state_of(v), 30); }

size_t prepare_limited_enumeration() {
  lay_out_dependences(w.k);
  const int top = top_bit();
  limited_sets.assign(static_cast<size_t>(w.nodes), std::vector<uint32_t>(static_cast<size_t>(w.nmembers), 0));
  limited_list = w.order;
  for (int t = 0; t < ntax; ++t) {
    // A zero parent means that the terminal is not in the tree.
    if (w.tree[t] == 0) continue;
    const uint32_t* set = complex_node_set(w.k, t);
    int count = 0;
    for (int i = 0; i < w.n; ++i) count += has_bit(set, i);
    for (int m = 0; m < w.nmembers; ++m) {
      const uint32_t cell = get_cell(t, rec().members[static_cast<size_t>(m)]);
      uint32_t& s = limited_sets[static_cast<size_t>(t)][static_cast<size_t>(m)];
      if (cell_is_missing(cell)) {
        // The bare mark means missing but applicable in every allowed combination; if one of them
        // has the member inapplicable, all bits are set, which leaves the terminal and the nodes
        // above it unrestricted.
        s = missing_mark;
        for (int i = 0; i < w.n; ++i)
          if (has_bit(set, i) && member_value(i, m) < 0) s = ~0u;
      } else {
        const uint32_t states = cell & missing_test_mask & ~(1u << top);
        // Just a cell with a single state and no inapplicable bit restricts the member; a
        // polymorphic one leaves the set at 0, no restriction.
        if (std::popcount(states) == 1 && !(cell & (1u << top))) s = states;
      }
    }
    // Terminals are added behind the internal nodes and so are assigned first, before their
    // parents need them. One that allows all combinations is left to be read from its cell.
    if (count > 1 && count < w.n) {
      limited_list.push_back(t);
      w.terminal_enumerated[static_cast<size_t>(t)] = 1;
    }
  }
  for (size_t x = w.order.size(); x-- > 0;) {
    const int v = w.order[x];
    const auto& kids = w.children[static_cast<size_t>(v)];
    // The sister lookup further down also depends on there being exactly two children.
    if (kids.size() != 2) err_abort("Only binary trees!!");
    for (int m = 0; m < w.nmembers; ++m) {
      const uint32_t a = limited_sets[static_cast<size_t>(kids[0])][static_cast<size_t>(m)];
      const uint32_t b = limited_sets[static_cast<size_t>(kids[1])][static_cast<size_t>(m)];
      // States are united, while the mark survives only if both children have it: states 0 and 1
      // give the bits 1 | 2 = 3.
      limited_sets[static_cast<size_t>(v)][static_cast<size_t>(m)] = ((a | b) & ~missing_mark) | (a & b & missing_mark);
    }
  }
  // Conflicts are cleared after the whole pass, not during it. A node with 3 whose sister has 1
  // must pass 3 on to the parent; cleared early, it would leave the parent wrongly held to state
  // 0.
  for (int v : w.order)
    for (int m = 0; m < w.nmembers; ++m) {
      uint32_t& s = limited_sets[static_cast<size_t>(v)][static_cast<size_t>(m)];
      if (std::popcount(s & ~missing_mark) > 1) s = 0;
    }
  for (int v : w.order) {
    if (v == ntax) continue;
    const int parent = w.tree[v];
    const auto& kids = w.children[static_cast<size_t>(parent)];
    const int sister = kids[0] == v ? kids[1] : kids[0];
    for (int m = 0; m < w.nmembers; ++m) {
      uint32_t& s = limited_sets[static_cast<size_t>(v)][static_cast<size_t>(m)];
      if ((s & missing_mark) != (limited_sets[static_cast<size_t>(sister)][static_cast<size_t>(m)] & missing_mark)) s = 0;
    }
  }
  return limited_list.size();
}

bool fixed_node(int v) { return v < ntax && !w.terminal_enumerated[static_cast<size_t>(v)]; }

// Whether combination i is allowed at node v.
bool limited_allows(int v, int i) {
  if (v < ntax) {
    // Among terminals, only enumerated ones get here, and each keeps to the combinations of its
    // own set.
    if (!has_bit(complex_node_set(w.k, v), i)) return false;
    for (int m = 0; m < w.nmembers; ++m) {
      const uint32_t s = limited_sets[static_cast<size_t>(v)][static_cast<size_t>(m)];
      if ((s & ~missing_mark) && s != ~0u && member_value(i, m) >= 0 && !(value_bit(member_value(i, m)) & s)) return false;
    }
    return true;
  }
  const auto& kids = w.children[static_cast<size_t>(v)];
  for (int m = 0; m < w.nmembers; ++m) {
    const int value = member_value(i, m);
    if (fixed_node(kids[0]) && fixed_node(kids[1])) {
      const int a = member_value(child_choice(kids[0]), m), b = member_value(child_choice(kids[1]), m);
      // When both children are fixed terminals with the same value, the node takes that value,
      // inapplicable included.
      if (a == b && value != a) return false;
    }
    const uint32_t s = limited_sets[static_cast<size_t>(v)][static_cast<size_t>(m)] & ~missing_mark;
    // A state restriction also rules out the member being inapplicable at the node.
    if (s && (value < 0 || !(value_bit(value) & s))) return false;
  }
  return true;
}

// Same scheme of counting, bounding and undoing as enumerate_full, but over limited_list and the
// combinations limited_allows lets through.
void enumerate_limited(size_t remaining) {
  if (stop_state) return;
  if (remaining == 0) {
    const double score = fit_sum();
    if (score < w.best) {
      w.best = score;
      keep_best_fits();
      clear_result_sets();
    }
    if (score <= w.best + score_tolerance) record_reconstruction_sets();
    return;
  }
  const int v = limited_list[remaining - 1];
  const bool root = v == ntax;
  for (int i = 0; i < w.n; ++i) {
    if (root && rec().asymmetric > 1 && w.down[0][static_cast<size_t>(i)] >= infinite_cost) continue;
    if (!limited_allows(v, i)) continue;
    w.choice[static_cast<size_t>(v)] = i;
    if (root) count_root(i, +1);
    // A terminal has no edges of its own to count; its edge is counted when its parent is
    // assigned.
    if (v >= ntax)
      for (int ch : w.children[static_cast<size_t>(v)]) count_edge(i, ch, child_choice(ch), +1);
    if (root || !w.any_outgroup_inapplicable || remaining == 1) {
      if (fit_sum() <= w.best + score_tolerance) enumerate_limited(remaining - 1);
    } else {
      enumerate_limited(remaining - 1);
    }
    if (v >= ntax)
      for (int ch : w.children[static_cast<size_t>(v)]) count_edge(i, ch, child_choice(ch), -1);
    if (root) count_root(i, -1);
  }
}

// Stays set for the rest of the process, so the warning appears once.
bool internal_steps_warned = false;

void warn_internal_steps_limited() {
  if (internal_steps_warned) return;
  for (int c : rec().members)
    if (char_records[c].internal_steps > 0) {
      warn_printf("Limited exhaustive reconstructions of complexes with\nindividual implied weights may have problems when some\ncharacters (e.g. %i, in complex %i) have internal steps.\nSome of the limitations will not be applied to those character(s)", c, w.k);
      internal_steps_warned = true;
      return;
    }
}

void set_up(const int* tree, int k) {
  w.tree = tree;
  w.k = k;
  const ComplexRecord& cr = rec();
  w.n = cr.ncombinations;
  w.words = (w.n + 31) / 32;
  w.nmembers = cr.nmembers;
  w.nodes = tree_node_count(tree);
  const int nint = build_node_lists(node_list, tree);
  // Copied out of the shared node_list, which other routines can refill.
  w.order.assign(node_list, node_list + nint);
  w.children.assign(static_cast<size_t>(w.nodes), {});
  for (int v = 0; v < w.nodes; ++v) {
    // The root has no parent, and terminals outside the tree have none either.
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    w.children[static_cast<size_t>(tree[v])].push_back(v);
  }
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0 && taxon_active && !taxon_active[t]) err_abort("You cannot optimize trees that include inactive taxa");
  w.choice.assign(static_cast<size_t>(w.nodes), 0);
  w.terminal_choice.assign(static_cast<size_t>(ntax), -1);
  w.terminal_enumerated.assign(static_cast<size_t>(ntax), 0);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    const uint32_t* set = complex_node_set(k, t);
    int first = -1, count = 0;
    for (int i = 0; i < w.n; ++i)
      if (has_bit(set, i)) {
        if (first < 0) first = i;
        ++count;
      }
    // Reported for a terminal whose set is empty, with its number.
    if (first < 0) err_printf("A node with no states: %i?", t);
    // Matters just where full enumeration will really be used, hence the tests of the methods that
    // go before it.
    if (count > 1 && iiw_settings.enumerate && !iiw_settings.crawl && !iiw_settings.successive &&
        !(iiw_settings.paths && complex_has_paths_mark(k)))
      err_abort("Sorry, the exhaustive enumeration can't deal with polymorphisms");
    w.terminal_choice[static_cast<size_t>(t)] = first;
  }
  w.down.assign(static_cast<size_t>(w.nodes - ntax), std::vector<int32_t>(static_cast<size_t>(w.n), 0));
  w.changes.assign(static_cast<size_t>(w.nmembers), 0);
  w.counts.assign(static_cast<size_t>(w.nmembers), {});
  w.raw_extra.assign(static_cast<size_t>(w.nmembers), 0);
  w.best_fits.assign(static_cast<size_t>(w.nmembers), 0.0);
  w.best_steps.assign(static_cast<size_t>(w.nmembers), 0);
  w.result_sets.assign(static_cast<size_t>(w.nodes) * static_cast<size_t>(w.words), 0u);
  reset_homoplasy_ranges();
  w.check_stage = 1;
  w.selected.clear();
  w.any_outgroup_inapplicable = false;
  for (int c : cr.members)
    if (c < static_cast<int>(outgroup_inapplicable.size()) && outgroup_inapplicable[static_cast<size_t>(c)]) w.any_outgroup_inapplicable = true;
}

// The members' state sets at the internal nodes: the union over the
// combinations of the best reconstructions.
void write_internal_cells() {
  // Overwrites the cells of the internal nodes unless switched off; the terminals' cells are left
  // alone.
  if (iiw_internal_rows_off) return;
  const uint32_t inapplicable = 1u << top_bit();
  for (int m = 0; m < w.nmembers; ++m) {
    const int c = rec().members[static_cast<size_t>(m)];
    for (int v : w.order) {
      const uint32_t* set = &w.result_sets[static_cast<size_t>(v) * static_cast<size_t>(w.words)];
      uint32_t cell = 0;
      for (int i = 0; i < w.n; ++i) {
        if (!has_bit(set, i)) continue;
        const int value = member_value(i, m);
        // Best reconstructions with values 0, 2 and inapplicable give a cell with bits 0, 2 and
        // the top one; a new state opens the cell to the whole missing_mask.
        if (value < 0) cell |= inapplicable;
        else if (is_new_state(value)) cell |= missing_mask;
        else cell |= 1u << state_of(value);
      }
      set_cell(v, c, cell);
    }
  }
}

}  // namespace

namespace iiw_work {

const int* tree() { return w.tree; }
int complex_number() { return w.k; }
const std::vector<int>& internal_order() { return w.order; }
const std::vector<std::vector<int>>& children() { return w.children; }
void down_pass() { ::down_pass(); }
// For a terminal the costs come from the complex's own tables, for an internal node from the last
// down_pass.
const int32_t* down_costs(int node) { return node < ntax ? complex_node_costs(w.k, node) : w.down[static_cast<size_t>(node - ntax)].data(); }
void rebuild_costs() { ::rebuild_costs(); }
double sample_reconstructions() { return ::sample_reconstructions(); }
double score_current_reconstruction() { return ::score_reconstruction(); }
void member_fits(std::vector<double>& fits, std::vector<int>& steps) { ::member_fits(fits, steps); }
// The sets are united word by word with those present, so the caller must lay them out in the same
// way: w.words words for each node, from node 0.
void add_result_sets(const std::vector<uint32_t>& sets) {
  for (size_t i = 0; i < sets.size() && i < w.result_sets.size(); ++i) w.result_sets[i] |= sets[i];
}
void add_current_reconstruction() { record_reconstruction_sets(); }
bool listing_open() { return listing.on && listing.target > -1.5; }
void offer_reconstruction(const std::vector<int>& choice) {
  // Replaces the internal choices and counts them afresh, so what is offered carries its real
  // score and not an estimate.
  for (int v : w.order) w.choice[static_cast<size_t>(v)] = choice[static_cast<size_t>(v)];
  ::offer_reconstruction(score_reconstruction());
}

}  // namespace iiw_work

double iiw_member_fit(int c, int h) {
  if (h <= 0) return 0.0;
  const CharRecord& r = char_records[c];
  // A concavity of the character's own takes precedence over the special case for Sankoff
  // characters.
  const bool own = xkimp_on && individual_concavities && char_concavity && char_concavity[c] > 0;
  if (!own && is_sankoff_char(r) && !r.costs_form_tree) {
    // Homoplasy is measured in units of the smallest cost, at least 1, so that costs multiplied
    // throughout give the same fit. With h 4, smallest cost 2 and kval 3, d is 2 and the fit 2 / 5
    // = 0.4.
    const double d = static_cast<double>(h) / std::max(1, r.smallest_cost);
    return d / (kval + d);
  }
  return char_distortion(c, h);
}

// Sets the number of changes each member can have without homoplasy, which member_extra subtracts,
// and marks the members whose gain count_root takes off at the root. It must run before the
// complex is scored on a tree.
void set_member_floors(int k) {
  const ComplexRecord& cr = complexes[static_cast<size_t>(k)];
  IiwLayout& lay = iiw_layouts[static_cast<size_t>(k)];
  lay.largest_cost.assign(static_cast<size_t>(cr.nmembers), 0);
  lay.member_floor.assign(static_cast<size_t>(cr.nmembers), 0);
  if (outgroup_inapplicable.size() != static_cast<size_t>(nchar)) outgroup_inapplicable.assign(static_cast<size_t>(nchar), 0);
  const int o = outgroup >= 0 && outgroup < ntax ? outgroup : 0;
  for (int m = 0; m < cr.nmembers; ++m) {
    const int c = cr.members[static_cast<size_t>(m)];
    const CharRecord& r = char_records[c];
    outgroup_inapplicable[static_cast<size_t>(c)] = 0;
    int largest = 0;
    if (is_sankoff_char(r))
      for (int a = 0; a < static_cast<int>(r.nstates); ++a)
        for (int b = 0; b < static_cast<int>(r.nstates); ++b) largest = std::max(largest, r.cost_matrix[a][b]);
    lay.largest_cost[static_cast<size_t>(m)] = largest;
    int floor = r.min_steps;
    const DependenceRecord& d = lay.scheme[static_cast<size_t>(m)];
    // Only dependent members with no observation in the outgroup need a floor other than
    // min_steps.
    if (!d.superordinates.empty() && cell_is_missing(get_cell(o, c))) {
      int sup = d.superordinates[0];
      int sc = cr.members[static_cast<size_t>(sup)];
      uint32_t b = get_cell(o, sc);
      uint32_t mask = lay.scheme[static_cast<size_t>(sup)].state_mask;
      if (!iiw_settings.paths) mask &= ~(r.observed_states);
      if (!(b & mask & missing_test_mask) || cell_is_missing(b)) {
        if ((r.observed_states & missing_test_mask) == 0) {
          floor = 0;
        } else if (cell_is_missing(b)) {
          // Climbs to the nearest superordinate with an observation in the outgroup. The guard
          // ends the climb after nmembers steps even if the dependences form a circle.
          for (int guard = 0; guard < cr.nmembers && cell_is_missing(b); ++guard) {
            const DependenceRecord& up = lay.scheme[static_cast<size_t>(sup)];
            if (up.superordinates.empty()) break;
            sup = up.superordinates[0];
            sc = cr.members[static_cast<size_t>(sup)];
            b = get_cell(o, sc);
          }
          if (cell_is_missing(b) || (b & lay.scheme[static_cast<size_t>(sup)].state_mask & missing_test_mask)) {
            outgroup_inapplicable[static_cast<size_t>(c)] = 1;
          }
          floor = r.min_steps;
        } else {
          // The outgroup lacks the character, so one gain has to happen anyway and the floor rises
          // by what add_change charges for it. An unordered member with min_steps 1 gets 2: one
          // gain and one change leave no extra steps. An additive one with min_steps 2 gets 4.
          floor = r.additive ? std::max(2 * r.min_steps, 1) : is_sankoff_char(r) ? r.min_steps + largest : r.min_steps + 1;
        }
      }
    }
    lay.member_floor[static_cast<size_t>(m)] = floor;
  }
}

namespace {

// The members' steps left in their records by the best result widen the
// ranges (the paths method counts its best result there only).
void widen_with_recorded_steps() {
  if (!iiw_homoplasy_ranges.on) return;
  for (int m = 0; m < w.nmembers; ++m) {
    const CharRecord& r = char_records[rec().members[static_cast<size_t>(m)]];
    // The recorded steps are min_steps plus homoplasy, so the difference gives the homoplasy back.
    widen_homoplasy_range(m, std::max(0, static_cast<int>(r.steps) - static_cast<int>(r.min_steps)));
  }
}

double score_iiw_complex_tree_once(const int* tree, int k);

}  // namespace

const uint32_t* iiw_result_sets(int* words, int* nodes) {
  *words = w.words;
  *nodes = w.words > 0 ? static_cast<int>(w.result_sets.size() / static_cast<size_t>(w.words)) : 0;
  // Points into the shared work state: valid until the next complex is set up.
  return w.result_sets.data();
}

double score_iiw_complex_tree(const int* tree, int k) {
  const double score = score_iiw_complex_tree_once(tree, k);
  widen_with_recorded_steps();
  return score;
}

namespace {

double score_iiw_complex_tree_once(const int* tree, int k) {
  set_up(tree, k);
  set_member_floors(k);
  bool paths_abandoned = false;
  double score = 0.0;
  if (iiw_settings.paths && complex_has_paths_mark(k)) {
    if (score_complex_paths(tree, k, &score)) {
      // A reconstruction drawn under the paths' constraints may still give
      // its dependents' steps another way than the best one: when none of
      // them reached the best score, the listing enumerates in full.
      if (listing.on && listing.stored.empty() && listing.target > -1.5) {
        // With the best score already known, the enumeration serves to find reconstructions that
        // tie it. The down-pass supplies the root costs and the counters start from zero.
        w.best = score;
        down_pass();
        clear_counters();
        enumerate_full(w.order.size());
      }
      write_internal_cells();
      rec().score = score;
      rec().fit = score;
      return score;
    }
    // Paths could not be used: crawling takes over, even if successive reweighting or enumeration
    // is what the settings ask for.
    paths_abandoned = true;
  }
  if (iiw_settings.successive && !paths_abandoned) {
    score = successive_iiw_complex();
  } else if (iiw_settings.crawl || paths_abandoned) {
    score = crawl_iiw_complex();
  } else if (iiw_settings.enumerate) {
    check_member_limit();
    w.best = 1e11;
    save_base_weights();
    down_pass();
    // A sampled reconstruction gives the enumeration a real score to bound against from the start;
    // its fits and sets are kept in case nothing better turns up.
    w.best = sample_reconstructions();
    keep_best_fits();
    clear_result_sets();
    record_reconstruction_sets();
    // Sampling leaves its reconstruction counted, and the enumerator adds to the counters.
    clear_counters();
    if (iiw_settings.verbose) out_string("Calling enumerator of reconstructions (unlimited)\n");
    enumerate_full(w.order.size());
    finish_with_best();
    score = w.best;
  } else {
    check_member_limit();
    save_base_weights();
    down_pass();
    w.best = sample_reconstructions();
    keep_best_fits();
    clear_result_sets();
    record_reconstruction_sets();
    clear_counters();
    warn_internal_steps_limited();
    // Must follow the sampling: it marks terminals as enumerated, which changes how count_edge and
    // child_choice read them.
    const size_t count = prepare_limited_enumeration();
    if (iiw_settings.verbose) out_string("Calling enumerator of reconstructions (limited)\n");
    enumerate_limited(count);
    finish_with_best();
    score = w.best;
  }
  write_internal_cells();
  rec().score = score;
  rec().fit = score;
  return score;
}

}  // namespace

void check_iiw_listing(int k) {
  const IiwSettings& s = iiw_settings;
  // Reconstructions are offered for listing by the crawling, full enumeration and paths methods;
  // the other two do not offer theirs.
  const bool crawled = (s.paths && complex_has_paths_mark(k)) || (!s.successive && (s.crawl || s.enumerate));
  if (!crawled)
    err_abort("Reconstructions under individual implied weights for\ncharacters in complexes can't be shown with options\n\"limenum\", or \"successive\". Set \"wtlinks\" to\n\"crawl\" or \"paths\", and try again...");
}

void list_iiw_reconstructions(int tree_number, const int* tree, int k) {
  check_iiw_listing(k);
  const int verbose = iiw_settings.verbose;
  struct Restore {
    int verbose;
    ~Restore() {
      iiw_settings.verbose = verbose;
      // Closes the listing and forgets its reconstructions, also when scoring is broken off by an
      // exception.
      listing = Listing{};
    }
  } restore{verbose};
  iiw_settings.verbose = 0;
  // Two passes: the first finds the best score with the listing off, the second scores the same
  // tree again and prints what reaches that score.
  const double best = score_iiw_complex_tree(tree, k);
  listing.on = true;
  listing.target = best;
  listing.tree_number = tree_number;
  score_iiw_complex_tree(tree, k);
}

int save_missing_primaries(int g) {
  // The group is one bit of a 32-bit mask, so g must lie between 0 and 31. The group is emptied
  // before it is filled anew.
  const uint32_t bit = 1u << g;
  for (int c = 0; c < nchar; ++c) char_groups[c] &= ~bit;
  {
    // Messages are silenced just while the data are being prepared; the destructor brings back
    // both settings.
    struct Restore {
      unsigned char dialogs = warn_dialogs, silent = silent_flags;
      ~Restore() {
        warn_dialogs = dialogs;
        silent_flags = silent;
      }
    } restore;
    warn_dialogs = 0;
    silent_flags = 7;
    prepare_optimization();
  }
  // A primary is missing in the outgroup when the outgroup still fits the
  // complex with the primary given its lowest observed state, while an
  // inapplicability rule of a member names it.
  const int o = outgroup >= 0 && outgroup < ntax ? outgroup : 0;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& cr = complexes[static_cast<size_t>(k)];
    for (int c : cr.members)
      for (int q = 0; q < char_links[c].count; ++q) {
        const LinkRule& rule = char_links[c].rules[q];
        // Of the rules, just static ones without dependent states and without nsubs are looked at.
        if (rule.kind != rule_static || rule.dependent_states != 0 || rule.nsubs) continue;
        for (int i = 0; i < rule.ncond; ++i) {
          const int primary = rule.cond_chars[i];
          if (primary < 0 || primary >= nchar || !char_records[primary].active) continue;
          const uint32_t observed = char_records[primary].observed_states & missing_test_mask;
          const uint32_t cell = get_cell(o, primary);
          // A cell that contains every observed state says no more than a missing one and is
          // treated alike.
          if (!observed || !(cell_is_missing(cell) || (cell & observed) == observed)) continue;
          // The outgroup's cell is changed for the length of one test and put back before anything
          // else reads it.
          set_cell(o, primary, 1u << std::countr_zero(observed));
          const bool still_fits = taxon_fits_complex(k, o, c) != 0;
          set_cell(o, primary, cell);
          if (still_fits) char_groups[primary] |= bit;
        }
      }
  }
  char_groups_defined |= bit;
  // Counted at the end because several rules can name the same primary, which belongs to the group
  // once.
  int count = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_groups[c] & bit) ++count;
  return count;
}
