// Tree fusing: the price of an exchange from the stores equals the full
// score of the tree the exchange makes, in every scoring mode; runs of
// tfuse keep trees the full scorer agrees with, never worse than the best
// tree they start from, the same for the same seed; the options, their
// errors and the manual fuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "data/search_settings.h"
#include "engine/char_scoring.h"
#include "engine/fuse_exchange.h"
#include "engine/optimisation.h"
#include "engine/search_engine.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "perturbation_fixture.h"
#include "random_matrices.h"
#include "platform/platform.h"
#include "search/duplicate_trees.h"
#include "search/search_state.h"
#include "search/tree_fusing.h"
#include "test_fixtures.h"

namespace {

class Fusing : public PerturbationTest {
 protected:
  void SetUp() override {
    PerturbationTest::SetUp();
    fuse_settings = FuseSettings{};
  }
  void TearDown() override {
    reset_search_state();
    fuse_settings = FuseSettings{};
    run_without_echo("kimp-;");
    PerturbationTest::TearDown();
  }
  // Trees of a data set within 30 steps of the best of a few Wagner trees.
  void make_trees(const std::string& file, const std::string& weighting) {
    run_on(file, "rseed 4; hold 60; " + weighting + " sub 30; mult=wagner rep 8 hold 1; sub 0;");
    ASSERT_GE(ntrees, 3);
  }
};

// Terminal sets of every node of a complete packed tree.
std::vector<std::set<int>> terminal_sets(const int* tree) {
  std::vector<std::set<int>> sets(static_cast<size_t>(packed_nodes));
  for (int t = 0; t < packed_ntax; ++t)
    for (int v = tree[t] & entry_mask;; v = tree[v] & entry_mask) {
      sets[static_cast<size_t>(v)].insert(t);
      if (v == packed_ntax) break;
    }
  return sets;
}

TEST_F(Fusing, ExchangePriceEqualsTheFullScoreOfTheExchangedTree) {
  struct Case {
    const char* file;
    const char* weighting;
  };
  const std::vector<Case> cases = {
      {"zanol2014.qor", ""},
      {"vinther2008.qor", ""},
      {"zanol2014.qor", "ccode /3 0.10 /7 20.30;"},
      {"zanol2014.qor", "kimp=10;"},
      {"vinther2008.qor", "kimp=3;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.weighting);
    make_trees(c.file, c.weighting);
    feed_input(";");
    guarded_call([] { prepare_search(cmd_tfuse, ';'); });
    ASSERT_EQ(search_running, 1);
    ASSERT_TRUE(fuse_exchange_incremental());
    int checked = 0;
    for (int w = 0; w + 1 < ntrees; ++w) {
      std::vector<int> W(tree_buffer[w], tree_buffer[w] + packed_nodes), D(tree_buffer[w + 1], tree_buffer[w + 1] + packed_nodes);
      for (int& e : W) e &= entry_mask;
      for (int& e : D) e &= entry_mask;
      const auto sw = terminal_sets(W.data()), sd = terminal_sets(D.data());
      std::vector<std::pair<int, int>> pairs;
      for (int a = packed_ntax + 1; a < packed_nodes; ++a)
        for (int b = packed_ntax + 1; b < packed_nodes; ++b)
          if (sw[static_cast<size_t>(a)] == sd[static_cast<size_t>(b)]) pairs.emplace_back(a, b);
      std::vector<int> dc(static_cast<size_t>(packed_nodes)), rc(static_cast<size_t>(packed_nodes));
      const double own = score_fuse_pair(D.data(), W.data(), dc.data(), rc.data());
      std::vector<double> priced;
      for (auto [a, b] : pairs) priced.push_back(fuse_exchange_score(a, W.data(), b, D.data()));
      std::vector<int> copy(W);
      EXPECT_NEAR(own, score_tree(copy.data(), 1), 1e-9);
      for (size_t k = 0; k < pairs.size(); ++k) {
        std::vector<int> out(static_cast<size_t>(packed_nodes) + 2);
        graft_clade(pairs[k].first, pairs[k].second, D.data(), W.data(), out.data());
        EXPECT_NEAR(priced[k], score_tree(out.data(), 1), 1e-9) << "group " << pairs[k].first;
        ++checked;
      }
    }
    EXPECT_GT(checked, 10);
    reset_search_state();
  }
}

// Runs with each way of exchanging: every tree kept scores as the full
// scorer says, the best is never worse than the best tree given, and the
// same seed gives the same trees.
TEST_F(Fusing, RunsKeepTreesTheFullScorerAgreesWithAndRepeatWithTheSeed) {
  struct Case {
    const char* file;
    const char* weighting;
    const char* options;
  };
  const std::vector<Case> cases = {
      {"zanol2014.qor", "", "rounds 6"},
      {"zanol2014.qor", "", "equals choose noswap"},
      {"vinther2008.qor", "", "repeat minfork 2 nokeepall"},
      {"zanol2014.qor", "", "xroot 2 nobeststart"},
      {"zanol2014.qor", "kimp=10;", "rounds 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.weighting + " " + c.options);
    std::vector<std::vector<int>> first_run;
    for (int run = 0; run < 2; ++run) {
      fuse_settings = FuseSettings{};
      make_trees(c.file, c.weighting);
      prepare_optimization();
      double given = 1e300;
      for (int t = 0; t < ntrees; ++t) given = std::min(given, score_tree_by_chars(tree_buffer[t]));
      const std::string out = run_without_echo(std::string("rseed 9; tfuse=") + c.options + ";");
      ASSERT_TRUE(contains(out, "rounds of fusing completed.")) << out;
      prepare_optimization();
      double best = 1e300;
      for (int t = 0; t < ntrees; ++t) best = std::min(best, score_tree_by_chars(tree_buffer[t]));
      EXPECT_LE(best, given + 1e-9);
      EXPECT_TRUE(contains(out, std::string("best score ") + score_text(best) + ".")) << out;
      std::vector<std::vector<int>> trees = all_trees();
      if (run == 0) first_run = trees;
      else EXPECT_EQ(trees, first_run);
    }
  }
}

TEST_F(Fusing, OptionsErrorsAndReports) {
  run_on("vinther2008.qor", "");
  struct Case {
    const char* command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"tfuse: norounds;", "Wrong option for tree fusing: norounds"},
      {"tfuse: rounds 0;", "Give number of fusing rounds to do"},
      {"tfuse: minfork 1;", "Minimum fork must be 2 or more"},
      {"tfuse: nominfork 3;", "Wrong option for tree fusing: nominfork"},
      {"tfuse: xroot;", "Indicate number of rerootings"},
      {"tfuse: clog;", "Give increase of tree set to consider as a clog"},
      {"tfuse: picktype 101;", "Give proportion of exchanges (0-100)"},
      {"tfuse: hybridize 0;", "Give number of hybridizations to do (1 or more)"},
      {"tfuse: hybridize 5*0;", "Number of rounds for tree-hybridization must be 1 or more"},
      {"tfuse: blah;", "Unidentified string in tree-fusing options: blah"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(starts_with(out, c.message)) << out;
  }
  // A refused option leaves every option of its command unset; prefixes
  // in the order of the table.
  fuse_settings = FuseSettings{};
  run_without_echo("tfuse: ro 7 r noc ch rep e x 2 hybridize 20*3/9 pick 2.5 blah;");
  EXPECT_TRUE(fuse_settings == FuseSettings{});
  run_without_echo("tfuse: ro 7 r noc ch rep e x 2 hybridize 20*3/9 pick 2.5;");
  const FuseSettings& f = fuse_settings;
  EXPECT_EQ(f.rounds, 7);
  EXPECT_EQ(f.replace, 1);
  EXPECT_EQ(f.clog, 0);
  EXPECT_EQ(f.choose, 1);
  EXPECT_EQ(f.replace, 1);
  EXPECT_EQ(f.equals, 1);
  EXPECT_EQ(f.xroot, 2);
  EXPECT_EQ(f.hybridize, 1);
  EXPECT_EQ(f.hybrid_count, 20);
  EXPECT_EQ(f.hybrid_rounds, 3);
  EXPECT_EQ(f.hybrid_keep, 9);
  EXPECT_EQ(f.picktype, 1);
  EXPECT_EQ(f.picktype_threshold, 2.5);
  EXPECT_EQ(f.repeat, 0);  // "rep" is replace
}

// The groups of stored tree t (full numbering) as sets of terminals, and
// the node holding a given set.
std::set<std::set<int>> groups_of(int t) {
  std::set<std::set<int>> out;
  const int* tree = tree_buffer[t];
  std::vector<std::set<int>> below(static_cast<size_t>(node_slots));
  for (int x = 0; x < ntax; ++x)
    for (int v = tree[x];; v = tree[v]) {
      below[static_cast<size_t>(v)].insert(x);
      if (v == ntax) break;
    }
  for (auto& g : below)
    if (!g.empty()) out.insert(g);
  return out;
}
int node_holding(int t, const std::set<int>& group) {
  const int* tree = tree_buffer[t];
  for (int v = ntax + 1; v < tree[ntax]; ++v) {
    std::set<int> below;
    for (int x = 0; x < ntax; ++x)
      for (int u = tree[x]; u != ntax; u = tree[u])
        if (u == v) below.insert(x);
    if (below == group) return v;
  }
  return -1;
}

// The manual fuse grafts one group of a tree into a copy of another.
TEST_F(Fusing, ManualFuseGraftsTheGroupIntoANewTree) {
  run_without_echo(std::string(nested_matrix) +
                   "hold 10; tread (a (b (c (d (e f))))) * (a (b (d (c (e f))))) * (a (b (c ((d e) f))));");
  ASSERT_EQ(ntrees, 3);
  EXPECT_TRUE(starts_with(run_without_echo("tfuse/ 0 3 1;"), "Only internal nodes can be switched"));
  const int cdef = node_holding(0, {2, 3, 4, 5});
  ASSERT_GT(cdef, 0);
  EXPECT_TRUE(starts_with(run_without_echo("tfuse/ 0 " + std::to_string(cdef) + " 0;"), "Cannot fuse tree 0 with itself"));
  const std::string out = run_without_echo("tfuse/ 0 " + std::to_string(cdef) + " 2;");
  ASSERT_TRUE(contains(out, "Fused node " + std::to_string(cdef) + " of tree 0 into tree 2 (saved as tree 3)")) << out;
  ASSERT_EQ(ntrees, 4);
  EXPECT_EQ(groups_of(3), groups_of(0));
  const int cef = node_holding(1, {2, 4, 5});
  ASSERT_GT(cef, 0);
  const std::string missing = run_without_echo("tfuse/ 1 " + std::to_string(cef) + " 2;");
  EXPECT_TRUE(starts_with(missing, "Node " + std::to_string(cef) + " of tree 1 does not exist in tree 2")) << missing;
  EXPECT_EQ(ntrees, 4);
}

// An Esc at the first report stops fusing softly: the trees given stay as
// they were, each scoring as before.
TEST_F(Fusing, AnEscStopsSoftlyKeepingTheTrees) {
  for (const char* command : {"tfuse;", "tfuse=hybridize 20;"}) {
    SCOPED_TRACE(command);
    fuse_settings = FuseSettings{};
    make_trees("zanol2014.qor", "");
    prepare_optimization();
    const int given = ntrees;
    std::vector<double> scores;
    for (int t = 0; t < ntrees; ++t) scores.push_back(score_tree_by_chars(tree_buffer[t]));
    const double best_given = *std::min_element(scores.begin(), scores.end());
    post_event(EventTarget::main_display, EventKind::key_press, key_escape);
    const std::string out = run_without_echo(command);
    EXPECT_TRUE(contains(out, "Search was interrupted...\n")) << out;
    ASSERT_GE(ntrees, 2);
    prepare_optimization();
    double best = 1e300;
    for (int t = 0; t < ntrees; ++t) best = std::min(best, score_tree_by_chars(tree_buffer[t]));
    EXPECT_LE(best, best_given);
    if (std::string(command) == "tfuse;") {
      ASSERT_GE(ntrees, given);
      for (int t = 0; t < given; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), scores[static_cast<size_t>(t)]) << t;
    }
    stop_state = 0;
  }
}

// One exchange pass on random data of every kind of character (those the
// path evaluation prices and those scored whole): the receiver never comes
// out longer than it went in, also when the pass makes several exchanges
// (each priced against the receiver as it was, their effects on the shared
// ancestors need not add up).
TEST_F(Fusing, APassNeverLengthensTheReceiver) {
  using namespace random_matrices;
  int several = 0;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    std::mt19937 rng(static_cast<unsigned>(900 + trial));
    const std::vector<Kind> kinds =
        trial % 3 == 0 ? std::vector<Kind>{Kind::nonadditive}
        : trial % 3 == 1 ? std::vector<Kind>{Kind::nonadditive, Kind::additive, Kind::sankoff_symmetric}
                         : std::vector<Kind>{Kind::nonadditive, Kind::continuous};
    const std::string out = run_without_echo("report-; nstates 32; " + random_matrix(rng, 16, specs_of(rng, 30, kinds, 4, 3)) +
                     "rseed " + std::to_string(trial + 1) + "; hold 40; sub 1000; mult=wagner rep 8 hold 1; sub 0;");
    ASSERT_GE(ntrees, 2) << out;
    feed_input(";");
    guarded_call([] { prepare_search(cmd_tfuse, ';'); });
    ASSERT_EQ(search_running, 1);
    fuse_settings = FuseSettings{};
    fuse_settings.minfork = 2;
    fuse_settings.equals = trial % 2;
    for (int w = 0; w < ntrees; ++w)
      for (int d = 0; d < ntrees; ++d) {
        if (w == d) continue;
        std::vector<int> W(tree_buffer[w], tree_buffer[w] + packed_nodes), D(tree_buffer[d], tree_buffer[d] + packed_nodes);
        for (int& e : W) e &= entry_mask;
        for (int& e : D) e &= entry_mask;
        W[static_cast<size_t>(packed_ntax)] = D[static_cast<size_t>(packed_ntax)] = packed_nodes;
        const double before = score_tree(W.data(), 1);
        const int made = exchange_groups(W.data(), D.data());
        if (made > 1) ++several;
        EXPECT_LE(score_tree(W.data(), 1), before + 1e-9) << w << " from " << d;
      }
    reset_search_state();
  }
  EXPECT_GT(several, 0);
}

}  // namespace
