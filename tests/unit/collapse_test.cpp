// Collapse rules: the rule numbers and their texts, the `collapse` command,
// the branch tests of the set rules on hand-made state sets, the marks they
// give on trees scored from small matrices (worked out by hand with Fitch
// down-pass and final sets), exclusion of taxa, and the expansive rule 4.
#include "engine/collapse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "search/tree_compare.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "tree_text.h"

namespace {

// ---- Rule numbers ----

TEST(CollapseRules, NumbersRoundTripAndStartAtRuleOne) {
  run_without_echo("collapse 3;");
  EXPECT_EQ(get_collapse_rule(), 3);
  EXPECT_EQ(collapse_rule_dialog_id(), 103);
  EXPECT_EQ(collapse_rule_fn, collapse_rule_min_length);
  for (int n = 0; n <= 6; ++n) {
    EXPECT_EQ(set_collapse_rule(n), n);
    EXPECT_EQ(get_collapse_rule(), n);
    EXPECT_EQ(collapse_rule_dialog_id(), 100 + n);
  }
  // Out of range: the routine stays.
  EXPECT_EQ(set_collapse_rule(7), 7);
  EXPECT_EQ(get_collapse_rule(), 6);
  EXPECT_EQ(set_collapse_rule(-1), -1);
  EXPECT_EQ(get_collapse_rule(), 6);
  set_collapse_rule(3);
}

TEST(CollapseRules, PrintedRuleTexts) {
  struct Case {
    int rule;
    int searching;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "(not collapsing)"},
      {1, 0, "(when max. branch length = 0 )"},
      {2, 0, "(when anc. and desc. MP sets are equal)"},
      {3, 0, "(when min. branch length = 0)"},
      {3, 1, "(when min. branch length = 0 - trees may become longer!)"},
      {4, 0, "(with rule 4)"},
      {5, 0, "(with SPR)"},
      {6, 0, "(with TBR)"},
  };
  for (const Case& c : cases) {
    init_interpreter();
    OutputCapture capture;
    set_collapse_rule(c.rule);
    search_running = c.searching;
    print_collapse_rule();
    out_newline();
    search_running = 0;
    EXPECT_EQ(capture.str(), std::string(c.text) + "\n") << "rule " << c.rule;
  }
  set_collapse_rule(3);
}

// ---- The collapse command ----

TEST(CollapseCommand, OptionsSetTheRuleAndSwitches) {
  struct Case {
    const char* command;
    int rule;
    const char* printed;
  };
  const Case cases[] = {
      {"collapse 1;", 1, "Collapsing branches with no possible support (\"rule 3\")\n"},
      {"collapse rule 1;", 3, "Collapsing branches if supported ambiguously (\"rule 1\")\n"},
      {"collapse rule 3;", 1, "Collapsing branches with no possible support (\"rule 3\")\n"},
      {"collapse rule 4;", 4, "Collapsing branches under \"rule 4\"\n"},
      {"collapse 2;", 2, "Collapsing branches when sets of ancestor and descendant are identical\n"},
      {"collapse a;", 2, "Collapsing branches when sets of ancestor and descendant are identical\n"},
      {"collapse n;", 0, "Not collapsing unsupported branches\n"},
      {"collapse 0;", 0, "Not collapsing unsupported branches\n"},
      {"collapse 4;", 4, "Collapsing branches under \"rule 4\"\n"},
      {"collapse 5;", 5, "Collapsing trees with SPR\n"},
      {"collapse spr;", 5, "Collapsing trees with SPR\n"},
      {"collapse 6;", 6, "Collapsing trees with TBR\n"},
      {"collapse t;", 6, "Collapsing trees with TBR\n"},
  };
  for (const Case& c : cases) {
    run_without_echo("collapse 3;");
    EXPECT_EQ(run_without_echo(c.command), c.printed) << c.command;
    EXPECT_EQ(get_collapse_rule(), c.rule) << c.command;
    EXPECT_EQ(collapse_rule_number, c.rule) << c.command;
  }
  run_without_echo("collapse 3;");
}

TEST(CollapseCommand, ReportWithoutOptionAndTheSwitches) {
  run_without_echo("collapse 3; collapse +; collapse noauto;");
  EXPECT_EQ(run_without_echo("collapse;"),
            "Collapsing branches if supported ambiguously (\"rule 1\")\n"
            "Collapsing trees temporarily for consensus calculation\n"
            "Auto-collapse searches is OFF\n");
  EXPECT_EQ(run_without_echo("collapse -;"), "Not collapsing trees temporarily for consensus calculation\n");
  EXPECT_EQ(temp_collapse, 0);
  EXPECT_EQ(run_without_echo("collapse tempc;"), "Collapsing trees temporarily for consensus calculation\n");
  EXPECT_EQ(temp_collapse, 1);
  EXPECT_EQ(run_without_echo("collapse notemp;"), "Not collapsing trees temporarily for consensus calculation\n");
  EXPECT_EQ(run_without_echo("collapse auto;"), "Auto-collapse searches is ON\n");
  EXPECT_EQ(auto_collapse_searches, 1);
  EXPECT_EQ(run_without_echo("collapse noa;"), "Auto-collapse searches is OFF\n");
  EXPECT_EQ(run_without_echo("collapse [;"), "Auto-collapse searches is ON\n");
  EXPECT_EQ(run_without_echo("collapse ];"), "Auto-collapse searches is OFF\n");
  // With reports off, "[" changes the setting silently.
  init_interpreter();
  feed_input("[;");
  OutputCapture capture;
  report_on = 0;
  cmd_collapse();
  report_on = 1;
  EXPECT_EQ(capture.str(), "");
  EXPECT_EQ(auto_collapse_searches, 1);
  run_without_echo("collapse ]; collapse +;");
}

TEST(CollapseCommand, RefusalsLeaveTheRule) {
  struct Case {
    const char* command;
    const char* message;
  };
  const Case cases[] = {
      {"collapse rule 2;", "Only rules for collapsing are rule 1, rule 3, and rule 4"},
      {"collapse rule;", "Only rules for collapsing are rule 1, rule 3, and rule 4"},
      {"collapse xyz;", "Unidentified string in collapse options: xyz"},
  };
  for (const Case& c : cases) {
    run_without_echo("collapse 2;");
    std::string out = run_without_echo(c.command);
    EXPECT_NE(out.find(c.message), std::string::npos) << c.command << ": " << out;
    EXPECT_EQ(get_collapse_rule(), 2) << c.command;
  }
  run_without_echo("collapse 3;");
}

// ---- Branch tests on hand-made sets ----

// One discrete character per node (cell width 1) and optionally one packed
// word; nodes 0 .. 15.
struct HandSets {
  unsigned char down[16][4] = {};
  unsigned char fin[16][4] = {};
  uint32_t down_word[16][1] = {};
  uint32_t fin_word[16][1] = {};
  const unsigned char* down_rows[16];
  const unsigned char* fin_rows[16];
  const uint32_t* down_words[16];
  const uint32_t* fin_words[16];
  int chars[1] = {0};
  unsigned char continuous[1] = {0};
  CollapseSets sets;
  HandSets(int width, int words, int words2) {
    for (int i = 0; i < 16; ++i) {
      down_rows[i] = down[i];
      fin_rows[i] = fin[i];
      down_words[i] = down_word[i];
      fin_words[i] = fin_word[i];
    }
    sets.cell_bytes = width;
    sets.cells_down = down_rows;
    sets.cells_final = fin_rows;
    sets.rp_down = down_words;
    sets.rp_final = fin_words;
    sets.rp_words = words;
    sets.rp_words2 = words2;
    sets.chars = chars;
    sets.char_count = words ? 0 : 1;
    sets.continuous = continuous;
  }
  void cell(int node, uint32_t d, uint32_t f) {
    std::memcpy(down[node], &d, 4);
    std::memcpy(fin[node], &f, 4);
  }
};

TEST(CollapseSupport, DiscreteCellsUnderTheThreeRules) {
  // k = 1, a = 2. D(k), F(k), F(a) as bit sets of states; expected support
  // under numbers 1, 2, 3.
  struct Case {
    uint32_t dk, fk, fa;
    int r1, r2, r3;
    const char* why;
  };
  const Case cases[] = {
      {0x2, 0x2, 0x3, 1, 1, 0, "F(a)={0,1}, F(k)=D(k)={1}: ambiguous, kept by 1 and 2, collapsed by 3"},
      {0x2, 0x3, 0x3, 1, 0, 0, "identical final sets but the ancestor's 0 is outside D(k): only 1 keeps it"},
      {0x3, 0x3, 0x3, 0, 0, 0, "F(a) within D(k) and equal final sets: no rule keeps it"},
      {0x2, 0x2, 0x1, 1, 1, 1, "disjoint final sets: every rule keeps it"},
      {0x6, 0x2, 0x2, 0, 0, 0, "equal singletons"},
  };
  for (const Case& c : cases) {
    HandSets h(1, 0, 0);
    h.cell(1, c.dk, c.fk);
    h.cell(2, 0, c.fa);
    EXPECT_EQ(branch_support(1, h.sets, 1, 2), c.r1) << c.why;
    EXPECT_EQ(branch_support(2, h.sets, 1, 2), c.r2) << c.why;
    EXPECT_EQ(branch_support(3, h.sets, 1, 2), c.r3) << c.why;
  }
}

TEST(CollapseSupport, ContinuousRanges) {
  // Cells hold min in the low 16 bits and max in the high 16 bits.
  auto range = [](uint32_t lo, uint32_t hi) { return lo | (hi << 16); };
  struct Case {
    uint32_t dk, fk, fa;
    int r1, r2, r3;
  };
  const Case cases[] = {
      {range(10, 20), range(10, 20), range(10, 20), 0, 0, 0},
      {range(10, 20), range(10, 20), range(5, 20), 1, 1, 0},   // ancestor reaches below D(k)
      {range(10, 20), range(10, 20), range(10, 25), 1, 1, 0},  // ancestor reaches above D(k)
      {range(10, 20), range(10, 20), range(20, 30), 1, 1, 0},  // touching ranges are not apart
      {range(10, 20), range(10, 20), range(21, 30), 1, 1, 1},  // apart
      {range(10, 20), range(10, 12), range(11, 20), 0, 1, 0},  // within D(k), overlapping
  };
  for (const Case& c : cases) {
    HandSets h(4, 0, 0);
    h.continuous[0] = 1;
    h.cell(1, c.dk, c.fk);
    h.cell(2, 0, c.fa);
    EXPECT_EQ(branch_support(1, h.sets, 1, 2), c.r1);
    EXPECT_EQ(branch_support(2, h.sets, 1, 2), c.r2);
    EXPECT_EQ(branch_support(3, h.sets, 1, 2), c.r3);
  }
}

TEST(CollapseSupport, PackedWordsFindAnEmptyField) {
  // 2-bit fields: 01 = state 0, 10 = state 1, 11 = both (padding is all ones).
  HandSets two(1, 1, 1);
  two.fin_word[1][0] = 0xFFFFFFFEu;  // field 0 = {1}, every other field {0,1}
  two.fin_word[2][0] = 0xFFFFFFFDu;  // field 0 = {0}
  two.down_word[1][0] = 0xFFFFFFFEu;
  EXPECT_EQ(branch_support(3, two.sets, 1, 2), 1);
  EXPECT_EQ(branch_support(2, two.sets, 1, 2), 1);
  EXPECT_EQ(branch_support(1, two.sets, 1, 2), 1);
  two.fin_word[2][0] = 0xFFFFFFFFu;  // ancestor field 0 = {0,1}
  EXPECT_EQ(branch_support(3, two.sets, 1, 2), 0);
  EXPECT_EQ(branch_support(1, two.sets, 1, 2), 1);
  two.down_word[1][0] = 0xFFFFFFFFu;  // the node could have taken state 0
  EXPECT_EQ(branch_support(1, two.sets, 1, 2), 0);

  // 4-bit fields (after no 2-bit word): field 3 empty in the AND.
  HandSets four(1, 1, 0);
  four.fin_word[1][0] = 0xFFFF1FFFu;  // field 3 = {0}
  four.fin_word[2][0] = 0xFFFF6FFFu;  // field 3 = {1,2}
  EXPECT_EQ(branch_support(3, four.sets, 1, 2), 1);
  four.fin_word[2][0] = 0xFFFF3FFFu;  // field 3 = {0,1}: shared state 0
  EXPECT_EQ(branch_support(3, four.sets, 1, 2), 0);
  EXPECT_EQ(branch_support(2, four.sets, 1, 2), 1);
  // The top field (bit 31) empty: the carry into bit 31 must not hide it.
  four.fin_word[1][0] = 0x1FFFFFFFu;
  four.fin_word[2][0] = 0x2FFFFFFFu;
  EXPECT_EQ(branch_support(3, four.sets, 1, 2), 1);
}

// ---- Marks on scored trees ----

class CollapseOnTrees : public ::testing::Test {
 protected:
  void TearDown() override {
    run_without_echo("xwipe;");
    set_collapse_rule(3);
  }
  void load(const char* matrix) {
    run_without_echo(matrix);
    ASSERT_TRUE(data_loaded());
  }
  std::vector<int> marks_of(int rule, const std::string& text, const signed char* excluded = nullptr) {
    set_collapse_rule(rule);
    std::vector<int> tree = tree_from_text(text);
    std::vector<int> marks(static_cast<size_t>(node_slots), -7);
    prepare_optimization();
    collapse_rule_fn(tree.data(), marks.data(), excluded);
    return std::vector<int>(marks.begin() + ntax, marks.begin() + tree[static_cast<size_t>(ntax)]);
  }
};

// Tree (a (b ((c d) (e f)))): root 6, node 7 = (b ...), 8 = ((c d)(e f)),
// 9 = (c d), 10 = (e f).
const char* const six_tree = "(0 (1 ((2 3) (4 5))))";

TEST_F(CollapseOnTrees, UnambiguousGroupKeptByEveryRule) {
  // e, f share state 1: D(10) = {1}, every other set {0}. Node 10 changes;
  // nodes 8 and 9 have ancestor and descendant {0}; node 7 sits on the root.
  load("xread 1 6 a 0 b 0 c 0 d 0 e 1 f 1;");
  for (int rule = 1; rule <= 3; ++rule) EXPECT_EQ(marks_of(rule, six_tree), (std::vector<int>{1, 1, 0, 0, 1})) << rule;
  EXPECT_EQ(marks_of(0, six_tree), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(CollapseOnTrees, AmbiguousSupportSplitsTheRules) {
  // b c d = 1, a e f = 0. Down-pass: D(9) = {1}, D(10) = {0}, D(8) = {0,1},
  // D(7) = {1}, root {0,1}. Final: F(7) = F(8) = {0,1}, F(9) = {1},
  // F(10) = {0}. Branches 9 and 10 can but need not change: kept by rule
  // numbers 1 and 2, collapsed by 3. Branch 8 has F(7) within D(8).
  load("xread 1 6 a 0 b 1 c 1 d 1 e 0 f 0;");
  EXPECT_EQ(marks_of(1, six_tree), (std::vector<int>{1, 1, 0, 1, 1}));
  EXPECT_EQ(marks_of(2, six_tree), (std::vector<int>{1, 1, 0, 1, 1}));
  EXPECT_EQ(marks_of(3, six_tree), (std::vector<int>{1, 1, 0, 0, 0}));
}

TEST_F(CollapseOnTrees, EqualFinalSetsWithPossibleChangeKeptOnlyByMaxLength) {
  // (a (b (c (d e)))) with a missing, b d = 0, c e = 1. Node 6 = (b ...) on
  // the root, 7 = (c (d e)), 8 = (d e). D(8) = {0,1}, D(7) = {1},
  // D(6) = {0,1}, root {0,1}; final F(6) = F(7) = F(8) = {0,1}. Branch 7
  // can change (ancestor 0, node 1) though its final set equals the
  // ancestor's: only number 1 keeps it.
  load("xread 1 5 a ? b 0 c 1 d 0 e 1;");
  const char* tree = "(0 (1 (2 (3 4))))";
  EXPECT_EQ(marks_of(1, tree), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(marks_of(2, tree), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ(marks_of(3, tree), (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(CollapseOnTrees, NoInternalNodeBelowTheRoot) {
  load("xread 1 4 a 0 b 1 c 1 d 0;");
  for (int rule = 0; rule <= 3; ++rule) EXPECT_EQ(marks_of(rule, "(0 1 2 3)"), (std::vector<int>{1})) << rule;
}

TEST_F(CollapseOnTrees, ExcludedTaxaJudgeThePrunedTree) {
  // a b = 1, the rest 0: D(9) = D(10) = D(8) = {0}, D(7) = {0,1}, root
  // {1}; F(7) = {1}, F(8) = F(9) = F(10) = {0}. Branch 8 changes (kept), 9
  // and 10 do not.
  load("xread 1 6 a 1 b 1 c 0 d 0 e 0 f 0;");
  EXPECT_EQ(marks_of(3, six_tree), (std::vector<int>{1, 1, 1, 0, 0}));
  // Excluding b dissolves node 7 (one child left with taxa); node 8 still
  // meets a change at its own ancestor and is kept.
  std::vector<signed char> ex(static_cast<size_t>(node_slots), 0);
  ex[1] = 1;
  EXPECT_EQ(marks_of(3, six_tree, ex.data()), (std::vector<int>{1, 1, 1, 0, 0}));
  // Excluding c dissolves node 9: its mark stays 0 without a test.
  std::fill(ex.begin(), ex.end(), 0);
  ex[2] = 1;
  EXPECT_EQ(marks_of(1, six_tree, ex.data()), (std::vector<int>{1, 1, 1, 0, 0}));
}

TEST(CollapseExclusion, NearestSurvivingAncestorOnHandSets) {
  run_without_echo("xread 1 6 a 0 b 0 c 0 d 0 e 0 f 0;");
  std::vector<int> tree = tree_from_text(six_tree);
  // F(6) = {0}, F(7) = F(8) = {1}: without exclusion branch 8 copies its
  // ancestor and collapses; with b pruned, node 7 goes and 8 meets the root
  // with {0}: kept, and 7 keeps the mark of its kept child.
  HandSets h(1, 0, 0);
  h.cell(6, 1, 1);
  h.cell(7, 2, 2);
  h.cell(8, 2, 2);
  h.cell(9, 2, 2);
  h.cell(10, 2, 2);
  std::vector<int> marks(static_cast<size_t>(node_slots), -7);
  marks_from_sets(2, tree.data(), marks.data(), nullptr, h.sets);
  EXPECT_EQ(std::vector<int>(marks.begin() + 6, marks.begin() + 11), (std::vector<int>{1, 1, 0, 0, 0}));
  std::vector<signed char> ex(static_cast<size_t>(node_slots), 0);
  ex[1] = 1;
  marks_from_sets(2, tree.data(), marks.data(), ex.data(), h.sets);
  EXPECT_EQ(std::vector<int>(marks.begin() + 6, marks.begin() + 11), (std::vector<int>{1, 1, 1, 0, 0}));
  // With e and f pruned, node 8 loses a branch: it is not judged, (c d) is
  // compared past it with node 7 ({0} against {1}: kept), and node 8 then
  // takes the mark of its kept child; (e f) holds no taxon and stays 0.
  h.cell(7, 1, 1);
  h.cell(8, 2, 2);
  std::fill(ex.begin(), ex.end(), 0);
  ex[4] = ex[5] = 1;
  marks_from_sets(2, tree.data(), marks.data(), ex.data(), h.sets);
  EXPECT_EQ(std::vector<int>(marks.begin() + 6, marks.begin() + 11), (std::vector<int>{1, 1, 1, 1, 0}));
  run_without_echo("xwipe;");
}

// ---- Rule 4 ----

TEST_F(CollapseOnTrees, RuleFourReplacesTheTreeByEveryUnambiguousResolution) {
  // b c d = 1, a e f = 0 on (a (b ((c d) (e f)))), length 2. "amb" first
  // collapses ((c d)(e f)); then (c d) and (e f) are both ambiguous. Of the
  // four subsets, collapsing nothing leaves them ambiguous, collapsing both
  // costs 3 steps, and collapsing either one alone gives a tree of length 2
  // with the other group unambiguous.
  load("xread 1 6 a 0 b 1 c 1 d 1 e 0 f 0;");
  run_without_echo("tread (a (b ((c d) (e f))));");
  ASSERT_EQ(ntrees, 1);
  set_collapse_rule(4);
  std::vector<int> marks(static_cast<size_t>(node_slots), 0);
  prepare_optimization();
  collapse_rule4(tree_buffer[0], marks.data(), nullptr);
  EXPECT_EQ(get_collapse_rule(), 4);
  ASSERT_EQ(ntrees, 3);
  EXPECT_EQ(tree_shape(tree_buffer[0]), "(0 (1 (2 3) (4 5)))");
  // Enumeration order: the higher node (e f) is the slower digit, so
  // collapsing (c d) comes first.
  EXPECT_EQ(tree_shape(tree_buffer[1]), "(0 (1 2 3 (4 5)))");
  EXPECT_EQ(tree_shape(tree_buffer[2]), "(0 (1 (2 3) 4 5))");
}

TEST_F(CollapseOnTrees, RuleFourWithoutAmbiguityCollapsesInPlace) {
  load("xread 1 6 a 0 b 0 c 0 d 0 e 1 f 1;");
  run_without_echo("tread (a (b ((c d) (e f))));");
  set_collapse_rule(4);
  std::vector<int> marks(static_cast<size_t>(node_slots), 0);
  prepare_optimization();
  collapse_rule4(tree_buffer[0], marks.data(), nullptr);
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(tree_shape(tree_buffer[0]), "(0 (1 2 3 (4 5)))");
}

}  // namespace
