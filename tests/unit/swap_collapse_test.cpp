// Collapsing by SPR and TBR swapping against a brute-force reference: a
// group of a tree is kept exactly when no single SPR (rule 5) or TBR
// (rule 6) rearrangement to a tree that is not longer removes it. The
// reference enumerates every rearrangement on the unrooted tree, builds
// each neighbour as a stored tree rooted on taxon 0 and scores it with the
// character-by-character scoring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "search/swap_collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/child_arrays.h"
#include "interp/errors.h"
#include "interp/progress.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/keep_trees.h"
#include "search/search_state.h"
#include "test_fixtures.h"
#include "unrooted_trees.h"

namespace {

// The splits on the included taxa (taxon 0 among them).
std::set<Split> splits_of_edges(const std::vector<Edge>& edges, Split included) {
  const auto adj = adjacency(edges, node_slots);
  const int taxa = __builtin_popcountll(included);
  std::set<Split> out;
  for (auto [a, b] : edges) {
    Split s = side(adj, b, a) & included;
    if (s & 1) s = included & ~s;
    const int n = __builtin_popcountll(s);
    if (n > 1 && n < taxa - 1) out.insert(s);
  }
  return out;
}

// The groups of a stored tree (any tree, collapsed or pruned) as splits of
// the taxa it holds.
std::set<Split> splits_of_tree(const int* tree) {
  std::vector<Edge> edges;
  Split held = 0;
  for (int v = 0; v < tree[ntax]; ++v)
    if (v != ntax && !(v < ntax && tree[v] == 0)) {
      edges.emplace_back(v, tree[v]);
      if (v < ntax) held |= Split{1} << v;
    }
  const auto adj = adjacency(edges, node_slots);
  const int taxa = __builtin_popcountll(held);
  std::set<Split> out;
  for (int v = ntax + 1; v < tree[ntax]; ++v) {
    Split s = side(adj, v, tree[v]);
    if (s & 1) s = held & ~s;
    const int n = __builtin_popcountll(s);
    if (n > 1 && n < taxa - 1) out.insert(s);
  }
  return out;
}

// The groups (on the included taxa) that no rearrangement to a tree as
// short as the tree removes.
std::set<Split> brute_force_kept(const int* tree, bool tbr, Split included) {
  std::vector<int> copy(tree, tree + node_slots + 1);
  const double length = score_tree_by_chars(copy.data());
  const auto edges = unrooted_edges(tree);
  std::set<Split> kept = splits_of_edges(edges, included);
  for (const auto& n : neighbours(edges, tbr)) {
    std::vector<int> t = rooted_on_zero(n);
    if (score_tree_by_chars(t.data()) > length + 1e-9) continue;
    const auto there = splits_of_edges(n, included);
    for (auto it = kept.begin(); it != kept.end();)
      it = there.count(*it) ? std::next(it) : kept.erase(it);
  }
  return kept;
}

struct ReferenceCase {
  const char* name;
  const char* data;
  const char* search;  // leaves the trees to condense
  const char* settings = "";
  std::vector<int> excluded = {};
};

class SwapCollapseReference : public ::testing::TestWithParam<ReferenceCase> {
 protected:
  void TearDown() override { run_without_echo("collapse 3;"); }
};

TEST_P(SwapCollapseReference, CondenseKeepsTheGroupsNoEquallyShortRearrangementRemoves) {
  const ReferenceCase& rc = GetParam();
  run_without_echo("report-; collapse 3; proc " + data_path(rc.data) + "; " + rc.search + rc.settings);
  ASSERT_GT(ntrees, 0);
  ASSERT_LT(ntax, 64);
  std::vector<std::vector<int>> trees;
  for (int i = 0; i < ntrees && i < 4; ++i) trees.emplace_back(tree_buffer[i], tree_buffer[i] + node_slots + 1);
  for (const bool tbr : {false, true}) {
    int kept_total = 0, rule3_total = 0;
    for (size_t i = 0; i < trees.size(); ++i) {
      ntrees = 0;
      append_tree_raw(trees[i].data());
      prepare_optimization();
      Split included = (Split{1} << ntax) - 1;
      std::string exclusion = rc.excluded.empty() ? "" : " 0 /";
      for (int t : rc.excluded) {
        included &= ~(Split{1} << t);
        exclusion.append(" ").append(std::to_string(t));
      }
      const std::set<Split> expected = brute_force_kept(tree_buffer[0], tbr, included);
      // Rule 3 for comparison: a branch of length 0 is removed by a move of
      // the same length, so swap-collapsing keeps no more.
      std::vector<int> copy = trees[i];
      std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
      collapse_rule_min_length(copy.data(), marks.data(), nullptr);
      int rule3 = 0;
      for (int v = ntax + 1; v < copy[static_cast<size_t>(ntax)]; ++v) rule3 += marks[static_cast<size_t>(v)];
      const std::string out = run_without_echo(std::string("report-; collapse ") + (tbr ? "tbr" : "spr") + "; condense" + exclusion + ";");
      EXPECT_NE(out.find(std::string("1 trees condensed (with ") + (tbr ? "TBR" : "SPR") + ")"), std::string::npos)
          << out;
      ASSERT_EQ(ntrees, 1);
      EXPECT_EQ(splits_of_tree(tree_buffer[0]), expected) << (tbr ? "tbr" : "spr") << " tree " << i;
      EXPECT_LE(static_cast<int>(expected.size()), rule3) << (tbr ? "tbr" : "spr") << " tree " << i;
      kept_total += static_cast<int>(expected.size());
      rule3_total += rule3;
      run_without_echo("collapse 3;");
    }
    // Swap-collapsing removes groups that no length-0 test sees.
    EXPECT_LT(kept_total, rule3_total) << (tbr ? "tbr" : "spr");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, SwapCollapseReference,
    ::testing::Values(
        // Most parsimonious trees.
        ReferenceCase{"vinther_best", "vinther2008.qor", "rseed 5; mult=wagner rep 3 hold 1; hold 100; bbreak=tbr;"},
        // Wagner trees: moves to shorter trees remove groups too.
        ReferenceCase{"vinther_wagner", "vinther2008.qor", "rseed 7; hold 3; mult=wagner rep 3 hold 1;"},
        ReferenceCase{"woodmouse_best", "woodmouse.qor", "rseed 3; mult=wagner rep 2 hold 1; hold 50; bbreak=tbr;"},
        // Groups judged once some taxa are pruned, with another outgroup
        // (the search numbering then differs from the full one).
        ReferenceCase{"vinther_excluded", "vinther2008.qor", "rseed 5; mult=wagner rep 3 hold 1; hold 100; bbreak=tbr;",
                      "", {4, 9, 15}},
        ReferenceCase{"vinther_excluded_outgroup", "vinther2008.qor",
                      "outgroup 5; rseed 5; mult=wagner rep 3 hold 1; hold 100; bbreak=tbr;", "", {4, 9, 15}}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

TEST(SwapCollapseExclusion, TerminalsAreMarkedInTheSearchNumbering) {
  // With another outgroup the search numbering is not the full one: the
  // exclusion flags that swap-collapsing hands to the swapper are read by
  // search number.
  run_without_echo("report-; collapse 3; proc " + data_path("vinther2008.qor") +
                   "; outgroup 5; rseed 5; mult=wagner rep 1 hold 1;");
  ASSERT_EQ(ntrees, 1);
  begin_swap_collapsing();
  ASSERT_NE(packed_to_full[0], 0);
  std::vector<int> tree(tree_buffer[0], tree_buffer[0] + node_slots + 1);
  pack_tree(tree.data());
  std::vector<signed char> packed_flags(static_cast<size_t>(packed_ntax), 0);
  for (int t = 0; t < packed_ntax; ++t) {
    const int full = packed_to_full[t];
    packed_flags[static_cast<size_t>(t)] = full == 4 || full == 9 || full == 15 ? 1 : 0;
  }
  int* work_before = work_tree;
  work_tree = tree.data();
  build_child_arrays(work_tree);
  collapse_excluded_taxa = packed_flags.data();
  mark_swap_nodes();
  for (int t = 0; t < packed_ntax; ++t)
    EXPECT_EQ(swap_exclusion_marks[t], packed_flags[static_cast<size_t>(t)] ? 2 : 0) << "search number " << t;
  collapse_excluded_taxa = nullptr;
  swap_exclusion_marks = nullptr;
  work_tree = work_before;
  reset_search_state();
  run_without_echo("outgroup 0;");
}

// Swap-collapsing looks for Stop inside the swap of a tree, not only
// between trees: an Esc waiting when a tree's swap begins (the last poll
// more than a second ago) abandons the collapsing at the swap's first look,
// and the tree comes back as it was. Before, the swap ran to its end and
// returned its marks.
TEST(SwapCollapseStop, EscInsideTheSwapAbandonsAndLeavesTheTree) {
  default_search_settings();
  run_without_echo("report-; collapse 3; proc " + data_path("vinther2008.qor") + "; rseed 5; mult=wagner rep 1 hold 1;");
  ASSERT_EQ(ntrees, 1);
  begin_swap_collapsing();
  std::vector<int> tree(tree_buffer[0], tree_buffer[0] + node_slots + 1);
  const std::vector<int> before = tree;
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  clear_events();
  poll_clock = clock_ms() - 2000;
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  bool abandoned = false;
  OutputCapture capture;
  try {
    collapse_rule_tbr(tree.data(), marks.data(), nullptr);
  } catch (const CommandAbort&) {
    abandoned = true;
  }
  EXPECT_TRUE(abandoned);
  EXPECT_TRUE(contains(capture.str(), "User interrupt...")) << capture.str();
  EXPECT_EQ(tree, before);
  EXPECT_EQ(swap_collapse_mode, 0);
  EXPECT_EQ(pending_events(EventTarget::main_display), 0);
  clear_events();
  stop_state = 0;
  reset_search_state();
}

// The time-out stops the commands that collapse by swapping: the clock
// moves on by 1.5 s at every reading, so that the one-second time-out has
// passed at the first look inside the swap whatever the machine's speed.
// The command ends with the time-out's message and no result, the stored
// trees as they were.
TEST(SwapCollapseStop, TimeOutEndsTheCommandThatCollapsesAndLeavesTheTrees) {
  default_search_settings();
  struct Case {
    const char* command;
    const char* result;  // printed only when the command completes
  };
  const std::vector<Case> cases = {
      {"collapse tbr; timeout 1; condense;", "trees condensed"},
      {"collapse spr; timeout 1; condense;", "trees condensed"},
      {"collapse tbr; collapse tempcollapse; timeout 1; nelsen;", "Strict consensus of"},
      // The Bremer form swaps the same way.
      {"timeout 1; bsupport !0;", "Bremer supports (from"},
  };
  for (const Case& c : cases) {
    run_without_echo("report-; collapse 3; proc " + data_path("vinther2008.qor") +
                     "; rseed 5; mult=wagner rep 3 hold 1; hold 100; bbreak=tbr;");
    ASSERT_GE(ntrees, 2);
    std::vector<std::vector<int>> trees;
    for (int t = 0; t < ntrees; ++t) trees.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
    set_clock_step_ms(1500);
    const std::string out = run_without_echo(c.command);
    set_clock_step_ms(0);
    run_without_echo("timeout 0; collapse 3;");
    EXPECT_TRUE(contains(out, "Interrupting search (time is out!)")) << c.command << "\n" << out;
    EXPECT_FALSE(contains(out, c.result)) << c.command << "\n" << out;
    ASSERT_EQ(ntrees, static_cast<int>(trees.size())) << c.command;
    for (int t = 0; t < ntrees; ++t)
      EXPECT_EQ(std::vector<int>(tree_buffer[t], tree_buffer[t] + node_slots), trees[static_cast<size_t>(t)])
          << c.command << " tree " << t;
  }
}

}  // namespace
