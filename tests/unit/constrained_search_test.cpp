// Searches under constraints: every tree a constrained `mult` or `bbreak`
// returns holds every group (by a split test written here, apart from the
// engine's constraint words, and by check_tree_constraints); the best
// constrained score of `mult` equals the best of all trees that hold the
// constraints (`alltrees`, filtered); errors of the constraints leave the
// trees and the settings as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/search_data.h"
#include "search/duplicate_trees.h"
#include "engine/optimisation.h"
#include "engine/search_prechecks.h"
#include "interp/settings.h"
#include "search/mult.h"
#include "test_fixtures.h"
#include "trees/constraints.h"

namespace {

// A group over the taxa: 1 outside, 2 inside, 3 floating (pruned first).
using Group = std::vector<int>;

struct Constraints {
  std::vector<Group> positive, negative;
  std::string command;  // the force commands that define them
};

std::string taxon(int t) {
  std::string name = "t";
  name += std::to_string(t);
  return name;
}

// Clade of every node as a bit set of taxa (all taxa present).
std::vector<uint32_t> clades_of(const int* tree) {
  const int n = tree[ntax];
  std::vector<uint32_t> clade(static_cast<size_t>(n), 0);
  for (int t = 0; t < ntax; ++t) {
    clade[static_cast<size_t>(t)] = 1u << t;
    for (int v = t; v != ntax; v = tree[v]) clade[static_cast<size_t>(tree[v])] |= 1u << t;
  }
  return clade;
}

// The tree, with the floating taxa pruned, has the split inside | outside.
bool has_split(const int* tree, const Group& g) {
  uint32_t in = 0, out = 0;
  for (int t = 0; t < ntax; ++t) {
    if (g[static_cast<size_t>(t)] == 2) in |= 1u << t;
    if (g[static_cast<size_t>(t)] == 1) out |= 1u << t;
  }
  if (!in || !out) return true;
  for (uint32_t c : clades_of(tree)) {
    const uint32_t d = c & (in | out);
    if (d == in || d == out) return true;
  }
  return false;
}

bool holds(const int* tree, const Constraints& c) {
  for (const Group& g : c.positive)
    if (!has_split(tree, g)) return false;
  for (const Group& g : c.negative)
    if (has_split(tree, g)) return false;
  return true;
}

std::string group_text(const Group& g) {
  std::string text = "[";
  std::string floating;
  for (size_t t = 0; t < g.size(); ++t) {
    if (g[t] == 2) text += taxon(static_cast<int>(t)) + " ";
    if (g[t] == 3) floating += taxon(static_cast<int>(t)) + " ";
  }
  if (!floating.empty()) text += "(" + floating + ")";
  return text + "]";
}

// A random group of taxa 1 .. n-1 with at least two inside and two
// outside; with floating, one outside taxon may float.
Group random_group(std::mt19937& rng, int n, bool floating) {
  for (;;) {
    Group g(static_cast<size_t>(n), 1);
    int in = 0;
    for (int t = 1; t < n; ++t)
      if (rng() % 3 == 0) {
        g[static_cast<size_t>(t)] = 2;
        ++in;
      }
    if (in < 2 || n - in < 3) continue;
    if (floating)
      for (int t = 1; t < n; ++t)
        if (g[static_cast<size_t>(t)] == 1) {
          g[static_cast<size_t>(t)] = 3;
          break;
        }
    return g;
  }
}

bool compatible(const Group& a, const Group& b) {
  bool shared = false, a_only = false, b_only = false;
  for (size_t t = 0; t < a.size(); ++t) {
    shared |= a[t] == 2 && b[t] == 2;
    a_only |= a[t] == 2 && b[t] == 1;
    b_only |= a[t] == 1 && b[t] == 2;
  }
  return !(shared && a_only && b_only);
}

// Kinds: 0 positive groups, 1 a negative group, 2 both, 3 a constraint tree
// with floating taxa, 4 a positive group with a floating taxon.
Constraints random_constraints(std::mt19937& rng, int n, int kind) {
  Constraints c;
  if (kind == 0 || kind == 2 || kind == 4) {
    c.positive.push_back(random_group(rng, n, kind == 4));
    if (kind == 0) {
      Group second = random_group(rng, n, false);
      if (compatible(second, c.positive[0])) c.positive.push_back(second);
    }
  }
  if (kind == 1 || kind == 2) {
    Group neg = random_group(rng, n, false);
    if (kind == 2 && neg == c.positive[0]) neg[1] = neg[1] == 2 ? 1 : 2;
    c.negative.push_back(neg);
  }
  if (kind == 3) {
    // t0 (t1 t2) ((t3 t4) t5): a tree on six taxa, the others floating.
    std::vector<int> order;
    for (int t = 1; t < n; ++t) order.push_back(t);
    std::shuffle(order.begin(), order.end(), rng);
    const int a = order[0], b = order[1], x = order[2], y = order[3], z = order[4];
    c.command = "force == (t0 (";
    for (const std::string& part : {taxon(a), std::string(" "), taxon(b), std::string(") (("), taxon(x),
                                    std::string(" "), taxon(y), std::string(") "), taxon(z), std::string("));")})
      c.command += part;
    auto group = [&](std::initializer_list<int> inside) {
      Group g(static_cast<size_t>(n), 3);
      for (int t : {0, a, b, x, y, z}) g[static_cast<size_t>(t)] = 1;
      for (int t : inside) g[static_cast<size_t>(t)] = 2;
      return g;
    };
    c.positive = {group({a, b}), group({x, y}), group({x, y, z})};
    return c;
  }
  std::string text = "force";
  if (!c.positive.empty()) {
    text += " +";
    for (const Group& g : c.positive) text.append(" ").append(group_text(g));
  }
  if (!c.negative.empty()) {
    text += " -";
    for (const Group& g : c.negative) text.append(" ").append(group_text(g));
  }
  c.command = text + ";";
  return c;
}

std::string random_matrix(std::mt19937& rng, int n, int chars) {
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t) {
    text += taxon(t) + " ";
    for (int k = 0; k < chars; ++k) text += static_cast<char>('0' + rng() % 3 % 2);
    text += "\n";
  }
  return text + ";\n";
}

double best_score_of(const std::string& out) {
  const size_t at = out.find("Best score (");
  if (at == std::string::npos) return -1.0;
  return std::stod(out.substr(out.find("): ", at) + 3));
}

class ConstrainedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    kimp_on = 0;
    assume_compatible = 1;
    two_tier_wagner = 0;
  }
  void TearDown() override {
    run_without_echo("constrain -; force ];");
    outgroup = 0;
    mult_settings = MultSettings{};
    report_on = 1;
    assume_compatible = 1;
    two_tier_wagner = 0;
  }
};

// The least score over all binary trees that hold the constraints (-1 when
// none does); every tree is also judged by check_tree_constraints, which
// must agree with the split test.
// Also gives the least score of all trees.
double best_by_enumeration(const Constraints& c, double& unconstrained) {
  prepare_optimization();
  double best = -1.0;
  unconstrained = -1.0;
  for (int t = 0; t < ntrees; ++t) {
    const bool ok = holds(tree_buffer[t], c);
    EXPECT_EQ(ok, check_tree_constraints(tree_buffer[t]) != 0) << "tree " << t;
    const double s = score_tree_by_chars(tree_buffer[t]);
    if (unconstrained < 0 || s < unconstrained) unconstrained = s;
    if (ok && (best < 0 || s < best)) best = s;
  }
  return best;
}

TEST_F(ConstrainedSearch, MultFindsTheBestTreeThatHoldsTheConstraints) {
  int binding = 0;  // cases where the constraints exclude every shortest tree
  for (int seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int n = seed % 5 == 0 ? 9 : 8;
    const int kind = seed % 5;
    const Constraints c = random_constraints(rng, n, kind);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + c.command + (two_tier_wagner ? " two-tier" : ""));
    two_tier_wagner = seed % 2;
    const std::string data = "mxram 100; report-; " + random_matrix(rng, n, 12) + c.command + "hold 140000; alltrees;";
    const std::string made = run_without_echo(data);
    ASSERT_GT(ntrees, 0) << made;
    double unconstrained = 0.0;
    const double best = best_by_enumeration(c, unconstrained);
    ASSERT_GT(best, 0.0);
    binding += best > unconstrained;
    const std::string out = run_without_echo("constrain =; keep 0; hold 1000; mult = rep 15 tbr hold 10;");
    EXPECT_EQ(best_score_of(out), best) << out;
    ASSERT_GE(ntrees, 1) << out;
    prepare_optimization();
    for (int t = 0; t < ntrees; ++t) {
      EXPECT_TRUE(holds(tree_buffer[t], c)) << "mult tree " << t;
      EXPECT_TRUE(check_tree_constraints(tree_buffer[t])) << "mult tree " << t;
      EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), best) << "mult tree " << t;
    }
    // Swapping from random start trees (SPR and TBR) keeps the constraints.
    for (const char* swapper : {"spr", "tbr"}) {
      const std::string swapped =
          run_without_echo("keep 0; mult = rep 3 wagner; bbreak = " + std::string(swapper) + ";");
      ASSERT_GE(ntrees, 1) << swapped;
      for (int t = 0; t < ntrees; ++t) EXPECT_TRUE(holds(tree_buffer[t], c)) << swapper << " tree " << t;
    }
    // Wagner trees built with node clusters keep them too (refused under a
    // constraint tree).
    const std::string clustered = run_without_echo("keep 0; mult = rep 3 wagner wcluster 3;");
    run_without_echo("mult: nowcluster;");
    if (kind == 3) {
      EXPECT_TRUE(contains(clustered, "Sorry, wagner trees with node-clusters can't be done under tree-constraints"))
          << clustered;
    } else {
      ASSERT_GE(ntrees, 1) << clustered;
      for (int t = 0; t < ntrees; ++t) EXPECT_TRUE(holds(tree_buffer[t], c)) << "clustered wagner tree " << t;
    }
    run_without_echo("constrain -;");
  }
  EXPECT_GE(binding, 5);
}

// A group of n taxa: the listed taxa inside, the floating ones undetermined,
// every other taxon outside.
Group group_of(int n, std::initializer_list<int> inside, std::initializer_list<int> floating = {}) {
  Group g(static_cast<size_t>(n), 1);
  for (int t : inside) g[static_cast<size_t>(t)] = 2;
  for (int t : floating) g[static_cast<size_t>(t)] = 3;
  return g;
}

// Every search, and mono, judge a constraint alike: every tree that mult,
// xmult, bbreak, ratchet, drift and sectsch return holds it (by the split
// test, and by check_tree_constraints, which mono runs), and the searches
// that hit the optimum find the best of all trees that hold it. The cases
// put taxon 0 inside groups of constraint trees, with the outgroup
// elsewhere; the outgroup itself is never inside a group (that is refused).
TEST_F(ConstrainedSearch, EverySearchAgreesWithMonoOnTheConstraints) {
  const int n = 8;
  struct Case {
    const char* setup;  // outgroup and force commands
    Constraints c;
  };
  const std::vector<Case> cases = {
      {"outgroup 5; force = (t5 (t0 t6) (t1 t2 t3) t4 t7);", {{group_of(n, {0, 6}), group_of(n, {1, 2, 3})}, {}, ""}},
      // Single "=": the taxa of the text form one more group.
      {"outgroup 3; force = ((t0 t1) (t2 t4));",
       {{group_of(n, {0, 1, 2, 4}), group_of(n, {0, 1}), group_of(n, {2, 4})}, {}, ""}},
      {"force == (t0 (t1 t2) (t3 (t4 t5)));",
       {{group_of(n, {1, 2}, {6, 7}), group_of(n, {3, 4, 5}, {6, 7}), group_of(n, {4, 5}, {6, 7})}, {}, ""}},
      {"outgroup 7; force + [t0 t1 t2 (t3)] - [t4 t5];", {{group_of(n, {0, 1, 2}, {3})}, {group_of(n, {4, 5})}, ""}},
      {"outgroup 2; force + [t3 t4 t5] = (t2 (t0 t1) t3 t4 t5 t6 t7);",
       {{group_of(n, {3, 4, 5}), group_of(n, {0, 1})}, {}, ""}},
  };
  int binding = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& cs = cases[k];
    SCOPED_TRACE(cs.setup);
    std::mt19937 rng(static_cast<uint32_t>(100 + k));
    const std::string made =
        run_without_echo("mxram 100; report-; " + random_matrix(rng, n, 12) + cs.setup + " hold 20000; alltrees;");
    ASSERT_EQ(ntrees, 10395) << made;  // every binary tree of 8 taxa: 1 x 3 x 5 x ... x 11
    double unconstrained = 0.0;
    const double best = best_by_enumeration(cs.c, unconstrained);
    ASSERT_GT(best, 0.0);
    binding += best > unconstrained;
    const std::vector<std::pair<std::string, bool>> searches = {
        {"keep 0; mult = rep 10 tbr hold 10;", true},
        {"keep 0; xmult = hits 3;", true},
        {"keep 0; mult = rep 2 wagner; bbreak = spr;", false},
        {"keep 0; mult = rep 2 wagner; bbreak = tbr;", false},
        {"keep 0; mult = rep 1 wagner; ratchet = iter 5;", false},
        {"keep 0; mult = rep 1 wagner; drift = iter 5;", false},
        {"keep 0; mult = rep 1 wagner; sectsch = rss;", false},
        {"keep 0; mult = rep 1 wagner; sectsch = css;", false},
    };
    run_without_echo("constrain =;");
    for (const auto& [search, optimal] : searches) {
      SCOPED_TRACE(search);
      const std::string out = run_without_echo("hold 1000; " + search);
      EXPECT_TRUE(contains(out, "Constraints enforced during search.")) << out;
      ASSERT_GE(ntrees, 1) << out;
      prepare_optimization();
      double found = -1.0;
      for (int t = 0; t < ntrees; ++t) {
        EXPECT_TRUE(holds(tree_buffer[t], cs.c)) << "tree " << t << "\n" << out;
        EXPECT_TRUE(check_tree_constraints(tree_buffer[t])) << "tree " << t << "\n" << out;
        const double score = score_tree_by_chars(tree_buffer[t]);
        if (found < 0 || score < found) found = score;
      }
      if (optimal) EXPECT_EQ(found, best) << out;
      else EXPECT_GE(found, best) << out;
    }
    run_without_echo("constrain -; outgroup 0;");
  }
  EXPECT_GE(binding, 2);
}

// A constraint tree that holds the outgroup inside a group cannot be met by
// a tree rooted on the outgroup: every search refuses it before it touches
// the trees, as it refuses a positive group that holds the outgroup, and
// mono finds no tree that fulfils it.
TEST_F(ConstrainedSearch, EverySearchRefusesAConstraintTreeWithTheOutgroupInAGroup) {
  std::mt19937 rng(5);
  run_without_echo("report-; " + random_matrix(rng, 8, 12) + "hold 100; mult = rep 3;");
  ASSERT_GE(ntrees, 1);
  std::vector<std::vector<int>> before;
  for (int t = 0; t < ntrees; ++t) before.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
  for (const char* setup : {"force = (t0 (t1 t2) (t3 t4));", "outgroup 6; force = (t7 (t6 t2) t0 t1 t3 t4 t5);"}) {
    SCOPED_TRACE(setup);
    run_without_echo(std::string(setup) + " constrain =;");
    for (const char* search : {"mult;", "bbreak;", "xmult;", "ratchet;", "drift;", "sectsch = css;", "sectsch;"}) {
      const std::string out = run_without_echo(search);
      EXPECT_TRUE(contains(out, "Tree constraint includes current outgroup (t" + std::to_string(outgroup) +
                                    ") in some group(s)"))
          << search << "\n" << out;
      EXPECT_FALSE(contains(out, "Constraints enforced during search.")) << search << "\n" << out;
      ASSERT_EQ(ntrees, static_cast<int>(before.size())) << search << "\n" << out;
      for (int t = 0; t < ntrees; ++t)
        EXPECT_TRUE(std::equal(before[static_cast<size_t>(t)].begin(), before[static_cast<size_t>(t)].end(),
                               tree_buffer[t]))
            << search << " tree " << t;
    }
    for (int t = 0; t < ntrees; ++t) EXPECT_FALSE(check_tree_constraints(tree_buffer[t])) << "tree " << t;
    run_without_echo("constrain -; outgroup 0;");
  }
}

// Under a collapse rule the branch of a constrained group counts as
// supported even when no character supports it, so that trees of a
// constrained search never lose the group when they are collapsed.
TEST_F(ConstrainedSearch, CollapseTestsKeepTheBranchesOfPositiveGroups) {
  // Constant characters: no branch is supported by the data.
  const std::string out =
      run_without_echo("report-; xread 2 6\nt0 00\nt1 00\nt2 00\nt3 00\nt4 00\nt5 00\n;\n"
                       "force + [t2 t4]; constrain =; mult = rep 2;");
  ASSERT_GE(ntrees, 1) << out;
  ASSERT_TRUE(search_constraints_on) << out;
  std::vector<int> tree(tree_buffer[0], tree_buffer[0] + node_slots);
  pack_tree(tree.data());
  const int T = packed_ntax, S = packed_nodes;
  std::vector<int> keep(static_cast<size_t>(S) + 1, 0);
  keep[static_cast<size_t>(T)] = 1;
  mark_changed_branches(tree.data(), keep.data());
  // The node whose clade is {t2, t4} (packed numbering keeps the taxa in
  // order: t0 first).
  int group_node = -1, kept = 0;
  for (int v = T + 1; v < S; ++v) {
    uint32_t clade = 0;
    for (int t = 0; t < T; ++t) {
      int a = t;
      while (a != T && a != v) a = tree[static_cast<size_t>(a)];
      if (a == v) clade |= 1u << t;
    }
    if (clade == ((1u << 2) | (1u << 4))) group_node = v;
    kept += keep[static_cast<size_t>(v)];
  }
  ASSERT_GT(group_node, 0);
  EXPECT_EQ(keep[static_cast<size_t>(group_node)], 1);
  EXPECT_EQ(kept, 1);
  // Constant data leave one collapsed tree: the bush with the group.
  EXPECT_EQ(ntrees, 1) << out;
}

// The tree as its sorted clades, whatever its numbering.
std::vector<uint32_t> clade_key(const int* tree) {
  std::vector<uint32_t> key = clades_of(tree);
  std::sort(key.begin(), key.end());
  return key;
}

// Random trees under groups: each holds every group, and a seed gives the
// same trees again.
TEST_F(ConstrainedSearch, RandomTreesHoldTheGroupsAndFollowTheSeed) {
  for (int seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int kind = seed % 5;
    const Constraints c = random_constraints(rng, 9, kind);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + c.command);
    const std::string out =
        run_without_echo(random_matrix(rng, 9, 3) + c.command + "constrain =; rseed 7; randtrees 40;");
    ASSERT_EQ(ntrees, 40) << out;
    EXPECT_TRUE(contains(out, kind == 3 ? "40 random trees created (with constraints enforced)\n"
                                        : "40 approximmately random trees created (with constraints enforced)\n"))
        << out;
    std::vector<std::vector<uint32_t>> first;
    std::set<std::vector<uint32_t>> distinct;
    for (int t = 0; t < ntrees; ++t) {
      EXPECT_TRUE(holds(tree_buffer[t], c)) << "tree " << t;
      EXPECT_TRUE(check_tree_constraints(tree_buffer[t])) << "tree " << t;
      first.push_back(clade_key(tree_buffer[t]));
      distinct.insert(first.back());
    }
    EXPECT_GT(distinct.size(), 20u);
    run_without_echo("rseed 7; randtrees 40;");
    ASSERT_EQ(ntrees, 40);
    for (int t = 0; t < ntrees; ++t) EXPECT_EQ(clade_key(tree_buffer[t]), first[static_cast<size_t>(t)]) << t;
    run_without_echo("constrain -;");
  }
}

// With a constraint tree alone the random trees are uniform over the trees
// that hold it: every such tree of six taxa (found among all trees) is drawn
// about equally often, and no other tree is drawn.
TEST_F(ConstrainedSearch, RandomTreesUnderAConstraintTreeAreUniform) {
  run_without_echo("mxram 100; report-; " + random_matrix(*std::make_unique<std::mt19937>(3), 6, 2) +
                   "force == (t0 (t1 t2 t3) t4); hold 200; alltrees;");
  std::map<std::vector<uint32_t>, int> counts;
  for (int t = 0; t < ntrees; ++t)
    if (check_tree_constraints(tree_buffer[t])) counts[clade_key(tree_buffer[t])] = 0;
  // (t1 t2 t3) resolved in 3 ways, then t5 on any of the 7 branches of the
  // five-taxon tree: 21 trees.
  ASSERT_EQ(counts.size(), 21u);
  const int per_tree = 200;
  const int draws = per_tree * static_cast<int>(counts.size());
  const std::string out =
      run_without_echo("constrain =; hold 5000; rseed 11; randtrees " + std::to_string(draws) + ";");
  ASSERT_EQ(ntrees, draws) << out;
  for (int t = 0; t < ntrees; ++t) {
    auto it = counts.find(clade_key(tree_buffer[t]));
    ASSERT_NE(it, counts.end()) << "tree " << t << " breaks the constraint tree";
    ++it->second;
  }
  double chi = 0.0;
  for (const auto& [key, n] : counts) chi += (n - per_tree) * (n - per_tree) / static_cast<double>(per_tree);
  // 20 degrees of freedom: the 0.999 quantile is 45.3.
  EXPECT_LT(chi, 45.3);
}

}  // namespace
