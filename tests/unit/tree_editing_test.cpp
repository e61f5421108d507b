// Tree editing: random moves, reroots and collapses in the quiet mode must
// leave a proper tree each time (every taxon once, no node with a single
// descendant, the node count equal to the nodes in use), and a move keeps
// the node count unless it needs a new node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "test_fixtures.h"

namespace {

// Empty when the stored tree is proper, else what is wrong.
std::string tree_fault(const int* tree) {
  const int n = tree[ntax];
  std::vector<int> children(static_cast<size_t>(n), 0);
  for (int v = 0; v < n; ++v) {
    if (v == ntax) continue;
    const int p = tree[v];
    if (p < ntax || p >= n) return "node " + std::to_string(v) + " has parent " + std::to_string(p);
    ++children[static_cast<size_t>(p)];
  }
  for (int v = ntax; v < n; ++v)
    if (children[static_cast<size_t>(v)] < 2) return "node " + std::to_string(v) + " has one descendant or none";
  for (int t = 0; t < ntax; ++t) {
    int steps = 0;
    for (int a = t; a != ntax; a = tree[a])
      if (++steps > n) return "cycle above " + std::to_string(t);
  }
  return "";
}

TEST(TreeEditing, RandomStepsLeaveProperTrees) {
  default_tree_settings();
  run_without_echo("report-; xread 1 9 a 0 b 0 c 0 d 0 e 0 f 1 g 1 h 1 i 1; rseed 2; randtrees 1;");
  ASSERT_EQ(ntrees, 1);
  uint32_t x = 99;
  auto draw = [&](int below) {
    x = x * 1103515245u + 12345u;
    return static_cast<int>((x >> 16) % static_cast<uint32_t>(below));
  };
  int moves = 0;
  for (int step = 0; step < 400; ++step) {
    const int* tree = tree_buffer[0];
    const int n = tree[ntax];
    const int before = n;
    int from = draw(n), to = draw(n);
    std::string command;
    if (draw(8) == 0 && n > ntax + 2)
      command = "edit ] 0 = / " + std::to_string(ntax + 1 + draw(n - ntax - 1)) + " ;";
    else
      command = "edit ] 0 = " + std::to_string(from) + " " + std::to_string(to) + " ;";
    std::string shape;
    for (int v = 0; v < n; ++v) shape += std::to_string(tree[v]) + " ";
    const std::string out = run_without_echo(command);
    const std::string fault = tree_fault(tree_buffer[0]);
    ASSERT_EQ(fault, "") << command << "\n" << shape << "\n" << out;
    if (command.find('/') == std::string::npos && out.find("Cannot") == std::string::npos &&
        out.find("does not belong") == std::string::npos) {
      // A move or a reroot of a binary-enough tree never adds a node unless
      // the old place had more than two branches.
      EXPECT_LE(tree_buffer[0][ntax], before + 1) << command;
      ++moves;
    }
  }
  EXPECT_GT(moves, 100);
}

}  // namespace
