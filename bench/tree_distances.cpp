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

#include "data/tree_buffer.h"
#include "random_trees_bench.h"
#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "trees/rf_distances.h"
#include "bench_size.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(int taxa, int trees, bool related) {
  std::string text = "mxram 2000;\ncollapse notempcollapse;\n" + one_character_matrix(taxa);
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
  if (bench_size::small()) {
    run(50, 50, false);
    return 0;
  }
  run(500, 1000, false);
  run(500, 1000, true);
  return 0;
}
