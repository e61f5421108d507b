// SPR and TBR swapping on hand-made packings: the scores the swappers
// report are the scores of the trees they leave, and no single move of the
// neighbourhood they search improves their result (checked by brute force
// against the character-by-character scorer).
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "engine/move_counting.h"
#include "engine/search_engine.h"
#include "packed_fixture.h"
#include "search/bbreak.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "engine/node_clusters.h"
#include "search/search_state.h"
#include "search/swap_collapse.h"
#include "search/swapping.h"
#include "engine/char_scoring.h"
#include "test_fixtures.h"
#include "test_support.h"

using namespace packed_fixture;

namespace {

// An unrooted view of a rooted packed tree: the root is dropped and its two
// children become neighbours.
struct Unrooted {
  int T = 0, N = 0;
  std::vector<std::vector<int>> adj;

  explicit Unrooted(const std::vector<int>& tree, int ntaxa) : T(ntaxa), N(2 * ntaxa - 1) {
    adj.assign(static_cast<size_t>(N), {});
    std::vector<int> root_kids;
    for (int x = 0; x < N; ++x) {
      if (x == T) continue;
      const int p = tree[static_cast<size_t>(x)];
      if (p == T) {
        root_kids.push_back(x);
        continue;
      }
      link(x, p);
    }
    link(root_kids[0], root_kids[1]);
  }
  void link(int a, int b) {
    adj[static_cast<size_t>(a)].push_back(b);
    adj[static_cast<size_t>(b)].push_back(a);
  }
  void unlink(int a, int b) {
    auto& x = adj[static_cast<size_t>(a)];
    x.erase(std::find(x.begin(), x.end(), b));
    auto& y = adj[static_cast<size_t>(b)];
    y.erase(std::find(y.begin(), y.end(), a));
  }
  // Rooted again with node 0 a child of the root.
  std::vector<int> rooted() const {
    std::vector<int> tree(static_cast<size_t>(N) + 2, 0);
    const int n0 = adj[0][0];
    tree[0] = T;
    tree[static_cast<size_t>(n0)] = T;
    tree[static_cast<size_t>(T)] = -1;
    std::vector<std::pair<int, int>> stack{{n0, 0}};
    while (!stack.empty()) {
      auto [x, from] = stack.back();
      stack.pop_back();
      for (int y : adj[static_cast<size_t>(x)]) {
        if (y == from) continue;
        tree[static_cast<size_t>(y)] = x;
        stack.emplace_back(y, x);
      }
    }
    return tree;
  }
};

// Every tree one TBR move (spr_only: one SPR move) away from tree. Node 0
// stays where it is: the swappers never clip the branch of the first
// terminal (the outgroup), so moving that terminal alone is no move of
// theirs.
std::vector<std::vector<int>> neighbours(const std::vector<int>& tree, int T, bool spr_only) {
  std::vector<std::vector<int>> out;
  Unrooted u(tree, T);
  std::vector<std::pair<int, int>> edges;
  for (int a = 0; a < u.N; ++a)
    for (int b : u.adj[static_cast<size_t>(a)])
      if (a < b) edges.emplace_back(a, b);
  for (auto [a, b] : edges) {
    if (a == 0 || b == 0) continue;
    for (int dir = 0; dir < 2; ++dir) {
      const int x = dir ? b : a, y = dir ? a : b;  // x's side is the clade
      Unrooted w = u;
      w.unlink(x, y);
      // Suppress the degree-2 ends; their numbers are reused below.
      std::vector<int> freed;
      auto suppress = [&](int n) -> int {
        if (n < T) return n;
        auto ends = w.adj[static_cast<size_t>(n)];
        w.unlink(n, ends[0]);
        w.unlink(n, ends[1]);
        w.link(ends[0], ends[1]);
        freed.push_back(n);
        return ends[0];
      };
      const int xs = suppress(x), ys = suppress(y);
      // Edges of each side (single terminals: none, the terminal itself).
      auto collect = [&](int start) {
        std::vector<std::pair<int, int>> e;
        std::vector<int> stack{start};
        std::vector<bool> seen(static_cast<size_t>(w.N), false);
        seen[static_cast<size_t>(start)] = true;
        while (!stack.empty()) {
          const int n = stack.back();
          stack.pop_back();
          for (int m : w.adj[static_cast<size_t>(n)]) {
            if (!seen[static_cast<size_t>(m)]) {
              seen[static_cast<size_t>(m)] = true;
              e.emplace_back(n, m);
              stack.push_back(m);
            }
          }
        }
        return e;
      };
      auto cx = collect(xs), cy = collect(ys);
      std::vector<std::pair<int, int>> xroots = cx.empty() ? std::vector<std::pair<int, int>>{{xs, -1}} : cx;
      std::vector<std::pair<int, int>> yroots = cy.empty() ? std::vector<std::pair<int, int>>{{ys, -1}} : cy;
      if (spr_only) {
        // Only clades without node 0, and each keeps its rooting: x itself
        // when it is a terminal, else the edge that replaced x (its two
        // other neighbours, linked last).
        bool has0 = xs == 0;
        for (auto e : cx) has0 = has0 || e.first == 0 || e.second == 0;
        if (has0) continue;
        xroots.clear();
        if (x < T) xroots.push_back({x, -1});
        else xroots.push_back({xs, w.adj[static_cast<size_t>(xs)].back()});
      }
      size_t fi = 0;
      for (auto ex : xroots)
        for (auto ey : yroots) {
          Unrooted z = w;
          fi = 0;
          auto attach = [&](std::pair<int, int> e) {
            if (e.second < 0) return e.first;
            const int n = freed[fi++];
            z.unlink(e.first, e.second);
            z.link(e.first, n);
            z.link(n, e.second);
            return n;
          };
          const int p = attach(ex), q = attach(ey);
          z.link(p, q);
          out.push_back(z.rooted());
        }
    }
  }
  return out;
}

class SwapFixture : public ::testing::Test {
 protected:
  HandPacking hp;
  OutputCapture capture;
  std::vector<HeldTreeRecord> records;

  // wide: 0 packed fields only, 1 all kinds, 2 also 16- and 32-bit
  // fields, 3 also Sankoff characters, 4 also continuous characters.
  void make(int taxa, uint64_t seed, int wide) {
    Rng rng(seed);
    hp.ntaxa = taxa;
    add_mixed_chars(hp, rng, false, false);
    if (wide == 1 || wide == 2) {
      for (int i = 0; i < 3; ++i) hp.chars.push_back(random_set_char(rng, taxa, 9 + rng.below(7), 3, 1));
      for (int i = 0; i < 2; ++i) hp.chars.push_back(random_set_char(rng, taxa, 9 + rng.below(20), 4, 1));
    }
    if (wide == 1 || wide == 3)
      for (int i = 0; i < 3; ++i) hp.chars.push_back(random_sankoff(rng, taxa, 3 + rng.below(4), wide == 3 ? true : i == 0, 1));
    if (wide == 1 || wide == 4)
      for (int i = 0; i < 2; ++i) hp.chars.push_back(random_continuous(rng, taxa, 1));
    hp.build(0);
    select_engine_callbacks();
    records.assign(static_cast<size_t>(4 * taxa + 8), HeldTreeRecord{});
    held_trees = records.data();
    held_tree_capacity = static_cast<int>(records.size());
    subopt = 0.0;
    swapped_slot = -1;
    rearrangement_counter = 0;
    accepted_moves = 0;
  }
  void TearDown() override {
    held_trees = nullptr;
    held_tree_capacity = 0;
    release_node_clusters();
  }
};

struct SwapCase {
  const char* name;
  bool tbr;
  int wide;
  int taxa;
  int inters = 0;  // node clusters with intersections (1: sorted screening list too)
};

class SwapProperty : public SwapFixture, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapProperty, ResultScoresRightAndNoSingleMoveImprovesIt) {
  const SwapCase& sc = GetParam();
  const int trials = sc.taxa > 20 ? 2 : 6;
  for (int trial = 0; trial < trials; ++trial) {
    make(sc.taxa, static_cast<uint64_t>(trial * 17 + sc.taxa + (sc.tbr ? 3 : 0)), sc.wide);
    Rng rng(static_cast<uint64_t>(trial + 101));
    std::vector<int> tree = hp.random_tree(rng);
    const double start = hp.reference_score(tree);
    swap_settings.inters = sc.inters ? 1 : 0;
    inters_sorted = sc.inters == 2 ? 1 : 0;
    const double got = sc.tbr ? swap_tbr(tree.data(), 0, 0) : swap_spr(tree.data(), 0, 0);
    const double actual = hp.reference_score(tree);
    ASSERT_NEAR(got, actual, 1e-9) << "trial " << trial;
    EXPECT_LE(got, start);
    // With asymmetric Sankoff costs TBR keeps each clade's rooting.
    const bool spr_only = !sc.tbr || asymmetric_sankoff;
    if (sc.wide == 3) {
      EXPECT_EQ(asymmetric_sankoff, 0);
    }
    if (sc.wide == 1) {
      EXPECT_EQ(asymmetric_sankoff, 1);
    }
    for (const auto& n : neighbours(tree, sc.taxa, spr_only)) {
      const double s = hp.reference_score(n);
      ASSERT_GE(s, got - 1e-9) << "trial " << trial << ": a single move improves the swapped tree";
    }
    swap_settings.inters = 0;
    inters_sorted = 0;
    hp.release();
  }
}

INSTANTIATE_TEST_SUITE_P(Swappers, SwapProperty,
                         ::testing::Values(SwapCase{"spr_packed", false, 0, 9}, SwapCase{"spr_wide", false, 1, 12},
                                           SwapCase{"spr_sankoff", false, 3, 12},
                                           SwapCase{"tbr_packed", true, 0, 10},                                            SwapCase{"tbr_wide_fields", true, 2, 13},
                                           SwapCase{"tbr_continuous", true, 4, 13},
                                           SwapCase{"tbr_sankoff", true, 3, 13},
                                           SwapCase{"tbr_large", true, 0, 28},
                                           SwapCase{"tbr_inters", true, 2, 26, 1},
                                           SwapCase{"tbr_inters_sorted", true, 2, 26, 2}, SwapCase{"tbr_four", true, 1, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counting over word lists (the `inters` option) prices every move
// exactly, cluster pair by cluster pair: the swap makes the very moves of
// the plain joins, clipped terminals and small clades included.
TEST_F(SwapFixture, IntersectionCountingMakesTheMovesOfThePlainJoins) {
  const int kept_size = clustersize;
  for (int trial = 0; trial < 4; ++trial) {
    make(30, static_cast<uint64_t>(trial + 70), 2);
    clustersize = trial % 2 ? 15 : 6;
    Rng rng(static_cast<uint64_t>(trial + 11));
    const std::vector<int> start = hp.random_tree(rng);
    std::vector<int> plain = start;
    const double plain_score = swap_tbr(plain.data(), 0, 0);
    const uint64_t plain_moves = accepted_moves;
    for (int sorted = 0; sorted < 2; ++sorted) {
      std::vector<int> listed = start;
      swap_settings.inters = 1;
      inters_sorted = sorted;
      accepted_moves = 0;
      const double listed_score = swap_tbr(listed.data(), 0, 0);
      swap_settings.inters = 0;
      inters_sorted = 0;
      EXPECT_EQ(listed_score, plain_score) << "trial " << trial;
      EXPECT_EQ(accepted_moves, plain_moves) << "trial " << trial;
      EXPECT_EQ(listed, plain) << "trial " << trial << (sorted ? " (sorted lists)" : "");
    }
    hp.release();
  }
  clustersize = kept_size;
}

TEST_F(SwapFixture, OptimalTreeComesBackUnchangedWithoutAcceptedMoves) {
  make(11, 5, 0);
  Rng rng(8);
  std::vector<int> tree = hp.random_tree(rng);
  swap_tbr(tree.data(), 0, 0);
  const std::vector<int> once = tree;
  const uint64_t accepted = accepted_moves;
  const double again = swap_tbr(tree.data(), 0, 0);
  EXPECT_EQ(accepted_moves, accepted);
  EXPECT_EQ(again, hp.reference_score(once));
  for (int i = 0; i < packed_nodes; ++i) EXPECT_EQ(tree[static_cast<size_t>(i)], once[static_cast<size_t>(i)]);
}

TEST_F(SwapFixture, ClipOrderByChangesHoldsEveryClipOnce) {
  make(30, 12, 0);
  Rng rng(6);
  std::vector<int> tree = hp.random_tree(rng);
  work_tree = tree.data();
  score_tree(tree.data(), 3);
  std::vector<int> order(static_cast<size_t>(packed_nodes), -1);
  clip_order = order.data();
  order_clips_by_changes();
  clip_order = nullptr;
  std::vector<int> seen(static_cast<size_t>(packed_nodes), 0);
  for (int p = 1; p < packed_nodes; ++p) ++seen[static_cast<size_t>(order[static_cast<size_t>(p)])];
  for (int v = 1; v < packed_nodes; ++v) EXPECT_EQ(seen[static_cast<size_t>(v)], 1) << "node " << v;
  // The root and its children are never at the front.
  for (int p = 1; p < 3; ++p) {
    const int v = order[static_cast<size_t>(p)];
    EXPECT_FALSE(v == packed_ntax || tree[static_cast<size_t>(v)] == packed_ntax) << v;
  }
}

TEST_F(SwapFixture, TbrCountsEveryPairOfEachClip) {
  make(8, 2, 0);
  Rng rng(3);
  std::vector<int> tree = hp.random_tree(rng);
  score_tree(tree.data(), 3);
  // (2(T - t) - 3)(2t - 3), each factor at least 1; a terminal 2T - 5.
  rearrangement_counter = 0;
  count_clip_rearrangements(1);
  EXPECT_EQ(rearrangement_counter, 11u);
  for (int v = packed_ntax + 1; v < packed_nodes; ++v) {
    rearrangement_counter = 0;
    count_clip_rearrangements(v);
    const long long t = terminal_counts[v];
    long long a = 2 * (8 - t) - 3, b = 2 * t - 3;
    if (a < 1) a = 1;
    if (b < 1) b = 1;
    EXPECT_EQ(rearrangement_counter, static_cast<uint64_t>(a * b)) << "node " << v;
  }
  rearrangement_counter = 0;
  count_clip_rearrangements(packed_ntax);
  EXPECT_EQ(rearrangement_counter, 0u);
}

}  // namespace

namespace {

// The splits of a stored tree (full numbering): per internal node the
// sorted taxa below it, the side without taxon 0.
std::set<std::vector<int>> tree_splits(const int* tree, int taxa, int nodes) {
  std::set<std::vector<int>> out;
  for (int x = taxa + 1; x < nodes; ++x) {
    std::vector<int> below;
    for (int t = 0; t < taxa; ++t)
      for (int a = t; a >= 0 && a < nodes; a = tree[a]) {
        if (a == x) {
          below.push_back(t);
          break;
        }
        if (a == taxa) break;
      }
    out.insert(below);
  }
  return out;
}

TEST(SwapCollecting, MulparsKeepsDistinctTreesOfTheBestScoreOnly) {
  swap_settings = SwapSettings{};
  const std::string out = run_without_echo("report-; proc " + data_path("vinther2008.qor") +
                                           "; rseed 5; mult=wagner rep 3 hold 1; hold 100; bbreak=tbr;");
  ASSERT_NE(out.find("Best score (TBR): 74."), std::string::npos) << out;
  ASSERT_GT(ntrees, 1);
  std::set<std::set<std::vector<int>>> seen;
  for (int i = 0; i < ntrees; ++i) {
    EXPECT_DOUBLE_EQ(score_tree_by_chars(tree_buffer[i]), 74.0) << "tree " << i;
    EXPECT_TRUE(seen.insert(tree_splits(tree_buffer[i], ntax, 2 * ntax - 1)).second) << "tree " << i << " repeats";
  }
}

// A weighted step matrix with asymmetric costs and the outgroup not taxon
// 0: a rooting of a clipped clade that lengthens it takes its change off
// the joins' bound, and a bound below 0 let a join of no steps pass under
// weights (six trees of length 15 were kept as trees of the best length 9,
// and swapping them lost most of the 1,155 shortest trees). From one
// shortest tree, TBR reaches every shortest binary tree and keeps no other
// (every tree rooted on the outgroup: with these costs the rooting counts).
TEST(SwapCollecting, TbrUnderWeightedAsymmetricCostsKeepsTheShortestTreesOnly) {
  swap_settings = SwapSettings{};
  run_without_echo(
      "report-; mxram 200; xread 1 8\nt0 1\nt1 0\nt2 0\nt3 1\nt4 0\nt5 ?\nt6 0\nt7 2\n;\n"
      "smatrix =0 (m0) 0>1 2 1>0 4 0>2 1 2>0 2 1>2 4 2>1 2; smatrix +m0 0; ccode ( 0; ccode /3 0;"
      "outgroup 1; collapse none; hold 20000; alltrees; reroot;");
  ASSERT_GT(ntrees, 0);
  prepare_optimization();
  double best = -1.0;
  std::vector<double> scores;
  for (int i = 0; i < ntrees; ++i) {
    scores.push_back(score_tree_by_chars(tree_buffer[i]));
    if (best < 0 || scores.back() < best) best = scores.back();
  }
  std::set<std::set<std::vector<int>>> shortest;
  int first = -1;
  for (int i = 0; i < ntrees; ++i)
    if (scores[static_cast<size_t>(i)] == best) {
      shortest.insert(tree_splits(tree_buffer[i], ntax, 2 * ntax - 1));
      if (first < 0) first = i;
    }
  ASSERT_EQ(best, 9.0);
  ASSERT_EQ(shortest.size(), 1155u);
  const std::string out = run_without_echo("tchoose " + std::to_string(first) + "; bbreak=tbr;");
  EXPECT_NE(out.find("Best score (TBR): 9.  1155 trees found."), std::string::npos) << out;
  prepare_optimization();
  std::set<std::set<std::vector<int>>> kept;
  for (int i = 0; i < ntrees; ++i) {
    EXPECT_EQ(score_tree_by_chars(tree_buffer[i]), 9.0) << "tree " << i;
    kept.insert(tree_splits(tree_buffer[i], ntax, 2 * ntax - 1));
  }
  EXPECT_EQ(kept, shortest);
  run_without_echo("outgroup 0; collapse 3; hold 100;");
  swap_settings = SwapSettings{};
}

TEST(SwapCollecting, MulparsOffReplacesEachTreeByItsSwappedVersion) {
  swap_settings = SwapSettings{};
  const std::string out = run_without_echo("report-; proc " + data_path("vinther2008.qor") +
                                           "; rseed 5; mult=wagner rep 4 hold 4 keepall; bbreak=tbr nomulpars;");
  EXPECT_NE(out.find("trees found (mulpars off)."), std::string::npos) << out;
  for (int i = 0; i < ntrees; ++i) EXPECT_LE(score_tree_by_chars(tree_buffer[i]), 76.0) << "tree " << i;
  swap_settings = SwapSettings{};
}

// The progress lines of a bbreak: one per report the tree interval asks
// for, and the closing one only when the last tree did not just report.
TEST(SwapCollecting, TreeIntervalReportsEveryNthSwappedTree) {
  swap_settings = SwapSettings{};
  run_without_echo("report-; proc " + data_path("vinther2008.qor") +
                   "; rseed 5; mult=wagner rep 3 hold 1; hold 100; bbreak=tbr;");
  ASSERT_EQ(ntrees, 13);
  auto progress_lines = [](const std::string& out) {
    int n = 0;
    for (size_t at = out.find("\n---   TBR"); at != std::string::npos; at = out.find("\n---   TBR", at + 1)) ++n;
    return n;
  };
  // 13 trees: with every 2nd, six reports and the closing one; with every
  // 13th the last tree's report closes; without an interval only the close.
  const struct {
    const char* interval;
    int lines;
  } cases[] = {{"0/0/2", 7}, {"0/0/13", 1}, {"0/0/0", 1}};
  for (const auto& c : cases) {
    const std::string out =
        run_without_echo(std::string("report=; report+") + c.interval + "; bbreak=tbr nomulpars; report-;");
    EXPECT_EQ(progress_lines(out), c.lines) << c.interval << "\n" << out;
  }
  run_without_echo("report+0/0/0;");
  swap_settings = SwapSettings{};
}

}  // namespace

namespace {

// The groups (taxa below each internal node but the root's child holding
// all but node 0) of a tree in the full numbering whose node is marked.
std::set<std::vector<int>> marked_groups(const int* tree, const int* marks, int taxa, int nodes) {
  std::set<std::vector<int>> out;
  for (int x = taxa + 1; x < nodes; ++x) {
    if (marks && !marks[x]) continue;
    std::vector<int> below;
    for (int t = 0; t < taxa; ++t)
      for (int a = t; a >= 0 && a < nodes; a = tree[a]) {
        if (a == x) {
          below.push_back(t);
          break;
        }
        if (a == taxa) break;
      }
    if (static_cast<int>(below.size()) < taxa - 1) out.insert(below);
  }
  return out;
}

TEST(SwapCollapse, TbrCollapsesMoreThanZeroLengthBranchesAndSprLess) {
  // A group that some move of equal score breaks is not supported; a
  // branch of length 0 is broken by such a move, so rule 6 keeps no group
  // that rule 3 collapses, and rule 5 (fewer moves) keeps at least what
  // rule 6 keeps.
  swap_settings = SwapSettings{};
  const std::string out = run_without_echo("report-; proc " + data_path("vinther2008.qor") +
                                           "; rseed 5; mult=wagner rep 3 hold 1; hold 100; bbreak=tbr;");
  ASSERT_NE(out.find("Best score (TBR): 74."), std::string::npos) << out;
  const int trees = ntrees;
  const int nodes = 2 * ntax - 1;
  int beyond_rule3 = 0;
  for (int i = 0; i < trees; ++i) {
    std::vector<int> marks3(static_cast<size_t>(node_slots) + 1, 0), marks5 = marks3, marks6 = marks3;
    std::vector<int> t3(tree_buffer[i], tree_buffer[i] + node_slots + 1), t5 = t3, t6 = t3;
    prepare_optimization();
    collapse_rule_min_length(t3.data(), marks3.data(), nullptr);
    begin_tree_scoring();
    collapse_rule_spr(t5.data(), marks5.data(), nullptr);
    collapse_rule_tbr(t6.data(), marks6.data(), nullptr);
    reset_search_state();
    const auto kept3 = marked_groups(t3.data(), marks3.data(), ntax, nodes);
    const auto kept5 = marked_groups(t5.data(), marks5.data(), ntax, nodes);
    const auto kept6 = marked_groups(t6.data(), marks6.data(), ntax, nodes);
    for (const auto& g : kept6) {
      EXPECT_TRUE(kept3.count(g)) << "tree " << i << ": TBR keeps a group of length 0";
      EXPECT_TRUE(kept5.count(g)) << "tree " << i << ": SPR collapses a group TBR keeps";
    }
    beyond_rule3 += static_cast<int>(kept3.size() - kept6.size());
  }
  EXPECT_GT(beyond_rule3, 0);
}

}  // namespace

namespace {

// ---- Swapping with a move limit -------------------------------------------------

struct LimitCase {
  const char* name;
  bool tbr;
  int wide;
  int taxa;
  int limit;
};

class LimitedSwap : public SwapFixture, public ::testing::WithParamInterface<LimitCase> {
 protected:
  void TearDown() override {
    swap_settings.tbr_move_limit = 0;
    SwapFixture::TearDown();
  }
};

// Whatever the limit, the swap reports the score of the tree it leaves and
// never makes it worse; a limit beyond the size of the tree reaches every
// move, so no single move of the swapper's kind improves the result.
TEST_P(LimitedSwap, ResultScoresRightAndAWideLimitReachesEveryMove) {
  const LimitCase& lc = GetParam();
  for (int trial = 0; trial < 4; ++trial) {
    make(lc.taxa, static_cast<uint64_t>(trial * 13 + lc.limit + (lc.tbr ? 5 : 0)), lc.wide);
    Rng rng(static_cast<uint64_t>(trial + 41));
    std::vector<int> tree = hp.random_tree(rng);
    const double start = hp.reference_score(tree);
    swap_settings.tbr_move_limit = lc.limit;
    const double got = lc.tbr ? swap_tbr(tree.data(), 0, 0) : swap_spr(tree.data(), 0, 0);
    swap_settings.tbr_move_limit = 0;
    ASSERT_NEAR(got, hp.reference_score(tree), 1e-9) << "trial " << trial << capture.str();
    EXPECT_LE(got, start);
    if (lc.limit >= 2 * lc.taxa) {
      for (const auto& n : neighbours(tree, lc.taxa, !lc.tbr || asymmetric_sankoff))
        ASSERT_GE(hp.reference_score(n), got - 1e-9) << "trial " << trial << ": a single move improves the tree";
    }
    hp.release();
  }
}

INSTANTIATE_TEST_SUITE_P(
    MoveLimits, LimitedSwap,
    ::testing::Values(LimitCase{"tbr_limit1", true, 0, 12, 1}, LimitCase{"tbr_limit2", true, 2, 14, 2},
                      LimitCase{"tbr_limit3_continuous", true, 4, 13, 3}, LimitCase{"tbr_limit2_sankoff", true, 3, 12, 2},
                      LimitCase{"spr_limit2_wide", false, 1, 12, 2}, LimitCase{"tbr_unlimited", true, 0, 11, 100},
                      LimitCase{"spr_unlimited", false, 0, 10, 100}, LimitCase{"tbr_limit2_wide", true, 1, 12, 2},
                      LimitCase{"spr_wide_unlimited", false, 1, 12, 100}, LimitCase{"tbr_wide_unlimited", true, 1, 12, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The lists of one clip: with limit 1 the sister and its own sister only; with limit 2 also the children of those two; a limit beyond the
// tree lists every branch of the rest once and every other rooting of the
// clade once.
TEST_F(SwapFixture, MoveLimitListsStayNearTheOldPosition) {
  make(14, 9, 0);
  Rng rng(21);
  std::vector<int> start = hp.random_tree(rng);
  const int T = 14, root = T, N = 2 * T - 1;
  int tested = 0;
  for (int v = 1; v < N; ++v) {
    if (v == root || start[static_cast<size_t>(v)] == root) continue;
    std::vector<int> tree = start;
    work_tree = tree.data();
    set_swapping_flag(1);
    score_tree(tree.data(), 3);
    std::vector<int> clade_nodes;  // below v, v excluded
    for (int x = 0; x < N; ++x) {
      if (x == v || x == root) continue;
      for (int a = tree[static_cast<size_t>(x)]; a != root; a = tree[static_cast<size_t>(a)])
        if (a == v) {
          clade_nodes.push_back(x);
          break;
        }
    }
    const int first = first_child[v];
    const int s = next_sister[v];
    clip_subtree(v);
    std::vector<int> rest;
    for (int x = 0; x < N; ++x)
      if (x != 0 && x != root && x != v && x != start[static_cast<size_t>(v)] &&
          std::find(clade_nodes.begin(), clade_nodes.end(), x) == clade_nodes.end())
        rest.push_back(x);
    std::vector<int> targets, rootings;
    auto sorted = [](std::vector<int> x) {
      std::sort(x.begin(), x.end());
      return x;
    };
    swap_settings.tbr_move_limit = 1;
    list_limited_moves(v, s, targets, rootings);
    // Taxon 0's branch is that of its sister, the root's other child: it is
    // never listed on its own.
    const int aunt = next_sister[s];
    std::vector<int> nearest{s};
    if (aunt != 0) nearest.push_back(aunt);
    EXPECT_EQ(sorted(targets), sorted(nearest)) << "clip " << v;
    swap_settings.tbr_move_limit = 2;
    list_limited_moves(v, s, targets, rootings);
    std::vector<int> near = nearest;
    for (const int n : nearest)
      if (n > T) {
        near.push_back(first_child[n]);
        near.push_back(second_child[n]);
      }
    EXPECT_EQ(sorted(targets), sorted(near)) << "clip " << v;
    swap_settings.tbr_move_limit = 1000;
    list_limited_moves(v, s, targets, rootings);
    EXPECT_EQ(sorted(targets), rest) << "clip " << v;
    if (v < T) {
      EXPECT_EQ(rootings, std::vector<int>{v});
    } else {
      std::vector<int> others;
      for (const int x : clade_nodes)
        if (x != first) others.push_back(x);
      EXPECT_EQ(sorted(rootings), sorted(others)) << "clip " << v;
      EXPECT_EQ(rootings.front(), second_child[v]);
    }
    swap_settings.tbr_move_limit = 0;
    ++tested;
  }
  EXPECT_GT(tested, 10);
}

}  // namespace
