// Weighting sets of extended implied weighting: how `xkimp` forms them from
// lists, sizes, triplet schemes and data blocks, the fit of a set and its
// members' shares on a tree, and the evaluation stamp of the joins.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

// Nine characters of two states on four taxa.
const char* const nine = "kimp=; xread 9 4 a 000000000 b 000111111 c 111000111 d 111111000;";

std::vector<std::vector<int>> sets_defined() {
  std::vector<std::vector<int>> sets(static_cast<size_t>(wt_set_count));
  for (int c = 0; c < nchar; ++c)
    if (char_wt_set[c] >= 0) sets[static_cast<size_t>(char_wt_set[c])].push_back(c);
  return sets;
}

class WeightingSets : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
  void TearDown() override {
    run_without_echo("xkimp ); kimp-;");
    xkimp_on = 0;
    individual_concavities = 0;
  }
};

TEST_F(WeightingSets, ListsSizesSchemesAndBlocks) {
  using Sets = std::vector<std::vector<int>>;
  struct Case {
    const char* commands;
    Sets expected;
  } cases[] = {
      {"xkimp [ 2 5 7;", {{2, 5, 7}}},
      {"xkimp [ 0.8 = 4;", {{0, 1, 2, 3}, {4, 5, 6, 7}, {8}}},
      {"xkimp [ 0.8 / 12:3;", {{0, 1, 3, 4, 6, 7}, {2, 5, 8}}},
      {"xkimp [ 0.8 / 1:2:3;", {{0, 3, 6}, {1, 4, 7}, {2, 5, 8}}},
      {"xkimp [ 0.8 / 13;", {{0, 2, 3, 5, 6, 8}}},
      // Blocks of 5 and 4 characters.
      {"blocks 0 5; xkimp ] = 2;", {{0, 1}, {2, 3}, {4}, {5, 6}, {7, 8}}},
      {"blocks 0 5; xkimp ];", {{0, 1, 2, 3, 4}, {5, 6, 7, 8}}},
      {"blocks 0 5; xkimp ] / 1:23;", {{0, 3}, {1, 2, 4}, {5, 8}, {6, 7}}},
      // Sets emptied by later definitions are dropped and the rest renumbered.
      {"xkimp [ 0 1; xkimp [ 2 3; xkimp [ 0 1 4;", {{2, 3}, {0, 1, 4}}},
      {"xkimp [ 0.8 = 3; xkimp ! 3.5;", {{0, 1, 2}, {6, 7, 8}}},
      {"xkimp [ 0.8 = 3; xkimp / 1 0.2;", {{3, 4, 5}, {6, 7, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    run_without_echo(nine);
    run_without_echo(c.commands);
    EXPECT_EQ(sets_defined(), c.expected);
  }
  run_without_echo(nine);
  run_without_echo("xkimp [ 0.8 = 3; xkimp / 1 x 2 0.2 - 1;");
  EXPECT_EQ(char_constant_weight[0] + char_constant_weight[1] + char_constant_weight[2], 2);
  EXPECT_EQ(char_constant_weight[1], 0);
  EXPECT_EQ(constant_step_number, 1.0);
  EXPECT_EQ(constant_step_factor, 2.0);
}

// A set of two characters with 3 and 1 extra steps: d = 2 and the set's
// distortion 2 x 2 / (2 + 3) = 0.8, shared as 0.6 and 0.2; a set without
// homoplasy gives its members 0.
TEST_F(WeightingSets, SetFitsAndShares) {
  // On the caterpillar (a, (b, ... (g, h))): character 0 takes 4 steps
  // (minimum 1), character 1 two (minimum 1), characters 2 and 3 one each.
  run_without_echo(
      "kimp=; xread 4 8 a 0001 b 1001 c 0100 d 1100 e 0100 f 1000 g 0010 h 1010; "
      "tread (a (b (c (d (e (f (g h))))))); xkimp=; xkimp [ 0 1; xkimp [ 2 3;");
  prepare_optimization();
  const double total = score_tree_by_chars(tree_buffer[0]);
  ASSERT_EQ(active_set_count, 2);
  EXPECT_NEAR(weighting_sets[0].homoplasy, 4.0, 1e-12);
  EXPECT_NEAR(weighting_sets[0].fit, 0.8, 1e-12);
  EXPECT_NEAR(char_records[0].fit, 0.6, 1e-12);
  EXPECT_NEAR(char_records[1].fit, 0.2, 1e-12);
  EXPECT_EQ(weighting_sets[1].homoplasy, 0.0);
  EXPECT_EQ(char_records[2].fit, 0.0);
  EXPECT_NEAR(total, 0.8, 1e-12);
  // Under individual concavities the set's first step costs as under kval.
  WeightingSet w;
  w.count = 2;
  w.concavity = 6.0;
  w.factor = 7.0 / 4.0;
  individual_concavities = 1;
  EXPECT_NEAR(set_fit_of(w, 4.0), 2 * 1.75 * 2 / 8.0, 1e-12);
  individual_concavities = 0;
  EXPECT_NEAR(set_fit_of(w, 4.0), 0.8, 1e-12);
  EXPECT_EQ(set_fit_of(w, 0.0), 0.0);
  // A user function's table is read beyond its end by its last increment.
  double table[3] = {0.0, 1.0, 1.5};
  w.fit_table = table;
  w.fit_table_size = 3;
  user_wt_function = 1;
  EXPECT_EQ(set_fit_of(w, 2.0), 1.5);
  EXPECT_EQ(set_fit_of(w, 4.7), 2.5);
  user_wt_function = 0;
}

// After 1,000,000,000 evaluations the stamp starts again and every set's
// working values are made afresh: the joins price as before.
TEST_F(WeightingSets, TheEvaluationStampWraps) {
  const std::string data = read_data_file("vinther2008.qor");
  ASSERT_FALSE(data.empty());
  run_without_echo("kimp=;" + data + "xkimp=; xkimp ] = 3;");
  outgroup = 0;
  ensure_packed_data();
  ASSERT_GT(active_set_count, 0);
  std::vector<int> tree(static_cast<size_t>(packed_nodes) + 2, 0);
  // A caterpillar, with the last taxon as the clade to join.
  const int root = packed_ntax;
  tree[0] = root;
  int inner = root;
  for (int t = 1; t < packed_ntax - 1; ++t) {
    const int node = root + t;
    tree[static_cast<size_t>(node)] = inner;
    tree[static_cast<size_t>(t)] = node;
    inner = node;
  }
  tree[static_cast<size_t>(packed_ntax - 1)] = inner;
  tree[static_cast<size_t>(root)] = packed_nodes;
  work_tree = tree.data();
  score_tree(tree.data(), 3);
  const int clade = packed_ntax - 1, sister = next_sister[clade];
  clip_subtree(clade);
  update_path_sets(sister, -1);
  refresh_set_homoplasy();
  auto price = [&](int target) {
    join_bound = unbounded_join;
    join_clade_words = node_sets[clade].down;
    join_branch_words = node_sets[target].branch;
    join_fn();
    return join_result;
  };
  std::vector<double> before;
  for (int target = 1; target < packed_ntax - 1; ++target) before.push_back(price(target));
  set_stamp = set_stamp_limit - 3;
  for (int target = 1; target < packed_ntax - 1; ++target)
    EXPECT_DOUBLE_EQ(price(target), before[static_cast<size_t>(target - 1)]) << target;
  EXPECT_LT(set_stamp, 100);
}

}  // namespace
