// Duplicate trees: canonical numbering with collapse marks, its hash and
// checksum, the comparison of collapsed trees, the collapse tests of
// searches, the slot store and the filters after a search.
#include <gtest/gtest.h>

#include <vector>

#include "data/search_settings.h"
#include "search_trees_fixture.h"

namespace {

// Hand-made trees of 6 terminals in search numbering (root 6, S = 11).
struct Numbering {
  int kept_t = packed_ntax, kept_s = packed_nodes;
  Numbering() {
    packed_ntax = 6;
    packed_nodes = 11;
  }
  ~Numbering() {
    packed_ntax = kept_t;
    packed_nodes = kept_s;
  }
};

// (0 ((1 2) (3 (4 5)))) and (0 ((1 2) (5 (3 4)))): 7 and 8 are kept, the
// nodes of the clade of 3, 4 and 5 collapse, so both are (0 ((1 2) 3 4 5)).
const std::vector<int> tree_a = {6, 8, 8, 9, 10, 10, 11, 6, 7, 7, 9};
const std::vector<int> tree_b = {6, 8, 8, 10, 10, 9, 11, 6, 7, 7, 9};
// (0 ((1 3) (2 (4 5)))): another group.
const std::vector<int> tree_c = {6, 8, 9, 8, 10, 10, 11, 6, 7, 7, 9};
const std::vector<int> keep_marks = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0};
const std::vector<int> keep_all = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};

struct Canonical {
  std::vector<int> tree;
  int hash;
  uint32_t checksum;
};

Canonical canonical(std::vector<int> tree, const std::vector<int>& keep) {
  int hash = canonical_renumber(tree.data(), keep.data());
  return {tree, hash, tree_checksum};
}

bool is_collapsed_entry(int e) { return (static_cast<uint32_t>(e) & collapsed_bit) != 0; }

}  // namespace

TEST(CanonicalNumbering, CollapsedResolutionsAreOneTree) {
  Numbering numbering;
  int kept_rule = search_collapse_rule;
  search_collapse_rule = 3;
  Canonical a = canonical(tree_a, keep_marks), b = canonical(tree_b, keep_marks);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_GE(a.hash, 0);
  EXPECT_LT(a.hash, 128);
  // Kept nodes are numbered upwards from T + 1, collapsed ones from S - 1 down
  // with the top bit set; the root holds S.
  EXPECT_EQ(a.tree[6], 11);
  for (int i = 7; i <= 8; ++i) EXPECT_FALSE(is_collapsed_entry(a.tree[static_cast<size_t>(i)])) << i;
  for (int i = 9; i <= 10; ++i) EXPECT_TRUE(is_collapsed_entry(a.tree[static_cast<size_t>(i)])) << i;
  // Entries of the terminals and kept nodes whose parents are kept agree.
  for (int i : {0, 1, 2, 7, 8}) EXPECT_EQ(a.tree[static_cast<size_t>(i)], b.tree[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(same_tree_collapsed(a.tree.data(), b.tree.data()), 1);

  Canonical c = canonical(tree_c, keep_marks);
  EXPECT_EQ(same_tree_collapsed(a.tree.data(), c.tree.data()), 0);
  EXPECT_EQ(same_tree_collapsed(c.tree.data(), a.tree.data()), 0);

  // The reference form gives the same answers.
  std::vector<int> reference(11);
  build_collapsed_reference(a.tree.data(), reference.data());
  EXPECT_EQ(reference[6], 9);  // one past the highest kept node
  collapsed_reference = reference.data();
  EXPECT_EQ(same_tree_collapsed(a.tree.data(), b.tree.data()), 1);
  EXPECT_EQ(same_tree_collapsed(a.tree.data(), c.tree.data()), 0);
  collapsed_reference = nullptr;
  search_collapse_rule = kept_rule;
}

TEST(CanonicalNumbering, WithEveryBranchKeptOnlyIdenticalTreesMatch) {
  Numbering numbering;
  int kept_rule = search_collapse_rule;
  search_collapse_rule = 0;
  Canonical a = canonical(tree_a, keep_all), b = canonical(tree_b, keep_all);
  Canonical a2 = canonical(tree_a, keep_all);
  EXPECT_EQ(same_tree_collapsed(a.tree.data(), b.tree.data()), 0);
  EXPECT_EQ(same_tree_collapsed(a.tree.data(), a2.tree.data()), 1);
  EXPECT_EQ(a.checksum, a2.checksum);
  for (int i = 7; i < 11; ++i) EXPECT_FALSE(is_collapsed_entry(a.tree[static_cast<size_t>(i)]));
  // A tree renumbered again keeps its numbers.
  Canonical again = canonical(a.tree, keep_all);
  EXPECT_EQ(again.tree, a.tree);
  search_collapse_rule = kept_rule;
}

using SearchCollapse = search_trees::PackedSearch;

// The collapse tests on the sets the score leaves: the branch of e and f has
// no support under any rule but "none"; branches on the root always stay.
TEST_F(SearchCollapse, RulesMarkTheUnsupportedBranch) {
  std::vector<int> tree = read[0];
  struct Case {
    int rule;
    SearchCollapseTest test;
    int kept_ef;
  } cases[] = {{3, keep_branches_min_length, 0},
               {2, keep_branches_amb, 0},
               {1, keep_branches_max_length, 0},
               {0, keep_all_branches, 1}};
  // (0 (1 (2 (3 (4 5))))): 7 on the root, 8 above c, 9 above d, 10 = (e f).
  ASSERT_EQ(tree[4], 10);
  ASSERT_EQ(tree[5], 10);
  for (const Case& c : cases) {
    std::vector<int> keep(12, -1);
    score_tree(tree.data(), 2);
    c.test(tree.data(), keep.data());
    EXPECT_EQ(keep[6], 1) << c.rule;
    EXPECT_EQ(keep[7], 1) << c.rule;  // on the root
    EXPECT_EQ(keep[8], 1) << c.rule;
    EXPECT_EQ(keep[9], 1) << c.rule;
    EXPECT_EQ(keep[10], c.kept_ef) << c.rule;
  }
}

TEST_F(SearchCollapse, SlotStoreRejectsCollapsedDuplicatesByRuleAndScore) {
  EXPECT_EQ(store_tree_slot(read[0].data(), 0), 1);
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(tree_slot_records[0].score, 6.0);
  // Another resolution of d, e and f: the same tree once collapsed.
  EXPECT_EQ(check_tree_slot(read[1].data(), 1), 0);
  EXPECT_EQ(store_tree_slot(read[1].data(), 1), 0);
  EXPECT_EQ(ntrees, 1);
  // A different tree is new.
  EXPECT_EQ(check_tree_slot(read[3].data(), 1), 1);
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(store_tree_slot(read[3].data(), 1), 1);
  EXPECT_EQ(ntrees, 2);
  // Under rule 3 a collapsed duplicate of another score is a tree of its own.
  tree_slot_records[0].score = 5.0;
  EXPECT_EQ(store_tree_slot(read[2].data(), 2), 1);
  EXPECT_EQ(ntrees, 3);
  // Under a rule below 3 it is a duplicate whatever its score.
  ntrees = 0;
  clear_tree_hash();
  set_collapse_rule(1);
  set_search_collapse();
  EXPECT_EQ(store_tree_slot(read[0].data(), 0), 1);
  tree_slot_records[0].score = 5.0;
  EXPECT_EQ(store_tree_slot(read[2].data(), 1), 0);
  // Under rule 0 only identical binary trees are duplicates.
  ntrees = 0;
  clear_tree_hash();
  set_collapse_rule(0);
  set_search_collapse();
  EXPECT_EQ(store_tree_slot(read[0].data(), 0), 1);
  EXPECT_EQ(store_tree_slot(read[1].data(), 1), 1);
  EXPECT_EQ(store_tree_slot(read[0].data(), 2), 0);
  EXPECT_EQ(ntrees, 2);
}

TEST_F(SearchCollapse, FilterOfAnEmptyBufferFindsNoScore) {
  ntrees = 0;
  EXPECT_EQ(filter_found_trees("resulting"), 2100000000.0);
  EXPECT_EQ(ntrees, 0);
}

// The filter keeps the best trees, one of each collapsed tree, in order.
TEST_F(SearchCollapse, FilterKeepsOneOfEachWithinTheBound) {
  for (int t = 0; t < 5; ++t) {
    copy_tree_vector(read[static_cast<size_t>(t)].data(), tree_buffer[t]);
  }
  ntrees = 5;
  double best = filter_found_trees("resulting");
  EXPECT_EQ(best, 6.0);
  ASSERT_EQ(ntrees, 1);  // trees 0 to 2 are one tree; 3 and 4 are longer
  // (0 (1 (5 (2 (3 4))))) is 7 steps, (0 (5 (1 (2 (3 4))))) 8.
  subopt = 1.0;
  for (int t = 0; t < 5; ++t) copy_tree_vector(read[static_cast<size_t>(t)].data(), tree_buffer[t]);
  ntrees = 5;
  best = filter_found_trees("resulting");
  EXPECT_EQ(best, 6.0);
  ASSERT_EQ(ntrees, 2);
  EXPECT_EQ(tree_slot_records[0].score, 6.0);
  EXPECT_EQ(tree_slot_records[1].score, 7.0);
  // The order of the slots is kept, whatever the order of the scores.
  subopt = 2.0;
  for (int t = 0; t < 5; ++t) copy_tree_vector(read[static_cast<size_t>(4 - t)].data(), tree_buffer[t]);
  ntrees = 5;
  best = filter_found_trees("resulting");
  EXPECT_EQ(best, 6.0);
  ASSERT_EQ(ntrees, 3);
  EXPECT_EQ(tree_slot_records[0].score, 8.0);
  EXPECT_EQ(tree_slot_records[1].score, 7.0);
  EXPECT_EQ(tree_slot_records[2].score, 6.0);
}

// The trees the filter keeps take their tree-group bits with them, and the
// rows of the slots given up are cleared.
TEST_F(SearchCollapse, FilteredTreesKeepTheirGroups) {
  ASSERT_NE(tree_groups, nullptr);
  // Tree 3 (7 steps) is kept with subopt 1; trees 1 and 2 repeat tree 0.
  for (int t = 0; t < 5; ++t) {
    copy_tree_vector(read[static_cast<size_t>(t)].data(), tree_buffer[t]);
    tree_groups[t][0] = 1u << t;
  }
  ntrees = 5;
  subopt = 1.0;
  filter_found_trees("resulting");
  ASSERT_EQ(ntrees, 2);
  EXPECT_EQ(tree_groups[0][0], 1u << 0);
  EXPECT_EQ(tree_groups[1][0], 1u << 3);
  for (int t = 2; t < 5; ++t) EXPECT_EQ(tree_groups[t][0], 0u) << t;
}

// After a search: trees identical once collapsed but of different score go
// with a note; a second copy of one tree (which the hooks never store) is
// dropped with a warning and the command goes on.
TEST_F(SearchCollapse, BoundPassDropsCollapsedDuplicates) {
  auto_collapse_searches = 1;
  subopt = 3.0;
  EXPECT_EQ(store_tree_slot(read[0].data(), 0), 1);
  tree_slot_records[0].score = 7.0;  // as if it were found at another score
  EXPECT_EQ(store_tree_slot(read[1].data(), 1), 1);
  EXPECT_EQ(store_tree_slot(read[3].data(), 2), 1);
  ASSERT_EQ(ntrees, 3);
  {
    OutputCapture capture;
    discard_trees_beyond_bound(6.0);
    EXPECT_TRUE(contains(capture.str(), "Note: some trees of different length are identical as collapsed. Discarded."))
        << capture.str();
  }
  EXPECT_EQ(ntrees, 2);
  // Two copies of one score.
  EXPECT_EQ(store_tree_slot(read[2].data(), 2), 0);
  copy_tree_vector(tree_buffer[0], tree_buffer[2]);
  tree_slot_records[2] = tree_slot_records[0];
  tree_slot_records[2].tree = tree_buffer[2];
  ntrees = 3;
  rebuild_tree_hash();
  int aborted = 1;
  {
    OutputCapture capture;
    feed_input(";");
    aborted = guarded_call([] { discard_trees_beyond_bound(6.0); }) ? 0 : 1;
    EXPECT_TRUE(contains(capture.str(), "Internal error")) << capture.str();
    EXPECT_FALSE(contains(capture.str(), "OOps"));
  }
  EXPECT_EQ(search_running, 1);  // the command was not abandoned
  EXPECT_EQ(ntrees, 2);
  (void)aborted;
  // Beyond the bound.
  discard_trees_beyond_bound(2.0);
  EXPECT_EQ(ntrees, 0);
}
