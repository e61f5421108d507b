// Condensing and comparing stored trees: same_tree and slot deletion,
// `tequal`, `unique` (group bits of removed duplicates), `condense` by the
// rule, by nodes and with excluded taxa, rule-4 condensing (duplicates of
// older trees dropped, a full buffer leaving the buffer as it was), and
// `best` on scores worked out by hand.
#include "search/tree_compare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "tree_text.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Trees of the six taxa a..f (0..5). With the characters e f = 1 (char 0)
// and b c d = 1 (char 1), by Fitch counts:
//   A (a (b ((c d) (e f))))   1 + 2 = 3 steps
//   B (a (e (f (b (c d)))))   2 + 1 = 3 steps
//   C (a (c (e (b (d f)))))   2 + 3 = 5 steps
const char* const tree_a = "(0 (1 ((2 3) (4 5))))";
const char* const tree_b = "(0 (4 (5 (1 (2 3)))))";
const char* const tree_c = "(0 (2 (4 (1 (3 5)))))";

class StoredTrees : public ::testing::Test {
 protected:
  void SetUp() override { load("xread 2 6 a 00 b 01 c 01 d 01 e 10 f 10;"); }
  void TearDown() override {
    run_without_echo("xwipe;");
    set_collapse_rule(3);
  }
  void load(const char* matrix) {
    run_without_echo("xwipe;");
    run_without_echo(matrix);
    ASSERT_TRUE(data_loaded());
    ASSERT_EQ(ntax, 6);
  }
  std::vector<std::string> shapes() {
    std::vector<std::string> s;
    for (int i = 0; i < ntrees; ++i) s.push_back(tree_shape(tree_buffer[i]));
    return s;
  }
  // The trees written as text, in the form shapes() gives.
  static std::vector<std::string> as_shapes(const std::vector<std::string>& texts) {
    std::vector<std::string> s;
    for (const std::string& t : texts) s.push_back(tree_shape(tree_from_text(t)));
    return s;
  }
};

TEST_F(StoredTrees, SameTreeComparesCountAndEntries) {
  std::vector<int> a = tree_from_text(tree_a), b = tree_from_text(tree_a);
  EXPECT_EQ(same_tree(a.data(), b.data()), 1);
  std::vector<int> c = tree_from_text(tree_b);
  EXPECT_EQ(same_tree(a.data(), c.data()), 0);
  std::vector<int> d = tree_from_text("(0 (1 2 3 (4 5)))");
  EXPECT_EQ(same_tree(a.data(), d.data()), 0);
}

TEST_F(StoredTrees, DeleteSlotMovesLaterTreesAndGroups) {
  store_tree_text(tree_a, 1);
  store_tree_text(tree_b, 2);
  store_tree_text(tree_c, 4);
  delete_tree_slot(0);
  ASSERT_EQ(ntrees, 2);
  EXPECT_EQ(shapes(), as_shapes({tree_b, tree_c}));
  EXPECT_EQ(tree_groups[0][0], 2u);
  EXPECT_EQ(tree_groups[1][0], 4u);
  EXPECT_EQ(tree_groups[2][0], 0u);
}

TEST_F(StoredTrees, TequalMarksFirstOccurrencesAndDuplicates) {
  store_tree_text(tree_a);
  store_tree_text(tree_b);
  store_tree_text(tree_a);
  store_tree_text(tree_c);
  store_tree_text(tree_b);
  select_table_printers(1);
  std::string out = run_without_echo("tequal;");
  select_table_printers(0);
  // Tree 0 and 1 are first occurrences (X), 2 repeats 0, 4 repeats 1.
  EXPECT_TRUE(has(out, "Non-unique tree(s)")) << out;
  EXPECT_TRUE(has(out, "      0      1      2      4\n      X      X      0      1\n")) << out;
  EXPECT_EQ(ntrees, 5);
}

TEST_F(StoredTrees, TequalWithoutDuplicatesPrintsNoMarks) {
  store_tree_text(tree_a);
  store_tree_text(tree_b);
  std::string out = run_without_echo("tequal;");
  EXPECT_TRUE(has(out, "Non-unique tree(s)"));
  EXPECT_FALSE(has(out, "X")) << out;
}

TEST_F(StoredTrees, UniqueKeepsTheFirstWithTheGroupsOfBoth) {
  store_tree_text(tree_a, 0x1);
  store_tree_text(tree_b, 0x2);
  store_tree_text(tree_c, 0x1);
  store_tree_text("(0 (1 (2 (3 (4 5)))))", 0x2);
  store_tree_text("(0 (5 (2 (3 (4 1)))))", 0x2);
  store_tree_text(tree_c, 0x4);
  EXPECT_EQ(run_without_echo("unique;"), "5 trees retained\n");
  ASSERT_EQ(ntrees, 5);
  EXPECT_EQ(shapes()[2], as_shapes({tree_c})[0]);
  EXPECT_EQ(tree_groups[2][0], 0x5u);
  EXPECT_EQ(tree_groups[4][0], 0x2u);
  EXPECT_EQ(tree_groups[5][0], 0u);
}

// Many copies of a few trees in random order: `unique` keeps each tree's
// first occurrence, in order, with the tree groups of all its copies, as
// comparing every pair says.
TEST_F(StoredTrees, UniqueMatchesComparingEveryPair) {
  run_without_echo("hold 300; rseed 7; randtrees 12;");
  const int pool = ntrees;
  ASSERT_GT(pool, 1);
  std::mt19937 rng(11);
  for (int i = 0; i < pool; ++i) tree_groups[i][0] = 1u << (rng() % 8);
  for (int k = 0; k < 200; ++k) {
    const int from = static_cast<int>(rng() % static_cast<unsigned>(pool));
    const int t = append_tree(nullptr, 0);
    std::memcpy(tree_buffer[t], tree_buffer[from], static_cast<size_t>(node_slots) * sizeof(int));
    tree_groups[t][0] = 1u << (rng() % 8);
  }
  std::vector<std::vector<int>> kept;
  std::vector<uint32_t> groups;
  for (int j = 0; j < ntrees; ++j) {
    const std::vector<int> tree(tree_buffer[j], tree_buffer[j] + tree_node_count(tree_buffer[j]));
    size_t i = 0;
    while (i < kept.size() && kept[i] != tree) ++i;
    if (i == kept.size()) {
      kept.push_back(tree);
      groups.push_back(0);
    }
    groups[i] |= tree_groups[j][0];
  }
  EXPECT_EQ(run_without_echo("unique;"), std::to_string(kept.size()) + " trees retained\n");
  ASSERT_EQ(ntrees, static_cast<int>(kept.size()));
  for (int i = 0; i < ntrees; ++i) {
    EXPECT_EQ(std::vector<int>(tree_buffer[i], tree_buffer[i] + tree_node_count(tree_buffer[i])),
              kept[static_cast<size_t>(i)])
        << i;
    EXPECT_EQ(tree_groups[i][0], groups[static_cast<size_t>(i)]) << i;
  }
}

TEST_F(StoredTrees, UniqueAfterCollapsingFindsTreesEqualWhenCondensed) {
  // Under rule "1", A and (a (b (c d) (e f))) both condense to
  // (a (b c d (e f))).
  store_tree_text(tree_a);
  store_tree_text("(0 (1 (2 3) (4 5)))");
  store_tree_text(tree_c);
  std::string out = run_without_echo("collapse 3; unique *;");
  EXPECT_TRUE(has(out, "3 trees condensed (when min. branch length = 0)\n")) << out;
  EXPECT_TRUE(has(out, "2 trees retained\n")) << out;
  EXPECT_EQ(shapes()[0], "(0 (1 2 3 (4 5)))");
}

TEST_F(StoredTrees, RefusalsChangeNothing) {
  store_tree_text(tree_a);
  store_tree_text(tree_b);
  struct Case {
    const char* command;
    const char* message;
  };
  const Case cases[] = {
      {"unique [;", "No constraints defined"},
      {"unique ];", "No constraints defined"},
      {"best [;", "No constraints defined"},
      {"condense [;", "No constraints defined"},
      {"collapse 4; condense 0 / 0;", "Cannot condense excluding taxa under rule 4\n(But condensing first and then pruning is equivalent!)"},
      {"condense /0;", "Must specify a set of nodes to condense"},
      {"condense /7 8;", "Tree number 7"},
      {"condense /*<;", "No tag-tree"},
  };
  for (const Case& c : cases) {
    std::string out = run_without_echo(c.command);
    EXPECT_TRUE(has(out, c.message)) << c.command << ": " << out;
    EXPECT_EQ(shapes(), as_shapes({tree_a, tree_b})) << c.command;
    set_collapse_rule(3);
  }
}

TEST(StoredTreesNone, CommandsNeedTrees) {
  for (const char* command : {"condense;", "tequal;", "unique;", "best;"}) {
    std::string out = run_without_echo(command);
    EXPECT_TRUE(has(out, "Tree(s) are required")) << command << ": " << out;
  }
}

TEST_F(StoredTrees, CondenseByTheRuleAndByNodes) {
  store_tree_text(tree_a);
  store_tree_text(tree_a);
  store_tree_text(tree_b);
  EXPECT_EQ(run_without_echo("collapse 0; condense;"),
            "Not collapsing unsupported branches\n3 trees condensed (not collapsing)\n");
  EXPECT_EQ(shapes(), as_shapes({tree_a, tree_a, tree_b}));
  // Only tree 1: under rule "1" ((c d)(e f)) and (c d) collapse; (e f)
  // changes char 0.
  EXPECT_EQ(run_without_echo("collapse 3; condense 1;"),
            "Collapsing branches if supported ambiguously (\"rule 1\")\n"
            "1 trees condensed (when min. branch length = 0)\n");
  EXPECT_EQ(shapes(), as_shapes({tree_a, "(0 (1 2 3 (4 5)))", tree_b}));
  EXPECT_EQ(tree_changed, 1);
  // Condensing numbered tree 0 canonically: 7 = (b ...), 8 = (c d),
  // 9 = ((c d)(e f)), 10 = (e f).
  run_without_echo("condense /0 9;");
  EXPECT_EQ(shapes()[0], "(0 (1 (2 3) (4 5)))");
}

TEST_F(StoredTrees, CondenseExcludingTaxaPrunesThem) {
  store_tree_text(tree_a);
  EXPECT_EQ(run_without_echo("collapse 0; condense 0. / 0 1;"),
            "Not collapsing unsupported branches\n1 trees condensed (not collapsing)\n");
  EXPECT_EQ(shapes()[0], "((2 3) (4 5))");
}

TEST_F(StoredTrees, FailedPruningLeavesEveryTreeAsItWas) {
  // Tree 1 is done first and pruned; tree 0 then keeps fewer than two taxa
  // and stops the command: tree 1 must be back as it was.
  store_tree_text("(0 (1 2))");
  store_tree_text(tree_a);
  std::string out = run_without_echo("collapse 0; condense 0. / 0 1;");
  EXPECT_TRUE(has(out, "Tree must have two or more taxa")) << out;
  EXPECT_EQ(shapes(), as_shapes({"(0 (1 2))", tree_a}));
}

TEST_F(StoredTrees, RuleFourDropsProductsEqualToOlderTrees) {
  // One character, b c d = 1: tree 1 gives (a (b c d (e f))) and
  // (a (b (c d) e f)); the first equals tree 0 and is dropped. Tree 0 has no
  // ambiguous branch and stays.
  load("xread 1 6 a 0 b 1 c 1 d 1 e 0 f 0;");
  store_tree_text("(0 (1 2 3 (4 5)))");
  store_tree_text(tree_a);
  std::string out = run_without_echo("collapse 4; condense;");
  EXPECT_TRUE(has(out, "2 trees condensed - producing 2 trees (with rule 4)\n")) << out;
  EXPECT_EQ(shapes(), as_shapes({"(0 (1 2 3 (4 5)))", "(0 (1 (2 3) 4 5))"}));
}

TEST_F(StoredTrees, RuleFourWithAFullBufferLeavesTheBufferAsItWas) {
  load("xread 1 6 a 0 b 1 c 1 d 1 e 0 f 0;");
  run_without_echo("hold 2;");
  ASSERT_EQ(maxtrees, 2);
  store_tree_text(tree_a, 0x3);
  std::string out = run_without_echo("collapse 4; condense;");
  EXPECT_TRUE(has(out, "Tree buffer is full - 2 trees in memory")) << out;
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(shapes()[0], as_shapes({tree_a})[0]);
  EXPECT_EQ(tree_groups[0][0], 0x3u);
  EXPECT_EQ(tree_groups[1][0], 0u);
  EXPECT_EQ(get_collapse_rule(), 4);
}

TEST_F(StoredTrees, BestKeepsTreesWithinTheLimit) {
  struct Case {
    const char* command;
    const char* printed;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"best;", "2 trees retained (score 3)\n", {tree_a, tree_b}},
      {"best 1;", "2 trees retained (score 3-4)\n", {tree_a, tree_b}},
      // No tree reaches 3 + 3: the range ends at the largest score.
      {"best 3;", "3 trees retained (score 3-5)\n", {tree_a, tree_b, tree_c}},
      {"best -4;", "1 trees retained (score over 4)\n", {tree_c}},
      {"best - 3;", "3 trees retained (score over 3)\n", {tree_a, tree_b, tree_c}},
  };
  for (const Case& c : cases) {
    while (ntrees) delete_tree_slot(0);
    store_tree_text(tree_a);
    store_tree_text(tree_c);
    store_tree_text(tree_b);
    // Kept in their order: tree C sits between A and B.
    std::vector<std::string> expected;
    for (const std::string& s : std::vector<std::string>{tree_a, tree_c, tree_b})
      for (const std::string& k : c.kept)
        if (k == s) expected.push_back(s);
    EXPECT_EQ(run_without_echo(c.command), c.printed) << c.command;
    EXPECT_EQ(shapes(), as_shapes(expected)) << c.command;
  }
}

TEST_F(StoredTrees, BestCollapsingRemovesDuplicates) {
  store_tree_text(tree_a);
  store_tree_text("(0 (1 (2 3) (4 5)))");
  store_tree_text(tree_c);
  std::string out = run_without_echo("collapse 3; best *;");
  EXPECT_TRUE(has(out, "2 trees condensed (when min. branch length = 0)\n")) << out;
  EXPECT_TRUE(has(out, "1 trees retained (score 3)\n")) << out;
  EXPECT_EQ(shapes(), as_shapes({"(0 (1 2 3 (4 5)))"}));
}

}  // namespace
