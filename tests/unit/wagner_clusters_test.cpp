// Wagner trees built with node clusters: each taxon screened against whole
// clusters (or, plainly, against pairs of sibling branches) still goes to a
// cheapest branch of the growing tree (brute force
// by the independent scorer), as the clusters are kept up to date and made
// again while the tree grows; and `mult` builds with clusters give trees
// that score as the full scorer says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/search_settings.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "packed_fixture.h"
#include "search/mult.h"
#include "engine/node_clusters.h"
#include "search/wagner.h"
#include "test_fixtures.h"

using namespace packed_fixture;

namespace {

// The least score over every branch the taxon b could join.
double cheapest_join(const HandPacking& hp, const std::vector<int>& tree, int b) {
  const int root = hp.ntaxa, stem = tree[static_cast<size_t>(root)];
  double cheapest = 1e300;
  for (int target = 1; target < stem; ++target) {
    if (target == root || target == b || (target < root && tree[static_cast<size_t>(target)] == 0)) continue;
    std::vector<int> placed = tree;
    placed[static_cast<size_t>(stem)] = placed[static_cast<size_t>(target)];
    placed[static_cast<size_t>(target)] = stem;
    placed[static_cast<size_t>(b)] = stem;
    cheapest = std::min(cheapest, hp.reference_score(placed));
  }
  return cheapest;
}

struct ClusterCase {
  const char* name;
  bool wide;
  int size;  // clustersize
  int start;  // taxa in the tree when it is partitioned
  bool clusters = true;  // false: the plain scan of sibling branches
};

class ClusteredInsertion : public ::testing::TestWithParam<ClusterCase> {
 protected:
  void TearDown() override {
    clustersize = 15;
    release_node_clusters();
  }
};

TEST_P(ClusteredInsertion, EveryTaxonGoesToACheapestBranch) {
  const ClusterCase& cc = GetParam();
  const int T = 30;
  for (int trial = 0; trial < 3; ++trial) {
    HandPacking hp;
    Rng rng(static_cast<uint64_t>(trial * 11 + cc.size + cc.start));
    hp.ntaxa = T;
    add_mixed_chars(hp, rng, false, cc.wide);
    hp.build(0);
    select_engine_callbacks();
    ensure_wagner_arrays();
    clustersize = cc.size;
    std::vector<int> present = {0};
    for (int t = 1; t < cc.start; ++t) present.push_back(t);
    std::vector<int> tree = hp.random_tree(rng, present);
    tree[static_cast<size_t>(T)] = T + cc.start - 1;
    work_tree = tree.data();
    score_tree(tree.data(), 3);
    {
      WagnerClusters clusters;
      clusters.partition(tree.data());
      int order_length = 1;
      for (int b = cc.start; b < T; ++b) {
        tree[static_cast<size_t>(b)] = tree[static_cast<size_t>(T)];
        const double cheapest = cheapest_join(hp, tree, b);
        const int target = best_insertion_branch(b, nullptr, order_length, cc.clusters);
        const int k = clusters.cluster_for_join(target);
        set_swapping_flag(1);
        join_subtree(b, target);
        ++tree[static_cast<size_t>(T)];
        update_path_sets(b, -1);
        clusters.joined(tree.data(), b, k);
        // Every record holds the branch words of all its members (the set
        // words; Sankoff costs are not screened by clusters).
        const std::vector<bool> in = nodes_in_tree(tree);
        for (int x = 0; x < 2 * T - 1; ++x) {
          if (!in[static_cast<size_t>(x)] || x == T || x == 0) continue;
          const int c = node_cluster[x];
          ASSERT_LT(c, cluster_count) << "node " << x;
          for (int w = 0; w < end_32bit_words; ++w)
            ASSERT_EQ(node_sets[x].branch[w] & ~node_clusters[c].uni[w], 0u) << "node " << x << " word " << w;
        }
        ASSERT_NEAR(hp.reference_score(tree), cheapest, 1e-9) << "trial " << trial << " taxon " << b;
      }
    }
    EXPECT_EQ(swapping_flag, 0);
    EXPECT_EQ(cluster_records_live, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ClusteredInsertion,
    ::testing::Values(ClusterCase{"small_clusters", false, 3, 3}, ClusterCase{"small_clusters_wide", true, 3, 6},
                      ClusterCase{"default_size", true, 15, 10}, ClusterCase{"size_8_late", false, 8, 20},
                      ClusterCase{"plain_wide", true, 15, 3, false}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.name); });

class ClusteredMult : public ::testing::Test {
 protected:
  void SetUp() override { default_search_settings(); }
  void TearDown() override {
    default_search_settings();
    report_on = 1;
  }
};

// Thresholds below the three-taxon start, at it, in the middle and beyond
// the taxa (no clusters then): the trees score as the full scorer says.
TEST_F(ClusteredMult, TreesScoreAsTheFullScorerSays) {
  for (const char* threshold : {"1", "3", "12", "40", "100"}) {
    SCOPED_TRACE(threshold);
    const std::string out = run_without_echo("report-; proc " + data_path("zanol2014.qor") +
                                             "; rseed 4; hold 100; mult=wagner rep 4 hold 5 wcluster " + threshold + ";");
    ASSERT_GT(ntrees, 0) << out;
    prepare_optimization();
    double best = 1e300;
    for (int t = 0; t < ntrees; ++t) best = std::min(best, score_tree_by_chars(tree_buffer[t]));
    EXPECT_TRUE(contains(out, "Best score: " + std::to_string(static_cast<int>(best)) + ".")) << out;
  }
}

TEST_F(ClusteredMult, RandomInsertionIsRefused) {
  run_without_echo("report-; proc " + data_path("vinther2008.qor") + ";");
  randomize_insertion = 1;
  const std::string out = run_without_echo("mult=wagner rep 2 wcluster 5;");
  randomize_insertion = 0;
  EXPECT_TRUE(starts_with(out, "Sorry, wagner trees with node-clusters can't be done with random insertion sequence"))
      << out;
}

}  // namespace
