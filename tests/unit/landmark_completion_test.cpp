// Completing trees with landmark characters: trees lacking one, two or half
// of the taxa end complete and binary, their score is the exact one the
// character scorer gives, a single absent taxon goes to the branch where
// the exact score is least (every branch tried), and the landmarks' error
// margin is the same afterwards. Tree hybridization, which completes its
// hybrids, runs on landmark data and reports the exact score of its trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_threads.h"
#include "search/bbreak.h"
#include "search/search_state.h"
#include "search/tree_completion.h"
#include "search/tree_fusing.h"
#include "search/wagner.h"
#include "test_fixtures.h"

namespace {

// Two discrete characters and a configuration of eight 2-D landmarks that
// wander from taxon to taxon; the steps come from a fixed generator of our
// own.
std::string wandering_matrix(int taxa) {
  uint32_t x = 98765;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<double>((x >> 16) & 0x7fff) / 32767.0 - 0.5;
  };
  std::string text = "xread 3 " + std::to_string(taxa) + " &[num]\n";
  for (int t = 0; t < taxa; ++t)
    text += 't' + std::to_string(t) + ' ' + (t % 2 ? '1' : '0') + (t > taxa / 3 ? '1' : '0') + '\n';
  text += "&[landmark 2d]\n";
  double p[8][2] = {{0, 0}, {4, 1}, {2, 5}, {7, 3}, {1, 8}, {6, 6}, {9, 0}, {3, 3}};
  for (int t = 0; t < taxa; ++t) {
    text += 't' + std::to_string(t);
    for (auto& q : p) {
      q[0] += 3 * next();
      q[1] += 3 * next();
      char cell[64];
      std::snprintf(cell, sizeof cell, " %.3f,%.3f", q[0], q[1]);
      text += cell;
    }
    text += "\n";
  }
  return text + ";\n";
}

constexpr int taxa = 10;

class LandmarkCompletion : public ::testing::Test {
 protected:
  double kept_margin = error_margin;
  int kept_threads = lmark_threads;
  void SetUp() override {
    default_search_settings();
    outgroup = 0;
    // Weighted so that a landmark insertion costs about as much as a step:
    // then a margin would change the choices.
    run_without_echo(wandering_matrix(taxa) + "ccode /10 2; lmark threads 0;" + weighting());
    ntrees = 0;
    feed_input(";");
    guarded_call([] { prepare_search(cmd_bbreak, ';'); });
    ASSERT_EQ(search_running, 1);
    ASSERT_NE(landmark_chars_used, 0);
    ASSERT_EQ(packed_ntax, taxa);
    seed_generator(5);
    random_seed = -1;
  }
  virtual std::string weighting() const { return ""; }
  static void single_absent_taxa_go_to_their_cheapest_branch();
  void TearDown() override {
    reset_search_state();
    run_without_echo("kimp -;");
    stop_landmark_threads();
    lmark_threads = kept_threads;
    error_margin = kept_margin;
    randomize_insertion = 0;
  }
  // A random binary tree on taxon 0 and the other taxa of `present`, in
  // the search numbering: inner nodes from the root up, the root's entry
  // the node count.
  static std::vector<int> partial_tree(const std::vector<int>& present, uint32_t seed) {
    std::vector<int> tree(static_cast<size_t>(packed_nodes) + 2, 0);
    const int root = taxa;
    tree[0] = root;
    tree[static_cast<size_t>(present[0])] = root;
    tree[root] = root + 1;
    std::vector<int> in = {present[0]};
    for (size_t k = 1; k < present.size(); ++k) {
      seed = seed * 1103515245u + 12345u;
      const int target = in[(seed >> 16) % in.size()];
      join_at(tree, present[k], target);
      in.push_back(present[k]);
      in.push_back(tree[root] - 1);
    }
    return tree;
  }
  // Taxon x joins the branch above target with a new inner node.
  static void join_at(std::vector<int>& tree, int x, int target) {
    const int root = taxa, m = tree[root];
    tree[static_cast<size_t>(m)] = tree[static_cast<size_t>(target)];
    tree[static_cast<size_t>(target)] = m;
    tree[static_cast<size_t>(x)] = m;
    ++tree[root];
  }
  static void expect_complete_and_binary(const std::vector<int>& tree) {
    const int root = taxa;
    for (int t = 0; t < taxa; ++t) ASSERT_NE(tree[static_cast<size_t>(t)], 0) << "taxon " << t << " absent";
    ASSERT_EQ(tree[root], 2 * taxa - 1);
    std::vector<int> children(static_cast<size_t>(2 * taxa - 1), 0);
    for (int n = 0; n < 2 * taxa - 1; ++n)
      if (n != root) ++children[static_cast<size_t>(tree[static_cast<size_t>(n)])];
    for (int n = root; n < 2 * taxa - 1; ++n) EXPECT_EQ(children[static_cast<size_t>(n)], 2) << "node " << n;
  }
};

TEST_F(LandmarkCompletion, TreesEndCompleteBinaryAndExactlyScoredWithTheMarginBack) {
  struct Case {
    std::vector<int> present;  // the other taxa of the tree besides taxon 0
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 9}},  // one absent
      {{1, 2, 4, 5, 6, 7, 9}},     // two absent
      {{2, 5, 7, 8}},              // half absent
      {{3}},                       // all but two absent
  };
  std::vector<std::vector<int>> completed;
  std::vector<double> scores;
  for (size_t c = 0; c < cases.size(); ++c)
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(c);
      SCOPED_TRACE(seed);
      randomize_insertion = seed == 3;
      // The same draw without a margin and with a large one: the margin
      // plays no part in the completion, and is back afterwards.
      std::vector<int> unmargined = partial_tree(cases[c].present, seed);
      error_margin = 0.0;
      seed_generator(seed);
      ASSERT_TRUE(complete_trees(unmargined.data()));
      error_margin = 0.9;
      seed_generator(seed);
      std::vector<int> tree = partial_tree(cases[c].present, seed);
      ASSERT_TRUE(complete_trees(tree.data()));
      EXPECT_EQ(error_margin, 0.9);
      EXPECT_EQ(tree, unmargined);
      expect_complete_and_binary(tree);
      std::vector<int> copy = tree;
      scores.push_back(score_tree(copy.data(), 1));
      completed.push_back(tree);
    }
  // Every taxon is active and taxon 0 is the outgroup: the search numbering
  // is the data's own, so the character scorer reads the trees as they are.
  reset_search_state();
  ram_unlock_if_held(&search_lock);
  prepare_optimization();
  for (size_t k = 0; k < completed.size(); ++k) {
    std::vector<int> full(static_cast<size_t>(node_slots) + 2, 0);
    std::copy(completed[k].begin(), completed[k].begin() + 2 * taxa - 1, full.begin());
    EXPECT_NEAR(score_tree_by_chars(full.data()), scores[k], 1e-6 * scores[k]) << k;
  }
  // The set-up of the next test starts afresh.
  feed_input(";");
  guarded_call([] { prepare_search(cmd_bbreak, ';'); });
}

// The landmark part of an insertion is costed from the points of the tree
// without the taxon, so a branch can look cheapest and yet score a little
// above the best one once the whole tree is optimised again: the taxon must
// go to the exact cheapest branch in most cases and never land far from it,
// while the branches' exact scores spread widely.
TEST_F(LandmarkCompletion, ASingleAbsentTaxonGoesToItsCheapestBranch) { single_absent_taxa_go_to_their_cheapest_branch(); }

// Under implied weighting the landmark part of an insertion is the change
// of the landmark's fit, which rests on its length in the tree without the
// taxon: the choices must be as good as without weighting.
class LandmarkCompletionImplied : public LandmarkCompletion {
  std::string weighting() const override { return "kimp = 3;"; }
};
TEST_F(LandmarkCompletionImplied, ASingleAbsentTaxonGoesToItsCheapestBranch) {
  ASSERT_TRUE(kimp_on);
  single_absent_taxa_go_to_their_cheapest_branch();
}

void LandmarkCompletion::single_absent_taxa_go_to_their_cheapest_branch() {
  int cases = 0, cheapest_found = 0;
  double widest_spread = 0.0;
  for (int absent = 1; absent < taxa; ++absent)
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(absent);
      SCOPED_TRACE(seed);
      std::vector<int> present;
      for (int t = 1; t < taxa; ++t)
        if (t != absent) present.push_back(t);
      std::vector<int> tree = partial_tree(present, seed * 31 + static_cast<uint32_t>(absent));
      // Every branch but the root's, with the exact score of the whole tree.
      double cheapest = 1e300, dearest = 0.0;
      for (int target = 1; target < tree[taxa]; ++target) {
        if (target == taxa || target == absent) continue;
        std::vector<int> placed = tree;
        join_at(placed, absent, target);
        const double score = score_tree(placed.data(), 1);
        cheapest = std::min(cheapest, score);
        dearest = std::max(dearest, score);
      }
      ASSERT_TRUE(complete_trees(tree.data()));
      const double found = score_tree(tree.data(), 1);
      EXPECT_GE(found, cheapest - 1e-9);
      EXPECT_LE(found, cheapest * 1.01);
      ++cases;
      if (found <= cheapest + 1e-9 * cheapest) ++cheapest_found;
      widest_spread = std::max(widest_spread, (dearest - cheapest) / cheapest);
    }
  EXPECT_GE(cheapest_found * 4, cases * 3) << cheapest_found << " of " << cases;
  EXPECT_GT(widest_spread, 0.1);
}

// Hybrids of trees that differ lack taxa until they are completed: the
// rounds run to the end, every tree kept holds every taxon, and the best
// score reported is the one the character scorer gives the best tree.
TEST(LandmarkHybridization, HybridsAreCompletedAndTheirExactScoreReported) {
  struct Back {
    FuseSettings fuse = fuse_settings;
    int threads = lmark_threads;
    ~Back() {
      fuse_settings = fuse;
      stop_landmark_threads();
      lmark_threads = threads;
    }
  } back;
  default_search_settings();
  outgroup = 0;
  const std::string out = run_without_echo(
      wandering_matrix(12) +
      "ccode /10 2; lmark threads 0; rseed 3; hold 20;\n"
      "tread (t0 (t1 (t2 (t3 (t4 (t5 (t6 (t7 (t8 (t9 (t10 t11)))))))))))"
      " * (t0 (t11 (t10 (t9 (t8 (t7 (t6 (t5 (t4 (t3 (t2 t1)))))))))))"
      " * (t0 ((t1 t3) ((t5 t7) ((t9 t11) ((t2 t4) (t6 (t8 t10)))))));\n"
      "tfuse: hybridize 10*3; tfuse;");
  ASSERT_TRUE(contains(out, "3 rounds of hybridization completed.")) << out;
  const size_t at = out.find("best score ");
  ASSERT_NE(at, std::string::npos) << out;
  const double reported = std::stod(out.substr(at + 11));
  ASSERT_GE(ntrees, 1);
  ram_unlock_if_held(&search_lock);
  prepare_optimization();
  double best = 1e300;
  for (int t = 0; t < ntrees; ++t) {
    for (int x = 0; x < 12; ++x) ASSERT_NE(tree_buffer[t][x], 0) << "tree " << t << " taxon " << x;
    best = std::min(best, score_tree_by_chars(tree_buffer[t]));
  }
  EXPECT_NEAR(best, reported, 1e-5) << out;
}

}  // namespace

namespace {

// Wagner builds with landmark characters ignore implied weighting: the
// tree built under it is the one built with the same draw without it, and
// the weighting is in force again afterwards.
TEST_F(LandmarkCompletionImplied, WagnerBuildsPriceInsertionsWithoutTheWeighting) {
  std::vector<std::vector<int>> weighted;
  for (int seed = 1; seed <= 4; ++seed) {
    std::vector<int> tree(static_cast<size_t>(packed_nodes) + 2, 0);
    build_wagner_tree(tree.data(), seed);
    ASSERT_EQ(kimp_on, 1);
    weighted.push_back(tree);
  }
  reset_search_state();
  run_without_echo("kimp -;");
  feed_input(";");
  guarded_call([] { prepare_search(cmd_bbreak, ';'); });
  ASSERT_EQ(search_running, 1);
  ASSERT_EQ(kimp_on, 0);
  for (int seed = 1; seed <= 4; ++seed) {
    std::vector<int> tree(static_cast<size_t>(packed_nodes) + 2, 0);
    build_wagner_tree(tree.data(), seed);
    EXPECT_EQ(tree, weighted[static_cast<size_t>(seed - 1)]) << "seed " << seed;
  }
}

}  // namespace
