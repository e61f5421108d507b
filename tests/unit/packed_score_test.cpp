// The full score of binary trees on the search packing, against an
// independent character-by-character scorer, in every weighting layout and
// with every field kind; the up-pass modes; the Wagner start tree; the score
// with subtree counts.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "packed_fixture.h"
#include "test_support.h"
#include "weights/implied_weights.h"

using namespace packed_fixture;

namespace {

// One parameter set for the random-tree comparison below. The layout number goes to build and
// decides how the characters get their weights, wide goes to add_mixed_chars, and taxa sets the
// size of the packing. The name becomes the suffix of the test name, so it has to be unique in the
// list and made of letters, digits and underscores, as GoogleTest demands.
struct ScoreCase {
  const char* name;
  int layout;  // 0 unit, 1 field weights, 2 word weights
  bool wide;
  int taxa;
};

class PackedScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(PackedScore, EqualsTheCharacterScoreOnRandomTrees) {
  const ScoreCase& sc = GetParam();
  // The seed is a fixed function of the case, so a failing tree comes back on the next run. The
  // five cases get different seeds: unit_packed 9, unit_all 24, field_all 61, word_all 83 and
  // unit_four 11.
  Rng rng(static_cast<uint64_t>(sc.layout * 31 + sc.taxa + (sc.wide ? 7 : 0)));
  HandPacking hp;
  hp.ntaxa = sc.taxa;
  add_mixed_chars(hp, rng, sc.layout == 1, sc.wide);
  // Overwrites the weights that add_mixed_chars left, and must come before build, which takes the
  // characters as they stand. State-set fields of kinds 0, 1 and 2 get 2, 3 and 1; all other
  // characters draw a weight of their own.
  if (sc.layout == 2) {
    // Word weights: every packed word holds one weight (by kind here).
    for (auto& ch : hp.chars)
      if (ch.kind == CharKind::state_sets && ch.field_kind <= 2)
        ch.weight = ch.field_kind == 0 ? 2 : ch.field_kind == 1 ? 3 : 1;
      else ch.weight = 1 + rng.below(3);
  }
  hp.build(sc.layout);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<int> tree = hp.random_tree(rng);
    // The reference is taken before score_tree gets the tree through a non-const pointer, so
    // nothing the scorer does to the vector can reach the expected value.
    const double expected = hp.reference_score(tree);
    // trial % 4 runs through modes 0 to 3, ten trees each: the mode may change which passes are
    // made but not the score returned.
    EXPECT_NEAR(score_tree(tree.data(), trial % 4), expected, 1e-9) << "tree " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackedScore,
                         ::testing::Values(ScoreCase{"unit_packed", 0, false, 9}, ScoreCase{"unit_all", 0, true, 17},
                                           ScoreCase{"field_all", 1, true, 23}, ScoreCase{"word_all", 2, true, 14},
                                           ScoreCase{"unit_four", 0, true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Packed and 32-bit characters only: the score alone takes both parts of
// a node in one call.
TEST(PackedScoreEdges, PackedAndThirtyTwoBitCharactersAlone) {
  Rng rng(41);
  HandPacking hp;
  hp.ntaxa = 19;
  add_mixed_chars(hp, rng, false, false);
  // Nine set characters with more states than the mixed ones need are what fill the 32-bit part;
  // they have to be in the list before build lays out the fields.
  for (int i = 0; i < 9; ++i) hp.chars.push_back(random_set_char(rng, hp.ntaxa, 9 + rng.below(20), 4, 1));
  hp.build(0);
  // These two checks hold the premise of the test: there are 32-bit characters, and no 16-bit,
  // wide Sankoff or continuous ones that would bring further parts into the score.
  ASSERT_GT(count_32bit, 0);
  ASSERT_EQ(count_16bit + wide_sankoff_count() + cont_informative_count, 0);
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<int> tree = hp.random_tree(rng);
    const double expected = hp.reference_score(tree);
    // Whole steps are exact in a double, so no tolerance is needed. The same tree is scored in
    // mode 0 or 1 and then in mode 3, and both must agree with the reference.
    EXPECT_EQ(score_tree(tree.data(), trial % 2), expected) << "tree " << trial;
    EXPECT_EQ(score_tree(tree.data(), 3), expected) << "tree " << trial;
  }
}

TEST(PackedScoreEdges, NoPackedWordsScoresTheConstantSteps) {
  HandPacking hp;
  hp.ntaxa = 6;
  hp.build(0);
  // Set after build, so that the value scored is this one whatever build leaves in the global.
  // With no characters it is the whole score.
  constant_steps = 7;
  Rng rng(3);
  std::vector<int> tree = hp.random_tree(rng);
  EXPECT_EQ(score_tree(tree.data(), 3), 7.0);
  // Continuous characters add thousandths to the constant part.
  HandPacking cont;
  cont.ntaxa = 5;
  TestChar ch;
  ch.kind = CharKind::continuous;
  // Each cell carries its value in thousandths in both 16-bit halves, so a value must stay below
  // 65536; 3250 stands for 3.25.
  for (uint32_t v : {1000u, 1000u, 3250u, 3250u, 2001u}) ch.cells.push_back(v | (v << 16));
  cont.chars.push_back(ch);
  cont.build(0);
  constant_steps = 2;
  constant_cont_steps = 0.5;
  // (0, (1, (2, (3, 4)))): 1.249 between taxa 3 and 4, 2.25 between taxon
  // 1 and the clade above it.
  std::vector<int> t2 = cont.tree_vector();
  // Entries are parent links: taxa 0 to 4 come first, the root is node 5, and the inner nodes are
  // 6, 7 and 8. The root has no parent, and its entry holds 9, one past the last node.
  t2[0] = 5, t2[6] = 5, t2[1] = 6, t2[7] = 6, t2[2] = 7, t2[8] = 7, t2[3] = 8, t2[4] = 8, t2[5] = 9;
  EXPECT_NEAR(cont.reference_score(t2), 3.499, 1e-12);
  // The tree's own 3.499 plus 2 constant steps plus 0.5 constant continuous steps gives 5.999; the
  // reference above counts the tree part alone.
  EXPECT_NEAR(score_tree(t2.data(), 0), 5.999, 1e-12);
  // The constant is a global that outlives this test and would be added to later scores.
  constant_cont_steps = 0.0;
}

TEST(PackedScoreEdges, ModeFourOnlyRecomputesTheSets) {
  Rng rng(11);
  HandPacking hp;
  hp.ntaxa = 12;
  add_mixed_chars(hp, rng, false, true);
  hp.build(0);
  std::vector<int> tree = hp.random_tree(rng);
  // Mode 3 fills the sets that the snapshot below keeps as the expected state; mode 4 later starts
  // from the down-pass sets it leaves.
  score_tree(tree.data(), 3);
  const auto in = nodes_in_tree(tree);
  const SetsSnapshot before = SetsSnapshot::take(in);
  // Spoil the final and branch sets of the internal nodes: mode 4 rebuilds
  // them from the down-pass sets left in place.
  for (int n = packed_ntax + 1; n < packed_nodes; ++n) {
    std::fill(node_sets[n].final, node_sets[n].final + set_words, 0u);
    std::fill(node_sets[n].branch, node_sets[n].branch + set_words, 0u);
  }
  // Mode 4 returns 0 rather than a length, so its result must not be used as a score.
  EXPECT_EQ(score_tree(tree.data(), 4), 0.0);
  const SetsSnapshot after = SetsSnapshot::take(in);
  for (int n = packed_ntax; n < packed_nodes; ++n) {
    if (!in[static_cast<size_t>(n)]) continue;
    EXPECT_EQ(after.down[static_cast<size_t>(n)], before.down[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(after.final[static_cast<size_t>(n)], before.final[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(after.sfinal[static_cast<size_t>(n)], before.sfinal[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(after.cfinal[static_cast<size_t>(n)], before.cfinal[static_cast<size_t>(n)]) << n;
    // The root has no branch above it, so its branch words are not compared.
    if (n != packed_ntax) {
      EXPECT_EQ(after.branch[static_cast<size_t>(n)], before.branch[static_cast<size_t>(n)]) << n;
    }
  }
}

// The score alone (modes 0 and 1) may leave the union words of another
// tree in place; mode 4 on the tree just scored still gives every set the
// full passes give.
TEST(PackedScoreEdges, ModeFourAfterTheScoreAloneGivesTheSetsOfTheFullPasses) {
  Rng rng(29);
  for (const bool wide : {false, true}) {
    HandPacking hp;
    hp.ntaxa = 15;
    add_mixed_chars(hp, rng, false, wide);
    hp.build(0);
    const std::vector<int> first = hp.random_tree(rng);
    std::vector<int> tree = hp.random_tree(rng);
    // The expected sets come from a full scoring of a copy, which leaves the tree itself untouched
    // for the mode 1 and mode 4 calls.
    std::vector<int> copy = tree;
    const double full = score_tree(copy.data(), 3);
    const auto in = nodes_in_tree(copy);
    const SetsSnapshot expected = SetsSnapshot::take(in);
    std::vector<int> other = first;
    // Scoring an unrelated tree in mode 3 replaces the node sets. Without this step the sets of
    // the right tree would still be in place, and stale union words could not show up.
    score_tree(other.data(), 3);
    EXPECT_EQ(score_tree(tree.data(), 1), full);
    // Mode 4 must follow the scoring of the same tree, since it works from the down-pass sets of
    // the last tree scored.
    score_tree(tree.data(), 4);
    const SetsSnapshot after = SetsSnapshot::take(in);
    for (int n = packed_ntax; n < packed_nodes; ++n) {
      if (!in[static_cast<size_t>(n)]) continue;
      EXPECT_EQ(after.down[static_cast<size_t>(n)], expected.down[static_cast<size_t>(n)]) << n;
      EXPECT_EQ(after.uni[static_cast<size_t>(n)], expected.uni[static_cast<size_t>(n)]) << n;
      EXPECT_EQ(after.final[static_cast<size_t>(n)], expected.final[static_cast<size_t>(n)]) << n;
      if (n != packed_ntax) {
        EXPECT_EQ(after.branch[static_cast<size_t>(n)], expected.branch[static_cast<size_t>(n)]) << n;
      }
    }
  }
}

TEST(PackedScoreEdges, AbsentTaxaAreSkippedByTheTerminalUpPass) {
  Rng rng(5);
  HandPacking hp;
  hp.ntaxa = 10;
  add_mixed_chars(hp, rng, false, true);
  hp.build(0);
  // Taxa 1, 4, 6 and 9 are left out of the tree although the packing has cells for all ten. Taxon
  // 1 is the one looked at below.
  std::vector<int> tree = hp.random_tree(rng, {0, 2, 3, 5, 7, 8});
  const double expected = hp.reference_score(tree);
  EXPECT_NEAR(score_tree(tree.data(), 3), expected, 1e-9);
  // An absent taxon's branch words are left as they were (all zero here).
  for (int w = 0; w < set_words; ++w) EXPECT_EQ(node_sets[1].branch[w], 0u);
}

TEST(PackedScoreEdges, AncestralSankoffRootTakesTheOutgroupState) {
  HandPacking hp;
  hp.ntaxa = 4;
  TestChar ch;
  ch.kind = CharKind::sankoff;
  ch.nstates = 3;
  // From state 2 back to 0 costs 1, from 0 up to 2 costs 2.
  ch.costs = {0, 1, 2, 5, 0, 1, 1, 5, 0};
  // The cost table is read as row = from, column = to, three entries per row. The ancestral flag
  // is what ties the root to the state of taxon 0.
  ch.ancestral = true;
  // Cells are bit sets: taxon 0 has state 0, the other three have state 2.
  ch.cells = {1u << 0, 1u << 2, 1u << 2, 1u << 2};
  hp.chars.push_back(ch);
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  // (0, (1, (2, 3))): a root in state 2 would cost 1; forced into the
  // outgroup's state 0 it costs 2 (0 -> 2 once).
  tree[0] = 4, tree[5] = 4, tree[1] = 5, tree[6] = 5, tree[2] = 6, tree[3] = 6, tree[4] = 7;
  EXPECT_EQ(score_tree(tree.data(), 3), 2.0);
  EXPECT_EQ(hp.reference_score(tree), 2.0);
  const WideField f = sankoff_field(0);
  // The value 1u is the bit of state 0 alone: the root's final set must hold the outgroup's state
  // and not the cheaper state 2.
  EXPECT_EQ(field_of(node_sets[packed_ntax].final, f), 1u);
}

TEST(PackedScoreEdges, ImpliedWeightingSumsTheFitsOfTheSteps) {
  feed_input("");
  Rng rng(21);
  HandPacking hp;
  hp.ntaxa = 11;
  add_mixed_chars(hp, rng, true, true);
  hp.build(1);
  // Slots 0, 3, 6 and so on get one internal step, so that the sum also shows whether these steps
  // enter the fit.
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].internal_steps = s % 3 == 0 ? 1 : 0;
  kimp_on = 1;
  kval = 3.0;
  unit_weights = 0;
  field_weights = 1;
  // Called after the internal steps, kval and the weighting flags are set, so that whatever it
  // reads is already in its final state.
  alloc_fit_tables();
  // Distortion h / (k + h): with kval 3, one extra step gives 0.25 and three give 0.5. Zero or
  // fewer extra steps cost nothing.
  auto f = [](double h) { return h > 0 ? h / (kval + h) : 0.0; };
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<int> tree = hp.random_tree(rng);
    const auto kids = hp.children(tree);
    double expected = 0.0;
    for (size_t c = 0; c < hp.chars.size(); ++c) {
      const TestChar& ch = hp.chars[c];
      // char_cost includes the weight, but the fit is not linear, so the weight is taken out first
      // and multiplied back outside. At weight 2 and cost 4 the term is 2 x f(2) = 0.8, not f(4) =
      // 0.571.
      const double cost = hp.char_cost(c, kids, packed_ntax) / ch.weight;
      int slot = -1;
      for (int s = 0; s < packed_slot_count; ++s)
        if (packed_char_records[s].character == static_cast<int>(c)) slot = s;
      // Continuous characters take their cost straight into the fit and leave the loop here,
      // before the slot is used as an index; the others must have found one.
      if (ch.kind == CharKind::continuous) {
        expected += ch.weight * f(cost);
        continue;
      }
      const PackedCharRecord& r = packed_char_records[slot];
      // Sankoff costs are divided by the record's set_code before the fit: cost 5, one internal
      // step, minimum 2 and set_code 2 give h = 2, a fit of 0.4.
      if (ch.kind == CharKind::sankoff) expected += ch.weight * f((cost + r.internal_steps - r.min_steps) / r.set_code);
      else expected += ch.weight * f(cost + r.internal_steps - r.min_steps);
    }
    EXPECT_NEAR(score_tree(tree.data(), 0), expected, 1e-9) << trial;
  }
  // kimp_on is global; left on, it would turn the plain step scores of later tests into fits.
  kimp_on = 0;
}

TEST(WagnerStart, BuildsTheThreeTaxonTreeAndItsSets) {
  Rng rng(8);
  HandPacking hp;
  hp.ntaxa = 7;
  add_mixed_chars(hp, rng, false, true);
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  // The marker 99 is no valid node here, so a terminal entry that the builder fails to write
  // stands out in the checks below.
  for (int t = 0; t < 7; ++t) tree[static_cast<size_t>(t)] = 99;
  // The builder takes no tree argument: it writes its parent links through work_tree, which
  // therefore has to be set first.
  work_tree = tree.data();
  // Gives (0, (4, 2)): with seven taxa the root is 7 and the inner node 8. Unused taxa get parent
  // 0, and the root's entry holds 9, the next free node.
  build_wagner_start(0, 4, 2);
  const int root = packed_ntax, inner = root + 1;
  EXPECT_EQ(tree[0], root);
  EXPECT_EQ(tree[static_cast<size_t>(inner)], root);
  EXPECT_EQ(tree[4], inner);
  EXPECT_EQ(tree[2], inner);
  EXPECT_EQ(tree[1], 0);
  EXPECT_EQ(tree[static_cast<size_t>(root)], root + 2);
  EXPECT_EQ(next_sister[0], inner);
  EXPECT_EQ(next_sister[4], 2);
  std::vector<bool> in(static_cast<size_t>(packed_nodes), false);
  for (int n : {0, 2, 4, root, inner}) in[static_cast<size_t>(n)] = true;
  const SetsSnapshot start = SetsSnapshot::take(in);
  std::vector<int> copy = tree;
  // The start tree's root entry marks the nodes used so far; the full scoring gets a copy with
  // packed_nodes there, as in the complete trees above, and its sets are the reference.
  copy[static_cast<size_t>(root)] = packed_nodes;
  score_tree(copy.data(), 3);
  const SetsSnapshot fresh = SetsSnapshot::take(in);
  for (int n : {root, inner}) {
    EXPECT_EQ(start.down[static_cast<size_t>(n)], fresh.down[static_cast<size_t>(n)]);
    EXPECT_EQ(start.final[static_cast<size_t>(n)], fresh.final[static_cast<size_t>(n)]);
    EXPECT_EQ(start.sdown[static_cast<size_t>(n)], fresh.sdown[static_cast<size_t>(n)]);
    EXPECT_EQ(start.cfinal[static_cast<size_t>(n)], fresh.cfinal[static_cast<size_t>(n)]);
  }
  // Branch sets are compared below the root for the inner node and its two terminals; taxon 0
  // hangs directly on the root and is left out.
  for (int n : {inner, 2, 4}) {
    EXPECT_EQ(start.branch[static_cast<size_t>(n)], fresh.branch[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(start.sbranch[static_cast<size_t>(n)], fresh.sbranch[static_cast<size_t>(n)]) << n;
    EXPECT_EQ(start.cbranch[static_cast<size_t>(n)], fresh.cbranch[static_cast<size_t>(n)]) << n;
  }
}

TEST(RearrangementCount, CarriesBillionsExactly) {
  // The count is above the largest signed 32-bit value, 2147483647, and its last digit would be
  // lost in a float; a double holds it exactly.
  rearrangement_counter = 3000000005ULL;
  EXPECT_EQ(rearrangement_count(), 3000000005.0);
  rearrangement_counter = 0;
  EXPECT_EQ(rearrangement_count(), 0.0);
}

TEST(ScoreWithCounts, CountsTerminalsAndSubtreeSteps) {
  Rng rng(17);
  HandPacking hp;
  hp.ntaxa = 13;
  add_mixed_chars(hp, rng, true, true);
  // Weight 0 serves as a mark: the erase that follows drops every character that carries it, and
  // must run before build.
  for (auto& ch : hp.chars)
    if (ch.kind == CharKind::continuous) ch.weight = 0;  // integer lengths below
  hp.chars.erase(std::remove_if(hp.chars.begin(), hp.chars.end(), [](const TestChar& c) { return c.weight == 0; }),
                 hp.chars.end());
  hp.build(1);
  constant_steps = 4;
  std::vector<int> steps(static_cast<size_t>(packed_nodes), 0);
  std::vector<int> counts(static_cast<size_t>(packed_nodes), 0);
  // score_tree_with_counts reports the steps through this global, one entry per node, while the
  // terminal counts go to its third argument.
  node_steps = steps.data();
  for (int trial = 0; trial < 8; ++trial) {
    std::vector<int> tree = hp.random_tree(rng);
    const double length = score_tree_with_counts(tree.data(), trial & 1, counts.data());
    EXPECT_EQ(length, hp.reference_score(tree) + 4);
    EXPECT_EQ(counts[static_cast<size_t>(packed_ntax)], packed_ntax);
    // The constant 4 belongs to the returned length but not to the node entries, so the root's
    // steps are the length less 4.
    EXPECT_EQ(steps[static_cast<size_t>(packed_ntax)], length - 4);
    const auto kids = hp.children(tree);
    for (int n = packed_ntax + 1; n < packed_nodes; ++n) {
      double sub = 0.0;
      for (size_t c = 0; c < hp.chars.size(); ++c) sub += hp.char_cost(c, kids, n);
      EXPECT_EQ(steps[static_cast<size_t>(n)], sub) << n;
      // Climbs from each terminal to the root and counts the paths that pass through n, which
      // gives the number of terminals in its subtree independently of the scorer.
      int taxa = 0;
      for (int t = 0; t < packed_ntax; ++t)
        for (int x = t; x != packed_ntax; x = tree[static_cast<size_t>(x)])
          if (x == n) ++taxa;
      EXPECT_EQ(counts[static_cast<size_t>(n)], taxa) << n;
    }
    // With the second argument set, as in the odd trials, each node's branch words must come out
    // equal to its down-pass words.
    if (trial & 1) {
      for (int n = 0; n < packed_nodes; ++n)
        for (int w = 0; w < set_words; ++w) EXPECT_EQ(node_sets[n].branch[w], node_sets[n].down[w]);
    }
  }
}

TEST(ScoreWithCounts, ImpliedFitEqualsTheFullScore) {
  feed_input("");
  Rng rng(29);
  HandPacking hp;
  hp.ntaxa = 10;
  add_mixed_chars(hp, rng, true, true);
  hp.build(1);
  kimp_on = 1;
  unit_weights = 0;
  alloc_fit_tables();
  // One row per node and one column per packed slot; the scorer wants an array of row pointers, so
  // the vectors must not be resized once rows is filled.
  std::vector<std::vector<int>> table(static_cast<size_t>(packed_nodes), std::vector<int>(static_cast<size_t>(packed_slot_count), 0));
  std::vector<int*> rows;
  for (auto& r : table) rows.push_back(r.data());
  std::vector<std::vector<int>> ctable(static_cast<size_t>(packed_nodes), std::vector<int>(static_cast<size_t>(cont_informative_count), 0));
  std::vector<int*> crows;
  for (auto& r : ctable) crows.push_back(r.data());
  std::vector<int> counts(static_cast<size_t>(packed_nodes), 0);
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<int> tree = hp.random_tree(rng);
    const double full = score_tree(tree.data(), 0);
    subtree_field_steps = rows.data();
    // Odd trials also supply the table for continuous steps, even ones leave it null; the fit
    // returned must be the same either way.
    subtree_cont_steps = trial & 1 ? crows.data() : nullptr;
    EXPECT_NEAR(score_tree_with_counts(tree.data(), 0, counts.data()), full, 1e-9) << trial;
    subtree_field_steps = nullptr;
    // Without the tables the records count the steps instead.
    EXPECT_NEAR(score_tree_with_counts(tree.data(), 0, counts.data()), full, 1e-9) << trial;
  }
  // The table belongs to this test's local vectors, so the global pointer is cleared before they
  // are destroyed.
  subtree_cont_steps = nullptr;
  kimp_on = 0;
}

}  // namespace
