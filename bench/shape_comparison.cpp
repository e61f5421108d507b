// Speed of shpcomp's relabelling search: two random binary trees of 50, 100
// and 200 taxa compared with 1 starting point, 3 cycles and 2 rounds. Every
// tried exchange re-maps the group characters in which the two taxa differ,
// so this measures the incremental mapping. Prints the data size, the time
// and the cost reached (which must not depend on how the mapping is done).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/tree_buffer.h"
#include "random_trees_bench.h"
#include "data/dataset.h"
#include "interp/command_loop.h"
#include "bench_size.h"

namespace {

void run(int taxa) {
  std::string text = "mxram 2000;\n" + one_character_matrix(taxa);
  interpreter_loop(text.c_str());
  std::vector<int> tree(static_cast<size_t>(node_slots));
  for (int i = 0; i < 2; ++i) {
    random_tree(tree);
    const int t = append_tree(nullptr, 0);
    std::memcpy(tree_buffer[t], tree.data(), static_cast<size_t>(node_slots) * sizeof(int));
  }
  std::printf("%d taxa, 2 random trees\n", ntax);
  const auto start = std::chrono::steady_clock::now();
  interpreter_loop("shpcomp 0 1 x 1 3 2;");
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  shpcomp x 1 3 2: %8.3f s\n", s);
}

}  // namespace

int main() {
  if (bench_size::small()) {
    run(20);
    return 0;
  }
  for (int taxa : {50, 100, 200}) run(taxa);
  return 0;
}
