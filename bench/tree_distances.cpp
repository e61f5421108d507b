// Speed of the Robinson-Foulds distances over all pairs of a set of trees:
// 1,000 random trees of 500 taxa, unrelated or each a variant of one base
// tree (a few taxa swapped, as the trees of one search differ). Measured
// through the expression rfdist (the tree-list frame with its split sets
// made once per tree) and, for the algorithm alone, the split sets and
// their pairwise comparison. Prints the data size and pairs per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "search/tree_buffer.h"
#include "trees/rf_distances.h"

namespace {

uint32_t seed = 12345;
int next_value() {
  seed = seed * 1103515245u + 12345u;
  return static_cast<int>((seed >> 16) & 0x7fff);
}
int below(int n) { return static_cast<int>(((static_cast<uint32_t>(next_value()) << 15) | next_value()) % n); }

std::string matrix(int taxa) {
  std::string text = "xread 1 " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    text += 't';
    text += std::to_string(t);
    text += t % 2 ? " 1\n" : " 0\n";
  }
  return text + ";\n";
}

void random_tree(std::vector<int>& tree) {
  std::vector<int> order(static_cast<size_t>(ntax));
  for (int i = 0; i < ntax; ++i) order[static_cast<size_t>(i)] = i;
  for (int i = ntax - 1; i > 0; --i) std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(below(i + 1))]);
  std::fill(tree.begin(), tree.end(), 0);
  tree[static_cast<size_t>(order[0])] = ntax;
  tree[static_cast<size_t>(order[1])] = ntax;
  int next = ntax + 1;
  std::vector<int> branches = {order[0], order[1]};
  for (int k = 2; k < ntax; ++k) {
    const int b = branches[static_cast<size_t>(below(static_cast<int>(branches.size())))];
    const int node = next++;
    tree[static_cast<size_t>(node)] = tree[static_cast<size_t>(b)];
    tree[static_cast<size_t>(b)] = node;
    tree[static_cast<size_t>(order[static_cast<size_t>(k)])] = node;
    branches.push_back(node);
    branches.push_back(order[static_cast<size_t>(k)]);
  }
  tree[static_cast<size_t>(ntax)] = next;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(int taxa, int trees, bool related) {
  std::string text = "mxram 2000;\ncollapse notempcollapse;\n" + matrix(taxa);
  interpreter_loop(text.c_str());
  resize_tree_buffer(trees + 10, 0);
  std::vector<int> base(static_cast<size_t>(node_slots)), tree(static_cast<size_t>(node_slots));
  random_tree(base);
  for (int i = 0; i < trees; ++i) {
    if (related) {
      tree = base;
      for (int s = 0; s < 3; ++s) std::swap(tree[static_cast<size_t>(below(ntax))], tree[static_cast<size_t>(below(ntax))]);
    } else {
      random_tree(tree);
    }
    const int t = append_tree(nullptr, 0);
    std::memcpy(tree_buffer[t], tree.data(), static_cast<size_t>(node_slots) * sizeof(int));
  }
  std::printf("%d taxa, %d %s trees\n", ntax, ntrees, related ? "related (3 swaps from one base)" : "unrelated random");
  const double pairs = static_cast<double>(ntrees) * (ntrees - 1);

  auto start = std::chrono::steady_clock::now();
  interpreter_loop("macro=; var: d; set d rfdist / / ; quote best 'd' ;");
  double s = seconds_since(start);
  std::printf("  %-44s %8.3f s %12.0f pairs/s\n", "rfdist over all ordered pairs (frame)", s, pairs / s);

  start = std::chrono::steady_clock::now();
  std::vector<TreeSplits> sets;
  sets.reserve(static_cast<size_t>(ntrees));
  for (int i = 0; i < ntrees; ++i) sets.push_back(tree_splits(tree_buffer[i], nullptr, false));
  const double made = seconds_since(start);
  double sum = 0.0;
  for (int i = 0; i < ntrees; ++i)
    for (int j = i + 1; j < ntrees; ++j)
      sum += rf_from_splits(sets[static_cast<size_t>(i)], sets[static_cast<size_t>(j)], false, false);
  s = seconds_since(start);
  std::printf("  %-44s %8.3f s (split sets %.3f s) %12.0f pairs/s, mean %.4f\n", "split sets, unordered pairs", s,
              made, pairs / 2 / s, sum / (pairs / 2));
  interpreter_loop("macro-; xwipe;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* line) {
    if (!line || std::strncmp(line, "best", 4) != 0) return;
    std::string text = line;
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    std::printf("  (%s)\n", text.c_str());
  };
  run(500, 1000, false);
  run(500, 1000, true);
  return 0;
}
