// The heuristic of matchtax ("!") against an independent reckoning of its
// cost: each tree's groups as binary characters counted by exact small
// parsimony on the other tree (taxa absent from a group's tree count as
// missing), plus P + 1 for every taxon found in one tree only that is left
// unmatched. Two trees that differ only in the names of their one-tree taxa
// must be matched back; on small trees the best cost must be the optimum
// over every set of correspondences; the same seed gives the same result;
// refusals leave the trees as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "trees/relabelling_search.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Tree text of a random binary tree of `label.size()` terminals, terminal i
// written as taxon label[i]; label[0] stays the root's first child.
std::string tree_text(const std::vector<int>& shape, const std::vector<int>& label) {
  const int m = static_cast<int>(label.size());
  std::vector<std::vector<int>> kids(at(2 * m));
  for (int v = 0; v < 2 * m - 1; ++v)
    if (v != m) kids[at(shape[at(v)])].push_back(v);
  std::function<std::string(int)> write = [&](int v) {
    if (v < m) return std::to_string(label[at(v)]);
    std::string s = "(";
    for (size_t i = 0; i < kids[at(v)].size(); ++i) {
      if (i) s += ' ';
      s += write(kids[at(v)][i]);
    }
    return s + ")";
  };
  return write(m);
}

// Fewest changes of a character (0, 1, or 2 for missing) on a tree with
// absent terminals (entry 0).
int changes(const int* tree, const std::vector<int>& state) {
  const int n = tree[ntax];
  std::vector<std::array<int, 2>> cost(at(n), {0, 0});
  std::vector<int> depth(at(n), 0), order;
  for (int v = 0; v < n; ++v) {
    if (v < ntax && tree[v] <= 0) continue;
    for (int u = v; u != ntax; u = tree[u]) ++depth[at(v)];
    order.push_back(v);
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) { return depth[at(a)] > depth[at(b)]; });
  for (int t = 0; t < ntax; ++t)
    if (state[at(t)] != 2) cost[at(t)] = {state[at(t)] ? 1000 : 0, state[at(t)] ? 0 : 1000};
  for (int v : order) {
    if (v == ntax) continue;
    for (int s = 0; s < 2; ++s)
      cost[at(tree[v])][at(s)] += std::min(cost[at(v)][at(s)], cost[at(v)][at(1 - s)] + 1);
  }
  return std::min(cost[at(ntax)][0], cost[at(ntax)][1]);
}

// Extra steps of the groups of `from` on `onto`.
int group_cost(const int* from, const int* onto) {
  int total = 0;
  for (int v = ntax + 1; v < from[ntax]; ++v) {
    std::vector<int> state(at(ntax), 2);
    for (int t = 0; t < ntax; ++t) {
      if (from[t] <= 0 || onto[t] <= 0) continue;
      state[at(t)] = 0;
      for (int u = from[t]; u != ntax; u = from[u])
        if (u == v) state[at(t)] = 1;
    }
    total += std::max(0, changes(onto, state) - 1);
  }
  return total;
}

// The cost of a set of correspondences (partner per taxon, -1 unmatched):
// in B each matched A-only taxon stands where its partner stood.
int matching_cost(const std::vector<int>& a, const std::vector<int>& b, const std::vector<int>& partner, int penalty) {
  std::vector<int> relabelled = b;
  int unmatched = 0;
  for (int t = 0; t < ntax; ++t) {
    const bool one_tree = (a[at(t)] > 0) != (b[at(t)] > 0);
    if (!one_tree) continue;
    if (partner[at(t)] < 0) ++unmatched;
    if (a[at(t)] > 0 && partner[at(t)] >= 0) {
      relabelled[at(t)] = b[at(partner[at(t)])];
      relabelled[at(partner[at(t)])] = 0;
    }
  }
  return group_cost(a.data(), relabelled.data()) + group_cost(relabelled.data(), a.data()) +
         unmatched * (penalty + 1);
}

// The least cost over every set of correspondences.
int optimal_cost(const std::vector<int>& a, const std::vector<int>& b, int penalty) {
  std::vector<int> a_only, b_only;
  for (int t = 0; t < ntax; ++t) {
    if (a[at(t)] > 0 && b[at(t)] <= 0) a_only.push_back(t);
    if (b[at(t)] > 0 && a[at(t)] <= 0) b_only.push_back(t);
  }
  std::vector<int> partner(at(ntax), -1);
  int best = 1 << 30;
  std::function<void(size_t)> enumerate = [&](size_t k) {
    if (k == a_only.size()) {
      best = std::min(best, matching_cost(a, b, partner, penalty));
      return;
    }
    const int x = a_only[k];
    for (int y : b_only) {
      if (partner[at(y)] >= 0) continue;
      partner[at(x)] = y;
      partner[at(y)] = x;
      enumerate(k + 1);
      partner[at(x)] = partner[at(y)] = -1;
    }
    enumerate(k + 1);
  };
  enumerate(0);
  return best;
}

int taxon_of(const std::string& name) { return std::stoi(name.substr(1)); }

struct ListResult {
  int best = -1;
  std::map<int, std::vector<int>> synonyms;  // -1 for "?"
};

// "Heuristic matchings (best score: N)" and the lines "   tA (xN): tB, ?, ".
ListResult parse_list(const std::string& out) {
  ListResult r;
  const size_t head = out.find("Heuristic matchings (best score: ");
  if (head == std::string::npos) return r;
  r.best = std::stoi(out.substr(head + 33));
  std::istringstream lines(out.substr(head));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && starts_with(line, "   t")) {
    std::istringstream words(line);
    std::string name, count, word;
    words >> name >> count;
    std::vector<int>& list = r.synonyms[taxon_of(name)];
    while (words >> word) list.push_back(word == "?," ? -1 : taxon_of(word));
  }
  return r;
}

// The sets of "Correspondence N: tA = tB, tC = ?, " lines.
std::vector<std::vector<int>> parse_sets(const std::string& out) {
  std::vector<std::vector<int>> sets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!starts_with(line, "Correspondence ")) continue;
    std::vector<int> partner(at(ntax), -1);
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string left, equals, right;
    while (words >> left >> equals >> right) {
      right.pop_back();
      if (right == "?") continue;
      partner[at(taxon_of(left))] = taxon_of(right);
      partner[at(taxon_of(right))] = taxon_of(left);
    }
    sets.push_back(partner);
  }
  return sets;
}

class HeuristicMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override { default_tree_settings(); }
  void TearDown() override { relabelling_sizes = RelabellingSizes{}; }
  void load(int taxa) {
    std::string text = "xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " " + std::to_string(t % 2);
    text += "; collapse notemp; rseed 1;";
    run_without_echo(text);
    ASSERT_EQ(ntax, taxa);
  }
  // Trees 0 and 1 from texts; returns their vectors.
  std::pair<std::vector<int>, std::vector<int>> store(const std::string& a, const std::string& b) {
    run_without_echo("tread " + a + " * " + b + ";");
    EXPECT_EQ(ntrees, 2);
    return {std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots + 1),
            std::vector<int>(tree_buffer[1], tree_buffer[1] + node_slots + 1)};
  }
};

TEST_F(HeuristicMatchingTest, TreesDifferingOnlyInNamesAreMatchedBack) {
  std::mt19937 rng(11);
  for (const auto& [shared, unshared] : {std::pair{6, 3}, std::pair{8, 4}, std::pair{10, 6}, std::pair{14, 6}}) {
    const int m = shared + unshared;
    load(shared + 2 * unshared);
    const std::vector<int> shape = random_binary_tree(rng, m, 2 * m);
    // Terminal i is taxon i in A; in B the one-tree terminals take the
    // B-only taxa in a random order.
    std::vector<int> in_a(at(m)), in_b(at(m));
    std::vector<int> b_names;
    for (int i = 0; i < unshared; ++i) b_names.push_back(m + i);
    std::shuffle(b_names.begin(), b_names.end(), rng);
    for (int i = 0; i < m; ++i) {
      in_a[at(i)] = i;
      in_b[at(i)] = i < shared ? i : b_names[at(i - shared)];
    }
    const auto [a, b] = store(tree_text(shape, in_a), tree_text(shape, in_b));
    const ListResult r = parse_list(run_without_echo("matchtax ! & + : 0 [8] 0 1 x 2 6 3;"));
    ASSERT_EQ(r.best, 0) << m;
    for (int i = shared; i < m; ++i) {
      const std::vector<int>& list = r.synonyms.at(i);
      EXPECT_NE(std::find(list.begin(), list.end(), in_b[at(i)]), list.end()) << "taxon " << i;
      EXPECT_EQ(std::find(list.begin(), list.end(), -1), list.end()) << "taxon " << i;
    }
    // Every set shown has the cost found, worked out apart.
    const std::vector<std::vector<int>> sets = parse_sets(run_without_echo("matchtax ! + : 0 [8] 0 1 x 2 6 3;"));
    ASSERT_FALSE(sets.empty());
    for (const std::vector<int>& partner : sets) EXPECT_EQ(matching_cost(a, b, partner, 0), 0);
    EXPECT_EQ(std::vector<int>(tree_buffer[1], tree_buffer[1] + node_slots + 1), b);
  }
}

// Independent shapes, as many or fewer B-only taxa than A-only ones, with
// and without a penalty: the heuristic reaches the optimum and every set it
// shows costs what it reports.
TEST_F(HeuristicMatchingTest, SmallTreesReachTheBestOverEveryMatching) {
  std::mt19937 rng(3);
  bool some_cost = false;
  struct Case {
    int shared, a_only, b_only, penalty;
  };
  for (const Case c : {Case{4, 2, 2, 0}, Case{4, 3, 2, 0}, Case{5, 2, 2, 1}, Case{3, 3, 3, 0}, Case{4, 3, 1, 1},
                       Case{5, 3, 3, 2}}) {
    const int taxa = c.shared + c.a_only + c.b_only;
    for (int round = 0; round < 3; ++round) {
      load(taxa);
      std::vector<int> in_a, in_b;
      for (int i = 0; i < c.shared + c.a_only; ++i) in_a.push_back(i);
      for (int i = 0; i < c.shared; ++i) in_b.push_back(i);
      for (int i = 0; i < c.b_only; ++i) in_b.push_back(c.shared + c.a_only + i);
      const std::string ta = tree_text(random_binary_tree(rng, static_cast<int>(in_a.size()), 2 * taxa), in_a);
      const std::string tb = tree_text(random_binary_tree(rng, static_cast<int>(in_b.size()), 2 * taxa), in_b);
      const auto [a, b] = store(ta, tb);
      const int optimum = optimal_cost(a, b, c.penalty);
      some_cost |= optimum > 0;
      const std::string options = " + : " + std::to_string(c.penalty) + " [20] 0 1 x 2 8 3;";
      const ListResult r = parse_list(run_without_echo("matchtax ! &" + options));
      EXPECT_EQ(r.best, optimum) << ta << " " << tb;
      for (const std::vector<int>& partner : parse_sets(run_without_echo("matchtax !" + options)))
        EXPECT_EQ(matching_cost(a, b, partner, c.penalty), r.best) << ta << " " << tb;
    }
  }
  EXPECT_TRUE(some_cost);
}

TEST_F(HeuristicMatchingTest, SameSeedSameResultAndTreesKept) {
  load(12);
  const auto [a, b] = store("(0 (1 (6 (2 (7 (3 8))))) (4 (5 9)))", "(0 (1 (10 (2 (3 11)))) (4 (5 (9 6))))");
  const std::string command = "matchtax ! & [6] 0 1 x 2 4 2;";
  const std::string first = run_without_echo(command);
  EXPECT_EQ(run_without_echo(command), first);
  run_without_echo("rseed 7;");
  EXPECT_NE(run_without_echo(command), "");
  run_without_echo("rseed 1;");
  EXPECT_EQ(run_without_echo(command), first);
  EXPECT_EQ(std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots + 1), a);
  EXPECT_EQ(std::vector<int>(tree_buffer[1], tree_buffer[1] + node_slots + 1), b);
}

TEST_F(HeuristicMatchingTest, RefusalsLeaveTreesAndSizes) {
  load(8);
  run_without_echo("tread (0 (1 (2 (3 4)))) * (0 (1 (5 (3 6)))) * (1 (0 (5 (3 6)))) * (0 (1 (2 (3 4 5))));");
  ASSERT_EQ(ntrees, 4);
  const std::vector<int> before(tree_buffer[2], tree_buffer[2] + node_slots + 1);
  relabelling_sizes = RelabellingSizes{3, 7, 2};
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"matchtax ! 0 2;", "To match labels, both trees must be rooted on the outgroup"},
      {"matchtax ! 0 0;", "This algorithm can be used to match labels for 2 or more unshared taxa"},
      {"matchtax ! 0 3;", "This algorithm can be used to match labels for 2 or more unshared taxa"},
      {"matchtax ! 0 1 x 0 1 1;", "Specify: number of starting points, cycles, and rounds (all more than 0)"},
      {"matchtax ! [4 0 1;", "Need closing bracket"},
      {"matchtax ! 0 9;", "Tree number 9 ?"},
      {"matchtax ! 0 1 / t0 = t5;", "Taxa for user-set correspondences must be present"},
  };
  for (const auto& c : cases) {
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(contains(out, c.message)) << c.command << "\n" << out;
    EXPECT_EQ(ntrees, 4) << c.command;
    EXPECT_EQ(std::vector<int>(tree_buffer[2], tree_buffer[2] + node_slots + 1), before) << c.command;
    EXPECT_EQ(relabelling_sizes.starting_points, 3) << c.command;
    EXPECT_EQ(relabelling_sizes.cycles, 7) << c.command;
  }
}

}  // namespace
