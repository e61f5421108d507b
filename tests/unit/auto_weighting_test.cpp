// Auto-weighted optimisation: the scores of characters on small random
// trees, and the fewest and most changes of one kind over the optimal
// reconstructions, against an exhaustive optimisation over every assignment
// of states to the internal nodes and polymorphic terminals, worked out here
// from the cost function of the concavity; the cases of the cost table worked by
// hand; and the `slfwt` options and the refusals of data.
#include "weights/auto_weighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/timers.h"
#include "random_trees.h"
#include "search/aw_swapping.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

std::string symbol(int s) { return std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUV"[s]); }

// The cost of m occurrences of a transformation of prior cost 1.
double cumulative(int m, double k) {
  if (m <= 2) return m;
  return 2.0 + (m - 2) * k / (k + m - 2);
}

// Every assignment of states to the internal nodes and of one of its states
// to every polymorphic terminal; missing terminals (and cells holding every
// state that the character shows) take part in no transformation.
struct Exhaustive {
  double best = 1e300;
  // Transformations from 0 to 1 over the reconstructions of the best score.
  int fewest_0_to_1 = 0, most_0_to_1 = 0;
};

Exhaustive exhaustive_optimum(const std::vector<int>& tree, int c, double k) {
  const CharRecord& r = char_records[c];
  const int n = static_cast<int>(r.nstates_all);
  const uint32_t every = (1u << n) - 1;
  auto cost = [&](int a, int b) {
    if (a == b) return 0;
    if (is_sankoff_char(r)) return r.cost_matrix[a][b];
    return r.additive ? std::abs(a - b) : 1;
  };
  const int nodes = tree[static_cast<size_t>(ntax)];
  std::vector<int> free_nodes;
  std::vector<uint32_t> sets(static_cast<size_t>(nodes), every);
  for (int t = 0; t < ntax; ++t) {
    uint32_t s = get_cell(t, c);
    s = s == missing_mask ? 0 : s & every;
    if (s == (r.observed_states & every) && std::popcount(s) > 1) s = 0;
    sets[static_cast<size_t>(t)] = s;
    if (std::popcount(s) > 1) free_nodes.push_back(t);
  }
  for (int v = ntax; v < nodes; ++v) free_nodes.push_back(v);
  std::vector<int> state(static_cast<size_t>(nodes), -1);
  for (int t = 0; t < ntax; ++t)
    if (std::popcount(sets[static_cast<size_t>(t)]) == 1) state[static_cast<size_t>(t)] = std::countr_zero(sets[static_cast<size_t>(t)]);
  std::vector<std::pair<double, int>> all;
  std::function<void(size_t)> assign = [&](size_t i) {
    if (i == free_nodes.size()) {
      int counts[16][16] = {};
      for (int v = 0; v < nodes; ++v) {
        if (v == ntax || state[static_cast<size_t>(v)] < 0) continue;
        const int a = state[static_cast<size_t>(tree[static_cast<size_t>(v)])], b = state[static_cast<size_t>(v)];
        if (a != b) ++counts[a][b];
      }
      double total = 0.0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) total += cost(a, b) * cumulative(counts[a][b], k);
      all.emplace_back(total, counts[0][1]);
      return;
    }
    const int v = free_nodes[i];
    uint32_t allowed = v < ntax ? sets[static_cast<size_t>(v)] : every;
    // With ancestral states the root takes one of the outgroup's (taxon 0).
    const uint32_t outgroup_cell = get_cell(0, c);
    if (v == ntax && r.outgroup_ancestral && outgroup_cell != missing_mask && (outgroup_cell & every))
      allowed = outgroup_cell & every;
    for (int x = 0; x < n; ++x)
      if (allowed >> x & 1) {
        state[static_cast<size_t>(v)] = x;
        assign(i + 1);
      }
  };
  assign(0);
  Exhaustive e;
  for (const auto& [total, changes] : all) e.best = std::min(e.best, total);
  bool first = true;
  for (const auto& [total, changes] : all) {
    if (total > e.best + 1e-9) continue;
    e.fewest_0_to_1 = first ? changes : std::min(e.fewest_0_to_1, changes);
    e.most_0_to_1 = first ? changes : std::max(e.most_0_to_1, changes);
    first = false;
  }
  return e;
}

class AutoWeighting : public ::testing::Test {
 protected:
  void TearDown() override {
    aw_settings = AwSettings{};
    run_without_echo("report-; kimp -; kimp = 3; kimp -; collapse 3; hold 100; xwipe; report=;");
  }
};

TEST_F(AutoWeighting, ScoresAndChangesEqualExhaustiveOptimisation) {
  std::mt19937 rng(8110);
  for (int round = 0; round < 12; ++round) {
    const int taxa = 5 + round % 3, chars = 6;
    std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
    std::vector<int> states(static_cast<size_t>(chars));
    for (int c = 0; c < chars; ++c) states[static_cast<size_t>(c)] = 2 + static_cast<int>(rng() % 3);
    for (int t = 0; t < taxa; ++t) {
      text.append("t").append(std::to_string(t)).append(" ");
      for (int c = 0; c < chars; ++c) {
        const int n = states[static_cast<size_t>(c)];
        const int r = static_cast<int>(rng() % 10);
        const int a = static_cast<int>(rng() % static_cast<unsigned>(n)), b = static_cast<int>(rng() % static_cast<unsigned>(n));
        if (r == 0) text += "?";
        else if (r == 1 && a != b) text.append("[").append(symbol(a)).append(symbol(b)).append("]");
        else text += symbol(a);
      }
      text += "\n";
    }
    text += ";\nccode + 1 4; costs 2 3 = 0>1 2 1>0 1 0/2 3 1/2 1; ccode ( 2 3; ancstates 3 4 5;\n";
    const double k = round % 2 ? 3.0 : 7.5;
    text += "kimp + " + std::to_string(k) + ";\n";
    run_without_echo(text);
    ASSERT_EQ(nchar, chars);
    aw_check_data(ntax);
    for (int tree_round = 0; tree_round < 3; ++tree_round) {
      const std::vector<int> tree = random_binary_tree(rng, taxa, node_slots);
      for (int c = 0; c < chars; ++c) {
        if (char_records[c].nstates_all < 2) continue;
        const Exhaustive e = exhaustive_optimum(tree, c, k);
        EXPECT_NEAR(aw_score_char(tree.data(), c), e.best, 1e-9) << "round " << round << ", character " << c;
        EXPECT_EQ(aw_count_transformations('-', c, 1u, 2u, tree.data()), e.fewest_0_to_1) << round << " " << c;
        EXPECT_EQ(aw_count_transformations('+', c, 1u, 2u, tree.data()), e.most_0_to_1) << round << " " << c;
        // Allowing only the transformations of the prior-cost final sets
        // can only raise the score, and never above the prior-cost
        // reconstruction's.
        aw_settings.exops = 2;
        const double restricted = aw_score_char(tree.data(), c);
        aw_settings.exops = 5;
        EXPECT_GE(restricted, e.best - 1e-9) << round << " " << c;
        EXPECT_LT(restricted, 1e299) << round << " " << c;
      }
    }
  }
}

// Three separate origins of state 1 inside state 0 cost 2.75 under k = 3,
// less than any reconstruction with reversals; two changes cost 2.
TEST_F(AutoWeighting, RepeatedOriginsCostLessThanTheFirstTwo) {
  run_without_echo(
      "xread 2 8\na 00\nb 00\nc 11\nd 00\ne 11\nf 00\ng 10\nh 00\n;\n"
      "tread (a (b (c (d (e (f (g h)))))));\nkimp + 3;\n");
  aw_check_data(ntax);
  EXPECT_DOUBLE_EQ(aw_cumulative_cost(3), 2.75);
  EXPECT_DOUBLE_EQ(aw_cumulative_cost(4), 3.2);
  EXPECT_DOUBLE_EQ(aw_cumulative_cost(5), 3.5);
  const std::string out = run_without_echo("scores 0;");
  // Character 0: three origins (2.75); character 1: two (2).
  EXPECT_NE(out.find("4.75"), std::string::npos) << out;
  // The reconstruction left in the internal nodes' cells has the score's
  // changes: three origins of state 1 in character 0.
  const int* tree = tree_buffer[0];
  int origins = 0, others = 0;
  for (int v = 0; v < tree[ntax]; ++v) {
    if (v == ntax) continue;
    const uint32_t here = get_cell(v, 0), above = get_cell(tree[v], 0);
    if (here == above) continue;
    (here == 2u && above == 1u ? origins : others) += 1;
  }
  EXPECT_EQ(origins, 3);
  EXPECT_EQ(others, 0);
}

// A stop pending when a character is scored neither cuts its search nor
// is lost: the command that made it still sees it afterwards.
TEST_F(AutoWeighting, APendingStopOutlivesTheScoringOfACharacter) {
  run_without_echo(
      "xread 1 8\na 0\nb 0\nc 1\nd 0\ne 1\nf 0\ng 1\nh 0\n;\n"
      "tread (a (b (c (d (e (f (g h)))))));\nkimp + 3;\n");
  aw_check_data(ntax);
  stop_state = 2;
  const double score = aw_score_char(tree_buffer[0], 0);
  const int after = stop_state;
  stop_state = 0;
  EXPECT_DOUBLE_EQ(score, 2.75);  // three origins of state 1
  EXPECT_EQ(after, 2);
}

TEST_F(AutoWeighting, OptionsAndTheirTexts) {
  struct Case {
    const char* command;
    const char* printed;
  };
  const Case cases[] = {
      {"slfwt maxdist 8;", "Distance limit between states is 8 above, 4 below"},
      {"slfwt maxdist 7;", "Distance limit between states is 7 above, 3 below"},
      {"slfwt maxdist;", "Distance limit between states is 7 above, 3 below"},
      {"slfwt errmargin;", "Error margin during searches is 0.50000"},
      {"slfwt tolerance 0;", "Tolerance for auto-weighted optimization is 0.00000"},
      {"slfwt autotune 2 autotune;", "Auto-tuning (level 2) during searches (initial error margin 0.50000)"},
      {"slfwt autotune 0;", "Not auto-tuning during searches (error margin set to 0.50000"},
      {"slfwt autotune;", "Auto-tuning (level 1)"},
      {"slfwt exops 3;", "Allowing all transformations for characters below 3 states"},
      {"slfwt setlim 6;", "Pre-delimiting possible state-sets for characters with 6 states or more"},
      {"slfwt maxrepeat 4;", "Maximum repeat is 4 "},
      {"slfwt maxtbr 2;", "Maximum reroot distance under TBR is 2 "},
      {"slfwt backbuf 10;", "Maximum tree-buffering when swapping is 10"},
      {"slfwt useminset;", "Selecting optimization based on lineal optimization"},
      {"slfwt nouseminset;", "Selecting optimization based on score improvement"},
      {"slfwt nopoly;", "Polymorphic taxa considered as missing entries in auto-weighted optimization"},
      {"slfwt poly;", "Polymorphic taxa considered as such in auto-weighted optimization"},
      {"slfwt bogus;", "Unrecognized string in slfwt options: bogus"},
      {"slfwt autotune 3;", "Autotune level must be 0, 1 or 2"},
  };
  for (const Case& c : cases) EXPECT_NE(run_without_echo(c.command).find(c.printed), std::string::npos) << c.command;
  run_without_echo("slfwt verbose; slfwt no;");
  EXPECT_EQ(aw_settings.verbose, 0);  // "no" is the first keyword it begins: noverbose
  EXPECT_EQ(aw_settings.autotune, 1);  // a refused level leaves the level
  run_without_echo("slfwt timeout 0:1:5;");
  EXPECT_EQ(aw_settings.timeout, 65u);
  // Scores cut by the time limit are noted once, after the command, unless
  // verbose mode reported them already.
  aw_timed_out_chars = 2;
  EXPECT_NE(run_without_echo("slfwt;").find("the time limit cut the optimization of 2 character(s)"), std::string::npos);
  EXPECT_EQ(run_without_echo("slfwt;"), "");
  aw_settings.verbose = 1;
  aw_timed_out_chars = 1;
  EXPECT_EQ(run_without_echo("slfwt;"), "");
  EXPECT_EQ(aw_timed_out_chars, 0);
}

TEST_F(AutoWeighting, DataTheModeCannotHandleAreRefused) {
  run_without_echo("nstates 32;\nxread 1 4\na 0\nb H\nc 1\nd 2\n;\ntread (a (b (c d)));\nkimp +;\n");
  EXPECT_NE(run_without_echo("scores 0;").find("Auto-weighted optimization can handle 16 states at the most.\nCharacter 0 "
                                               "has too many states (18)"),
            std::string::npos);
  run_without_echo("kimp -; xwipe; nstates 16; xread 1 4\na 0\nb 1\nc 1\nd 0\n;\ntread (a (b (c d))) * (a b c d);\nkimp +;\n");
  EXPECT_NE(run_without_echo("scores 1;").find("Auto-weighted optimization can't be done on polytomous trees"),
            std::string::npos);
}

}  // namespace

namespace {

// Every tree that one SPR move (a clade clipped below a node other than the
// root and put on another branch, neither above the root nor above the
// outgroup, taxon 0) makes of tree.
std::vector<std::vector<int>> spr_neighbours(const std::vector<int>& tree) {
  const int root = ntax, nodes = tree[static_cast<size_t>(root)];
  auto inside = [&](int u, int clade) {
    for (; u != root; u = tree[static_cast<size_t>(u)])
      if (u == clade) return true;
    return false;
  };
  std::vector<std::vector<int>> out;
  for (int v = 0; v < nodes; ++v) {
    if (v == root || tree[static_cast<size_t>(v)] == root) continue;
    const int p = tree[static_cast<size_t>(v)];
    int sister = -1;
    for (int u = 0; u < nodes; ++u)
      if (u != v && u != root && tree[static_cast<size_t>(u)] == p) sister = u;
    for (int target = 0; target < nodes; ++target) {
      if (target == root || target == 0 || target == p || target == sister || inside(target, v)) continue;
      std::vector<int> t = tree;
      t[static_cast<size_t>(sister)] = t[static_cast<size_t>(p)];
      t[static_cast<size_t>(p)] = t[static_cast<size_t>(target)];
      t[static_cast<size_t>(target)] = p;
      out.push_back(t);
    }
  }
  return out;
}

// The score of a tree searched afresh for every character, not taken from
// the scores that the swapper left in memory.
double fresh_score(const int* tree) {
  aw_forget_scores();
  return aw_score_tree(tree);
}

TEST_F(AutoWeighting, SwappedTreesHaveTheirScoresAndNoBetterNeighbour) {
  std::mt19937 rng(8112);
  for (int round = 0; round < 4; ++round) {
    const int taxa = 7 + round, chars = 6;
    std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
    for (int t = 0; t < taxa; ++t) {
      text.append("t").append(std::to_string(t)).append(" ");
      for (int c = 0; c < chars; ++c) text += symbol(static_cast<int>(rng() % (2 + c % 3)));
      text += "\n";
    }
    text += ";\nkimp + 3;\nrseed " + std::to_string(round + 1) + ";\nhold 100;\n";
    run_without_echo(text);
    const std::string out = run_without_echo(round % 2 ? "mult = rep 2 spr;" : "mult = rep 2 tbr;");
    const size_t at = out.find("Best score (");
    ASSERT_NE(at, std::string::npos) << out;
    const double reported = std::stod(out.substr(out.find(": ", at) + 2));
    ASSERT_GT(ntrees, 0);
    for (int i = 0; i < ntrees; ++i) {
      std::vector<int> tree(tree_buffer[i], tree_buffer[i] + node_slots + 1);
      const double score = fresh_score(tree.data());
      EXPECT_NEAR(score, reported, 1e-5) << "tree " << i << ", round " << round;
      if (round % 2 == 0) continue;  // SPR neighbours: the SPR rounds
      for (const std::vector<int>& n : spr_neighbours(tree))
        ASSERT_GE(fresh_score(n.data()), score - 1e-9) << "tree " << i << ", round " << round;
    }
  }
}

}  // namespace

namespace {

// The score after the word "Best score (" of a search's report.
double reported_best(const std::string& out) {
  const size_t at = out.find("Best score (");
  if (at == std::string::npos) return -1.0;
  return std::stod(out.substr(out.find(": ", at) + 2));
}

TEST_F(AutoWeighting, EstimatedSwapsWithAWideMarginReachTheExactSwapsOptimum) {
  std::mt19937 rng(8113);
  for (int round = 0; round < 6; ++round) {
    const int taxa = 8 + round, chars = 8;
    std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
    for (int t = 0; t < taxa; ++t) {
      text.append("t").append(std::to_string(t)).append(" ");
      for (int c = 0; c < chars; ++c) text += (c + t) % 7 == 0 ? "?" : symbol(static_cast<int>(rng() % (2 + c % 4)));
      text += "\n";
    }
    // A caterpillar in a shuffled order of the taxa as the starting tree.
    std::vector<int> order(static_cast<size_t>(taxa));
    for (int t = 0; t < taxa; ++t) order[static_cast<size_t>(t)] = t;
    std::shuffle(order.begin() + 1, order.end(), rng);
    std::string start = "tread ";
    for (int i = 0; i + 1 < taxa; ++i) start.append("(t").append(std::to_string(order[static_cast<size_t>(i)])).append(" ");
    start.append("t").append(std::to_string(order.back())).append(static_cast<size_t>(taxa - 1), ')').append(";\n");
    text += ";\nkimp + 3;\nhold 100;\ncollapse none;\n";
    run_without_echo(text);
    const char* swap = round % 2 ? "bbreak = spr;" : "bbreak = tbr;";
    std::vector<std::vector<int>> found[2];
    double best[2];
    for (int estimated = 0; estimated < 2; ++estimated) {
      aw_estimate_moves = estimated != 0;
      run_without_echo(start + "slfwt errmargin 1000000 noautotune;\n");
      best[estimated] = reported_best(run_without_echo(swap));
      for (int i = 0; i < ntrees; ++i) found[estimated].emplace_back(tree_buffer[i], tree_buffer[i] + node_slots);
    }
    aw_estimate_moves = true;
    ASSERT_GT(best[0], 0.0) << round;
    EXPECT_DOUBLE_EQ(best[1], best[0]) << round;
    EXPECT_EQ(found[1], found[0]) << round;

    // With the usual margin every tree kept has the score reported.
    run_without_echo(start + "slfwt errmargin 0.5 autotune;\n");
    const double reported = reported_best(run_without_echo(swap));
    ASSERT_GT(ntrees, 0);
    for (int i = 0; i < ntrees; ++i) {
      std::vector<int> tree(tree_buffer[i], tree_buffer[i] + node_slots + 1);
      EXPECT_NEAR(fresh_score(tree.data()), reported, 1e-5) << "tree " << i << ", round " << round;
    }
  }
}

}  // namespace

namespace {

TEST_F(AutoWeighting, RatchetAndDriftKeepTreesOfTheScoreTheyReport) {
  std::mt19937 rng(8114);
  for (int round = 0; round < 4; ++round) {
    const int taxa = 9 + round, chars = 7;
    std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
    for (int t = 0; t < taxa; ++t) {
      text.append("t").append(std::to_string(t)).append(" ");
      for (int c = 0; c < chars; ++c) text += symbol(static_cast<int>(rng() % (2 + c % 3)));
      text += "\n";
    }
    text += ";\nkimp + 3;\nhold 50;\nrseed " + std::to_string(round + 1) + ";\nmult = rep 1 spr;\n";
    run_without_echo(text);
    const std::string out = run_without_echo(round % 2 ? "drift = iter 4;" : "ratchet = iter 4;");
    const size_t at = out.find("trees of score ");
    ASSERT_NE(at, std::string::npos) << out;
    const double reported = std::stod(out.substr(at + 15));
    ASSERT_GT(ntrees, 0);
    for (int i = 0; i < ntrees; ++i) {
      std::vector<int> tree(tree_buffer[i], tree_buffer[i] + node_slots + 1);
      EXPECT_NEAR(fresh_score(tree.data()), reported, 1e-5) << "tree " << i << ", round " << round;
    }
  }
}

}  // namespace

namespace {

// A tree's groups as sets of terminals, in order: equal for equal trees.
std::vector<uint32_t> group_key(const std::vector<int>& tree) {
  const int root = ntax, nodes = tree[static_cast<size_t>(root)];
  std::vector<uint32_t> below(static_cast<size_t>(nodes), 0);
  for (int t = 0; t < ntax; ++t)
    for (int u = t; u != root; u = tree[static_cast<size_t>(u)]) below[static_cast<size_t>(u)] |= 1u << t;
  std::vector<uint32_t> key;
  for (int v = ntax + 1; v < nodes; ++v) key.push_back(below[static_cast<size_t>(v)]);
  std::sort(key.begin(), key.end());
  return key;
}

std::string parenthetical(const std::vector<int>& tree, int v) {
  std::string text = v < ntax ? "t" : "(";
  if (v < ntax) return text.append(std::to_string(v));
  const int nodes = tree[static_cast<size_t>(ntax)];
  for (int u = 0; u < nodes; ++u)
    if (u != ntax && tree[static_cast<size_t>(u)] == v) text += parenthetical(tree, u) + " ";
  text.back() = ')';
  return text;
}

// With multiple trees kept, swapping from a tree of the best score keeps
// every tree of that score that chains of SPR moves through such trees
// reach, and no worse one; TBR keeps at least those. The trees of the best
// score are found by scoring every tree of the taxa.
TEST_F(AutoWeighting, SwappingKeepsTheTreesOfEqualScoreItReaches) {
  std::mt19937 rng(8115);
  int rounds_with_ties = 0;
  for (int round = 0; round < 8; ++round) {
    const int taxa = 7, chars = 4;
    std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
    for (int t = 0; t < taxa; ++t) {
      text.append("t").append(std::to_string(t)).append(" ");
      for (int c = 0; c < chars; ++c) text += symbol(static_cast<int>(rng() % (2 + c % 2)));
      text += "\n";
    }
    text += ";\nkimp + 3;\nhold 1000;\ncollapse none;\ntread (t0 (t1 (t2 (t3 (t4 (t5 t6))))));\n";
    run_without_echo(text);
    // Every tree, reached by SPR moves from the caterpillar.
    std::vector<int> first(tree_buffer[0], tree_buffer[0] + node_slots + 1);
    std::map<std::vector<uint32_t>, std::pair<std::vector<int>, double>> all;
    std::vector<std::vector<int>> todo = {first};
    all[group_key(first)] = {first, fresh_score(first.data())};
    while (!todo.empty()) {
      const std::vector<int> t = todo.back();
      todo.pop_back();
      for (const std::vector<int>& n : spr_neighbours(t)) {
        auto [at, fresh] = all.try_emplace(group_key(n));
        if (!fresh) continue;
        at->second = {n, fresh_score(n.data())};
        todo.push_back(n);
      }
    }
    ASSERT_EQ(all.size(), 945u);  // the rooted trees of six taxa below the outgroup
    double best = 1e300;
    for (const auto& [key, entry] : all) best = std::min(best, entry.second);
    std::vector<int> start;
    int optimal = 0;
    for (const auto& [key, entry] : all)
      if (entry.second <= best + 1e-7) {
        if (start.empty()) start = entry.first;
        ++optimal;
      }
    // The trees of the best score that SPR chains through them reach.
    std::set<std::vector<uint32_t>> reached = {group_key(start)};
    todo = {start};
    while (!todo.empty()) {
      const std::vector<int> t = todo.back();
      todo.pop_back();
      for (const std::vector<int>& n : spr_neighbours(t))
        if (all[group_key(n)].second <= best + 1e-7 && reached.insert(group_key(n)).second) todo.push_back(n);
    }
    if (optimal > 1) ++rounds_with_ties;
    for (const char* swap : {"bbreak = spr mulpars;", "bbreak = tbr mulpars;"}) {
      run_without_echo("keep 0;\ntread " + parenthetical(start, ntax) + ";\nslfwt errmargin 1000000;\n");
      const double reported = reported_best(run_without_echo(swap));
      EXPECT_NEAR(reported, best, 1e-5) << swap << " round " << round;
      std::set<std::vector<uint32_t>> kept;
      for (int i = 0; i < ntrees; ++i) {
        std::vector<int> tree(tree_buffer[i], tree_buffer[i] + node_slots + 1);
        EXPECT_NEAR(fresh_score(tree.data()), best, 1e-5) << swap << " tree " << i << ", round " << round;
        EXPECT_TRUE(kept.insert(group_key(tree)).second) << swap << " tree " << i << " kept twice, round " << round;
      }
      if (std::string(swap).find("spr") != std::string::npos)
        EXPECT_EQ(kept, reached) << "round " << round;
      else
        EXPECT_TRUE(std::includes(kept.begin(), kept.end(), reached.begin(), reached.end())) << "round " << round;
    }
    // With a suboptimal range the trees within it that SPR chains through
    // such trees reach.
    const double range = 1.0;
    std::set<std::vector<uint32_t>> within = {group_key(start)};
    todo = {start};
    while (!todo.empty()) {
      const std::vector<int> t = todo.back();
      todo.pop_back();
      for (const std::vector<int>& n : spr_neighbours(t))
        if (all[group_key(n)].second <= best + range + 1e-7 && within.insert(group_key(n)).second) todo.push_back(n);
    }
    run_without_echo("keep 0;\ntread " + parenthetical(start, ntax) + ";\nsubopt 1;\n");
    run_without_echo("bbreak = spr mulpars;");
    std::set<std::vector<uint32_t>> kept;
    for (int i = 0; i < ntrees; ++i) {
      std::vector<int> tree(tree_buffer[i], tree_buffer[i] + node_slots + 1);
      EXPECT_LE(fresh_score(tree.data()), best + range + 1e-5) << "tree " << i << ", round " << round;
      kept.insert(group_key(tree));
    }
    EXPECT_EQ(kept, within) << "round " << round;
    // A buffer that fills up still holds a tree of the score reported.
    run_without_echo("keep 0;\nhold 3;\nsubopt 5;\ntread (t0 (t1 (t2 (t3 (t4 (t5 t6))))));\n");
    const double found = reported_best(run_without_echo("bbreak = spr mulpars;"));
    double least = 1e300;
    for (int i = 0; i < ntrees; ++i) {
      std::vector<int> tree(tree_buffer[i], tree_buffer[i] + node_slots + 1);
      least = std::min(least, fresh_score(tree.data()));
    }
    EXPECT_NEAR(least, found, 1e-5) << "round " << round;
    EXPECT_LE(ntrees, 3);
    run_without_echo("subopt 0;\nhold 1000;");
    // Without multiple trees only the tree swapped is kept.
    run_without_echo("keep 0;\ntread " + parenthetical(start, ntax) + ";\n");
    ASSERT_EQ(ntrees, 1);
    run_without_echo("bbreak = tbr nomulpars;");
    EXPECT_EQ(ntrees, 1) << round;
    run_without_echo("bbreak: mulpars;");
  }
  EXPECT_GT(rounds_with_ties, 2);
}

}  // namespace

namespace {

// The bound of the search on the changes still needed never cuts off the
// optimum: strong concavity (k = 1), up to five states, equal and additive
// costs, missing entries, against every assignment.
TEST_F(AutoWeighting, SearchBoundsKeepTheOptimum) {
  std::mt19937 rng(8116);
  struct Case {
    int taxa, states;
    double k;
    bool additive;
  };
  const Case cases[] = {{8, 3, 1.0, false}, {8, 4, 1.0, false}, {7, 5, 2.0, false},
                        {8, 4, 1.0, true},  {7, 5, 3.0, true},  {8, 2, 1.0, false}};
  for (const Case& k : cases) {
    const int chars = 4;
    std::string text = "xread " + std::to_string(chars) + " " + std::to_string(k.taxa) + "\n";
    for (int t = 0; t < k.taxa; ++t) {
      text.append("t").append(std::to_string(t)).append(" ");
      for (int c = 0; c < chars; ++c)
        text += rng() % 9 == 0 ? "?" : symbol(static_cast<int>(rng() % static_cast<unsigned>(k.states)));
      text += "\n";
    }
    text += std::string(";\n") + (k.additive ? "ccode + .;\n" : "") + "kimp + " + std::to_string(k.k) + ";\n";
    run_without_echo(text);
    aw_settings.exops = 16;  // every transformation allowed
    aw_check_data(ntax);
    for (int tree_round = 0; tree_round < 4; ++tree_round) {
      const std::vector<int> tree = random_binary_tree(rng, k.taxa, node_slots);
      for (int c = 0; c < chars; ++c) {
        if (char_records[c].nstates_all < 2) continue;
        const Exhaustive e = exhaustive_optimum(tree, c, k.k);
        EXPECT_NEAR(aw_score_char(tree.data(), c), e.best, 1e-9)
            << k.taxa << " taxa, " << k.states << " states, k " << k.k << ", character " << c;
      }
    }
  }
}

// A score remembered for a tree serves every tree of the same shape over the
// terminals that observe the character (with the same number of nodes
// along each branch), and nothing else: on many random trees of few taxa
// with missing entries the remembered score equals the one searched afresh;
// after a cell or the concavity changes the scores follow.
TEST_F(AutoWeighting, RememberedScoresEqualFreshOnes) {
  std::mt19937 rng(8117);
  const int taxa = 8, chars = 6;
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    text.append("t").append(std::to_string(t)).append(" ");
    for (int c = 0; c < chars; ++c) text += (t + c) % 3 == 0 ? "?" : symbol(static_cast<int>(rng() % (2 + c % 3)));
    text += "\n";
  }
  run_without_echo(text + ";\nkimp + 1;\n");
  aw_check_data(ntax);
  aw_forget_scores();
  aw_scores_remembered = 0;
  auto compare_all = [&](int trees, const char* when) {
    for (int i = 0; i < trees; ++i) {
      const std::vector<int> tree = random_binary_tree(rng, taxa, node_slots);
      for (int c = 0; c < chars; ++c) {
        const double remembered = aw_score_char_remembered(tree.data(), c);
        EXPECT_NEAR(char_records[c].fit, remembered, 1e-12);
        EXPECT_NEAR(remembered, aw_score_char(tree.data(), c), 1e-9) << when << ", tree " << i << ", character " << c;
      }
    }
  };
  compare_all(400, "first");
  EXPECT_GT(aw_scores_remembered, 0);
  set_cell(1, 1, get_cell(1, 1) == 1u ? 2u : 1u);
  compare_all(150, "after a cell changed");
  run_without_echo("kimp + 4;\n");
  aw_check_data(ntax);
  compare_all(150, "after the concavity changed");

  // A node along a branch, left by a terminal without observations, can
  // take a state of its own: the 2 of X is reached through a 1 at the node
  // above it (one more 0 -> 1 and 1 -> 2, both frequent and cheap under
  // k = 1) rather than by a first 0 -> 2. Both trees have the same shape
  // over the observing terminals, but not the same nodes along X's branch.
  run_without_echo(
      "xread 1 16\nO 0\nZ1 0\nZ2 0\nZ3 0\nS 0\nX 2\nM ?\nA1 1\nA2 1\nA3 1\nB1 1\nB2 1\nB3 1\n"
      "C1 2\nC2 2\nC3 2\n;\nkimp + 1;\nhold 10;\n"
      "tread (O (Z1 ((A1 (B1 C1)) (Z2 ((A2 (B2 C2)) (Z3 ((A3 (B3 C3)) (S (X M)))))))))"
      " * (O (Z1 ((A1 (B1 C1)) (Z2 ((A2 (B2 C2)) (Z3 ((A3 (B3 (C3 M))) (S X))))))));\n");
  aw_check_data(ntax);
  ASSERT_EQ(ntrees, 2);
  std::vector<int> through(tree_buffer[0], tree_buffer[0] + node_slots + 1),
      beside(tree_buffer[1], tree_buffer[1] + node_slots + 1);
  aw_forget_scores();
  const double first = aw_score_char_remembered(through.data(), 0);
  const double second = aw_score_char_remembered(beside.data(), 0);
  // Four origins of 1 and four changes 1 -> 2.
  EXPECT_NEAR(first, 2.0 * cumulative(4, 1.0), 1e-9);
  EXPECT_NEAR(second, aw_score_char(beside.data(), 0), 1e-9);
  EXPECT_GT(second, first + 0.05);
}

}  // namespace

namespace {

// The auto-weighted swapper keeps the trees it reaches in the buffer and
// reports no moves, so swap-collapsing cannot use it: the SPR and TBR rules
// collapse as rule 3 does (with a note), `chkmoves` is refused, and the
// buffer keeps its trees either way (the swapper once replaced and added
// trees there, some of them missing taxa).
TEST_F(AutoWeighting, SwapCollapsingAndMoveCountsLeaveTheBufferAlone) {
  const std::string data =
      "xread 10 7\nAlpha 0011[01]0?100\nBeta 0101100-11\nGamma 1100?01101\nDelta 1010110011\n"
      "Epsilon 0110001100\nZeta 1001[12]11021\nEta 0000001210\n;\n"
      "tread (Alpha (Beta (Gamma (Delta (Epsilon (Zeta Eta)))))) * (Alpha ((Beta Gamma) (Delta (Epsilon (Zeta "
      "Eta)))));\nkimp + 7;\n";
  // Rule 3 itself first: what the swapping rules must give.
  run_without_echo(data + "collapse 3;");
  const std::string rule3_consensus = run_without_echo("nelsen;");
  run_without_echo("condense;");
  const std::vector<std::vector<int>> rule3_condensed = stored_trees();
  ASSERT_EQ(rule3_condensed.size(), 2u);
  for (const char* rule : {"spr", "tbr"}) {
    run_without_echo("kimp -; xwipe;" + data + "collapse " + rule + ";");
    const std::vector<std::vector<int>> read = stored_trees();
    const std::string consensus = run_without_echo("nelsen;");
    EXPECT_TRUE(contains(consensus, rule3_consensus.substr(rule3_consensus.find("Strict consensus")))) << rule;
    EXPECT_EQ(stored_trees(), read) << rule;
    EXPECT_TRUE(contains(run_without_echo("chkmoves;"),
                         "Sorry, TBR moves can't be counted under auto-weighted optimization"))
        << rule;
    EXPECT_EQ(stored_trees(), read) << rule;
    run_without_echo("condense;");
    EXPECT_EQ(stored_trees(), rule3_condensed) << rule;
  }
}

}  // namespace
