// TBR move counts against a brute force: every clade (the side of a branch
// without the outgroup) is joined by every branch of its own to every branch
// of the rest of the tree; each tree is built and scored character by
// character. A move counts when the tree is not longer and the clade goes
// to another branch; its distance is the number of branches from the clade
// to the new branch, less one; a rerooting of the clade on a node at depth
// d below it, in a move that is not longer, gives that node depth d - 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/search_engine.h"
#include "interp/tree_vectors.h"
#include "search/duplicate_trees.h"
#include "search/move_counts.h"
#include "test_fixtures.h"
#include "unrooted_trees.h"

namespace {

int depth_of(const int* tree, int v) {
  int d = 0;
  for (; v != ntax; v = tree[v]) ++d;
  return d;
}

// Branches on the path between nodes a and b of a stored tree.
int path_length(const int* tree, int a, int b) {
  int da = depth_of(tree, a), db = depth_of(tree, b), n = 0;
  for (; da > db; --da, ++n) a = tree[a];
  for (; db > da; --db, ++n) b = tree[b];
  for (; a != b; n += 2) {
    a = tree[a];
    b = tree[b];
  }
  return n;
}

// The node of the original tree that stands for an edge of a part: its
// lower end; the edge of the root (outgroup to the other side) stands for
// the root's child that is not the outgroup.
int lower_end(const int* tree, const Edge& e) {
  auto [a, b] = e;
  if (a != ntax && tree[a] == b) return a;
  if (b != ntax && tree[b] == a) return b;
  return a == 0 ? b : a;
}

std::vector<NodeMoves> brute_force_moves(const int* tree) {
  std::vector<int> copy(tree, tree + node_slots + 1);
  const double length = score_tree_by_chars(copy.data());
  const std::vector<Edge> edges = unrooted_edges(tree);
  std::vector<NodeMoves> out(static_cast<size_t>(node_slots) + 1);
  // The last edge is the root's; it holds the outgroup alone.
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    const auto [v, p] = edges[k];
    const std::vector<Edge> rest = part(edges, k, p, false);
    const std::vector<Edge> clade = part(edges, k, v, false);
    const auto rest_joins = joins(rest, p, p);
    const auto clade_joins = joins(clade, v, v);
    for (size_t i = 0; i < rest_joins.size(); ++i)
      for (size_t j = 0; j < clade_joins.size(); ++j) {
        std::vector<Edge> t = rest_joins[i].first;
        t.insert(t.end(), clade_joins[j].first.begin(), clade_joins[j].first.end());
        t.emplace_back(rest_joins[i].second, clade_joins[j].second);
        const std::vector<int> built = rooted_on_zero(t);
        if (score_tree_by_chars(built.data()) > length + 1e-9) continue;
        // The rooting: the last edge of the clade is the one it had.
        if (v >= ntax && j + 1 < clade.size()) {
          const int q = lower_end(tree, clade[j]);
          const int d = depth_of(tree, q) - depth_of(tree, v) - 1;
          NodeMoves& m = out[static_cast<size_t>(q)];
          if (d > m.depth) m.depth = d;
        }
        // The last edge of the rest is the one the clade left.
        if (i + 1 == rest.size()) continue;
        NodeMoves& m = out[static_cast<size_t>(v)];
        ++m.moves;
        m.distance = std::max(m.distance, path_length(tree, v, lower_end(tree, rest[i])) - 1);
      }
  }
  return out;
}

void expect_counts_match(const std::string& label) {
  int checked_moves = 0;
  for (int i = 0; i < ntrees; ++i) {
    const int* tree = tree_buffer[i];
    // Scoring by characters gives the search memory back: set up anew.
    begin_tree_scoring();
    const std::vector<NodeMoves> got = count_tbr_moves(tree);
    const std::vector<NodeMoves> expected = brute_force_moves(tree);
    for (int v = 0; v < tree[ntax]; ++v) {
      const NodeMoves& g = got[static_cast<size_t>(v)];
      const NodeMoves& e = expected[static_cast<size_t>(v)];
      EXPECT_EQ(g.moves, e.moves) << label << " tree " << i << " node " << v;
      EXPECT_EQ(g.distance, e.distance) << label << " tree " << i << " node " << v;
      EXPECT_EQ(g.depth, e.depth) << label << " tree " << i << " node " << v;
      checked_moves += e.moves;
    }
  }
  EXPECT_GT(checked_moves, 0) << label;
}

TEST(MoveCounts, EqualTheMovesOfABruteForceOnShortestTrees) {
  default_search_settings();
  run_without_echo("report-; proc " + data_path("vinther2008.qor") +
                   "; rseed 5; mult=wagner rep 3 hold 1; hold 4; bbreak=tbr;");
  ASSERT_GT(ntrees, 0);
  expect_counts_match("vinther");
}

TEST(MoveCounts, EqualTheMovesOfABruteForceWithManyTies) {
  default_search_settings();
  // Few characters on nine taxa: most moves keep the length.
  run_without_echo(
      "report-; xread 4 9 a 0000 b 0011 c 1100 d 1111 e 0101 f 1010 g 0110 h 1001 i 0012;"
      "rseed 3; mult=wagner rep 2 hold 1; hold 3; bbreak=tbr;");
  ASSERT_GT(ntrees, 0);
  expect_counts_match("ties");
}

TEST(MoveCounts, CommandRefusalsAndLimits) {
  default_search_settings();
  run_without_echo("report-; xread 4 9 a 0000 b 0011 c 1100 d 1111 e 0101 f 1010 g 0110 h 1001 i 0012;"
                   "rseed 3; mult=wagner rep 2 hold 1; hold 3; bbreak=tbr;");
  ASSERT_GE(ntrees, 2);
  struct Case {
    std::string command, message;
  };
  const std::vector<Case> refusals = {
      {"chkmoves * 0 > 3;", "Can't show tree and place/remove taxa in/from groups"},
      {"chkmoves 0 > 32;", "Only taxon groups 0-31 can be defined"},
      {"chkmoves 0 > 1 < 2;", "Cannot specify more than one group to place/remove taxa"},
      {"chkmoves / ;", "Must specify maximum value to report..."},
      {"chkmoves \\ ;", "Must specify numbers of values to report..."},
      // User variables exist only with macros on (naming one once read
      // outside the variables' store).
      {"macro -; chkmoves 0 = 2;", "This option is legal only when macros are enabled"},
  };
  for (const Case& c : refusals) {
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(contains(out, c.message)) << c.command << "\n" << out;
  }
  // "\ 1" prints only the nodes sharing the largest count; "/ 0" every node.
  begin_tree_scoring();
  const std::vector<NodeMoves> m = count_tbr_moves(tree_buffer[0]);
  int largest = 0, sharing = 0, nodes = 0;
  for (int v = 0; v < tree_buffer[0][ntax]; ++v) largest = std::max(largest, m[static_cast<size_t>(v)].moves);
  for (int v = 0; v < tree_buffer[0][ntax]; ++v) {
    sharing += m[static_cast<size_t>(v)].moves == largest;
    ++nodes;
  }
  auto rows = [](const std::string& out) {
    int n = 0;
    for (size_t at = out.find("\n "); at != std::string::npos; at = out.find("\n ", at + 1))
      if (out.size() > at + 8 && out[at + 7] >= '0' && out[at + 7] <= '9') ++n;
    return n;
  };
  ASSERT_GT(largest, 0);
  EXPECT_EQ(rows(run_without_echo("chkmoves 0 \\ 1;")), sharing);
  EXPECT_EQ(rows(run_without_echo("chkmoves 0 / 0;")), nodes);
  // The taxa of the reported clades go into group 3.
  run_without_echo("chkmoves 0 \\ 1 > 3;");
  EXPECT_TRUE(taxon_groups_defined & (1u << 3));
}

// A time-out stops the counts as it stops any long run. The clock moves on
// by 1.5 s at every reading, so that the one-second time-out has passed at
// the first look, whatever the machine's speed: the command ends with the
// time-out's message before any table, and the trees and the taxon groups
// stay as they were.
TEST(MoveCounts, TimeOutEndsTheCommandAndLeavesTreesAndGroups) {
  default_search_settings();
  run_without_echo("report-; xread 4 9 a 0000 b 0011 c 1100 d 1111 e 0101 f 1010 g 0110 h 1001 i 0012;"
                   "rseed 3; mult=wagner rep 2 hold 1; hold 3; bbreak=tbr;");
  ASSERT_GE(ntrees, 2);
  std::vector<std::vector<int>> trees;
  for (int t = 0; t < ntrees; ++t) trees.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
  const std::vector<uint32_t> groups(taxon_groups, taxon_groups + ntax);
  const uint32_t defined = taxon_groups_defined;
  set_clock_step_ms(1500);
  const std::string out = run_without_echo("timeout 1; chkmoves > 3;");
  set_clock_step_ms(0);
  run_without_echo("timeout 0;");
  EXPECT_TRUE(contains(out, "Interrupting search (time is out!)")) << out;
  EXPECT_FALSE(contains(out, "TBR moves")) << out;
  ASSERT_EQ(ntrees, static_cast<int>(trees.size()));
  for (int t = 0; t < ntrees; ++t)
    EXPECT_EQ(std::vector<int>(tree_buffer[t], tree_buffer[t] + node_slots), trees[static_cast<size_t>(t)]) << t;
  EXPECT_EQ(std::vector<uint32_t>(taxon_groups, taxon_groups + ntax), groups);
  EXPECT_EQ(taxon_groups_defined, defined);
  // The next command runs as usual.
  EXPECT_TRUE(contains(run_without_echo("chkmoves 0 / 0;"), "Tree 0, TBR moves"));
}

// The values of cells first .. first + n - 1 of a user array (or of a row
// "M[1" of a matrix), as the macro language prints them.
std::vector<int> user_values(const std::string& ref, int n) {
  std::string text = "quote";
  for (int i = 0; i < n; ++i) text += " '" + ref + (ref.find('[') == std::string::npos ? "[" : " ") + std::to_string(i) + "]'";
  std::string out = run_without_echo(text + ";");
  std::vector<int> values;
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = out.find_first_of("-0123456789", at);
    if (at == std::string::npos) break;
    size_t used = 0;
    values.push_back(std::stoi(out.substr(at), &used));
    at += used;
  }
  return values;
}

// `chkmoves = V` puts the count of every node of the tree into V, which may
// be a row of a matrix: at least as many values as the tree has nodes, and
// a longer array takes them with a warning.
TEST(MoveCounts, AUserArrayOrRowTakesTheCountOfEveryNode) {
  default_search_settings();
  run_without_echo("report-; xread 4 9 a 0000 b 0011 c 1100 d 1111 e 0101 f 1010 g 0110 h 1001 i 0012;"
                   "rseed 3; mult=wagner rep 2 hold 1; hold 3; bbreak=tbr;");
  ASSERT_GE(ntrees, 1);
  const int nodes = tree_node_count(tree_buffer[0]);
  begin_tree_scoring();
  const std::vector<NodeMoves> m = count_tbr_moves(tree_buffer[0]);
  std::vector<int> counts;
  for (int v = 0; v < nodes; ++v) counts.push_back(m[static_cast<size_t>(v)].moves);
  ASSERT_GT(*std::max_element(counts.begin(), counts.end()), 0);
  const std::string n = std::to_string(nodes);
  run_without_echo("macro=; var: V[" + n + "] M[3 " + n + "] S[5] L[" + std::to_string(nodes + 4) + "];" +
                   "loop 0 " + std::to_string(nodes - 1) + " set M[0 #0] -1; set M[2 #0] -1; stop;");
  std::string out = run_without_echo("chkmoves 0 = V;");
  EXPECT_EQ(user_values("V", nodes), counts) << out;
  out = run_without_echo("chkmoves 0 = M[1];");
  EXPECT_FALSE(contains(out, "not a 1-dim array")) << out;
  EXPECT_EQ(user_values("M[1", nodes), counts) << out;
  EXPECT_EQ(user_values("M[0", nodes), std::vector<int>(static_cast<size_t>(nodes), -1));
  EXPECT_EQ(user_values("M[2", nodes), std::vector<int>(static_cast<size_t>(nodes), -1));
  out = run_without_echo("chkmoves 0 = L;");
  EXPECT_TRUE(contains(out, n + " values will be used (vector has " + std::to_string(nodes + 4) + " values)")) << out;
  EXPECT_EQ(user_values("L", nodes), counts) << out;
  out = run_without_echo("chkmoves 0 = S;");
  EXPECT_TRUE(contains(out, "At least " + n + " values expected, vector has 5")) << out;
  out = run_without_echo("chkmoves 0 = M;");
  EXPECT_TRUE(contains(out, "Name/number of one-dimensional array expected")) << out;
  run_without_echo("macro-;");
}

}  // namespace
