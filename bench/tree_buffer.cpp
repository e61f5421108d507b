// Speed of the tree buffer and of the routines on stored trees: random trees
// of a generated data set stored through append_tree (with and without the
// growth of maxtrees), then counted, renumbered, rerooted, sorted and pruned.
// Prints the data size and trees per second for each step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/tree_vectors.h"
#include "bench_size.h"

namespace {

uint32_t seed = 12345;
int next_value() {
  seed = seed * 1103515245u + 12345u;
  return static_cast<int>((seed >> 16) & 0x7fff);
}
int below(int n) { return static_cast<int>(((static_cast<uint32_t>(next_value()) << 15) | next_value()) % n); }

std::string matrix(int taxa, int chars) {
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    text += 't';
    text += std::to_string(t);
    text += ' ';
    for (int c = 0; c < chars; ++c) text.push_back(static_cast<char>('0' + next_value() % 4));
    text.push_back('\n');
  }
  return text + ";\n";
}

// A random rooted binary tree by random addition, with about one internal
// branch in eight collapsed so that the trees differ in their node counts.
void random_tree(int* tree) {
  std::vector<int> order(static_cast<size_t>(ntax));
  for (int i = 0; i < ntax; ++i) order[static_cast<size_t>(i)] = i;
  for (int i = ntax - 1; i > 0; --i) std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(below(i + 1))]);
  std::fill(tree, tree + node_slots, 0);
  tree[order[0]] = ntax;
  tree[order[1]] = ntax;
  int next = ntax + 1;
  std::vector<int> branches = {order[0], order[1]};
  for (int k = 2; k < ntax; ++k) {
    const int b = branches[static_cast<size_t>(below(static_cast<int>(branches.size())))];
    const int node = next++;
    tree[node] = tree[b];
    tree[b] = node;
    tree[order[static_cast<size_t>(k)]] = node;
    branches.push_back(node);
    branches.push_back(order[static_cast<size_t>(k)]);
  }
  tree[ntax] = next;
  std::vector<int> marks(static_cast<size_t>(node_slots), 0);
  for (int v = ntax + 1; v < next; ++v) marks[static_cast<size_t>(v)] = next_value() % 8 == 0;
  collapse_marked_nodes(tree, marks.data());
  renumber_internal_nodes(tree, nullptr);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, int trees, double seconds) {
  std::printf("  %-44s %9d trees %8.3f s %12.0f trees/s\n", what, trees, seconds, trees / seconds);
}

void run(int taxa, int trees, int grown) {
  std::string text = "mxram 2000;\n";
  text += matrix(taxa, 20);
  interpreter_loop(text.c_str());
  std::printf("%d taxa (%d node slots), %d trees\n", ntax, node_slots, trees);
  std::vector<int> tree(static_cast<size_t>(node_slots));

  // Growth in steps of ten from 100 slots, as commands that store one tree
  // at a time grow the buffer.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < grown; ++i) {
    random_tree(tree.data());
    const int t = append_tree("bench", 1);
    std::memcpy(tree_buffer[t], tree.data(), static_cast<size_t>(node_slots) * sizeof(int));
  }
  report(("append_tree, growing 100 -> " + std::to_string(maxtrees)).c_str(), grown, seconds_since(start));

  // Storing into a buffer sized once (hold) for all trees.
  ntrees = 0;
  resize_tree_buffer(trees, 0);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < trees; ++i) {
    random_tree(tree.data());
    const int t = append_tree(nullptr, 0);
    std::memcpy(tree_buffer[t], tree.data(), static_cast<size_t>(node_slots) * sizeof(int));
  }
  const double make = seconds_since(start);
  report("random tree made and stored", trees, make);

  std::vector<int> counts(static_cast<size_t>(node_slots));
  long long total = 0;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < ntrees; ++i) {
    count_terminals_below(tree_buffer[i], counts.data());
    total += counts[static_cast<size_t>(ntax)];
  }
  report("count_terminals_below", ntrees, seconds_since(start));

  std::vector<int> list(static_cast<size_t>(node_slots) + 1);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < ntrees; ++i) total += build_node_lists(list.data(), tree_buffer[i]);
  report("build_node_lists", ntrees, seconds_since(start));

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < ntrees; ++i) renumber_internal_nodes(tree_buffer[i], nullptr);
  report("renumber_internal_nodes", ntrees, seconds_since(start));

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < ntrees; ++i) total += reroot_tree(tree_buffer[i], i % ntax, ntax);
  report("reroot_tree", ntrees, seconds_since(start));

  start = std::chrono::steady_clock::now();
  interpreter_loop("sort = nodes;");
  report("sort = nodes (count, order, copy)", ntrees, seconds_since(start));

  start = std::chrono::steady_clock::now();
  interpreter_loop("tsize;");
  report("tsize", ntrees, seconds_since(start));

  start = std::chrono::steady_clock::now();
  interpreter_loop("pruntax / 0 1 2;");
  report("pruntax of three taxa", ntrees, seconds_since(start));

  std::printf("  (checksum %lld, %d trees kept)\n", total, ntrees);
  interpreter_loop("xwipe;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};  // the commands' messages are not timed output
  if (bench_size::small()) {
    run(47, 2000, 100);
    return 0;
  }
  run(47, 200000, 5000);
  run(500, 20000, 2000);
  return 0;
}
