// Scoring given trees character by character, checked against a reference
// scorer written here from first principles: a full dynamic programme over
// state costs (unit costs for non-additive characters, |i - j| for additive
// ones, the cost matrix for Sankoff characters) on trees with polytomies and
// absent taxa, and over candidate values for continuous characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/step_bounds.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/implied_weights.h"
#include "weights/sankoff_minmax.h"

namespace {

using Cost = int64_t;
// A quarter of the largest int64_t, so a capped sum plus one more capped cost stays far from
// overflow. Any cost that reaches this value counts as impossible.
constexpr Cost inf_cost = std::numeric_limits<Cost>::max() / 4;

// ---------------------------------------------------------------------------
// A data set in storage the test owns; the globals point at it while it
// lives. The optimisation data come from the arena and go with opt_lock.

class ScoringData : public HandData {
 public:
  // The node arrays are sized from node_slots, so they are filled after build. The globals then
  // hold raw pointers into these vectors, which must not be resized while the object lives.
  ScoringData(int taxa, int chars, int width) {
    init_interpreter();
    reset_settings();
    build(taxa, chars, width, true);
    for (auto& r : records_) r.char_type = type_numeric;
    const size_t S = static_cast<size_t>(node_slots) + 2;
    for (auto* v : {&fc_, &ns_, &nl_, &cc_, &sc_}) v->assign(S, -1);
    first_child = fc_.data();
    next_sister = ns_.data();
    node_list = nl_.data();
    child_counts = cc_.data();
    second_child = sc_.data();
  }
  // The optimisation lock goes first, while the matrix it was built from still exists. The node
  // globals are cleared before their vectors die, and the settings are put back so that a test
  // which turns on implied weighting does not pass it to the next one.
  ~ScoringData() {
    ram_unlock_if_held(&opt_lock);
    first_child = next_sister = node_list = child_counts = second_child = nullptr;
    release();
    reset_settings();
    select_width_routines();
  }

  // Static, so that RealData can call it without building a matrix. aw_on is not among these
  // settings; a test that sets it has to clear it itself.
  static void reset_settings() {
    minmax_valid = 0;
    minmax_active_only = 0;
    exact_minima = 0;
    seclevel = 0;
    kimp_on = 0;
    xkimp_on = 0;
    individual_concavities = 0;
    user_wt_function = 0;
    continuous_count = 0;
    fill_sankoff = 1;
    outgroup = 0;
    kval = 3.0;
    skip_inactive_once = 0;
  }

  void cell(int t, int c, uint32_t v) { set_cell(t, c, v); }
  // Packs an interval into one 32-bit cell, low end in the lower half and high end in the upper,
  // so both ends must fit in 16 bits and the matrix must be built with width 4. The character
  // comes first here, while cell takes the taxon first.
  void continuous(int c, int t, uint32_t low, uint32_t high) {
    reinterpret_cast<uint32_t*>(matrix_rows[t])[c] = (high << 16) | low;
    rec(c).is_continuous = 1;
    rec(c).char_type = type_continuous;
  }
  // Rebuilds the optimisation data for the current cells and settings.
  void prepare() {
    // Dropping the lock and marking each character's bounds dirty forces a full rebuild. Without
    // this, a second prepare_optimization with nothing marked as changed keeps what it already
    // has, and edits to cells or settings could go unnoticed.
    ram_unlock_if_held(&opt_lock);
    for (auto& r : records_) r.minmax_dirty = 1;
    minmax_valid = 0;
    OutputCapture quiet;
    prepare_optimization();
  }

 private:
  // Storage behind first_child, next_sister, node_list, child_counts and second_child.
  std::vector<int> fc_, ns_, nl_, cc_, sc_;
};

// ---------------------------------------------------------------------------
// Trees

// A tree vector from (child, parent) pairs; the root is ntax.
std::vector<int> make_tree(int nodes, std::initializer_list<std::pair<int, int>> links) {
  // An entry of 0 means the terminal is absent, which is unambiguous because node 0 is a terminal
  // and cannot be a parent. The root has no parent, so its slot holds one more than the highest
  // node in use: the five-taxon bush has entries 0 to 4 equal to 5 and entry 5 equal to 6.
  std::vector<int> tree(static_cast<size_t>(node_slots) + 1, 0);
  tree[static_cast<size_t>(ntax)] = nodes;
  for (auto [child, parent] : links) tree[static_cast<size_t>(child)] = parent;
  return tree;
}

// A random tree of the taxa flagged present: random binary first, then
// every internal node but the root collapsed with the given chance.
std::vector<int> random_tree(std::mt19937& rng, const std::vector<int>& present, double collapse) {
  // Needs at least two taxa in present. Two are joined at the root, then each further taxon brings
  // one new internal node, so m taxa give m - 1 internal nodes before any collapsing.
  std::vector<int> tree(static_cast<size_t>(node_slots) + 1, 0);
  std::vector<int> taxa = present;
  std::shuffle(taxa.begin(), taxa.end(), rng);
  tree[static_cast<size_t>(taxa[0])] = ntax;
  tree[static_cast<size_t>(taxa[1])] = ntax;
  int next = ntax + 1;
  std::vector<int> placed{taxa[0], taxa[1]};
  for (size_t i = 2; i < taxa.size(); ++i) {
    // Insert on the branch above a random node (never above the root).
    std::vector<int> candidates = placed;
    // Starting at ntax + 1 leaves the root out, so a new node always has a parent to hang from.
    for (int v = ntax + 1; v < next; ++v) candidates.push_back(v);
    const int x = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)];
    const int u = next++;
    // The new node u takes over the parent of x before x is moved under u. With the two
    // assignments swapped, u would become its own parent and the tree would contain a loop.
    tree[static_cast<size_t>(u)] = tree[static_cast<size_t>(x)];
    tree[static_cast<size_t>(x)] = u;
    tree[static_cast<size_t>(taxa[i])] = u;
    placed.push_back(taxa[i]);
  }
  // The root's slot carries the node count, and has to be filled in before the tree is handed to
  // collapse_marked_nodes.
  tree[static_cast<size_t>(ntax)] = next;
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  bool any = false;
  std::bernoulli_distribution fold(collapse);
  // The chained assignment sets both the node's mark and the any flag. The root is outside the
  // loop and so is not marked.
  for (int v = ntax + 1; v < next; ++v)
    if (fold(rng)) marks[static_cast<size_t>(v)] = any = true;
  // Collapsing reduces the number of nodes, so callers take the count from tree[ntax] afterwards
  // and do not work it out from the number of taxa.
  if (any) collapse_marked_nodes(tree.data(), marks.data());
  return tree;
}

std::vector<int> all_taxa() {
  std::vector<int> v;
  for (int t = 0; t < ntax; ++t) v.push_back(t);
  return v;
}

// Children of every node, straight from the parent vector.
std::vector<std::vector<int>> children_of(const std::vector<int>& tree) {
  // The root is skipped because its slot is a count and not a parent, and terminals with parent 0
  // are absent from the tree. Internal nodes get no such test: their numbers must run without gaps
  // from ntax to n - 1, or an unused one would be listed as a child of node 0.
  const int n = tree[static_cast<size_t>(ntax)];
  std::vector<std::vector<int>> kids(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) {
    if (x == ntax) continue;
    if (x < ntax && tree[static_cast<size_t>(x)] == 0) continue;
    kids[static_cast<size_t>(tree[static_cast<size_t>(x)])].push_back(x);
  }
  return kids;
}

// ---------------------------------------------------------------------------
// Reference scorer: cost vectors by dynamic programming.

struct Reference {
  // Held by reference, so the caller's tree vector must outlive this object.
  const std::vector<int>& tree;
  std::vector<std::vector<int>> kids;
  int n;  // states
  // cost(s, t) is the price of going from state s in the ancestor to state t in the descendant.
  // The order matters for asymmetric cost matrices.
  std::function<Cost(int, int)> cost;
  std::function<uint32_t(int)> leaf;  // cell of a terminal
  // When set, node fixed_node may take state fixed_state and no other. The default of -1 matches
  // no node, which leaves the tree free.
  int fixed_node = -1, fixed_state = -1;

  // Returns, for each state, the least cost of the subtree above v if v has that state. Every
  // child adds its own cheapest choice, so polytomies need no special case. With unit costs, a
  // node over terminals {0} and {1} gets 1 for state 0, 1 for state 1 and 2 for every other state.
  std::vector<Cost> down(int v) const {
    std::vector<Cost> out(static_cast<size_t>(n), 0);
    if (v < ntax) {
      const uint32_t c = leaf(v);
      // A terminal may take any state set in its cell for free, so a polymorphic cell costs
      // nothing by itself.
      for (int s = 0; s < n; ++s) out[static_cast<size_t>(s)] = (c >> s) & 1 ? 0 : inf_cost;
    } else {
      for (int ch : kids[static_cast<size_t>(v)]) {
        const std::vector<Cost> below = down(ch);
        for (int s = 0; s < n; ++s) {
          // Impossible child states are skipped, and best stays at inf_cost if no state is
          // possible. The sum is capped again below, so impossible costs do not pile up from node
          // to node.
          Cost best = inf_cost;
          for (int t = 0; t < n; ++t)
            if (below[static_cast<size_t>(t)] < inf_cost) best = std::min(best, cost(s, t) + below[static_cast<size_t>(t)]);
          out[static_cast<size_t>(s)] = std::min(inf_cost, out[static_cast<size_t>(s)] + best);
        }
      }
    }
    // The restriction is applied after the children are summed, so it works for internal nodes and
    // terminals alike, and the ancestor sees just the one permitted state.
    if (v == fixed_node)
      for (int s = 0; s < n; ++s)
        if (s != fixed_state) out[static_cast<size_t>(s)] = inf_cost;
    return out;
  }
  // Bit s of root_allowed permits state s at the root. If no permitted state is possible the
  // result is inf_cost.
  Cost length(uint32_t root_allowed = 0xFFFFFFFFu) const {
    const std::vector<Cost> r = down(ntax);
    Cost best = inf_cost;
    for (int s = 0; s < n; ++s)
      if ((root_allowed >> s) & 1) best = std::min(best, r[static_cast<size_t>(s)]);
    return best;
  }
};

// Picks the cost function from the character's flags. A character marked as Sankoff but without a
// cost matrix is treated as additive or non-additive. The functions read the live matrix cells and
// cost rows, so the result describes the data as they stand when it is run, not when it was made.
Reference reference_for(const std::vector<int>& tree, int c) {
  const CharRecord& r = char_records[c];
  Reference ref{tree, children_of(tree), 0, {}, {}};
  ref.leaf = [c](int t) { return get_cell(t, c); };
  if (r.sankoff && r.cost_matrix) {
    ref.n = static_cast<int>(r.nstates);
    int32_t** m = r.cost_matrix;
    ref.cost = [m](int s, int t) { return Cost{m[s][t]}; };
  } else {
    ref.n = max_states;
    if (r.additive)
      ref.cost = [](int s, int t) { return Cost{s > t ? s - t : t - s}; };
    else
      ref.cost = [](int s, int t) { return Cost{s != t}; };
  }
  return ref;
}

// For a Sankoff character with an ancestral outgroup, the root may take just the states in the
// outgroup's cell. If that cell is {3}, the mask is 8 and a cheaper root at state 0 is not
// considered.
Cost reference_steps(const std::vector<int>& tree, int c) {
  const CharRecord& r = char_records[c];
  Reference ref = reference_for(tree, c);
  uint32_t allowed = 0xFFFFFFFFu;
  if (r.sankoff && r.cost_matrix && r.outgroup_ancestral) allowed = get_cell(outgroup, c);
  return ref.length(allowed);
}

// The states of node v that some most parsimonious reconstruction gives it.
uint32_t reference_final_set(const std::vector<int>& tree, int c, int v) {
  // Pins node v to each state in turn and keeps the states for which the tree is no longer than
  // the free optimum. That is one full pass per state, so the range is first cut to nstates, and
  // best is taken over that same range to keep the lengths comparable. No ancestral restriction is
  // applied at the root.
  Reference ref = reference_for(tree, c);
  ref.n = std::max(1, static_cast<int>(char_records[c].nstates));
  const Cost best = ref.length();
  uint32_t set = 0;
  for (int s = 0; s < ref.n; ++s) {
    ref.fixed_node = v;
    ref.fixed_state = s;
    if (ref.length() == best) set |= uint32_t{1} << s;
  }
  return set;
}

// Continuous characters: candidate values are the ends of the terminals'
// intervals, where linear parsimony always has an optimum.
double reference_continuous(const std::vector<int>& tree, int c, int fixed_node = -1, int64_t fixed_value = -1) {
  // Works in the integer units of the cells and multiplies by 0.001 at the end, so an interval of
  // 1000 to 2000 beside a point at 3500 gives 1.5. A fixed_value has to be one of the candidate
  // values, because otherwise every value at fixed_node is ruled out.
  auto kids = children_of(tree);
  auto cellof = [c](int t) { return reinterpret_cast<const uint32_t*>(matrix_rows[t])[c]; };
  std::vector<int64_t> values;
  for (int t = 0; t < ntax; ++t) {
    if (tree[static_cast<size_t>(t)] == 0) continue;
    values.push_back(cellof(t) & 0xFFFF);
    values.push_back(cellof(t) >> 16);
  }
  std::sort(values.begin(), values.end());
  // std::unique removes neighbouring duplicates only, so it depends on the sort just before it.
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::function<std::vector<int64_t>(int)> down = [&](int v) {
    std::vector<int64_t> out(values.size(), 0);
    if (v < ntax) {
      // A value inside the interval costs nothing, one outside costs its distance to the nearer
      // end. For 1000 to 2000, the value 1500 costs 0 and 3500 costs 1500.
      const int64_t lo = cellof(v) & 0xFFFF, hi = cellof(v) >> 16;
      for (size_t i = 0; i < values.size(); ++i)
        out[i] = values[i] < lo ? lo - values[i] : (values[i] > hi ? values[i] - hi : 0);
      return out;
    }
    for (int ch : kids[static_cast<size_t>(v)]) {
      auto below = down(ch);
      for (size_t i = 0; i < values.size(); ++i) {
        int64_t best = INT64_MAX;
        for (size_t j = 0; j < values.size(); ++j) best = std::min<int64_t>(best, below[j] + (values[i] > values[j] ? values[i] - values[j] : values[j] - values[i]));
        out[i] += best;
      }
    }
    // Excluded values get a quarter of INT64_MAX and not the full maximum, because the parent
    // still adds a distance to them and the sum must not overflow.
    if (v == fixed_node)
      for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != fixed_value) out[i] = INT64_MAX / 4;
    return out;
  };
  auto root = down(ntax);
  return static_cast<double>(*std::min_element(root.begin(), root.end())) * 0.001;
}

// ---------------------------------------------------------------------------
// Random matrices

enum class Kind { nonadditive, additive, sankoff };

// One cell in ten is missing, about 15 in a hundred come from two draws and the rest have one
// state. Two equal draws give a single state.
uint32_t random_cell(std::mt19937& rng, int states, bool ranges) {
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> pick(0, states - 1);
  const double x = u(rng);
  if (x < 0.1) return missing_mask;
  if (x < 0.25) {
    int a = pick(rng), b = pick(rng);
    if (a > b) std::swap(a, b);
    // Additive characters get the whole run between the two draws: a = 1 and b = 4 set bits 1 to
    // 4, or 0x1E. Otherwise just the two ends are set, here 0x12.
    if (ranges) {
      uint32_t s = 0;
      for (int i = a; i <= b; ++i) s |= uint32_t{1} << i;
      return s;
    }
    return (uint32_t{1} << a) | (uint32_t{1} << b);
  }
  return uint32_t{1} << pick(rng);
}

// Fills character c with random cells of the given kind and up to states
// states (a few characters get two states only, to reach the binary and
// two-state paths).
void random_character(ScoringData& d, std::mt19937& rng, int c, Kind kind, int states) {
  CharRecord& r = d.rec(c);
  r.additive = kind == Kind::additive;
  if (kind == Kind::sankoff) {
    // Costs are drawn independently between 1 and 6, so a direct change may cost more than two
    // changes through a third state.
    std::uniform_int_distribution<int> w(1, 6);
    const bool symmetric = std::bernoulli_distribution(0.5)(rng);
    std::vector<int> m(static_cast<size_t>(max_states * max_states));
    for (int i = 0; i < max_states; ++i)
      for (int j = 0; j < max_states; ++j) m[static_cast<size_t>(i * max_states + j)] = w(rng);
    // A symmetric matrix reads the same drawn entry for both directions: (1, 3) and (3, 1) both
    // use row 1, column 3.
    d.costs(c, [&](int i, int j) {
      return symmetric ? m[static_cast<size_t>(std::min(i, j) * max_states + std::max(i, j))]
                       : m[static_cast<size_t>(i * max_states + j)];
    });
    // About a third of the Sankoff characters tie the root to the outgroup, which brings the
    // restricted root of reference_steps into the comparison.
    r.outgroup_ancestral = std::bernoulli_distribution(0.3)(rng);
  }
  // Weights above 1 make a total that forgets to multiply by the weight differ from the expected
  // one.
  r.weight = static_cast<uint32_t>(std::uniform_int_distribution<int>(1, 3)(rng));
  for (int t = 0; t < ntax; ++t) d.cell(t, c, random_cell(rng, states, kind == Kind::additive));
}

// One parameter set: the cell width in bytes and the largest number of states to draw. Each state
// takes one bit, so the sets below go up to 8 states per byte.
struct RandomCase {
  int width;
  int states;
};

class TreeScoring : public ::testing::TestWithParam<RandomCase> {};

// Every character kind at every cell width: steps of every character and
// the total of score_tree_by_chars against the reference, on random trees
// with polytomies and absent taxa.
TEST_P(TreeScoring, MatchesReferenceOnRandomTreesAndMatrices) {
  const RandomCase param = GetParam();
  // Fixed seeds make a failure repeatable; adding the width gives each width its own matrices and
  // trees.
  std::mt19937 rng(1234u + static_cast<unsigned>(param.width));
  for (int round = 0; round < 25; ++round) {
    const int taxa = std::uniform_int_distribution<int>(4, 11)(rng);
    const int chars = 30;
    ScoringData d(taxa, chars, param.width);
    for (int c = 0; c < chars; ++c) {
      // Kinds repeat every three characters and the two-state case every five, so within 30
      // characters each kind gets its share of two-state characters.
      const Kind kind = static_cast<Kind>(c % 3);
      const int states = c % 5 == 0 ? 2 : std::uniform_int_distribution<int>(2, param.states)(rng);
      // Sankoff reference costs grow with states squared: keep them smaller.
      random_character(d, rng, c, kind, kind == Kind::sankoff ? std::min(states, 8) : states);
    }
    // One additive character is switched off before preparing. It must report 0 steps and stay out
    // of the total.
    d.rec(7).active = 0;
    d.prepare();
    for (int trial = 0; trial < 6; ++trial) {
      // The first trial has every taxon, later ones keep each with a chance of 0.8. Fewer than
      // three survivors would leave hardly a tree to score, so the full set is used then.
      std::vector<int> present;
      for (int t = 0; t < taxa; ++t)
        if (trial == 0 || std::bernoulli_distribution(0.8)(rng)) present.push_back(t);
      if (present.size() < 3) present = all_taxa();
      // Trials run through binary, partly collapsed and mostly collapsed trees.
      const double collapse = trial % 3 == 0 ? 0.0 : (trial % 3 == 1 ? 0.3 : 0.8);
      std::vector<int> tree = random_tree(rng, present, collapse);
      const double total = score_tree_by_chars(tree.data());
      Cost expected = 0;
      for (int c = 0; c < chars; ++c) {
        const CharRecord& r = d.rec(c);
        if (!r.active) {
          EXPECT_EQ(r.steps, 0);
          continue;
        }
        const Cost ref = reference_steps(tree, c);
        EXPECT_EQ(r.steps, ref) << "round " << round << " trial " << trial << " char " << c << " kind " << c % 3
                                << (char_packed[c] ? " packed" : "");
        expected += ref * r.weight;
      }
      EXPECT_DOUBLE_EQ(total, static_cast<double>(expected));
      // Every character through its own routine gives the same steps.
      std::vector<int> packed_steps;
      // The steps are copied because score_chars writes its own results into the same records.
      for (int c = 0; c < chars; ++c) packed_steps.push_back(d.rec(c).steps);
      score_chars(tree.data());
      for (int c = 0; c < chars; ++c) EXPECT_EQ(d.rec(c).steps, packed_steps[static_cast<size_t>(c)]) << c;
    }
  }
}

// Final sets of the width routines are the states of most parsimonious
// reconstructions; the packed up-pass agrees with them.
TEST_P(TreeScoring, FinalSetsAreMostParsimoniousStates) {
  const RandomCase param = GetParam();
  std::mt19937 rng(99u + static_cast<unsigned>(param.width));
  for (int round = 0; round < 12; ++round) {
    const int taxa = std::uniform_int_distribution<int>(4, 9)(rng);
    const int chars = 12;
    ScoringData d(taxa, chars, param.width);
    for (int c = 0; c < chars; ++c) {
      const Kind kind = static_cast<Kind>(c % 3);
      // States are capped at 6 because the reference runs a full pass for each state of each
      // internal node.
      const int states = c % 4 == 0 ? 2 : std::uniform_int_distribution<int>(2, std::min(param.states, 6))(rng);
      random_character(d, rng, c, kind, states);
      // The reference sets are found with a free root, so an ancestral outgroup would make the two
      // sides answer different questions.
      d.rec(c).outgroup_ancestral = 0;
    }
    d.prepare();
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<int> tree = random_tree(rng, all_taxa(), trial * 0.25);
      // The down-pass has to come first: reconstruct_chars turns the node states it leaves into
      // final sets, which are then read from the cells of the internal nodes.
      score_chars(tree.data());
      reconstruct_chars(tree.data());
      const int n = tree[static_cast<size_t>(ntax)];
      std::vector<std::vector<uint32_t>> finals(static_cast<size_t>(n), std::vector<uint32_t>(chars, 0));
      for (int v = ntax; v < n; ++v)
        for (int c = 0; c < chars; ++c) {
          const CharRecord& r = d.rec(c);
          uint32_t got = get_cell(v, c);
          // Saved before the constant characters are passed over, since the checks of the packed
          // rows further down compare against this table.
          finals[static_cast<size_t>(v)][static_cast<size_t>(c)] = got;
          if (char_constant[c]) continue;
          // Bits beyond the character's own states are masked off on both sides. A character with
          // 32 states takes the full mask directly, as shifting a 32-bit value by 32 is undefined.
          const uint32_t want = reference_final_set(tree, c, v);
          // Two-state characters are reconstructed on their two states.
          const uint32_t range = r.at_most_two_states ? r.observed_states
                                 : r.nstates >= 32    ? 0xFFFFFFFFu
                                                      : (uint32_t{1} << r.nstates) - 1;
          EXPECT_EQ(got & range, want & range)
              << "round " << round << " node " << v << " char " << c << " kind " << c % 3;
        }
      // The packed up-pass on non-additive fields gives the same sets.
      score_tree_by_chars(tree.data());
      // uppass_all works on the packed rows, so it relies on the down-pass that
      // score_tree_by_chars has just made on this same tree.
      uppass_all(tree.data());
      // The first rp_words2 words hold sixteen 2-bit fields each, and the 4-bit fields follow,
      // eight to a word. Slot numbers run on across both parts, so the 4-bit ones start at 16 *
      // rp_words2.
      for (int slot = 16 * rp_words2; slot < rp_nfields_used; ++slot) {
        const int c = rp_field_char[slot];
        // With rp_words2 = 2, slot 41 is the tenth 4-bit field: 41 - 32 = 9, which gives word 2 +
        // 1 = 3 and shift 4.
        const int word = rp_words2 + (slot - 16 * rp_words2) / 8, shift = 4 * ((slot - 16 * rp_words2) % 8);
        std::vector<int> states;
        // Bit i of a 4-bit field stands for the i-th observed state and not for state i. With
        // states 0, 2 and 5 observed, a field of binary 0110 means {2, 5}. The loop clears the
        // lowest set bit each time round.
        for (uint32_t m = d.rec(c).observed_states; m; m &= m - 1) states.push_back(std::countr_zero(m));
        for (int v = ntax; v < n; ++v) {
          const uint32_t field = (rp_rows[v][word] >> shift) & 15;
          uint32_t decoded = 0;
          for (size_t i = 0; i < states.size(); ++i)
            if (field & (1u << i)) decoded |= uint32_t{1} << states[i];
          EXPECT_EQ(decoded, finals[static_cast<size_t>(v)][static_cast<size_t>(c)] & d.rec(c).observed_states)
              << "node " << v << " char " << c;
        }
      }
      for (int slot = 0; slot < rp_nfields2; ++slot) {
        const int c = rp_field_char[slot];
        const CharRecord& r = d.rec(c);
        // Additive characters are split into thresholds and Sankoff ones are recoded, so one of
        // their fields does not translate back into a set of states.
        if (r.additive || r.sankoff) continue;
        // The low bit of a 2-bit field is the lowest observed state and the high bit the highest,
        // so for a character with states 1 and 4 a field of 2 means {4}.
        const int lo = std::countr_zero(r.observed_states), hi = 31 - std::countl_zero(r.observed_states);
        for (int v = ntax; v < n; ++v) {
          const uint32_t field = (rp_rows[v][slot / 16] >> (2 * (slot % 16))) & 3;
          const uint32_t decoded = ((field & 1) ? uint32_t{1} << lo : 0) | ((field & 2) ? uint32_t{1} << hi : 0);
          EXPECT_EQ(decoded, finals[static_cast<size_t>(v)][static_cast<size_t>(c)] & r.observed_states)
              << "node " << v << " char " << c;
        }
      }
    }
  }
}

// The name generator labels the runs width1, width2 and width4, so a failure shows the cell width
// at once.
INSTANTIATE_TEST_SUITE_P(CellWidths, TreeScoring,
                         ::testing::Values(RandomCase{1, 8}, RandomCase{2, 16}, RandomCase{4, 32}),
                         [](const auto& info) { return "width" + std::to_string(info.param.width); });

// The three width families give the same steps and final sets on the same
// data and tree.
TEST(TreeScoringWidths, FamiliesAgree) {
  std::mt19937 rng(7);
  const int taxa = 9, chars = 18;
  std::vector<std::vector<uint32_t>> cells(static_cast<size_t>(chars), std::vector<uint32_t>(taxa));
  std::vector<int> kinds(chars);
  for (int c = 0; c < chars; ++c) {
    kinds[static_cast<size_t>(c)] = c % 2;
    for (int t = 0; t < taxa; ++t) {
      // Seven states fit in the narrowest cell, so the same matrix can be stored at each width.
      uint32_t x = random_cell(rng, 7, c % 2 == 1);
      cells[static_cast<size_t>(c)][static_cast<size_t>(t)] = x == 0xFFFFFFFFu ? 0 : x;
    }
  }
  std::vector<int> tree_shape;
  std::vector<std::vector<int>> steps, finals;
  for (int width : {1, 2, 4}) {
    ScoringData d(taxa, chars, width);
    for (int c = 0; c < chars; ++c) {
      d.rec(c).additive = static_cast<unsigned char>(kinds[static_cast<size_t>(c)]);
      for (int t = 0; t < taxa; ++t) {
        // A stored 0 stands for a missing cell, as a drawn cell has at least one bit set. It
        // becomes missing_mask only here, after the matrix of the current width has been built.
        uint32_t x = cells[static_cast<size_t>(c)][static_cast<size_t>(t)];
        d.cell(t, c, x ? x : missing_mask);
      }
    }
    d.prepare();
    // The generator is seeded afresh for each width, so all three score the same tree.
    std::mt19937 tree_rng(3);
    std::vector<int> tree = random_tree(tree_rng, all_taxa(), 0.4);
    score_chars(tree.data());
    reconstruct_chars(tree.data());
    std::vector<int> s, f;
    for (int c = 0; c < chars; ++c) {
      s.push_back(d.rec(c).steps);
      // The seven drawn states are bits 0 to 6. Higher bits are dropped because the widths do not
      // have the same number of them.
      for (int v = ntax; v < tree[static_cast<size_t>(ntax)]; ++v)
        f.push_back(static_cast<int>(get_cell(v, c) & 0x7F));
    }
    steps.push_back(s);
    finals.push_back(f);
  }
  EXPECT_EQ(steps[0], steps[1]);
  EXPECT_EQ(steps[1], steps[2]);
  EXPECT_EQ(finals[0], finals[1]);
  EXPECT_EQ(finals[1], finals[2]);
}

// Continuous characters: random intervals and missing cells on random trees.
TEST(TreeScoringContinuous, MatchesReference) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const int taxa = std::uniform_int_distribution<int>(3, 10)(rng);
    const int chars = 4;
    ScoringData d(taxa, chars, 4);
    // Set after the constructor, which resets it to 0, and before prepare.
    continuous_count = chars;
    for (int c = 0; c < chars; ++c) {
      d.rec(c).weight = static_cast<uint32_t>(c + 1);
      for (int t = 0; t < taxa; ++t) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        // A missing cell is the full interval from 0 to 0xFFFF, which lies at distance 0 from
        // every candidate value.
        if (kind == 0) {
          d.continuous(c, t, 0, 0xFFFF);
        } else {
          uint32_t a = std::uniform_int_distribution<uint32_t>(0, 9000)(rng);
          // Kinds 1 to 3 give intervals and 4 to 9 give points. The largest possible end is 12000,
          // well within 16 bits.
          uint32_t b = kind < 4 ? a + std::uniform_int_distribution<uint32_t>(0, 3000)(rng) : a;
          d.continuous(c, t, a, b);
        }
      }
    }
    d.prepare();
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<int> tree = random_tree(rng, all_taxa(), trial * 0.2);
      const double total = score_tree_by_chars(tree.data());
      double expected = 0;
      for (int c = 0; c < chars; ++c) {
        const double ref = reference_continuous(tree, c);
        EXPECT_NEAR(d.rec(c).continuous_score, ref, 1e-9) << "round " << round << " char " << c;
        // Without implied weighting the fit field holds the plain score.
        EXPECT_NEAR(d.rec(c).fit, ref, 1e-9);
        expected += ref * (c + 1);
      }
      EXPECT_NEAR(total, expected, 1e-6);
      // Final intervals: from the least to the greatest value that some
      // most parsimonious assignment gives the node.
      reconstruct_chars(tree.data());
      for (int c = 0; c < chars; ++c) {
        const double best = reference_continuous(tree, c);
        // Every taxon is in these trees, so the ends gathered here are the same candidates that
        // reference_continuous uses, as its fixed_value requires. Duplicates just repeat a test.
        std::vector<int64_t> ends;
        for (int t = 0; t < ntax; ++t) {
          const uint32_t cell = reinterpret_cast<const uint32_t*>(matrix_rows[t])[c];
          ends.push_back(cell & 0xFFFF);
          ends.push_back(cell >> 16);
        }
        for (int v = ntax; v < tree[static_cast<size_t>(ntax)]; ++v) {
          // Starting values that no cell can hold: if no candidate reached the best score, the
          // comparisons below would fail and not pass by chance.
          int64_t lo = INT64_MAX, hi = -1;
          for (int64_t x : ends)
            if (std::fabs(reference_continuous(tree, c, v, x) - best) < 1e-9) {
              lo = std::min(lo, x);
              hi = std::max(hi, x);
            }
          const uint32_t got = reinterpret_cast<const uint32_t*>(matrix_rows[v])[c];
          EXPECT_EQ(static_cast<int64_t>(got & 0xFFFF), lo) << "round " << round << " node " << v << " char " << c;
          EXPECT_EQ(static_cast<int64_t>(got >> 16), hi) << "round " << round << " node " << v << " char " << c;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Worked by hand

// Five terminals on one polytomy.
std::vector<int> five_taxon_bush() { return make_tree(6, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}); }

TEST(TreeScoringByHand, PolytomyOfFiveTerminals) {
  ScoringData d(5, 3, 2);
  d.column(0, {bits({0}), bits({0}), bits({1}), bits({1}), bits({2})});
  d.column(1, {bits({0}), bits({0}), bits({0}), bits({1}), bits({1})});
  d.column(2, {bits({0}), bits({1}), bits({2}), bits({3}), bits({3})});
  d.prepare();
  std::vector<int> tree = five_taxon_bush();
  // On a bush, every terminal that lacks the commonest state costs one step. That state is shared
  // by two, three and two of the five terminals, which gives 3, 2 and 3.
  EXPECT_EQ(score_tree_by_chars(tree.data()), 3 + 2 + 3);
  EXPECT_EQ(d.rec(0).steps, 3);
  EXPECT_EQ(d.rec(1).steps, 2);
  EXPECT_EQ(d.rec(2).steps, 3);
  score_chars(tree.data());
  // States 0 and 1 both occur twice, so the tie leaves both at the root. In the second character
  // state 0 alone has the majority.
  EXPECT_EQ(get_cell(5, 0), bits({0, 1}));
  EXPECT_EQ(get_cell(5, 1), bits({0}));
}

TEST(TreeScoringByHand, BasalTrichotomyAddsAStep) {
  ScoringData d(4, 1, 2);
  d.column(0, {bits({0}), bits({1}), bits({0}), bits({1})});
  d.prepare();
  // ((0,1),2,3) against (((0,1),2),3).
  std::vector<int> bush = make_tree(6, {{0, 5}, {1, 5}, {5, 4}, {2, 4}, {3, 4}});
  std::vector<int> binary = make_tree(7, {{0, 6}, {1, 6}, {6, 5}, {2, 5}, {5, 4}, {3, 4}});
  const double resolved = score_tree_by_chars(binary.data());
  const double collapsed = score_tree_by_chars(bush.data());
  // With state 0 at the root, terminals 1 and 3 each need one change, whether or not the base is
  // resolved.
  EXPECT_EQ(resolved, 2);
  EXPECT_EQ(collapsed, 2);
  // A trichotomy of {0}, {1}, {0}: one step.
  ScoringData e(3, 1, 2);
  // The node globals now point at the vectors of e, so nothing after this goes back to d.
  e.column(0, {bits({0}), bits({1}), bits({0})});
  e.prepare();
  std::vector<int> three = make_tree(4, {{0, 3}, {1, 3}, {2, 3}});
  EXPECT_EQ(score_tree_by_chars(three.data()), 1);
}

TEST(TreeScoringByHand, AdditiveIntervals) {
  ScoringData d(3, 3, 2);
  for (int c = 0; c < 3; ++c) d.rec(c).additive = 1;
  // Sisters 0 and 1 under node 4, taxon 2 at the root.
  d.column(0, {bits({1}), bits({4}), bits({2})});
  // The nearest ends are 2 and 4, so the sisters are 2 steps apart and their node gets the
  // interval from 2 to 4. The missing taxon adds nothing.
  d.column(1, {bits({1, 2}), bits({4, 5}), missing_mask});
  // Two states, 0 and 3: three steps per change.
  d.column(2, {bits({0}), bits({3}), bits({3})});
  d.prepare();
  std::vector<int> tree = make_tree(5, {{0, 4}, {1, 4}, {4, 3}, {2, 3}});
  score_chars(tree.data());
  // States 1 and 4 are 3 steps apart, and taxon 2 with state 2 lies between them, so it adds none.
  EXPECT_EQ(d.rec(0).steps, 3);
  EXPECT_EQ(get_cell(4, 0), bits({1, 2, 3, 4}));
  EXPECT_EQ(d.rec(1).steps, 2);
  EXPECT_EQ(get_cell(4, 1), bits({2, 3, 4}));
  EXPECT_EQ(d.rec(2).steps, 3);
  EXPECT_EQ(score_tree_by_chars(tree.data()), 8);
  // With only states 1 and 4 observed the character is a two-state one:
  // three steps, and the sister group keeps the two states.
  d.column(0, {bits({1}), bits({4}), missing_mask});
  // The cells have changed, and with them the observed states, so the data have to be prepared
  // again. State 2 is gone, which is why node 4 no longer gets the values in between.
  d.prepare();
  score_chars(tree.data());
  EXPECT_EQ(d.rec(0).steps, 3);
  EXPECT_EQ(get_cell(4, 0), bits({1, 4}));
}

TEST(TreeScoringByHand, ContinuousSisters) {
  ScoringData d(3, 2, 4);
  continuous_count = 2;
  d.continuous(0, 0, 1000, 2000);
  d.continuous(0, 1, 3500, 3500);
  d.continuous(0, 2, 0, 0xFFFF);  // missing never adds
  d.continuous(1, 0, 0, 0xFFFF);
  d.continuous(1, 1, 100, 100);
  d.continuous(1, 2, 9000, 9000);
  d.prepare();
  std::vector<int> tree = make_tree(5, {{0, 4}, {1, 4}, {4, 3}, {2, 3}});
  // In the first character the gap from 2000 to 3500 gives 1.5. In the second, taxon 0 is missing
  // and 100 against 9000 gives 8.9.
  EXPECT_NEAR(score_tree_by_chars(tree.data()), 1.5 + 8.9, 1e-9);
  EXPECT_NEAR(d.rec(0).continuous_score, 1.5, 1e-12);
  // The node takes the gap between the sisters' nearest ends, 2000 to 3500, with the high end in
  // the upper half of the cell.
  EXPECT_EQ(get_cell(4, 0), (3500u << 16) | 2000u);
}

TEST(TreeScoringByHand, ConstantCharacterGetsItsStateEverywhere) {
  ScoringData d(4, 2, 2);
  d.column(0, {bits({2}), missing_mask, bits({2}), bits({2})});
  d.column(1, {missing_mask, missing_mask, missing_mask, missing_mask});
  d.prepare();
  // A missing cell does not stop a character from being constant. It cannot add steps, so it gets
  // no packed field, yet its state must still be written to the internal nodes.
  EXPECT_TRUE(char_constant[0]);
  EXPECT_FALSE(char_packed[0]);
  std::vector<int> tree = make_tree(6, {{0, 5}, {1, 5}, {5, 4}, {2, 4}, {3, 4}});
  EXPECT_EQ(score_tree_by_chars(tree.data()), 0);
  for (int v = 4; v < 6; ++v) {
    EXPECT_EQ(get_cell(v, 0), bits({2}));
    EXPECT_EQ(get_cell(v, 1), missing_mask);
  }
}

TEST(TreeScoringByHand, SankoffCostsAndAncestralRoot) {
  ScoringData d(4, 2, 2);
  // Four states; going up costs 1 per state, going down 5 per state.
  for (int c = 0; c < 2; ++c) d.costs(c, [](int i, int j) { return j > i ? j - i : 5 * (i - j); });
  d.column(0, {bits({0}), missing_mask, bits({2}), bits({3})});
  d.column(1, {bits({3}), bits({0}), bits({0}), bits({0})});
  d.rec(1).outgroup_ancestral = 1;
  d.prepare();
  // The cost table is indexed by character, node and state. For a terminal, states in its cell
  // cost 0 and others impossible_cost.
  ASSERT_NE(char_sankoff_costs[0], nullptr);
  EXPECT_EQ(char_sankoff_costs[0][1][0], 0);  // a missing cell costs nothing
  EXPECT_EQ(char_sankoff_costs[0][1][3], 0);
  const std::vector<int32_t> want{impossible_cost, impossible_cost, 0, impossible_cost};
  for (int s = 0; s < 4; ++s) EXPECT_EQ(char_sankoff_costs[0][2][s], want[static_cast<size_t>(s)]);
  std::vector<int> tree = make_tree(6, {{0, 4}, {1, 4}, {2, 5}, {3, 5}, {5, 4}});
  score_tree_by_chars(tree.data());
  // Char 0: root 0, up to 2 and 3 through node 5 at 2: 2 + 1.
  EXPECT_EQ(d.rec(0).steps, 3);
  // Char 1: the root must hold the outgroup's state 3, so three taxa at 0
  // cost 15 each way down (5 x 3) once on the branch to node 5 and once to
  // taxon 1: 30, where a free root would cost 3.
  EXPECT_EQ(d.rec(1).steps, 30);
  // Node 4 is the root, which is held at the outgroup's state.
  EXPECT_EQ(get_cell(4, 1), bits({3}));
}

TEST(TreeScoringByHand, InternalStepsCountOnlyUnderImpliedWeighting) {
  ScoringData d(4, 1, 2);
  d.column(0, {bits({0}), bits({1}), bits({0}), bits({1})});
  d.rec(0).internal_steps = 2;
  d.prepare();
  std::vector<int> tree = make_tree(7, {{0, 6}, {1, 6}, {6, 5}, {2, 5}, {5, 4}, {3, 4}});
  // Under equal weights the two internal steps leave the length at 2.
  EXPECT_EQ(score_tree_by_chars(tree.data()), 2);
  kimp_on = 1;
  // Preparation depends on the weighting settings, so it is repeated after kimp_on changes.
  d.prepare();
  // h = 2 steps + 2 internal - 1 minimum = 3.
  EXPECT_NEAR(score_tree_by_chars(tree.data()), 3.0 / (3.0 + 3.0), 1e-12);
}

// ---------------------------------------------------------------------------
// The report packing

TEST(ReportPacking, ClassifiesCharacters) {
  ScoringData d(6, 7, 2);
  d.column(0, {bits({0}), bits({0}), bits({0}), missing_mask, bits({0}), bits({0})});  // constant
  d.column(1, {bits({0}), bits({1}), bits({2}), bits({3}), bits({4}), bits({0})});     // 5 states
  d.column(2, {bits({0}), bits({1}), bits({2}), bits({1}), bits({0}), bits({2})});     // 3 states: 4-bit
  // Additive with states 0, 1, 3 (and 0 to 3 in one polymorphic cell).
  d.column(3, {bits({0}), bits({1}), bits({3}), bits({0, 1, 2, 3}), bits({3}), missing_mask});
  d.rec(3).additive = 1;
  d.column(4, {bits({0}), bits({1}), bits({1}), bits({1}), bits({1}), bits({1})});  // min = max
  d.column(5, {bits({0}), bits({1}), bits({0}), bits({1}), bits({1}), bits({0})});  // binary
  d.column(6, {bits({0}), bits({1}), bits({0}), bits({1}), bits({1}), bits({0})});
  d.rec(6).weight = 0;
  d.prepare();
  EXPECT_TRUE(char_constant[0]);
  // Character 0 is constant, 1 has five states and a field holds at most four, 4 has equal minimum
  // and maximum, and 6 has weight 0. The other three can be packed.
  const std::vector<int> packed{0, 0, 1, 1, 0, 1, 0};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(char_packed[c], packed[static_cast<size_t>(c)]) << c;
  // Characters from the last: char 5 one field, char 3 three thresholds.
  EXPECT_EQ(rp_nfields2, 4);
  EXPECT_EQ(rp_words2, 1);
  EXPECT_EQ(rp_words, 2);
  EXPECT_EQ(rp_field_char[0], 5);
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(rp_field_char[s], 3);
  auto field2 = [](int t, int slot) { return (rp_rows[t][slot / 16] >> (2 * (slot % 16))) & 3; };
  // Taxon 3 holds 0..3, taxon 5 is missing: 3, 3, 3 for both.
  for (int s = 1; s <= 3; ++s) {
    // Each field says whether a taxon lies below (1) or above (2) one threshold. A cell with
    // states 0 to 3 may lie on either side of each threshold, just as a missing one may, so both
    // bits are set.
    EXPECT_EQ(field2(3, s), 3u);
    EXPECT_EQ(field2(5, s), 3u);
  }
  // Taxon 2 holds 3: above every threshold.
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(field2(2, s), 2u);
  // Padding fields are 3 in every terminal row.
  for (int t = 0; t < 6; ++t)
    for (int s = 4; s < 16; ++s) EXPECT_EQ(field2(t, s), 3u);
  // The 4-bit field of char 2, and padding of 15.
  EXPECT_EQ(rp_nfields_used, 17);
  EXPECT_EQ(rp_field_char[16], 2);
  // Taxon 2 has state 2, the third observed state, so bit 2 is set and the field is 4.
  EXPECT_EQ(rp_rows[2][1] & 15u, 4u);
  // The other seven fields of the word are padding with every bit set, 28 bits in all. They agree
  // with anything and so add no step.
  EXPECT_EQ(rp_rows[0][1] >> 4, 0x0FFFFFFFu);
}

TEST(ReportPacking, SeventeenBinaryCharactersTakeTwoWords) {
  ScoringData d(4, 17, 1);
  for (int c = 0; c < 17; ++c) d.column(c, {bits({0}), bits({0}), bits({1}), bits({1})});
  d.prepare();
  EXPECT_EQ(rp_words2, 2);
  EXPECT_EQ(rp_nfields2, 17);
  // Sixteen fields fill the first word. The second has one field in its low two bits, and the 30
  // bits above it are padding, all set.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(rp_rows[t][1] >> 2, 0x3FFFFFFFu);
  std::vector<int> tree = make_tree(7, {{0, 6}, {1, 6}, {6, 5}, {2, 5}, {5, 4}, {3, 4}});
  // (((0,1),2),3): one step each.
  EXPECT_EQ(score_tree_by_chars(tree.data()), 17);
}

TEST(ReportPacking, UnderImpliedWeightingWithAutoWeightingNothingIsPacked) {
  ScoringData d(4, 1, 2);
  d.column(0, {bits({0}), bits({1}), bits({0}), bits({1})});
  kimp_on = 1;
  aw_on = 1;
  d.prepare();
  // Cleared straight after preparing, because reset_settings does not touch it and it would carry
  // over into later tests.
  aw_on = 0;
  EXPECT_FALSE(char_packed[0]);
}

TEST(ReportPacking, SecondCallWithNothingChangedAllocatesNothing) {
  ScoringData d(4, 2, 2);
  d.column(0, {bits({0}), bits({1}), bits({0}), bits({1})});
  d.column(1, {bits({0}), bits({1}), bits({2}), bits({1})});
  d.prepare();
  const size_t used = ram_bytes_in_use();
  const int lock = opt_lock;
  // Called directly and not through d.prepare, which would release the lock and mark the bounds
  // dirty, and so force the rebuild that this test rules out.
  prepare_optimization();
  EXPECT_EQ(ram_bytes_in_use(), used);
  EXPECT_EQ(opt_lock, lock);
}

// ---------------------------------------------------------------------------
// Unit-step codes

TEST(StepBounds, UnitStepCodes) {
  ScoringData d(3, 2, 2);
  d.costs(0, [](int i, int j) { return i > j ? i - j : j - i; });
  d.costs(1, [](int i, int j) { return (i == 0 || j == 0) ? 1 : 2; });
  for (int c = 0; c < 2; ++c) d.column(c, {bits({0}), bits({1}), bits({2})});
  d.prepare();
  uint32_t* codes = sankoff_unit_step_codes(0);
  EXPECT_EQ(codes[0], 0u);
  EXPECT_EQ(codes[1], 1u);
  EXPECT_EQ(codes[2], 3u);
  // On the star, states 1 and 2 each get a bit of their own, 01 and 10. They are one step from
  // state 0 and two from each other.
  codes = sankoff_unit_step_codes(1);
  EXPECT_EQ(codes[0], 0u);
  EXPECT_EQ(codes[1], 1u);
  EXPECT_EQ(codes[2], 2u);
}

// A recodable Sankoff character is scored through binary fields; its
// length equals that of its cost matrix.
TEST(StepBounds, RecodableSankoffThroughThePacking) {
  std::mt19937 rng(5);
  for (int round = 0; round < 10; ++round) {
    ScoringData d(8, 2, 2);
    // A star of unit steps around state 0 and a line 0-1-2-3.
    d.costs(0, [](int i, int j) { return (i == 0 || j == 0) ? 1 : 2; });
    d.costs(1, [](int i, int j) { return i > j ? i - j : j - i; });
    for (int c = 0; c < 2; ++c) {
      d.rec(c).costs_form_tree = 1;
      for (int t = 0; t < 8; ++t) d.cell(t, c, uint32_t{1} << std::uniform_int_distribution<int>(0, 3)(rng));
      // Two taxa are fixed at the extreme states, so each character varies whatever the random
      // cells hold.
      d.cell(0, c, bits({0}));
      d.cell(1, c, bits({3}));
    }
    d.prepare();
    // The flag is set again after the first preparation, and the data are rebuilt without marking
    // the bounds dirty, so that packing works from this value.
    for (int c = 0; c < 2; ++c) d.rec(c).costs_form_tree = 1;
    ram_unlock_if_held(&opt_lock);
    prepare_optimization();
    std::vector<int> tree = random_tree(rng, all_taxa(), 0.3);
    score_tree_by_chars(tree.data());
    for (int c = 0; c < 2; ++c) {
      // A character whose minimum equals its maximum gets no packed field, so it cannot be used
      // for this check.
      if (d.rec(c).min_steps == d.rec(c).max_steps) continue;
      EXPECT_TRUE(char_packed[c]);
      EXPECT_EQ(d.rec(c).steps, reference_steps(tree, c)) << round << " " << c;
    }
  }
}

// ---------------------------------------------------------------------------
// Implied weighting

TEST(TreeScoringImplied, FitIsSumOfHOverKPlusH) {
  ScoringData d(6, 4, 2);
  // (((((0,1),2),3),4),5)
  std::vector<int> tree =
      make_tree(11, {{0, 10}, {1, 10}, {10, 9}, {2, 9}, {9, 8}, {3, 8}, {8, 7}, {4, 7}, {7, 6}, {5, 6}});
  d.column(0, {bits({0}), bits({1}), bits({0}), bits({1}), bits({0}), bits({1})});  // 3 steps, min 1
  d.column(1, {bits({0}), bits({1}), bits({2}), bits({0}), bits({1}), bits({2})});  // 3 states
  d.column(2, {bits({0}), bits({2}), bits({0}), bits({2}), bits({1}), bits({1})});  // additive
  d.rec(2).additive = 1;
  d.rec(2).weight = 2;
  d.column(3, {bits({0}), bits({0}), bits({1}), bits({1}), bits({1}), bits({1})});  // fits
  kimp_on = 1;
  kval = 3.0;
  d.prepare();
  const double fit = score_tree_by_chars(tree.data());
  auto f = [](double h) { return h / (3.0 + h); };
  // Char 1 on the caterpillar: 0 1 2 0 1 2 takes 4 steps, minimum 2.
  // Char 2 as thresholds: t0 (0,1,0,1,1,1) and t1 (0,1,0,1,0,0) take 2
  // steps each: one table value per threshold.
  const double expected = f(2) + f(2) + 2 * (f(1) + f(1)) + 0;
  EXPECT_NEAR(fit, expected, 1e-12);
  EXPECT_NEAR(d.rec(0).fit, f(2), 1e-12);
  EXPECT_NEAR(d.rec(3).fit, 0.0, 1e-12);
  // The width routines give the same fits.
  score_chars(tree.data());
  EXPECT_EQ(d.rec(0).steps, 3);
  EXPECT_EQ(d.rec(2).steps, 4);
  EXPECT_NEAR(d.rec(0).fit, f(2), 1e-12);
  EXPECT_NEAR(d.rec(1).fit, f(2), 1e-12);
  // The record holds the fit without the weight: 0.5 here, although the character counts twice in
  // the total.
  EXPECT_NEAR(d.rec(2).fit, 2 * f(1), 1e-12);
}

TEST(TreeScoringImplied, AdditiveThresholdsEachTakeATableValue) {
  ScoringData d(6, 1, 2);
  d.rec(0).additive = 1;
  d.column(0, {bits({0}), bits({1}), bits({0}), bits({3}), bits({1}), bits({3})});
  kimp_on = 1;
  d.prepare();
  std::vector<int> tree =
      make_tree(11, {{0, 10}, {1, 10}, {10, 9}, {2, 9}, {9, 8}, {3, 8}, {8, 7}, {4, 7}, {7, 6}, {5, 6}});
  // On the caterpillar t0 (0 1 0 1 1 1), t1 and t2 (0 0 0 1 0 1) take
  // 2 steps each: three times the value of one extra step.
  auto f = [](double h) { return h / (3.0 + h); };
  EXPECT_NEAR(score_tree_by_chars(tree.data()), 3 * f(1), 1e-12);
  score_chars(tree.data());
  // Treating the character as a whole would give h = 6 - 3 = 3 and a fit of 0.5, whereas three
  // thresholds with one extra step each give 0.75.
  EXPECT_NEAR(d.rec(0).fit, 3 * f(1), 1e-12);
  EXPECT_EQ(d.rec(0).steps, reference_steps(tree, 0));
}

TEST(TreeScoringImplied, TreesMustMatchActiveTaxa) {
  ScoringData d(4, 1, 2);
  d.column(0, {bits({0}), bits({1}), bits({0}), bits({1})});
  d.prepare();
  std::vector<int> partial = make_tree(5, {{0, 4}, {1, 4}, {4, 3}, {2, 3}});  // taxon 3 absent
  // Under equal weights a tree may leave out an active taxon.
  EXPECT_EQ(score_tree_by_chars(partial.data()), 1);
  kimp_on = 1;
  d.prepare();
  OutputCapture out;
  EXPECT_THROW(score_tree_by_chars(partial.data()), CommandAbort);
  EXPECT_NE(out.str().find("To optimize trees under implied weighting, trees must match active taxa"),
            std::string::npos);
  // An inactive taxon in the tree is refused too; leaving it out is right.
  taxon_active[3] = 0;
  EXPECT_NO_THROW(score_tree_by_chars(partial.data()));
  std::vector<int> full = make_tree(6, {{0, 5}, {1, 5}, {5, 4}, {2, 4}, {3, 4}});
  EXPECT_THROW(score_tree_by_chars(full.data()), CommandAbort);
}

TEST(TreeScoringImplied, UserWeightingFunctionRefusedWithSankoff) {
  ScoringData d(4, 1, 2);
  d.costs(0, [](int, int) { return 2; });
  d.column(0, {bits({0}), bits({1}), bits({2}), bits({1})});
  kimp_on = 1;
  user_wt_function = 1;
  OutputCapture out;
  EXPECT_THROW(d.prepare(), CommandAbort);
  user_wt_function = 0;
  // The refusal must not leave a lock on half-prepared data.
  EXPECT_EQ(opt_lock, 0);
}

TEST(TreeScoringByHand, SkipInactiveOnce) {
  ScoringData d(4, 2, 2);
  d.column(0, {bits({0}), bits({1}), bits({2}), bits({3})});
  d.column(1, {bits({0}), bits({1}), bits({2}), bits({3})});
  d.rec(1).active = 0;
  d.prepare();
  std::vector<int> tree = make_tree(6, {{0, 5}, {1, 5}, {5, 4}, {2, 4}, {3, 4}});
  // The flag applies to one scoring call, which clears it. Character 0 has four different states
  // and so needs 3 steps, and the inactive character keeps 0.
  skip_inactive_once = 1;
  EXPECT_EQ(score_tree_by_chars(tree.data()), 3);
  EXPECT_EQ(skip_inactive_once, 0);
  EXPECT_EQ(d.rec(1).steps, 0);
}

// ---------------------------------------------------------------------------
// Real data: the shipped matrices, random trees, the reference scorer.

class RealData : public ::testing::TestWithParam<const char*> {};

TEST_P(RealData, RandomTreesScoreAsTheReference) {
  const std::string text = read_data_file(GetParam());
  ASSERT_FALSE(text.empty());
  // No ScoringData is built here, since the matrix is read by the interpreter, so the settings are
  // reset by hand.
  ScoringData::reset_settings();
  run_commands(text.c_str());
  ASSERT_GT(ntax, 10);
  ASSERT_GE(nchar, 100);
  {
    OutputCapture quiet;
    prepare_optimization();
  }
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<int> present;
    // The first two trials use every taxon, the last two drop each with a chance of 0.15. Odd
    // trials also have polytomies.
    for (int t = 0; t < ntax; ++t)
      if (trial < 2 || std::bernoulli_distribution(0.85)(rng)) present.push_back(t);
    std::vector<int> tree = random_tree(rng, present, trial % 2 ? 0.3 : 0.0);
    const double total = score_tree_by_chars(tree.data());
    Cost expected = 0;
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      if (!r.active) continue;
      const Cost ref = reference_steps(tree, c);
      ASSERT_EQ(r.steps, ref) << GetParam() << " char " << c << " trial " << trial;
      expected += ref * r.weight;
    }
    EXPECT_DOUBLE_EQ(total, static_cast<double>(expected));
  }
  // A tree read by the tree reader scores the same as the reference.
  // (0 1 2 (3 4 5 (6 7 8 ...))): polytomies of four.
  std::string tree_text = "tread ";
  int depth = 0;
  for (int t = 0; t < ntax; ++t) {
    // A group opens at every third taxon, but not before the last one, which would leave a group
    // with a single member. Seven taxa give (0 1 2 (3 4 5 6 )), with depth counting the brackets
    // still to be closed.
    if (t % 3 == 0 && t + 1 < ntax) {
      tree_text += "(";
      ++depth;
    }
    tree_text += std::to_string(t) + " ";
  }
  tree_text += std::string(static_cast<size_t>(depth), ')') + ";";
  const std::string said = run_commands(tree_text.c_str());
  ASSERT_GE(ntrees, 1) << said;
  // The newest tree is the last in the buffer. It is copied into a vector because the reference
  // functions take one.
  std::vector<int> read(tree_buffer[ntrees - 1], tree_buffer[ntrees - 1] + node_slots);
  prepare_optimization();
  const double total = score_tree_by_chars(read.data());
  Cost expected = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) expected += reference_steps(read, c) * char_records[c].weight;
  EXPECT_DOUBLE_EQ(total, static_cast<double>(expected));

  // Under implied weighting the fit is the sum of w x h / (k + h), with h
  // the reference steps less the minimum, for these unordered characters.
  bool unordered = true;
  // Additive characters take one value per threshold, Sankoff costs are scaled and internal steps
  // add to h, so the simple formula below holds just when none of these occur.
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].additive || char_records[c].sankoff || char_records[c].internal_steps) unordered = false;
  if (unordered) {
    // The lock is released so that the data are built again with implied weighting on.
    ram_unlock_if_held(&opt_lock);
    kimp_on = 1;
    {
      OutputCapture quiet;
      prepare_optimization();
    }
    std::vector<int> tree = random_tree(rng, all_taxa(), 0.2);
    const double fit = score_tree_by_chars(tree.data());
    double by_hand = 0.0;
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      if (!r.active) continue;
      const double h = static_cast<double>(std::max<Cost>(0, reference_steps(tree, c) - r.min_steps));
      by_hand += r.weight * h / (kval + h);
    }
    EXPECT_NEAR(fit, by_hand, 1e-9);
    kimp_on = 0;
  }
  // The lock goes before the matrix it was built from, in the same order as in the destructor of
  // ScoringData.
  ram_unlock_if_held(&opt_lock);
  discard_data();
}

INSTANTIATE_TEST_SUITE_P(Shipped, RealData,
                         ::testing::Values("zanol2014.qor", "woodmouse.qor", "laurasiatherian.qor"),
                         [](const auto& info) {
                           std::string s = info.param;
                           // A dot is not allowed in a gtest parameter name, so the file extension
                           // is cut off.
                           return s.substr(0, s.find('.'));
                         });

}  // namespace

namespace {

TEST(TreeScoringImplied, SankoffAndContinuousFits) {
  ScoringData d(4, 3, 4);
  continuous_count = 1;
  d.continuous(0, 0, 1000, 1000);
  d.continuous(0, 1, 3000, 3000);
  d.continuous(0, 2, 1000, 1000);
  d.continuous(0, 3, 3000, 3000);
  // Every change costs 2.
  d.costs(1, [](int, int) { return 2; });
  d.rec(1).smallest_cost = 2;  // kept by the costs command
  d.column(1, {bits({0}), bits({1}), bits({0}), bits({1})});
  d.column(2, {bits({0}), bits({1}), bits({0}), bits({1})});
  kimp_on = 1;
  d.prepare();
  std::vector<int> tree = make_tree(7, {{0, 6}, {1, 6}, {6, 5}, {2, 5}, {5, 4}, {3, 4}});
  const double fit = score_tree_by_chars(tree.data());
  // Continuous: 1 to 3 and back twice on (((0,1),2),3); h is the score
  // less the minimum of the bounds code.
  const double dc = d.rec(0).continuous_score - d.rec(0).cont_min_steps;
  EXPECT_NEAR(d.rec(0).continuous_score, 4.0, 1e-12);
  EXPECT_NEAR(d.rec(0).fit, dc / (3.0 + dc), 1e-12);
  // Sankoff: 2 changes of cost 2 against a minimum of 2: d = 2 / 2.
  EXPECT_EQ(d.rec(1).steps, 4);
  EXPECT_EQ(d.rec(1).min_steps, 2);
  EXPECT_NEAR(d.rec(1).fit, 1.0 / 4.0, 1e-12);
  // Binary: 2 steps, minimum 1.
  EXPECT_NEAR(d.rec(2).fit, 1.0 / 4.0, 1e-12);
  // Each weight is 1, so the total is the plain sum of the three fits.
  EXPECT_NEAR(fit, d.rec(0).fit + 0.25 + 0.25, 1e-12);
}

TEST(TreeScoringByHand, NoDataIsRefused) {
  init_interpreter();
  ram_unlock_if_held(&opt_lock);
  // The tests share these globals, so the counts are saved and put back at the end.
  const int saved_ntax = ntax, saved_nchar = nchar;
  ntax = nchar = 0;
  char_packed = nullptr;
  std::vector<int> tree(4, 0);
  OutputCapture out;
  EXPECT_THROW(score_tree_by_chars(tree.data()), CommandAbort);
  EXPECT_NE(out.str().find("No data file has been read!"), std::string::npos);
  ntax = saved_ntax;
  nchar = saved_nchar;
}

TEST(ReportPacking, PrintsPackedWords) {
  init_interpreter();
  OutputCapture out;
  // Bits are printed from the highest down, in groups of 8: the top four bits of 0xF0000001 open
  // the line and its lowest bit closes it.
  print_packed_word("w", 0xF0000001u, 8, " ");
  EXPECT_EQ(out.str(), "w  11110000 00000000 00000000 00000001\n");
}

}  // namespace
