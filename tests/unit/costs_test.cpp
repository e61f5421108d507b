// Transformation costs: the examination of a matrix (tree of unit steps,
// asymmetry, smallest cost) on hand-made matrices, the `costs` command on
// data read by xread, and the effect of user minima and maximum states on
// the minimum steps.
#include "weights/costs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "engine/collapse.h"
#include "search/bbreak.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/minmax_steps.h"
#include "weights/implied_weights.h"
#include "search/minima_search.h"
#include "weights/user_minima.h"

namespace {

// A record with its own n x n cost matrix (n <= 32), filled by f off the
// diagonal; max_states is raised to cover it while the matrix lives.
class HandMatrix {
 public:
  HandMatrix(int n, uint32_t observed, const std::function<int(int, int)>& f) : store_(32 * 32, 0) {
    saved_max_ = max_states;
    max_states = 32;
    for (int i = 0; i < 32; ++i) rows_.push_back(store_.data() + i * 32);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) rows_[i][j] = i == j ? 0 : f(i, j);
    record.cost_matrix = rows_.data();
    record.nstates_all = static_cast<uint32_t>(n);
    record.nstates = static_cast<uint32_t>(n);
    record.observed_states = observed;
    record.sankoff = 1;
  }
  ~HandMatrix() { max_states = saved_max_; }
  HandMatrix(const HandMatrix&) = delete;
  HandMatrix& operator=(const HandMatrix&) = delete;
  int32_t& at(int i, int j) { return rows_[i][j]; }
  CharRecord record;

 private:
  std::vector<int32_t> store_;
  std::vector<int32_t*> rows_;
  int saved_max_;
};

int distance(int i, int j) { return i > j ? i - j : j - i; }

class TreeCosts : public ::testing::Test {
 protected:
  void SetUp() override { cstree_recoding = 1; }
  void TearDown() override { cstree_recoding = 1; }
};

struct TreeCase {
  const char* what;
  int n;
  uint32_t observed;
  std::function<int(int, int)> cost;
  int tree;
  int asymmetric;
  int smallest;
};

TEST_F(TreeCosts, RecognisesTreesOfUnitSteps) {
  const std::vector<TreeCase> cases = {
      {"path 0-1-2", 3, bits({0, 1, 2}), distance, 1, 0, 1},
      {"path of five states", 5, bits({0, 1, 2, 3, 4}), distance, 1, 0, 1},
      {"unit costs between three states", 3, bits({0, 1, 2}), [](int, int) { return 1; }, 0, 0, 1},
      {"path with two states observed", 3, bits({0, 2}), distance, 0, 0, 1},
      // State 3 (not observed) is the centre of a star of unit steps: a tree,
      // but its three steps lie outside the states 0 to 2 that the binary
      // fields stand for (two of them), so it is scored as a step matrix.
      {"star around an unobserved state", 4, bits({0, 1, 2}),
       [](int i, int j) { return i == 3 || j == 3 ? 1 : 2; }, 0, 0, 1},
      // The same star around state 1, inside the observed range, is recoded.
      {"star around an unobserved middle state", 4, bits({0, 2, 3}),
       [](int i, int j) { return i == j ? 0 : (i == 1 || j == 1 ? 1 : 2); }, 1, 0, 1},
      // Steps of two: no neighbour one step away.
      {"doubled path", 3, bits({0, 1, 2}), [](int i, int j) { return 2 * distance(i, j); }, 0, 0, 2},
      // A square 0-1-2-3-0: state 3 lies between 0 and 2 off the path 0-1-2.
      {"square", 4, bits({0, 1, 2, 3}),
       [](int i, int j) {
         int d = distance(i, j);
         return d == 3 ? 1 : d;
       },
       0, 0, 1},
      // Path 0-3-1 and state 2 two steps from 3 with nothing in between.
      {"missing intermediate", 4, bits({0, 1, 2, 3}),
       [](int i, int j) {
         static const int m[4][4] = {{0, 2, 3, 1}, {2, 0, 3, 1}, {3, 3, 0, 2}, {1, 1, 2, 0}};
         return m[i][j];
       },
       0, 0, 1},
      {"asymmetric path", 3, bits({0, 1, 2}), [](int i, int j) { return i < j ? distance(i, j) : 3 * distance(i, j); },
       0, 1, 1},
      {"zero cost counts as one", 3, bits({0, 1, 2}), [](int i, int j) { return i + j == 1 ? 0 : 4; }, 0, 0, 1},
      {"one state", 1, bits({0}), distance, 0, 0, 32700},
  };
  for (const TreeCase& k : cases) {
    HandMatrix m(k.n, k.observed, k.cost);
    m.record.costs_asymmetric = 7;
    EXPECT_EQ(test_tree_costs(m.record), k.tree) << k.what;
    EXPECT_EQ(m.record.costs_asymmetric, k.asymmetric) << k.what;
    EXPECT_EQ(m.record.smallest_cost, k.smallest) << k.what;
  }
}

TEST_F(TreeCosts, SmallestCostLooksOnlyAtStatesInUse) {
  HandMatrix m(4, bits({0, 1, 2}), [](int i, int j) { return i == 3 || j == 3 ? 1 : 5; });
  m.record.nstates_all = 3;
  EXPECT_EQ(test_tree_costs(m.record), 0);
  EXPECT_EQ(m.record.smallest_cost, 5);
  // The smaller of the two directions counts.
  m.at(2, 0) = 3;
  EXPECT_EQ(test_tree_costs(m.record), 0);
  EXPECT_EQ(m.record.costs_asymmetric, 1);
  EXPECT_EQ(m.record.smallest_cost, 3);
}

TEST_F(TreeCosts, WithoutRecodingStillRecordsAsymmetry) {
  cstree_recoding = 0;
  HandMatrix m(3, bits({0, 1, 2}), distance);
  EXPECT_EQ(test_tree_costs(m.record), 0);
  m.at(0, 1) = 4;
  EXPECT_EQ(test_tree_costs(m.record), 0);
  EXPECT_EQ(m.record.costs_asymmetric, 1);
  EXPECT_EQ(m.record.smallest_cost, 1);
}

TEST_F(TreeCosts, ContinuousCharactersLoseTheirCosts) {
  HandMatrix m(3, bits({0, 1, 2}), distance);
  m.record.is_continuous = 1;
  EXPECT_EQ(test_tree_costs(m.record), 0);
  EXPECT_EQ(m.record.sankoff, 0);
}

// --- the command on real data sets ------------------------------------------

class CostsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    sankoff_allowed = 1;
    user_max_applied = 0;
    save_costs_zel = 0;
    report_on = 1;
    random_seed = 1;
    run_commands(
        "xread 3 5\n"
        "a 002\n"
        "b 011\n"
        "c 120\n"
        "d 221\n"
        "e 1?2\n"
        ";\n"
        "ccode ( 0 1;\n");
  }
  void TearDown() override {
    run_commands("xwipe;\n");
    sankoff_allowed = 0;
    user_max_applied = 0;
    save_costs_zel = 0;
  }
  static int cost(int c, int i, int j) { return char_records[c].cost_matrix[i][j]; }
  // Every cost of the three characters among states 0 to 2.
  static std::vector<int> all_costs() {
    std::vector<int> v;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < max_states; ++i)
        for (int j = 0; j < max_states; ++j) v.push_back(cost(c, i, j));
    return v;
  }
};

TEST_F(CostsCommand, DefinitionsSetTheNamedPairs) {
  run_commands("costs 0 = 0>1 2;");
  EXPECT_EQ(cost(0, 0, 1), 2);
  EXPECT_EQ(cost(0, 1, 0), 1);
  run_commands("costs 0 = 0/1 3 [01]>2 4;");
  EXPECT_EQ(cost(0, 0, 1), 3);
  EXPECT_EQ(cost(0, 1, 0), 3);
  EXPECT_EQ(cost(0, 0, 2), 4);
  EXPECT_EQ(cost(0, 1, 2), 4);
  EXPECT_EQ(cost(0, 2, 0), 1);
  run_commands("costs 1 = ?>? 5;");
  for (int i = 0; i < max_states; ++i)
    for (int j = 0; j < max_states; ++j) EXPECT_EQ(cost(1, i, j), i == j ? 0 : 5);
  run_commands("costs 2 = * 2 0>1 i;");
  EXPECT_EQ(cost(2, 0, 1), 1000);
  EXPECT_EQ(cost(2, 1, 0), 2);
  EXPECT_EQ(cost(2, 2, 1), 2);
  EXPECT_EQ(cost(2, 2, 2), 0);
  // Defining costs does not make a Sankoff character.
  EXPECT_EQ(char_records[2].sankoff, 0);
  // Path 0-1-2 of unit steps with three states observed.
  run_commands("costs 1 = 0/1 1 1/2 1 0/2 2;");
  EXPECT_EQ(char_records[1].costs_form_tree, 1);
  run_commands("costs 1 = 0/2 1;");
  EXPECT_EQ(char_records[1].costs_form_tree, 0);
}

TEST_F(CostsCommand, RefusedDefinitionsChangeNothing) {
  run_commands("costs 0 = 0/1 3;");
  const std::vector<int> before = all_costs();
  const char* bad[] = {
      "costs 0 1 = 0>1 2 1>0 -3;",   // negative cost
      "costs 0 1 = 0>1 2 1>2;",      // missing cost
      "costs 0 = 0>1 2 0 >2 3;",     // blank before the separator
      "costs 0 = 0>1 2 99>1 3;",     // state out of range
      "costs 0 = 0>1 2 0>1 99999999999;",
      "costs 0 = * 0;",
      "costs 0 = * x;",
      "costs 0 = 0>1 2 0#1 3;",
      "costs 0 1 / 0>1 2;",
  };
  for (const char* text : bad) {
    std::string out = run_commands(text);
    EXPECT_EQ(all_costs(), before) << text << "\n" << out;
  }
  EXPECT_NE(run_commands("costs 0 = 0>1 2 1>0 -3;").find("Syntax error in definition of transformation costs"),
            std::string::npos);
  EXPECT_NE(run_commands("costs 0 = 0>1 2 0 >2 3;").find("Error: found symbol   when reading transformation costs"),
            std::string::npos);
  EXPECT_NE(run_commands("costs 0 = 0>1 2 99>1 3;").find("Only states 0-15 allowed"), std::string::npos);
  EXPECT_NE(run_commands("costs 0 1 / 0>1 2;").find("Scope must be followed by costs"), std::string::npos);
}

TEST_F(CostsCommand, RandomCostsAreRepeatable) {
  run_commands("costs :1 2 /2;");
  for (int i = 0; i < max_states; ++i)
    for (int j = 0; j < max_states; ++j) EXPECT_EQ(cost(2, i, j), i == j ? 0 : 1);
  EXPECT_EQ(char_records[2].sankoff, 1);
  run_commands("costs :9 3;");
  const std::vector<int> first = all_costs();
  bool spread = false;
  for (int v : first) {
    EXPECT_TRUE(v == 0 || (v >= 3 && v <= 8));
    if (v == 8) spread = true;
  }
  EXPECT_TRUE(spread);
  run_commands("costs :3 9;");
  EXPECT_EQ(all_costs(), first);
  EXPECT_NE(run_commands("costs :0 3;").find("Expected two numbers (min-max, 1 or more) for costs"),
            std::string::npos);
  EXPECT_NE(run_commands("costs :4 4;").find("Expected two different numbers"), std::string::npos);
  EXPECT_EQ(all_costs(), first);
}

TEST_F(CostsCommand, AllowingSankoffOnlyBeforeReading) {
  std::string out = run_commands("costs >;");
  EXPECT_EQ(out, "Allowing sankoff characters\n");
  out = run_commands("costs <;");
  EXPECT_NE(out.find("Whether to allow sankoff must be changed before reading data"), std::string::npos);
  EXPECT_EQ(sankoff_allowed, 1);
}

// --- user minima and maximum states ------------------------------------------

TEST_F(CostsCommand, UserMinimaReplaceTheEstimate) {
  // Character 0: states 0, 0, 1, 2, 1 under unit costs: 2 steps at least;
  // the best root (0 or 1) leaves 3 taxa to change: 3 at most.
  compute_minmax_steps();
  ASSERT_EQ(char_records[0].min_steps, 2);
  ASSERT_EQ(char_records[0].max_steps, 3);
  std::string out = run_commands("usminmax 0 = 1;");
  EXPECT_EQ(out, "User-minimum defined for 1 sankoff char(s)\n");
  compute_minmax_steps();
  EXPECT_EQ(char_records[0].min_steps, 1);
  EXPECT_EQ(char_records[0].informative, 1);
  // At the maximum the character becomes uninformative at once.
  out = run_commands("usminmax 0 = 3;");
  EXPECT_NE(out.find("Maximum possible steps for char. 0 is 3; a user minimum of 3 (or more) makes it "
                     "\"uninformative\""),
            std::string::npos);
  EXPECT_EQ(char_records[0].min_steps, 3);
  EXPECT_EQ(char_records[0].informative, 0);
  compute_minmax_steps();
  EXPECT_EQ(char_records[0].min_steps, 3);
  // 0 turns the user minimum off.
  run_commands("usminmax 0 = 0;");
  compute_minmax_steps();
  EXPECT_EQ(char_records[0].min_steps, 2);
  EXPECT_EQ(char_records[0].informative, 1);
  // A bad pair changes nothing, not even the pairs before it.
  out = run_commands("usminmax 0 = 1 1 2;");
  EXPECT_NE(out.find("Character list must be followed by \"=\""), std::string::npos);
  EXPECT_EQ(char_records[0].user_min_steps, 0);
  out = run_commands("usminmax 0 = ;");
  EXPECT_NE(out.find("Must specify value of user minimum after \"=\""), std::string::npos);
}

TEST(UserMinimaBySearch, ASearchThatFailsPutsEverythingBack) {
  // A swapper refusal inside the first search: the characters, taxa,
  // trees, weighting, reports and minima are as before the command.
  run_without_echo("xread 3 8 a 001 b 012 c 120 d 211 e 102 f 220 g 011 h 201; cc (.; cc ] 2; taxcode - 7; "
                   "tread (a (b (c (d (e (f g)))))) * (a (c (b (d (e (f g)))))); hold 20; kimp=3; collapse 6;");
  const std::vector<int> tree0(tree_buffer[0], tree_buffer[0] + node_slots);
  const std::vector<int> tree1(tree_buffer[1], tree_buffer[1] + node_slots);
  aw_on = 1;
  const std::string out = run_without_echo("usminmax !;");
  aw_on = 0;
  EXPECT_NE(out.find("Sorry, perturbations under auto-weighted optimization are not available"), std::string::npos) << out;
  EXPECT_EQ(out.find("Calculated minimum steps"), std::string::npos) << out;
  EXPECT_EQ(silent_flags, 0);
  EXPECT_EQ(kimp_on, 1);
  EXPECT_EQ(get_collapse_rule(), 6);
  EXPECT_EQ(search_running, 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(char_records[c].active, c == 2 ? 0 : 1) << c;
    EXPECT_EQ(char_records[c].user_min_steps, 0) << c;
  }
  for (int t = 0; t < 8; ++t) EXPECT_EQ(taxon_active[t], t == 7 ? 0 : 1) << t;
  ASSERT_EQ(ntrees, 2);
  EXPECT_EQ(std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots), tree0);
  EXPECT_EQ(std::vector<int>(tree_buffer[1], tree_buffer[1] + node_slots), tree1);
  // The same command without the refusal sets the minima: hubs of the
  // three states at cost 1 + 1 (character 0, costs 1, 1 and 3 made 2 by
  // the triangle inequality) and 1 + 1 (character 1, unit costs).
  run_without_echo("usminmax !;");
  EXPECT_EQ(char_records[0].user_min_steps, 2);
  EXPECT_EQ(char_records[1].user_min_steps, 2);
  EXPECT_EQ(char_records[2].user_min_steps, 0);
  run_without_echo("kimp-; collapse 3; taxcode +; xwipe;");
}

TEST_F(CostsCommand, UserMaximumStateAddsAnUnobservedHub) {
  // Character 1 shows states 0, 1 and 2; changes between them cost 2, and
  // state 3 (seen in no terminal) is one step from each. Without state 3 the
  // cheapest tree is two changes of 2; through state 3 it is three steps.
  run_commands("costs 1 = [012]/[012] 2 3/[012] 1;");
  compute_minmax_steps();
  EXPECT_EQ(char_records[1].min_steps, 4);
  std::string out = run_commands("usminmax +3 1;");
  EXPECT_EQ(out, "Setting user maximum state to 3 for 1 discrete chars.\n");
  EXPECT_EQ(user_max_applied, 1);
  EXPECT_EQ(char_records[1].user_max_state, 3.0);
  compute_minmax_steps();
  EXPECT_EQ(char_records[1].min_steps, 3);
  out = run_commands("usminmax ];");
  EXPECT_EQ(out, "User-defined maximum state for Sankoff characters not in effect\n");
  EXPECT_EQ(char_records[1].min_steps, 4);
  EXPECT_EQ(char_records[1].user_max_state, 3.0);
  run_commands("usminmax [;");
  EXPECT_EQ(char_records[1].min_steps, 3);
  // A character that is not a Sankoff character keeps the value but is not
  // marked for recomputation.
  compute_minmax_steps();
  out = run_commands("usminmax +2 2;");
  EXPECT_EQ(out, "Setting user maximum state to 2 for 1 discrete chars.\n");
  EXPECT_EQ(char_records[2].user_max_state, 2.0);
  EXPECT_EQ(char_records[2].minmax_dirty, 0);
  // Cells of two bytes hold 16 states: 15 is the highest maximum.
  out = run_commands("usminmax +16 1;");
  EXPECT_NE(out.find("Cannot set maximum to 16 (number of states is 16)"), std::string::npos);
  out = run_commands("usminmax +40 1;");
  EXPECT_NE(out.find("Cannot define maximum as 40 (maximum must be 0-31)"), std::string::npos);
  EXPECT_EQ(char_records[1].user_max_state, 3.0);
}

TEST_F(CostsCommand, AncestralStatesMarkTheCharacters) {
  compute_minmax_steps();
  run_commands("ancstates 0 2;");
  EXPECT_EQ(char_records[0].outgroup_ancestral, 1);
  EXPECT_EQ(char_records[1].outgroup_ancestral, 0);
  EXPECT_EQ(char_records[2].outgroup_ancestral, 1);
  EXPECT_EQ(char_records[0].minmax_dirty, 1);
  EXPECT_EQ(minmax_valid, 0);
  run_commands("ancstates -0;");
  EXPECT_EQ(char_records[0].outgroup_ancestral, 0);
  EXPECT_EQ(char_records[2].outgroup_ancestral, 1);
}

// --- tree shifting ------------------------------------------------------------

TEST(ShiftTrees, MovesTreesUpAndBackInOrder) {
  run_commands("xread 1 4 a 0 b 0 c 1 d 1;\n");
  run_commands("tread (0 (1 (2 3)))*(0 (2 (1 3)))*(0 (3 (1 2)));\n");
  ASSERT_EQ(ntrees, 3);
  std::vector<std::vector<int>> before;
  for (int t = 0; t < 3; ++t) before.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
  shift_trees(4);
  for (int t = 0; t < 3; ++t)
    EXPECT_EQ(std::vector<int>(tree_buffer[t + 4], tree_buffer[t + 4] + node_slots), before[t]);
  EXPECT_EQ(ntrees, 3);
  shift_trees(-4);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(std::vector<int>(tree_buffer[t], tree_buffer[t] + node_slots), before[t]);
  run_commands("xwipe;\n");
}

}  // namespace
