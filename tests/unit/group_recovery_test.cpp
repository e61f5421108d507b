// Rough recovery of groups (similarities, most similar groups, group-to-
// group distances) and the single-group queries of the expressions (group
// frequencies, relations of two groups, the nodes a group is split among),
// on small trees worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "macro/regression.h"
#include "test_fixtures.h"
#include "tree_text.h"
#include "trees/group_queries.h"
#include "trees/rough_recovery.h"

namespace {

class GroupRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    run_without_echo("xwipe;");
    run_without_echo("xread 1 8 a 0 b 1 c 1 d 1 e 0 f 0 g 0 h 0; collapse none;");
    ASSERT_EQ(ntax, 8);
  }
  void TearDown() override {
    group_proportion = 0.333;
    missing_taxon_cost = extra_taxon_cost = 1;
    group_distance_per_tree = 0;
    run_without_echo("xwipe; collapse min 0;");
  }
};

TEST_F(GroupRecovery, SimilarityChargesMissingAndForeignTaxaWithinTheLimits) {
  struct Case {
    double proportion;
    int c, l, h, n;
    double expected;
  };
  const Case cases[] = {
      {0.333, 4, 4, 4, 8, 1.0},        // the group itself
      {0.333, 3, 4, 3, 10, 0.0},       // trunc(0.333 x 3) = 0: no foreign taxon allowed
      {0.333, 3, 2, 2, 10, 0.0},       // nor a missing one
      {0.5, 6, 6, 5, 12, 5.0 / 7.0},   // one missing, one foreign: both = min(5, 5) = 5, cost 2
      {0.5, 6, 5, 5, 12, 5.0 / 6.0},   // one missing: both = min(5, 6)
      {0.5, 4, 6, 4, 20, 4.0 / 6.0},   // two foreign
      {0.5, 4, 7, 4, 20, 0.0},         // three foreign: above trunc(0.5 x 4)
      {1.0, 4, 3, 0, 10, 0.0},         // none of the group's taxa: never
  };
  for (const Case& k : cases) {
    group_proportion = k.proportion;
    EXPECT_DOUBLE_EQ(group_similarity(k.c, k.l, k.h, k.n), k.expected) << k.c << " " << k.l << " " << k.h;
  }
  group_proportion = 0.5;
  missing_taxon_cost = 3;
  EXPECT_DOUBLE_EQ(group_similarity(6, 5, 5, 12), 5.0 / 8.0);
}

TEST_F(GroupRecovery, MostSimilarGroupAndItsCounts) {
  const std::vector<int> t1 = tree_from_text("(0 (1 ((2 3) (4 (5 (6 7))))))");
  const std::vector<int> t2 = tree_from_text("(0 (1 (2 (3 (4 (5 (6 7)))))))");
  group_proportion = 0.5;
  // Nodes are numbered as their parentheses open: in t1, 9 is (1 ...), 10
  // is ((2 3) ...), 11 is (2 3), 12 is (4 5 6 7). Group (2 3): c = 2,
  // inside = 1, outside = 3; in t2 every node holding 2 or 3 has at least
  // four foreign taxa.
  EXPECT_EQ(most_similar_group(t1.data(), 11, t2.data()), 0);
  // Group (4 5 6 7) = node 12: exact in t2, where it is node 12 too.
  EXPECT_EQ(most_similar_group(t1.data(), 12, t2.data()), 12);
  EXPECT_DOUBLE_EQ(regression_result.beta, 4);  // shared
  EXPECT_DOUBLE_EQ(regression_result.r, 0);     // missing
  EXPECT_DOUBLE_EQ(regression_result.alfa, 0);  // foreign
  // Group (2 3 4 5 6 7) = node 10: exact as t2's node 10.
  EXPECT_EQ(most_similar_group(t1.data(), 10, t2.data()), 10);
  // From t2, (3 4 5 6 7) = node 11: best in t1 is (4 5 6 7), one missing.
  EXPECT_EQ(most_similar_group(t2.data(), 11, t1.data()), 12);
  EXPECT_DOUBLE_EQ(regression_result.beta, 4);
  EXPECT_DOUBLE_EQ(regression_result.r, 1);
  EXPECT_DOUBLE_EQ(regression_result.alfa, 0);
}

TEST_F(GroupRecovery, GroupToGroupDistances) {
  run_without_echo("tread (a (b ((c d) (e (f (g h))))))*(a (b (c (d (e (f (g h)))))))*(a (b c d e f g h))*"
                   "(a b c d e f g h);");
  const std::vector<signed char> none(static_cast<size_t>(node_slots) + 1, 0);
  EXPECT_DOUBLE_EQ(group_distance(0, 0, none.data()), 0.0);
  // Six groups each; five of tree 0 found exactly in tree 1 and none close
  // to (c d); five of tree 1 and none close to (d e f g h): S = 10, G = 12.
  EXPECT_DOUBLE_EQ(group_distance(0, 1, none.data()), 1.0 - 10.0 / 12.0);
  EXPECT_DOUBLE_EQ(group_distance(1, 0, none.data()), group_distance(0, 1, none.data()));
  group_distance_per_tree = 1;
  EXPECT_DOUBLE_EQ(group_distance(0, 1, none.data()), 2.0 / 12.0);
  group_distance_per_tree = 0;
  // Two bushes have no groups: nothing differs.
  EXPECT_DOUBLE_EQ(group_distance(3, 3, none.data()), 0.0);
  // Taxa must agree unless excluded.
  run_without_echo("tread (a (b ((c d) (e (f g)))));");
  EXPECT_TRUE(contains(run_without_echo("tcomp : 0 / 4 ;"), "Group-to-Group distances require identical taxon sets"));
  EXPECT_FALSE(contains(run_without_echo("tcomp : 0 / 4 / h ;"), "identical taxon sets"));
  EXPECT_EQ(temp_collapse, 1);
}

TEST_F(GroupRecovery, GroupFrequencies) {
  resize_tree_buffer(10, 0);
  store_tree_text("(0 (1 ((2 3) (4 (5 (6 7))))))");
  store_tree_text("(0 (1 (2 (3 (4 (5 (6 7)))))))");
  store_tree_text("(0 (2 (1 (3 (4 (5 (6 7)))))))");
  // Node 14 of tree 0 is (6 7), in every tree; node 11 is (2 3), only in
  // tree 0; node 10 is (2 3 4 5 6 7), in trees 0 and 1.
  EXPECT_EQ(group_frequency(0, 14), 100);
  EXPECT_EQ(group_frequency(0, 11), 33);
  EXPECT_EQ(group_frequency(0, 10), 66);
  // The root holds every taxon in every tree (it is no group of the table).
  EXPECT_EQ(group_frequency(0, 8), 100);
}

TEST_F(GroupRecovery, GroupRelations) {
  const std::vector<int> t = tree_from_text("(0 (1 ((2 3) (4 (5 (6 7))))))");
  const std::vector<int> u = tree_from_text("(0 (1 (2 (3 (4 (5 (6 7)))))))");
  EXPECT_EQ(group_relation(t.data(), 12, t.data(), 12), groups_equal);
  EXPECT_EQ(group_relation(t.data(), 10, t.data(), 12), first_includes);
  EXPECT_EQ(group_relation(t.data(), 12, t.data(), 10), second_includes);
  EXPECT_EQ(group_relation(t.data(), 11, t.data(), 12), groups_disjoint);
  // (2 3) against (3 4 5 6 7): they overlap and neither holds the other.
  EXPECT_EQ(group_relation(t.data(), 11, u.data(), 11), groups_conflict);
  EXPECT_EQ(group_relation(t.data(), 3, u.data(), 11), second_includes);
}

TEST_F(GroupRecovery, SplitGroupNodes) {
  // The group (2 3 4 5) of t is split in u among (2 3) and (4 5).
  const std::vector<int> t = tree_from_text("(0 1 (2 3 4 5) (6 7))");
  const std::vector<int> u = tree_from_text("((0 (2 3)) (1 ((4 5) (6 7))))");
  std::vector<int> out(static_cast<size_t>(node_slots), -1);
  const int found = split_group_nodes(t.data(), 9, u.data(), out.data(), 1.0);
  ASSERT_EQ(found, 2);
  // Nodes of u: 9 (0 (2 3)), 10 (2 3), 11 (1 ...), 12 ((4 5) (6 7)),
  // 13 (4 5), 14 (6 7).
  EXPECT_EQ(std::min(out[0], out[1]), 10);
  EXPECT_EQ(std::max(out[0], out[1]), 13);
  // With a lower limit, node 9 ((2 3) (4 6)), three quarters members,
  // stands for its two qualifying children; the root (half members) is
  // never merged into a parent and comes last.
  const std::vector<int> v = tree_from_text("(0 1 ((2 3) (4 6)) 5 7)");
  const int lower = split_group_nodes(t.data(), 9, v.data(), out.data(), 0.5);
  ASSERT_EQ(lower, 2);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 8);
}

}  // namespace
