// Complexes on given trees, checked against an exhaustive optimisation: every
// assignment of combinations to the internal nodes is tried, terminals take
// their cheapest compatible combination.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "links/complex_reconstructions.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/link_listing.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Each test runs between a fresh interpreter setup and this cleanup. A failed ASSERT leaves a test
// early, but TearDown still runs, so locks held at that point are released and the link settings
// do not leak into the next test.
class ComplexScoring : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    max_links = 0;
    links_inactive = 0;
  }
};

// The result of one exhaustive optimisation. Both containers of combinations follow node numbers:
// optimal_sets is indexed by node, so its entries below ntax stay empty, while each vector in
// optimal starts at the root, node ntax, and so has node n at position n - ntax.
struct BruteForce {
  int64_t best = 0;
  int64_t optimal_count = 0;
  std::vector<std::set<int>> optimal_sets;  // per node
  std::set<std::vector<int>> optimal;      // the internal nodes' combinations
};

// A terminal is not enumerated: given its ancestor's combination, it independently takes the
// cheapest one that fits its data. The callers add the result to a total, so each taxon in the
// tree must fit at least one combination; otherwise INT64_MAX comes back.
int64_t terminal_cost(const ComplexRecord& rec, int parent_comb, int taxon) {
  int64_t least = INT64_MAX;
  for (int k = 0; k < rec.ncombinations; ++k)
    if (combination_fits(rec, k, taxon)) least = std::min<int64_t>(least, rec.cost(parent_comb, k));
  return least;
}

// Tries ncombinations to the power of the number of internal nodes, so it suits only small cases:
// 3 combinations on a binary tree of 5 taxa, with 4 internal nodes, give 81 assignments. It takes
// just the costs and the fit test from the complex, which keeps the answer independent of the
// scorer being tested.
BruteForce brute_force(const int* tree, int k) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int nodes = tree_node_count(tree);
  std::vector<int> comb(static_cast<size_t>(nodes), 0);
  BruteForce out;
  out.best = INT64_MAX;
  out.optimal_sets.resize(static_cast<size_t>(nodes));
  std::vector<std::vector<int>> optimal;
  std::function<void(int)> assign = [&](int v) {
    if (v == nodes) {
      int64_t total = 0;
      for (int n = 0; n < nodes; ++n) {
        // The root has no branch below it to pay for, and a terminal whose ancestor is 0 is not in
        // this tree. Zero can mark absence because node 0 is a taxon and never an ancestor.
        if (n == ntax || (n < ntax && tree[n] == 0)) continue;
        const int p = comb[static_cast<size_t>(tree[n])];
        total += n < ntax ? terminal_cost(rec, p, n) : rec.cost(p, comb[static_cast<size_t>(n)]);
      }
      // A better total empties the list first, and the equality test that follows then stores the
      // new assignment along with later ties.
      if (total < out.best) {
        out.best = total;
        optimal.clear();
      }
      if (total == out.best) optimal.push_back(comb);
      return;
    }
    for (int c = 0; c < rec.ncombinations; ++c) {
      comb[static_cast<size_t>(v)] = c;
      assign(v + 1);
    }
  };
  // Recursion begins at the root's number, so the entries of comb for terminals keep their 0 and
  // are never read as combinations.
  assign(ntax);
  out.optimal_count = static_cast<int64_t>(optimal.size());
  for (const auto& o : optimal) out.optimal.insert(std::vector<int>(o.begin() + ntax, o.end()));
  for (const auto& o : optimal)
    for (int n = ntax; n < nodes; ++n) out.optimal_sets[static_cast<size_t>(n)].insert(o[static_cast<size_t>(n)]);
  return out;
}

// Unpacks a node's bit set, 32 combinations to a word: combination 33 is bit 1 of word 1.
std::set<int> set_of(int k, int node) {
  std::set<int> s;
  const uint32_t* bits = complex_node_set(k, node);
  for (int i = 0; i < complexes[static_cast<size_t>(k)].ncombinations; ++i)
    if ((bits[i >> 5] >> (i & 31)) & 1u) s.insert(i);
  return s;
}

TEST_F(ComplexScoring, ScoresAndFinalSetsEqualTheExhaustiveOptimisation) {
  const struct {
    const char* data;
    const char* links;
    const char* trees;
  } cases[] = {
      {"xread 3 5 a 000 b 011 c 1-- d 1-- e 011;", "xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;",
       "tread (a (b (c (d e))))*(a (e (c (d b))))*(a (c (b (d e))))*(a (b c) (d e));"},
      {"xread 3 6 a 000 b 111 c 2-- d 101 e 2-- f 010;", "xlinks 0:2 < 1 - > ; xlinks 0:2 < 2 - > ;",
       "tread (a (b (c (d (e f)))))*(a ((b f) (c (d e))))*(a (c d) (b e f));"},
      {"xread 4 6 a 0000 b 01-0 c 1--1 d 1--0 e 0011 f 1--?;", "xlinks 0:1 < 1 - > ; xlinks 1:1 < 2 - > ; xlinks 0:1 < 2 - > ;",
       "tread (a (b (c (d (e f)))))*(a ((b e) (c (d f))))*(a (b c) (d e f));"},
  };
  for (const auto& c : cases) {
    discard_data();
    max_links = 0;
    const std::string out = run_without_echo(std::string("xlinks=5; ") + c.data + c.links + c.trees);
    ASSERT_GT(ntrees, 0) << out;
    ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << c.data;
    ASSERT_GT(ncomplexes, 0) << c.data;
    for (int t = 0; t < ntrees; ++t) {
      const int* tree = tree_buffer[t];
      for (int k = 0; k < ncomplexes; ++k) {
        const BruteForce expected = brute_force(tree, k);
        const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
        const double score = score_complex_on_tree(tree, k);
        // The returned score leaves out the outgroup steps, whereas the record's own score
        // includes them. Since rec is a reference, the next check reads what the record holds
        // after this call.
        EXPECT_EQ(score + rec.outgroup_steps, static_cast<double>(expected.best)) << c.data << " tree " << t;
        EXPECT_EQ(rec.score, static_cast<double>(expected.best));
        // The final sets are computed after scoring the same tree and complex. A node's set must
        // be the union of its combinations over all optimal assignments, not those of a single
        // one.
        final_complex_sets(tree, k);
        for (int n = ntax; n < tree_node_count(tree); ++n)
          EXPECT_EQ(set_of(k, n), expected.optimal_sets[static_cast<size_t>(n)]) << c.data << " tree " << t << " node " << n;
        // Random reconstructions: every one is most parsimonious, and over
        // many draws every one the enumeration finds turns up.
        std::set<std::vector<int>> seen;
        // The tree is scored again before each draw, so that no draw depends on what the previous
        // one left in the tables.
        for (int draw = 0; draw < 3000; ++draw) {
          score_complex_on_tree(tree, k);
          pick_random_reconstruction(tree, k);
          std::vector<int> r(chosen_combination.begin() + ntax, chosen_combination.begin() + tree_node_count(tree));
          // The cost is added up again from the chosen combinations, branch by branch, rather than
          // taken from the scorer.
          int64_t total = 0;
          for (int n = 0; n < tree_node_count(tree); ++n) {
            if (n == ntax || (n < ntax && tree[n] == 0)) continue;
            const int p = chosen_combination[static_cast<size_t>(tree[n])];
            total += n < ntax ? terminal_cost(rec, p, n) : rec.cost(p, chosen_combination[static_cast<size_t>(n)]);
          }
          EXPECT_EQ(total, expected.best);
          seen.insert(r);
        }
        // Every draw was checked to have the least cost, so equal counts are enough to show that
        // the draws covered the whole optimal set.
        EXPECT_EQ(static_cast<int64_t>(seen.size()), expected.optimal_count) << c.data << " tree " << t;
        EXPECT_EQ(count_complex_reconstructions(tree, k), expected.optimal_count) << c.data << " tree " << t;
      }
    }
  }
}

// The macro iterator's enumeration visits every most parsimonious
// reconstruction once and nothing else; random draws give only optimal ones.
TEST_F(ComplexScoring, IteratedReconstructionsAreExactlyTheOptimalOnes) {
  discard_data();
  max_links = 0;
  const std::string out = run_without_echo(
      "xlinks=5; xread 4 6 a 0000 b 01-0 c 1--1 d 1--0 e 0011 f 1--?; "
      "xlinks 0:1 < 1 - > ; xlinks 1:1 < 2 - > ; xlinks 0:1 < 2 - > ;"
      "tread (a (b (c (d (e f)))))*(a ((b e) (c (d f))))*(a (b c) (d e f))*(a (c (b (d e f))));");
  ASSERT_EQ(ntrees, 4) << out;
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); }));
  size_t tied = 0;  // trees with more than one reconstruction
  for (int t = 0; t < ntrees; ++t)
    for (int k = 0; k < ncomplexes; ++k) {
      const int* tree = tree_buffer[t];
      const int nodes = tree_node_count(tree);
      const BruteForce expected = brute_force(tree, k);
      std::vector<std::vector<int>> visited;
      std::vector<int> numbers;
      // A limit of 0 visits every reconstruction, while a positive limit, as with 25 below, makes
      // that many random draws. The callback returns true to go on and must copy
      // chosen_combination, which changes from visit to visit.
      note_iiw_reconstruction_limit(t, k, 0, [&](int number) {
        numbers.push_back(number);
        visited.emplace_back(chosen_combination.begin() + ntax, chosen_combination.begin() + nodes);
        // Scoring would rewrite the tables the enumeration reads.
        EXPECT_FALSE(guarded_call([] { score_complex_on_tree(tree_buffer[0], 0); }));
        return true;
      });
      // The size is compared as well as the set, because a reconstruction visited twice would
      // vanish when the list is turned into a set.
      EXPECT_EQ(static_cast<int64_t>(visited.size()), expected.optimal_count) << "tree " << t;
      tied += visited.size() > 1;
      EXPECT_EQ(std::set<std::vector<int>>(visited.begin(), visited.end()), expected.optimal) << "tree " << t;
      for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
      EXPECT_EQ(iterating_reconstructions, 0);
      int draws = 0;
      note_iiw_reconstruction_limit(t, k, 25, [&](int) {
        ++draws;
        // Draws may repeat, so only membership in the optimal set is required here, not coverage.
        EXPECT_TRUE(expected.optimal.count(std::vector<int>(chosen_combination.begin() + ntax, chosen_combination.begin() + nodes)));
        return true;
      });
      EXPECT_EQ(draws, 25);
      // A visit that asks to stop ends the enumeration.
      int calls = 0;
      // The first call raises calls to 1, and 1 < 1 is false, so the callback asks to stop at
      // once.
      note_iiw_reconstruction_limit(t, k, 0, [&](int) { return ++calls < 1; });
      EXPECT_EQ(calls, 1);
    }
  // If every tree had a single reconstruction, the checks on order, duplicates and early stopping
  // would prove little; at least one tie must occur.
  EXPECT_GT(tied, 0u);
}

TEST_F(ComplexScoring, RandomMinimumSkipsImpossibleEntries) {
  discard_data();
  max_links = 0;
  run_without_echo("xlinks=5; xread 2 3 a 00 b 1- c 01; xlinks 0:1 < 1 - > ; tread (a (b c));");
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); }));
  std::vector<int32_t> v{infinite_cost, 3, 3, infinite_cost, 5};
  std::set<int> picked;
  for (int i = 0; i < 100; ++i) {
    std::vector<int32_t> w = v;
    // The least finite cost is 3, at positions 1 and 2. The chosen position becomes 0, the tied
    // one becomes infinite, and the larger cost 5 stays. The array is overwritten, hence a new
    // copy for each pick.
    const int p = pick_random_minimum(w.data(), 5);
    picked.insert(p);
    EXPECT_EQ(w[static_cast<size_t>(p)], 0);
    EXPECT_EQ(w[static_cast<size_t>(p == 1 ? 2 : 1)], infinite_cost);
    EXPECT_EQ(w[4], 5);
  }
  EXPECT_EQ(picked, (std::set<int>{1, 2}));
  std::vector<int32_t> m{4, infinite_cost, 4, 6};
  // Unlike the random pick, this marks all tied minima: both 4s become 0, while the infinite entry
  // and the 6 are unchanged.
  mark_cost_minima(m.data(), 4);
  EXPECT_EQ(m, (std::vector<int32_t>{0, infinite_cost, 0, 6}));
}

}  // namespace

namespace {

// A copy of one rule that owns its contents, so a table taken earlier can still be compared after
// the links themselves are removed.
struct RuleFields {
  int kind, ncond, penalty;
  uint32_t dependent_states;
  std::string text;
  std::vector<int> chars;
  std::vector<uint32_t> states;
  bool operator==(const RuleFields&) const = default;
};

std::vector<std::vector<RuleFields>> rule_tables() {
  std::vector<std::vector<RuleFields>> all;
  for (int c = 0; c < nchar; ++c) {
    std::vector<RuleFields> rules;
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      RuleFields f{rule.kind, rule.ncond, rule.penalty, rule.dependent_states, rule.cond_text, {}, {}};
      // Only the first ncond conditions are in use; entries past them must not influence the
      // comparison.
      for (int i = 0; i < rule.ncond; ++i) {
        f.chars.push_back(rule.cond_chars[i]);
        f.states.push_back(rule.cond_states[i]);
      }
      rules.push_back(f);
    }
    all.push_back(rules);
  }
  return all;
}

TEST_F(ComplexScoring, LinksWrittenAndReadBackGiveTheSameRules) {
  discard_data();
  max_links = 0;
  run_without_echo(
      "xlinks=5; xread 4 5 a 0000 b 0112 c 1--- d 1--- e 0110;"
      " xlinks 0:1 < 1 - > ; xlinks (0:1 | 1:0) < 2 - > ; xlinks 0:0 & 1:1 <+3 3 1 2 > ;");
  const auto before = rule_tables();
  // Makes sure a rule was really read, since two empty tables would also compare equal at the end.
  ASSERT_EQ(before[1].size(), 1u);
  std::string written;
  {
    OutputCapture capture;
    write_links();
    written = capture.str();
  }
  // The rules must be gone before the written text is read, or the final comparison could pass
  // without the text restoring anything.
  run_without_echo("xlinks- 0;");
  for (int c = 0; c < nchar; ++c) EXPECT_EQ(char_links[c].count, 0) << written;
  run_without_echo(written);
  EXPECT_EQ(rule_tables(), before) << written;
}

}  // namespace

namespace {

// Building a complex may add rules to the characters' tables for its own use. Repeated builds
// would expose any left behind, through a changed rule count or a different number of
// combinations.
TEST_F(ComplexScoring, RulesAddedByTheBuilderAreDroppedAfterEachBuild) {
  discard_data();
  max_links = 0;
  run_without_echo("xlinks=5; xread 3 5 a 000 b 011 c 1-- d 1-- e 011; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;");
  std::vector<int> counts;
  for (int c = 0; c < nchar; ++c) counts.push_back(char_links[c].count);
  std::vector<int> combinations;
  for (int build = 0; build < 3; ++build) {
    ASSERT_TRUE(guarded_call([] {
      triangle_check = 1;
      check_complex_settings();
    }));
    combinations.push_back(complexes[0].ncombinations);
    for (int c = 0; c < nchar; ++c) EXPECT_EQ(char_links[c].count, counts[static_cast<size_t>(c)]) << "build " << build;
  }
  // The matrix has three different rows, 000, 011 and 1--, and each build must arrive at the same
  // three combinations.
  EXPECT_EQ(combinations, (std::vector<int>{3, 3, 3}));
}

}  // namespace
