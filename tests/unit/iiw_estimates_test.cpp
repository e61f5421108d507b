// The estimates by which the swappers screen moves when complexes are
// weighted with individual implied weights: the focus scoring of a tree
// and the sets it keeps, the join cost of a clade on a branch, and the
// rooting correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "links/iiw_estimates.h"
#include "links/iiw_settings.h"
#include "search/bbreak.h"
#include "search/search_state.h"
#include "iiw_test_support.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

constexpr int taxa = 8;

// Character 0 decides whether 1 and 2 apply (state 0) or not (state 1); the
// three make one complex weighted individually; 3 and 4 are plain.
std::string matrix(const std::vector<std::string>& rows) {
  std::string m = "mxram 200; report-; xlinks=5; xread 5 8 ";
  for (int t = 0; t < taxa; ++t) {
    m += 't';
    m += static_cast<char>('0' + t);
    m += ' ';
    m += rows[static_cast<size_t>(t)];
    m += ' ';
  }
  return m + "; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; kimp / 0 1 2; ";
}

std::vector<std::string> random_rows(std::mt19937& rng) {
  std::vector<std::string> rows;
  for (int t = 0; t < taxa; ++t) {
    const bool on = t < 2 || (t < taxa - 1 && rng() % 3 != 0);
    std::string r = on ? "0" : "1";
    for (int c = 1; c <= 2; ++c) r += on ? static_cast<char>('0' + rng() % 2) : '-';
    for (int c = 3; c <= 4; ++c) r += static_cast<char>('0' + rng() % 2);
    rows.push_back(r);
  }
  return rows;
}

class IiwEstimates : public ::testing::Test {
 protected:
  void TearDown() override {
    clear_iiw_clip_context();
    reset_search_state();
    // Tests that pack data by hand do not clear the mark of a search.
    iiw_in_effect = 0;
    run_without_echo("hold 100; kimp-;");
    reset_individual_weighting();
  }
  // Reads the data and leaves a search set up on them.
  void start(const std::vector<std::string>& rows) {
    default_search_settings();
    stop_state = 0;
    outgroup = 0;
    const std::string out = run_without_echo(matrix(rows));
    ASSERT_FALSE(contains(out, "rror")) << out;
    ntrees = 0;
    feed_input(";");
    guarded_call([] { prepare_search(cmd_bbreak, ';'); });
    ASSERT_EQ(search_running, 1);
    ASSERT_EQ(packed_ntax, taxa);
    ASSERT_NE(iiw_in_effect, 0);
    complex_k = -1;
    for (int k = 0; k < ncomplexes; ++k)
      if (complexes[static_cast<size_t>(k)].iiw) complex_k = k;
    ASSERT_GE(complex_k, 0);
  }
  int complex_k = -1;
};

// A packed tree: taxon 0 and 1 on the root, each further taxon on the
// branch above a node drawn from those already in.
std::vector<int> random_tree(std::mt19937& rng) {
  std::vector<int> tree(static_cast<size_t>(node_slots) + 2, 0);
  const int root = taxa;
  tree[0] = root;
  tree[1] = root;
  tree[root] = root + 1;
  std::vector<int> in = {0, 1};
  for (int x = 2; x < taxa; ++x) {
    const int target = in[1 + rng() % (in.size() - 1)];
    const int node = tree[root]++;
    tree[static_cast<size_t>(node)] = tree[static_cast<size_t>(target)];
    tree[static_cast<size_t>(target)] = node;
    tree[static_cast<size_t>(x)] = node;
    in.push_back(x);
    in.push_back(node);
  }
  return tree;
}

// Taxon x moved onto the branch above target (neither the root nor x's
// sister), reusing its old inner node.
void move_taxon(std::vector<int>& tree, int x, int target) {
  const int stem = tree[static_cast<size_t>(x)];
  for (int v = 0; v < tree[taxa]; ++v)
    if (v != x && v != taxa && tree[static_cast<size_t>(v)] == stem) tree[static_cast<size_t>(v)] = tree[static_cast<size_t>(stem)];
  tree[static_cast<size_t>(stem)] = tree[static_cast<size_t>(target)];
  tree[static_cast<size_t>(target)] = stem;
}

double implied(double h) { return h <= 0 ? 0.0 : h / (h + 3.0); }

// After every change the focus scoring gives the score of the whole tree,
// and the sets it keeps for the terminals are the terminals' own states
// (read through the search's numbering of taxa).
TEST_F(IiwEstimates, FocusScoringMatchesTheWholeTreeAfterEachChange) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    start(random_rows(rng));
    std::vector<int> tree = random_tree(rng);
    for (int change = 0; change < 12; ++change) {
      const int x = 2 + static_cast<int>(rng() % (taxa - 2));
      const int target = 1 + static_cast<int>(rng() % (taxa - 1));
      const int sister_stem = tree[static_cast<size_t>(x)];
      if (target != x && tree[static_cast<size_t>(target)] != sister_stem) move_taxon(tree, x, target);
      const double whole = score_iiw_complex(tree.data(), complex_k, -1, -1, 1);
      EXPECT_DOUBLE_EQ(score_iiw_complex(tree.data(), complex_k, x, -1, 0), 0.0);
      EXPECT_NEAR(iiw_focus_score(complex_k), whole, 1e-12);
      EXPECT_NEAR(iiw_search_score_of(complex_k), whole, 1e-12);
      const ComplexRecord& cr = complexes[static_cast<size_t>(complex_k)];
      // The dependents of a primary in state 1 are read as missing and
      // can only be inapplicable.
      for (int l = 0; l < taxa; ++l)
        for (int m = 0; m < cr.nmembers; ++m) {
          const int taxon = packed_to_full[l];
          const uint32_t cell = get_cell(taxon, cr.members[static_cast<size_t>(m)]);
          const uint32_t expected = cell_is_missing(cell) ? iiw_inapplicable_bit : cell;
          ASSERT_TRUE(!cell_is_missing(cell) || get_cell(taxon, cr.members[0]) == 2u);
          EXPECT_EQ(iiw_member_states(complex_k, l, m), expected) << "terminal " << l << " member " << m;
        }
      for (int m = 0; m < cr.nmembers; ++m) {
        EXPECT_LE(iiw_lowest_homoplasy(complex_k, m), iiw_highest_homoplasy(complex_k, m));
        EXPECT_GE(iiw_lowest_homoplasy(complex_k, m), 0);
      }
    }
    reset_search_state();
  }
}

// A clip's focus scoring scores the tree left: the tree with the clade and
// its stem taken out, its inner nodes renumbered. The reference is a tree
// built without the clade, the clade then joined to it and the inner
// nodes shuffled.
TEST_F(IiwEstimates, ClipScoringScoresTheTreeLeft) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    start(random_rows(rng));
    const bool cherry = seed % 2 == 0;
    const int x = 3, y = 5;
    // The tree without the clade.
    std::vector<int> left(static_cast<size_t>(node_slots) + 2, 0);
    const int root = taxa;
    left[0] = root;
    left[1] = root;
    left[root] = root + 1;
    std::vector<int> in = {1};
    for (int t = 2; t < taxa; ++t) {
      if (t == x || (cherry && t == y)) continue;
      const int target = in[rng() % in.size()];
      const int node = left[root]++;
      left[static_cast<size_t>(node)] = left[static_cast<size_t>(target)];
      left[static_cast<size_t>(target)] = node;
      left[static_cast<size_t>(t)] = node;
      in.push_back(t);
      in.push_back(node);
    }
    const double expected = score_iiw_complex(left.data(), complex_k, -1, -1, 0);
    // The clade (x, or x and y) joined above a node of it.
    std::vector<int> tree = left;
    std::vector<int> clade = {x};
    int top = x;
    if (cherry) {
      top = tree[root]++;
      tree[x] = top;
      tree[y] = top;
      clade = {top, x, y};
    }
    const int target = in[rng() % in.size()];
    const int stem = tree[root]++;
    tree[static_cast<size_t>(stem)] = tree[static_cast<size_t>(target)];
    tree[static_cast<size_t>(target)] = stem;
    tree[static_cast<size_t>(top)] = stem;
    // Inner nodes shuffled (the root stays).
    const int n = tree[root];
    std::vector<int> label(static_cast<size_t>(n));
    for (int v = 0; v < n; ++v) label[static_cast<size_t>(v)] = v;
    std::shuffle(label.begin() + root + 1, label.end(), rng);
    std::vector<int> shuffled(tree.size(), 0);
    for (int v = 0; v < n; ++v) {
      if (v == root) continue;
      const int p = tree[static_cast<size_t>(v)];
      shuffled[static_cast<size_t>(label[static_cast<size_t>(v)])] = p == root ? root : label[static_cast<size_t>(p)];
    }
    shuffled[root] = n;
    for (int& v : clade) v = label[static_cast<size_t>(v)];
    score_iiw_complex(shuffled.data(), complex_k, 0, -1, 0);
    std::vector<uint32_t> before;
    for (int v : clade)
      for (int m = 0; m < 3; ++m) before.push_back(iiw_member_states(complex_k, v, m));
    EXPECT_NEAR(focus_iiw_clip(shuffled.data(), clade[0], clade), expected, 1e-12);
    // The clade's sets stay those of the whole tree.
    std::vector<uint32_t> after;
    for (int v : clade)
      for (int m = 0; m < 3; ++m) after.push_back(iiw_member_states(complex_k, v, m));
    EXPECT_EQ(after, before);
    reset_search_state();
  }
}

// Seven taxa with the primary in state 0, t7 alone with it in 1 (its
// dependents inapplicable); t2 and t6 agree on the complex. The tree:
// (t0, ((t1, t2), ((t3, t4), ((t5, t6), t7)))).
TEST_F(IiwEstimates, JoinCostOfAClade) {
  start({"00000", "00100", "01001", "01111", "00010", "01011", "01011", "1--10"});
  std::vector<int> tree(static_cast<size_t>(node_slots) + 2, 0);
  const int parents[15] = {8, 10, 10, 12, 12, 14, 14, 13, 15, 8, 9, 9, 11, 11, 13};
  for (int v = 0; v < 15; ++v) tree[static_cast<size_t>(v)] = parents[v];
  score_iiw_complex(tree.data(), complex_k, 0, -1, 0);
  const int h0 = iiw_highest_homoplasy(complex_k, 0);
  double dependents = 0.0;
  for (int m = 1; m <= 2; ++m) {
    const int h = iiw_highest_homoplasy(complex_k, m);
    if (h > 0) dependents += implied(h) - implied(h - 1);
  }
  // t7 onto the branch of t1: the primary's sets do not meet, so one more
  // step of it and the steps its dependents take on; t6 onto the branch of
  // t2: the sets meet and nothing is added.
  const double step = implied(h0 + 1) - implied(h0) + dependents;
  struct Case {
    int clipped, sister, parent, target;
    double current, errfactor, expected;
  } cases[] = {
      {7, 14, 13, 1, 0.0, 1.0, step},         {7, 14, 13, 1, 0.5, 1.0, step + 0.5},
      {7, 14, 13, 1, 0.0, 2.0, 2 * step},     {7, 14, 13, 1, -10.0, 1.0, 0.0},
      {6, 5, 14, 2, 0.25, 1.0, 0.25},          {6, 5, 14, 2, 0.25, 0.5, 0.125},
      {6, 5, 14, 2, -0.4, 1.0, 0.0},           {7, 14, 13, 14, 0.0, 1.0, 1.0e10},
      {6, 5, 14, 5, 0.7, 0.5, 1.0e10},
  };
  EXPECT_GT(step, 0.0);
  for (const Case& c : cases) {
    SCOPED_TRACE("clade " + std::to_string(c.clipped) + " on " + std::to_string(c.target) + " current " +
                 std::to_string(c.current) + " errfactor " + std::to_string(c.errfactor));
    set_iiw_clip_context(c.clipped, c.sister, c.parent);
    iiw_settings.errfactor = c.errfactor;
    for (int mode = 0; mode <= 2; ++mode) EXPECT_NEAR(iiw_join_cost(c.clipped, c.target, mode, c.current, 0.0, 1), c.expected, 1e-12);
  }
  iiw_settings.errfactor = 1.0;
  // The rooting correction is nothing for a terminal and for the clade's
  // own root.
  set_iiw_clip_context(11, 10, 9);
  EXPECT_EQ(iiw_swap_delta(3, tree.data()), 0.0);
  EXPECT_EQ(iiw_swap_delta(11, tree.data()), 0.0);
}

}  // namespace
