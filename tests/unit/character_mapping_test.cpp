// The character-mapping reports against references of their own: the
// states of every most parsimonious reconstruction found by trying every
// assignment of states to the internal nodes, the sets of states that occur
// in some most parsimonious reconstruction by a down- and up-pass of costs,
// and the soft score of a polytomy as the best of all its binary
// resolutions. Matrices are random (with polymorphic and missing cells) or
// the published ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/soft_polytomies.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "random_matrices.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "trees/char_changes.h"
#include "trees/mapping_common.h"
#include "trees/min_branch_lengths.h"
#include "trees/reconstructions.h"

namespace {

using Tree = std::vector<int>;
using random_matrices::CharSpec;
using random_matrices::Kind;

// Larger than the lengths the references work with, yet small enough that sums of several such
// values, as the down-pass makes, stay far inside int64_t.
constexpr int64_t impossible = int64_t{1} << 40;

// ---------------------------------------------------------------------------
// References.

int state_count(int c) { return std::max(1, static_cast<int>(char_records[c].nstates)); }

// The direction matters: from is the state at the ancestor and to the state at the descendant,
// since a Sankoff matrix may price 0>1 and 1>0 differently. Additive characters cost the distance,
// so 1 to 3 is 2; other characters cost 1 for any change.
int64_t change_cost(int c, int from, int to) {
  const CharRecord& r = char_records[c];
  if (from == to) return 0;
  if (is_sankoff_char(r)) return r.cost_matrix[from][to];
  if (r.additive) return from > to ? from - to : to - from;
  return 1;
}

// The parent array turned round, so that a pass can go from a node to its descendants. Nodes below
// ntax are terminals, ntax is the root and the higher numbers are the other internal nodes.
struct Shape {
  std::vector<std::vector<int>> children;  // per node
  std::vector<int> internal;               // internal nodes of the tree
  int nodes = 0;
};

Shape shape_of(const Tree& tree) {
  Shape s;
  // The root has no parent, so its entry in the tree holds the number of nodes instead. Code that
  // walks the parent array must therefore treat ntax apart.
  s.nodes = tree[static_cast<size_t>(ntax)];
  s.children.assign(static_cast<size_t>(s.nodes), {});
  for (int v = 0; v < s.nodes; ++v) {
    // A terminal whose parent is 0 is not in the tree. Node 0 is itself a terminal and can't be a
    // parent, so the value is free to mean this.
    if (v == ntax || (v < ntax && tree[static_cast<size_t>(v)] == 0)) continue;
    s.children[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
  }
  for (int v = ntax; v < s.nodes; ++v) s.internal.push_back(v);
  return s;
}

// The cheapest cost of the branch from a parent in state p to terminal t,
// and the states of the terminal that reach it.
int64_t terminal_cost(int c, int t, int p, uint32_t* best_states) {
  // The cell is a mask with one bit per state, several of them for a polymorphic cell. For an
  // additive character with p = 1 and the cell {0,2}, both states cost 1, so the result is 1 and
  // the mask 5; with p = 2 and {0,3}, state 3 wins with cost 1 and the mask is 8.
  const uint32_t cell = get_cell(t, c);
  int64_t best = impossible;
  uint32_t states = 0;
  for (int s = 0; s < state_count(c); ++s) {
    if (!(cell & (1u << s))) continue;
    const int64_t x = change_cost(c, p, s);
    if (x < best) {
      best = x;
      states = 1u << s;
    } else if (x == best) {
      // Ties are kept, because the change counts need to know whether a terminal could equally
      // well take another of its states.
      states |= 1u << s;
    }
  }
  if (best_states) *best_states = states;
  return best;
}

// Every assignment of states to the internal nodes, with its length.
template <class Visit>
void each_assignment(int c, const Tree& tree, const Shape& shape, Visit visit) {
  // Counts through all n^k assignments for k internal nodes, so it suits small trees: 7 taxa give
  // at most 6 internal nodes, and 4 states then 4096 assignments.
  const int n = state_count(c);
  std::vector<int> state(static_cast<size_t>(shape.nodes), 0);
  const size_t k = shape.internal.size();
  std::vector<int> digits(k, 0);
  for (;;) {
    for (size_t i = 0; i < k; ++i) state[static_cast<size_t>(shape.internal[i])] = digits[i];
    int64_t length = 0;
    for (int v : shape.internal) {
      // The root has no branch above it, and its tree entry is a node count that must not be used
      // as a parent index.
      if (v == ntax) continue;
      length += change_cost(c, state[static_cast<size_t>(tree[static_cast<size_t>(v)])], state[static_cast<size_t>(v)]);
    }
    for (int t = 0; t < ntax; ++t)
      if (tree[static_cast<size_t>(t)] != 0)
        length += terminal_cost(c, t, state[static_cast<size_t>(tree[static_cast<size_t>(t)])], nullptr);
    // Entries of terminals in state stay 0 whatever their data, so a visitor may read the internal
    // nodes but has to work out the terminals with terminal_cost.
    visit(state, length);
    // Adds one to a number in base n whose lowest digit comes first: with n = 3, {2,1} becomes
    // {0,2}. When the last digit wraps as well, i reaches k and all assignments have been visited.
    size_t i = 0;
    while (i < k && ++digits[i] == n) digits[i++] = 0;
    if (i == k) break;
  }
}

// Per node, the states that some most parsimonious reconstruction gives it
// (terminals: their data), by a down-pass and an up-pass of costs.
std::vector<uint32_t> mpr_sets(int c, const Tree& tree) {
  // down[v][s] is the least cost of the subtree below v when v has state s; up[v][s] is the least
  // cost of the rest of the tree, including the branch leading to v. Their sum is the least length
  // of the whole tree with v held at s, so the states where the sum is smallest are those of some
  // most parsimonious reconstruction.
  const Shape shape = shape_of(tree);
  const int n = state_count(c);
  std::vector<std::vector<int64_t>> down(static_cast<size_t>(shape.nodes), std::vector<int64_t>(static_cast<size_t>(n), 0));
  // Copied while down is still all zeros. The root's row is not written later, which is right
  // because nothing lies above the root.
  std::vector<std::vector<int64_t>> up = down;
  // Post-order: children first.
  std::vector<int> order;
  // Nodes leave the stack before their descendants, so order has ancestors first. The down-pass
  // reads it backwards and the up-pass forwards.
  std::vector<int> stack = {ntax};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    order.push_back(v);
    for (int ch : shape.children[static_cast<size_t>(v)]) stack.push_back(ch);
  }
  // Least cost that child ch adds to a parent in state s: the change on the branch plus the
  // subtree below it. Starting from impossible also caps the result, so forbidden states don't
  // pile up from level to level.
  auto edge = [&](int ch, int s) {
    int64_t best = impossible;
    for (int t = 0; t < n; ++t) best = std::min(best, change_cost(c, s, t) + down[static_cast<size_t>(ch)][static_cast<size_t>(t)]);
    return best;
  };
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int v = *it;
    for (int s = 0; s < n; ++s) {
      if (v < ntax) {
        // A terminal costs nothing in a state of its cell and can't take another one.
        down[static_cast<size_t>(v)][static_cast<size_t>(s)] = (get_cell(v, c) & (1u << s)) ? 0 : impossible;
        continue;
      }
      int64_t sum = 0;
      for (int ch : shape.children[static_cast<size_t>(v)]) sum += edge(ch, s);
      down[static_cast<size_t>(v)][static_cast<size_t>(s)] = sum;
    }
  }
  std::vector<uint32_t> sets(static_cast<size_t>(shape.nodes), 0);
  for (int v : order) {
    if (v != ntax) {
      // The rest of the tree seen from v is what lies above its parent p plus p's other
      // descendants. As down[p][s] is a plain sum over the children, taking edge(v, s) off leaves
      // exactly the siblings' share; the change from s to t is then added.
      const int p = tree[static_cast<size_t>(v)];
      for (int t = 0; t < n; ++t) {
        int64_t best = impossible;
        for (int s = 0; s < n; ++s)
          best = std::min(best, up[static_cast<size_t>(p)][static_cast<size_t>(s)] + down[static_cast<size_t>(p)][static_cast<size_t>(s)] -
                                    edge(v, s) + change_cost(c, s, t));
        up[static_cast<size_t>(v)][static_cast<size_t>(t)] = best;
      }
    }
    if (v < ntax) {
      // The cell is passed on as it is and may have bits beyond the character's states, so users
      // of the sets mask them or check the range.
      sets[static_cast<size_t>(v)] = get_cell(v, c);
      continue;
    }
    // The minimum has to be known before any state is accepted, hence two loops; every state that
    // ties for it enters the set.
    int64_t best = impossible;
    for (int s = 0; s < n; ++s) best = std::min(best, up[static_cast<size_t>(v)][static_cast<size_t>(s)] + down[static_cast<size_t>(v)][static_cast<size_t>(s)]);
    for (int s = 0; s < n; ++s)
      if (up[static_cast<size_t>(v)][static_cast<size_t>(s)] + down[static_cast<size_t>(v)][static_cast<size_t>(s)] == best)
        sets[static_cast<size_t>(v)] |= 1u << s;
  }
  return sets;
}

// The minimum length of the branch below v from the sets of the reference:
// nothing where the sets share a state, else the cheapest change.
int64_t reference_branch_change(int c, uint32_t node, uint32_t ancestor) {
  // A shared state means that the branch can go without a change. Otherwise the cheapest pair
  // counts, taken from ancestor to node: for an additive character, {0,1} above {3,4} gives 2,
  // from 1 to 3.
  if (node & ancestor) return 0;
  int64_t best = impossible;
  for (int a = 0; a < 32; ++a)
    for (int b = 0; b < 32; ++b)
      if ((ancestor & (1u << a)) && (node & (1u << b)) && a < state_count(c) && b < state_count(c))
        best = std::min(best, change_cost(c, a, b));
  // Still impossible when one of the sets has no state within the character's range; such a branch
  // counts as unchanged.
  return best == impossible ? 0 : best;
}

// ---------------------------------------------------------------------------
// Set-up.

void load(const std::string& text) {
  // Settings are global and outlive a test, so they are put back to their defaults before the text
  // is run. The optimisation is prepared last because it needs the matrix; if no data were loaded,
  // the assertion returns from here before that step.
  default_tree_settings();
  run_without_echo(text);
  ASSERT_TRUE(data_loaded());
  OutputCapture quiet;
  prepare_optimization();
}

Tree random_full_tree(std::mt19937& rng) { return random_binary_tree(rng, ntax, node_slots); }

// Collapses about a third of the internal nodes other than the root.
Tree with_polytomies(std::mt19937& rng, Tree tree) {
  // Marking starts at ntax + 1 so that the root can't be collapsed. The tree is a copy, and the
  // caller's own stays binary.
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  for (int v = ntax + 1; v < tree[static_cast<size_t>(ntax)]; ++v) marks[static_cast<size_t>(v)] = rng() % 3 == 0;
  collapse_marked_nodes(tree.data(), marks.data());
  return tree;
}

// Called as much for its side effect as for its result: scoring leaves the steps of the characters
// for this tree in char_records, where the tests read them.
double length_of(const Tree& tree) {
  OutputCapture quiet;
  return score_tree_by_chars(tree.data());
}

// Puts back the global switches that tests here change, implied weighting and the number of
// states, so that the next test does not inherit them even when an assertion ended this one early.
class CharacterMapping : public ::testing::Test {
 protected:
  void TearDown() override {
    OutputCapture quiet;
    run_without_echo("kimp-; nstates 16;");
    kimp_on = 0;
  }
};

// Kept out of line: inlined into the tests, the string building of the
// matrix text trips a false warning of the compiler.
[[gnu::noinline]] std::string random_data(std::mt19937& rng, int taxa, int chars, const std::vector<Kind>& kinds,
                                          int max_states) {
  return random_matrices::random_matrix(rng, taxa, random_matrices::specs_of(rng, chars, kinds, max_states, 3));
}

// Few characters, because the tests that use it search through whole sets of assignments or
// resolutions.
std::string small_matrix(std::mt19937& rng, int taxa, const std::vector<Kind>& kinds, int max_states) {
  return random_data(rng, taxa, 6, kinds, max_states);
}

// ---------------------------------------------------------------------------
// Reconstructions: exactly the assignments of least length.

TEST_F(CharacterMapping, ReconstructionsAreExactlyTheMostParsimoniousAssignments) {
  // The fixed seed makes a failure repeatable, and the round, trial and character in the messages
  // lead back to the case.
  std::mt19937 rng(7);
  const std::vector<Kind> kinds = {Kind::nonadditive, Kind::additive, Kind::sankoff_symmetric,
                                   Kind::sankoff_nonmetric, Kind::sankoff_asymmetric};
  for (int round = 0; round < 6; ++round) {
    load(small_matrix(rng, 7, kinds, 4));
    for (int trial = 0; trial < 3; ++trial) {
      Tree tree = random_full_tree(rng);
      // The last trial has a tree that may contain polytomies, where a node has more than two
      // children; the others are binary.
      if (trial == 2) tree = with_polytomies(rng, tree);
      const Shape shape = shape_of(tree);
      // The length itself is not needed, but the steps compared with the brute-force minimum below
      // come from this call.
      length_of(tree);
      {
        OutputCapture quiet;
        reconstruct_tree_sets(tree.data());
      }
      for (int c = 0; c < nchar; ++c) {
        // The least length is not known beforehand: a shorter assignment throws away what was
        // collected so far, and assignments equal to the current least are added.
        int64_t least = impossible;
        std::set<std::vector<int>> best;
        each_assignment(c, tree, shape, [&](const std::vector<int>& state, int64_t length) {
          std::vector<int> internal;
          for (int v : shape.internal) internal.push_back(state[static_cast<size_t>(v)]);
          if (length < least) {
            least = length;
            best.clear();
          }
          if (length == least) best.insert(internal);
        });
        std::set<std::vector<int>> listed;
        size_t calls = 0;
        enumerate_reconstructions(tree.data(), c, [&](const std::vector<uint32_t>& fixed) {
          std::vector<int> internal;
          // Each node's mask is expected to hold a single state, and the position of its bit is
          // the state number: mask 4 is state 2. This brings the listing into the same form as the
          // brute-force assignments.
          for (int v : shape.internal) internal.push_back(std::countr_zero(fixed[static_cast<size_t>(v)]));
          listed.insert(internal);
          ++calls;
          // A nonzero answer asks for the next reconstruction; 0 would end the listing.
          return 1;
        });
        EXPECT_EQ(least, char_records[c].steps) << "round " << round << " char " << c;
        // The set drops repeats, so more calls than members means that a reconstruction came up
        // more than once, which comparing the sets alone would not show.
        EXPECT_EQ(calls, listed.size()) << "a reconstruction was listed twice, char " << c;
        EXPECT_EQ(listed, best) << "round " << round << " trial " << trial << " char " << c;
      }
    }
  }
}

TEST_F(CharacterMapping, ReconstructionListingStopsWhenAsked) {
  load("xread 1 4 a 0 b 1 c 0 d 1;");
  // ((a c) (b d)): two reconstructions, the root 0 or 1.
  Tree t(static_cast<size_t>(node_slots) + 1, 0);
  // The node count: four terminals and the internal nodes 4, 5 and 6. Node 5 joins a and c, node 6
  // joins b and d.
  t[4] = 7;
  t[0] = 5;
  t[2] = 5;
  t[1] = 6;
  t[3] = 6;
  t[5] = 4;
  t[6] = 4;
  length_of(t);
  reconstruct_tree_sets(t.data());
  int calls = 0;
  // The callback answers 0 on its second call, and the 0 is expected back as the result of the
  // listing.
  EXPECT_EQ(enumerate_reconstructions(t.data(), 0, [&](const std::vector<uint32_t>&) { return ++calls == 2 ? 0 : 1; }), 0);
  EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------
// Transformation counts: the fewest and most among the reconstructions.

TEST_F(CharacterMapping, ChangeCountsAreTheBoundsOverMostParsimoniousReconstructions) {
  std::mt19937 rng(11);
  const std::vector<Kind> kinds = {Kind::nonadditive, Kind::additive, Kind::sankoff_symmetric,
                                   Kind::sankoff_asymmetric};
  for (int round = 0; round < 5; ++round) {
    load(small_matrix(rng, 7, kinds, 4));
    for (int trial = 0; trial < 3; ++trial) {
      Tree tree = random_full_tree(rng);
      if (trial == 2) tree = with_polytomies(rng, tree);
      const Shape shape = shape_of(tree);
      for (int c = 0; c < nchar; ++c) {
        const int n = state_count(c);
        // A change needs two different states; with one state the draw of to would also divide by
        // zero.
        if (n < 2) continue;
        const int from = static_cast<int>(rng() % static_cast<unsigned>(n));
        // Draws from one value fewer and steps over from, so that to differs from it with equal
        // chances for the rest: with n = 4 and from = 1, the draws 0, 1, 2 become 0, 2, 3.
        int to = static_cast<int>(rng() % static_cast<unsigned>(n - 1));
        if (to >= from) ++to;
        uint32_t F = 1u << from, T = 1u << to;
        // The added state is neither from nor to, so F and T stay disjoint: with n = 3, from = 0
        // and to = 1, it is 2 and F becomes 5.
        if (trial == 1 && n > 2) {
          // Sets of two states on one side.
          const int other = (from + 1) % n == to ? (from + 2) % n : (from + 1) % n;
          F |= 1u << other;
        }
        int64_t least = impossible;
        int fewest = 1 << 30, most = -1;
        each_assignment(c, tree, shape, [&](const std::vector<int>& state, int64_t length) {
          // Longer than the best so far, so it can't be most parsimonious. Assignments that pass
          // may still be beaten later, which is why the bounds start afresh whenever least drops.
          if (length > least) return;
          // One assignment can give two counts. States of internal nodes are fixed and add to
          // both, but a polymorphic terminal may choose among equally cheap states.
          int low = 0, high = 0;
          for (int v : shape.internal)
            if (v != ntax && (F & (1u << state[static_cast<size_t>(tree[static_cast<size_t>(v)])])) &&
                (T & (1u << state[static_cast<size_t>(v)])))
              ++low, ++high;
          for (int t = 0; t < ntax; ++t) {
            if (tree[static_cast<size_t>(t)] == 0) continue;
            const int p = state[static_cast<size_t>(tree[static_cast<size_t>(t)])];
            uint32_t choices = 0;
            terminal_cost(c, t, p, &choices);
            const bool from_p = (F & (1u << p)) != 0;
            // The change counts towards the most if one of the cheapest states is in T, and
            // towards the fewest if none lies outside it. With an unordered character, p = 0 in F,
            // the cell {1,2} and T = {1}, high grows and low does not.
            const bool some = from_p && (choices & T);
            const bool all = from_p && (choices & ~T) == 0;
            high += some;
            low += all;
          }
          if (length < least) {
            least = length;
            fewest = low;
            most = high;
          } else {
            fewest = std::min(fewest, low);
            most = std::max(most, high);
          }
        });
        OutputCapture quiet;
        // The sign picks the bound: '-' for the fewest changes, '+' for the most.
        EXPECT_EQ(count_char_changes('-', c, F, T, tree.data()), fewest) << "round " << round << " char " << c;
        EXPECT_EQ(count_char_changes('+', c, F, T, tree.data()), most) << "round " << round << " char " << c;
      }
    }
  }
}

// With many more changes than a step's old cost unit of 100, the counts stay
// exact: in every reconstruction of a two-state character the changes 0 to 1
// and 1 to 0 add up to its steps.
TEST_F(CharacterMapping, ChangeCountsStayExactWithHundredsOfChanges) {
  std::mt19937 rng(3);
  std::string text = "xread 1 400\n";
  for (int t = 0; t < 400; ++t) {
    text += 't';
    text += std::to_string(t);
    text += rng() % 2 ? " 1\n" : " 0\n";
  }
  load(text + ";");
  const Tree tree = random_full_tree(rng);
  length_of(tree);
  const int steps = char_records[0].steps;
  // Guards the point of the test: with fewer steps the counts would not go well past 100.
  ASSERT_GT(steps, 120);
  OutputCapture quiet;
  // The arguments are masks, so 1 stands for state 0 and 2 for state 1.
  const int few01 = count_char_changes('-', 0, 1, 2, tree.data());
  const int many10 = count_char_changes('+', 0, 2, 1, tree.data());
  const int many01 = count_char_changes('+', 0, 1, 2, tree.data());
  const int few10 = count_char_changes('-', 0, 2, 1, tree.data());
  // Both directions sum to the same steps in every reconstruction, so the one with the fewest
  // changes 0 to 1 has the most 1 to 0. With 130 steps and at least 60 of the first kind, there
  // are at most 70 of the second.
  EXPECT_EQ(few01 + many10, steps);
  EXPECT_EQ(many01 + few10, steps);
  EXPECT_LE(few01, many01);
}

// ---------------------------------------------------------------------------
// Branch lengths and synapomorphies against the sets of the reference.

void check_branch_lengths(const Tree& tree, const char* what) {
  // Scoring comes before the sets are reconstructed, and both before min_branch_lengths and
  // changes_on_branch, whose results are compared with the reference for this same tree.
  const double length = length_of(tree);
  {
    OutputCapture quiet;
    reconstruct_tree_sets(tree.data());
  }
  const std::vector<double> lengths = min_branch_lengths(tree.data());
  std::vector<double> expected(static_cast<size_t>(tree[static_cast<size_t>(ntax)]), 0.0);
  int64_t changes = 0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    // Takes data from terminals alone, so the sets that the program has just reconstructed for
    // internal nodes don't enter the reference.
    const std::vector<uint32_t> sets = mpr_sets(c, tree);
    int64_t listed = 0;
    for (int v = 0; v < tree[static_cast<size_t>(ntax)]; ++v) {
      if (v == ntax || (v < ntax && tree[static_cast<size_t>(v)] == 0)) continue;
      const int p = tree[static_cast<size_t>(v)];
      // After the reconstruction get_cell gives an internal node's set as well as a terminal's
      // data. Bits beyond the character's states are masked off on both sides.
      ASSERT_EQ(get_cell(v, c) & ((1u << state_count(c)) - 1), sets[static_cast<size_t>(v)] & ((1u << state_count(c)) - 1))
          << what << " char " << c << " node " << v;
      const int64_t change = reference_branch_change(c, sets[static_cast<size_t>(v)], sets[static_cast<size_t>(p)]);
      // Branch lengths are weighted, whereas the count of listed changes is compared with the
      // unweighted steps.
      expected[static_cast<size_t>(v)] += static_cast<double>(change * r.weight);
      // apo lists the character on the branch exactly where it changes.
      EXPECT_EQ(changes_on_branch(c, v, p), change != 0) << what << " char " << c << " node " << v;
      listed += change != 0;
    }
    // A character changes on no more branches than it has steps.
    EXPECT_LE(listed, r.steps) << what << " char " << c;
    changes += listed;
  }
  double sum = 0.0;
  for (int v = 0; v < tree[static_cast<size_t>(ntax)]; ++v) {
    if (v == ntax || (v < ntax && tree[static_cast<size_t>(v)] == 0)) continue;
    EXPECT_DOUBLE_EQ(lengths[static_cast<size_t>(v)], expected[static_cast<size_t>(v)]) << what << " node " << v;
    sum += lengths[static_cast<size_t>(v)];
  }
  // The root has no branch, and -1 marks this; sums over the nodes have to leave it out.
  EXPECT_EQ(lengths[static_cast<size_t>(ntax)], -1.0);
  // Every branch takes its own minimum, and the minima of different branches need not occur in one
  // reconstruction, so the sum may fall short of the length but not exceed it. The margin is for
  // rounding.
  EXPECT_LE(sum, length + 1e-9) << what;
}

TEST_F(CharacterMapping, BranchLengthsOnRandomData) {
  std::mt19937 rng(5);
  const std::vector<Kind> kinds = {Kind::nonadditive, Kind::additive, Kind::sankoff_symmetric};
  for (int round = 0; round < 8; ++round) {
    load(random_data(rng, 12, 20, kinds, 5));
    check_branch_lengths(random_full_tree(rng), "random");
  }
}

// Where every character has one most parsimonious reconstruction the
// minimum branch lengths add up to the tree's length.
TEST_F(CharacterMapping, BranchLengthsAddUpWhenEveryReconstructionIsUnique) {
  // Characters 0 to 2 take one step each and character 3 two, which makes 5. Character 3 must be
  // additive for its reconstruction to be unique: between 0 below and the terminals 1 and 2, the
  // node (e f) costs 2 only as 1, while unordered it could be 0, 1 or 2 at the same cost.
  load("xread 4 6 a 0000 b 0000 c 1100 d 1110 e 1111 f 1112; ccode + 3;");
  Tree t(static_cast<size_t>(node_slots) + 1, 0);
  // (a (b (c (d (e f))))) with the root at 6.
  t[6] = 11;
  t[0] = 6;
  t[7] = 6;
  t[1] = 7;
  t[8] = 7;
  t[2] = 8;
  t[9] = 8;
  t[3] = 9;
  t[10] = 9;
  t[4] = 10;
  t[5] = 10;
  const double length = length_of(t);
  reconstruct_tree_sets(t.data());
  const std::vector<double> lengths = min_branch_lengths(t.data());
  double sum = 0.0;
  for (int v = 0; v < 11; ++v)
    if (v != ntax) sum += lengths[static_cast<size_t>(v)];
  EXPECT_EQ(length, 5.0);
  EXPECT_EQ(sum, length);
}

// Combines the fixture's clean-up with a parameter, the name of a data file, so that the same
// checks run on each of the matrices listed below.
class ShippedMapping : public CharacterMapping, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShippedMapping, BranchLengthsSynapomorphiesAndHomoplasy) {
  const std::string text = read_data_file(GetParam());
  ASSERT_FALSE(text.empty());
  load(text);
  std::mt19937 rng(17);
  const Tree tree = random_full_tree(rng);
  check_branch_lengths(tree, GetParam());
  // The homoplasy that chomo totals is the length less the minima, and the
  // consistency and retention indices follow from the totals.
  int64_t minima = 0, maxima = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) {
      // Weighted like the tree's length, from which the minima are subtracted; inactive characters
      // are left out of both totals.
      minima += static_cast<int64_t>(char_records[c].min_steps) * char_records[c].weight;
      maxima += static_cast<int64_t>(char_records[c].max_steps) * char_records[c].weight;
    }
  const double length = length_of(tree);
  // Commands work on the trees in the buffer, so the tree is put there as number 0 and ntrees set
  // to match before chomo runs.
  std::memcpy(tree_buffer[0], tree.data(), tree.size() * sizeof(int));
  ntrees = 1;
  const std::string chomo = run_without_echo("chomo 0;");
  const std::string expected_title = "Tree 0, homoplasy (total " + std::to_string(static_cast<int64_t>(length) - minima) + ")";
  EXPECT_TRUE(contains(chomo, expected_title)) << chomo.substr(0, 200);
  const std::string minmax = run_without_echo("minmax *;");
  EXPECT_TRUE(contains(minmax, "(total = " + std::to_string(minima) + "/" + std::to_string(maxima) + ")"));
  // Both indices are 1 when the length equals the minima. With minima 10, maxima 50 and length 30,
  // ci is 1/3 and ri is 20/40 = 0.5; ri would turn negative if the length went past the maxima.
  const double ci = static_cast<double>(minima) / length;
  const double ri = static_cast<double>(maxima - length) / static_cast<double>(maxima - minima);
  EXPECT_GT(ci, 0.0);
  EXPECT_LE(ci, 1.0);
  EXPECT_GE(ri, 0.0);
  EXPECT_LE(ri, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Data, ShippedMapping,
                         ::testing::Values("woodmouse.qor", "laurasiatherian.qor", "vinther2008.qor", "zanol2014.qor"));

// ---------------------------------------------------------------------------
// Soft polytomies: a polytomy costs what its best resolution costs.

// Every rooted binary tree on all the taxa.
void all_rooted_trees(std::vector<Tree>& out) {
  // Starts from the tree of taxa 0 and 1 and adds the other taxa one by one at every possible
  // place. While it grows, nodes from k upwards are numbered in order of creation, so the root may
  // have any of these numbers.
  const int k = ntax;
  std::vector<int> parent(static_cast<size_t>(2 * k), -1);
  int root = k, next = k + 1;
  parent[0] = parent[1] = k;
  std::vector<int> nodes = {0, 1, k};
  std::function<void(int)> place = [&](int leaf) {
    if (leaf == k) {
      Tree t(static_cast<size_t>(node_slots) + 1, 0);
      // Trees need the root at ntax and the other internal nodes after it, so the working numbers
      // are translated; terminals keep theirs.
      std::map<int, int> number;
      number[root] = ntax;
      int free = ntax + 1;
      for (int v : nodes)
        if (v >= k && v != root) number[v] = free++;
      for (int v : nodes) {
        if (v == root) continue;
        const int id = v < k ? v : number[v];
        t[static_cast<size_t>(id)] = number[parent[static_cast<size_t>(v)]];
      }
      t[static_cast<size_t>(ntax)] = 2 * k - 1;
      out.push_back(t);
      return;
    }
    // A copy, because the recursion adds to nodes and removes from it while this loop is running.
    const std::vector<int> existing = nodes;
    for (int x : existing) {
      // The new node y goes into the branch above x and takes the leaf as its other child. If x is
      // the root, y becomes the new root and inherits the parent -1. The parent of x has to be
      // copied to y before it is overwritten.
      const int y = next++;
      const int old_root = root;
      parent[static_cast<size_t>(y)] = parent[static_cast<size_t>(x)];
      parent[static_cast<size_t>(x)] = y;
      parent[static_cast<size_t>(leaf)] = y;
      if (x == root) root = y;
      nodes.push_back(y);
      nodes.push_back(leaf);
      place(leaf + 1);
      // Undoes the insertion before the next place is tried: both nodes leave the list, x gets its
      // parent back from y, and the number of y is free again.
      nodes.pop_back();
      nodes.pop_back();
      root = old_root;
      parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(y)];
      parent[static_cast<size_t>(leaf)] = -1;
      --next;
    }
  };
  place(2);
}

TEST_F(CharacterMapping, SoftPolytomyCostsItsBestResolution) {
  std::mt19937 rng(23);
  for (int round = 0; round < 5; ++round) {
    load(small_matrix(rng, 6, {Kind::nonadditive, Kind::additive}, 4));
    std::vector<Tree> resolutions;
    all_rooted_trees(resolutions);
    // A tree with m taxa has 2m - 1 places for the next one, the place above the root included: 3
    // * 5 * 7 * 9 = 945 for six taxa.
    ASSERT_EQ(resolutions.size(), 945u);
    // All terminals hang from the root, the only internal node, so every binary tree on these taxa
    // is a resolution of it.
    Tree star(static_cast<size_t>(node_slots) + 1, 0);
    for (int t = 0; t < ntax; ++t) star[static_cast<size_t>(t)] = ntax;
    star[static_cast<size_t>(ntax)] = ntax + 1;
    // Kept per character, since each may have its best resolution in a different tree. The minima
    // are gathered before the soft scoring, which writes its own steps to the same fields.
    std::vector<int> best(static_cast<size_t>(nchar), 1 << 30);
    for (const Tree& t : resolutions) {
      length_of(t);
      for (int c = 0; c < nchar; ++c) best[static_cast<size_t>(c)] = std::min(best[static_cast<size_t>(c)], char_records[c].steps);
    }
    OutputCapture quiet;
    score_soft_polytomies(star.data());
    for (int c = 0; c < nchar; ++c) EXPECT_EQ(char_records[c].steps, best[static_cast<size_t>(c)]) << "round " << round << " char " << c;
  }
}

TEST_F(CharacterMapping, SoftScoresEqualHardOnesOnBinaryTrees) {
  std::mt19937 rng(29);
  for (int iw = 0; iw < 2; ++iw) {
    // The number of states is set ahead of the matrix in the same text, so it is in force when the
    // data are read.
    load("nstates 32; " + random_data(rng, 10, 12, {Kind::nonadditive, Kind::additive, Kind::continuous}, 5));
    if (iw) {
      OutputCapture quiet;
      run_without_echo("kimp=;");
      // Prepared a second time, as load did it before implied weighting was switched on.
      prepare_optimization();
    }
    for (int trial = 0; trial < 4; ++trial) {
      const Tree tree = random_full_tree(rng);
      const double hard = length_of(tree);
      OutputCapture quiet;
      // A binary tree has nothing to resolve, so both scores must agree; the margin covers
      // fractional scores.
      EXPECT_NEAR(score_soft_polytomies(tree.data()), hard, 1e-9) << "implied weighting " << iw;
    }
  }
}

TEST_F(CharacterMapping, SoftPolytomyCases) {
  // The hard score holds the whole polytomy to one state at its node, and each child that lacks
  // the state pays for it. The soft score may group children first, which is how 0 0 1 1 saves a
  // step as ((a b) (c d)).
  struct Case {
    const char* rows;
    int hard, soft;
  };
  // A polytomy of terminals: 0 1 2 costs 2 either way; 0 0 1 1 costs 2 hard,
  // 1 soft; children {0,1}, {1,2} and 0 cost 1; missing children cost nothing.
  const Case cases[] = {{"a 0 b 1 c 2 d ?", 2, 2}, {"a 0 b 0 c 1 d 1", 2, 1}, {"a [01] b [12] c 0 d ?", 1, 1},
                        {"a ? b ? c ? d ?", 0, 0}};
  for (const Case& k : cases) {
    load(std::string("xread 1 4 ") + k.rows + ";");
    Tree star(static_cast<size_t>(node_slots) + 1, 0);
    for (int t = 0; t < ntax; ++t) star[static_cast<size_t>(t)] = ntax;
    star[static_cast<size_t>(ntax)] = ntax + 1;
    EXPECT_EQ(length_of(star), k.hard) << k.rows;
    OutputCapture quiet;
    EXPECT_EQ(score_soft_polytomies(star.data()), k.soft) << k.rows;
  }
}

// ---------------------------------------------------------------------------
// Refusals and the switches put back after them.

TEST_F(CharacterMapping, SwitchesComeBackAfterRefusals) {
  load("xread 2 4 a 00 b 01 c 12 d 12; tread (a b (c d));");
  OutputCapture quiet;
  run_without_echo("xread 2 4 a 00 b 01 c 12 d 12; tread (a b (c d)); kimp=; ccode ( 0; costs 0 = 0>1 2;");
  // Makes sure that implied weighting was on before the refusal, since otherwise finding it on
  // afterwards would prove nothing.
  ASSERT_EQ(kimp_on, 1);
  // Character 0 has become a Sankoff character, so the request for soft polytomies is turned down.
  // The checks after it see that implied weighting and both characters are still on.
  const std::string out = run_without_echo("chomo !;");
  EXPECT_TRUE(contains(out, "Cannot optimize polytomies as \"soft\" for Sankoff characters")) << out;
  EXPECT_EQ(kimp_on, 1);
  EXPECT_EQ(char_records[0].active, 1);
  EXPECT_EQ(char_records[1].active, 1);
}

TEST_F(CharacterMapping, SuboptimalFromAProportionOfGroups) {
  OutputCapture quiet;
  // Collapsing costs of (a (b (c (d e)))): node 8 (c d e) 1, node 9 (d e) 2.
  run_without_echo("xread 3 5 a 000 b 000 c 100 d 111 e 111; tread (a (b (c (d e))));");
  run_without_echo("subopt :0;");
  // Kept as the upper bound for the next call, which asks for a proportion of the groups to be
  // left standing.
  const double largest = subopt;
  EXPECT_EQ(rsubopt, 1.0);
  run_without_echo("subopt :0/0.5;");
  EXPECT_LE(subopt, largest);
  // The proportion must be below 1, so 1 is the first value refused.
  const std::string refused = run_without_echo("subopt :0/1;");
  EXPECT_TRUE(contains(refused, "Proportion P of groups to leave standing must be 0 <= P < 1")) << refused;
  // The bush is read in after the first tree and so is tree 1. With all taxa on the root it has no
  // group whose cost could be taken.
  const std::string bush = run_without_echo("tread (a b c d e); subopt :1;");
  EXPECT_TRUE(contains(bush, "Tree 1 has no groups")) << bush;
}

TEST_F(CharacterMapping, PairTablesShowFullWidthValues) {
  // Lows and highs are paired by index, so the first cell must read 70000-123456 without being
  // cut.
  const int lows[3] = {70000, -1, 5};
  const int highs[3] = {123456, -1, 7};
  OutputCapture capture;
  std::snprintf(table_title, sizeof table_title, "pairs");
  table_ranges = 1;
  table_range_highs = highs;
  print_boxed_int_table(0, 3, lows);
  EXPECT_TRUE(contains(capture.str(), "70000-123456")) << capture.str();
  EXPECT_TRUE(contains(capture.str(), "5-7")) << capture.str();
  // The pointer refers to an array local to this test, so printing has to clear it along with the
  // switch; a later table would otherwise read it after the array is gone.
  EXPECT_EQ(table_range_highs, nullptr);
  EXPECT_EQ(table_ranges, 0);
}

}  // namespace
