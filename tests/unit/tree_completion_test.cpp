// Completing trees that lack taxa: every absent taxon is added, the result
// is a binary tree of all taxa whose node sets are those of a fresh full
// score, and its length is the one the independent scorer gives. With one
// taxon absent the taxon goes to its cheapest branch (brute force).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/search_engine.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "packed_fixture.h"
#include "search/tree_completion.h"
#include "search/wagner.h"
#include "test_fixtures.h"

using namespace packed_fixture;

namespace {

struct CompletionCase {
  const char* name;
  bool wide;
  int taxa;
  int present;  // taxa in the tree to complete (taxon 0 among them)
};

class Completion : public ::testing::TestWithParam<CompletionCase> {
 protected:
  HandPacking hp;
  void make(int taxa, uint64_t seed, bool wide) {
    Rng rng(seed);
    hp.chars.clear();
    hp.ntaxa = taxa;
    add_mixed_chars(hp, rng, false, wide);
    hp.build(0);
    select_engine_callbacks();
  }
  void TearDown() override {
    randomize_insertion = 0;
    hp.release();
  }
  // A random tree on taxon 0 and present - 1 other taxa, its root entry the
  // number of nodes in use.
  std::vector<int> partial_tree(Rng& rng, int present) {
    std::vector<int> taxa = {0};
    std::vector<int> rest;
    for (int t = 1; t < hp.ntaxa; ++t) rest.push_back(t);
    for (int i = 0; i < present - 1; ++i) {
      const int k = rng.below(static_cast<int>(rest.size()));
      taxa.push_back(rest[static_cast<size_t>(k)]);
      rest.erase(rest.begin() + k);
    }
    std::vector<int> tree = hp.random_tree(rng, taxa);
    tree[0] = hp.ntaxa;
    tree[static_cast<size_t>(hp.ntaxa)] = hp.ntaxa + std::max(present - 1, 1);
    return tree;
  }
};

TEST_P(Completion, EveryTaxonIsAddedAndTheTreeScoresAsTheFullScorerSays) {
  const CompletionCase& cc = GetParam();
  for (int trial = 0; trial < 6; ++trial) {
    make(cc.taxa, static_cast<uint64_t>(trial * 7 + cc.present), cc.wide);
    Rng rng(static_cast<uint64_t>(trial + 3));
    randomize_insertion = trial % 3 == 2;
    std::vector<int> tree = partial_tree(rng, cc.present);
    const std::vector<int> before = tree;
    ASSERT_TRUE(complete_trees(tree.data())) << "trial " << trial;
    const int root = cc.taxa;
    for (int t = 0; t < cc.taxa; ++t) ASSERT_NE(tree[static_cast<size_t>(t)], 0) << "taxon " << t << " absent";
    EXPECT_EQ(tree[static_cast<size_t>(root)], 2 * cc.taxa - 1);
    // Binary: every inner node below the root has exactly two children.
    std::vector<int> children(static_cast<size_t>(2 * cc.taxa - 1), 0);
    for (int n = 0; n < 2 * cc.taxa - 1; ++n)
      if (n != root) ++children[static_cast<size_t>(tree[static_cast<size_t>(n)])];
    for (int n = root; n < 2 * cc.taxa - 1; ++n) EXPECT_EQ(children[static_cast<size_t>(n)], 2) << "node " << n;
    if (cc.present == cc.taxa) {
      EXPECT_EQ(tree, before);
    }
    // The sets the insertions left are those of a fresh score.
    const std::vector<bool> in = nodes_in_tree(tree);
    const SetsSnapshot kept = SetsSnapshot::take(in);
    std::vector<int> copy = tree;
    const double score = score_tree(copy.data(), 3);
    const SetsSnapshot fresh = SetsSnapshot::take(in);
    for (int n = 0; n < 2 * cc.taxa - 1; ++n) {
      const size_t i = static_cast<size_t>(n);
      ASSERT_EQ(kept.down[i], fresh.down[i]) << "down " << n;
      ASSERT_EQ(kept.final[i], fresh.final[i]) << "final " << n;
      ASSERT_EQ(kept.sfinal[i], fresh.sfinal[i]) << "sankoff final " << n;
      ASSERT_EQ(kept.cfinal[i], fresh.cfinal[i]) << "range final " << n;
      if (n != root) {
        ASSERT_EQ(kept.branch[i], fresh.branch[i]) << "branch " << n;
      }
    }
    EXPECT_NEAR(score, hp.reference_score(tree), 1e-9) << "trial " << trial;
    hp.release();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Completion,
    ::testing::Values(CompletionCase{"first_taxon_only", false, 9, 1}, CompletionCase{"two_taxa", true, 9, 2},
                      CompletionCase{"half", false, 16, 8}, CompletionCase{"half_wide", true, 16, 8},
                      CompletionCase{"one_missing", true, 12, 11}, CompletionCase{"complete", true, 10, 10}),
    [](const ::testing::TestParamInfo<CompletionCase>& info) { return std::string(info.param.name); });

// One absent taxon goes where it costs least: no other branch gives a
// shorter tree.
TEST_F(Completion, ASingleAbsentTaxonGoesToItsCheapestBranch) {
  for (int trial = 0; trial < 8; ++trial) {
    make(11, static_cast<uint64_t>(trial + 50), trial % 2 == 1);
    Rng rng(static_cast<uint64_t>(trial + 90));
    std::vector<int> tree = partial_tree(rng, 10);
    int absent = 1;
    while (tree[static_cast<size_t>(absent)] != 0) ++absent;
    // Every placement of the absent taxon, scored by the reference.
    double cheapest = 1e300;
    const int root = 11, stem = tree[static_cast<size_t>(root)];
    for (int target = 1; target < stem; ++target) {
      if (target == root || (target < root && tree[static_cast<size_t>(target)] == 0) || target == absent) continue;
      std::vector<int> placed = tree;
      placed[static_cast<size_t>(stem)] = placed[static_cast<size_t>(target)];
      placed[static_cast<size_t>(target)] = stem;
      placed[static_cast<size_t>(absent)] = stem;
      cheapest = std::min(cheapest, hp.reference_score(placed));
    }
    ASSERT_TRUE(complete_trees(tree.data()));
    EXPECT_NEAR(hp.reference_score(tree), cheapest, 1e-9) << "trial " << trial;
    hp.release();
  }
}

}  // namespace
