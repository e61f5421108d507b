// Speed of the consensus builders: sets of trees of a generated data set,
// each a random base tree with a few pairs of taxa swapped and some branches
// collapsed (as the trees of one search differ), or unrelated random trees
// (the most groups to count), through the strict
// consensus and the majority rule, each with the group table and with the
// low-memory algorithm, on a quarter, a half and the whole set (the times
// should grow in proportion). Prints the data size, the number of groups
// in the result and the time of each build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/tree_buffer.h"
#include "random_trees_bench.h"
#include "data/dataset.h"
#include "engine/engine_interface.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "bench_size.h"

namespace {

// The base tree with `swaps` pairs of taxa (among the first `range`)
// exchanged and about one branch in `collapse_one_in` collapsed (none when
// 0).
void variant(const std::vector<int>& base, std::vector<int>& tree, int swaps, int range, int collapse_one_in) {
  tree = base;
  for (int s = 0; s < swaps; ++s) {
    const int a = below(range), b = below(range);
    std::swap(tree[static_cast<size_t>(a)], tree[static_cast<size_t>(b)]);
  }
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  for (int v = ntax + 1; v < tree[static_cast<size_t>(ntax)]; ++v)
    marks[static_cast<size_t>(v)] = collapse_one_in > 0 && next_value() % collapse_one_in == 0;
  collapse_marked_nodes(tree.data(), marks.data());
  renumber_internal_nodes(tree.data(), nullptr);
}

// A build that stops with the program's own error (the group table out of
// its memory) is reported with the last line it printed.
std::string last_line;
std::function<void()> pending;
void run_pending() { pending(); }
bool guarded(std::function<void()> build, const char* what) {
  pending = std::move(build);
  last_line.clear();
  if (guarded_call(run_pending)) return true;
  std::printf("  %-40s stopped: %s\n", what, last_line.c_str());
  return false;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, int trees, const std::vector<int>& out, double seconds) {
  std::printf("  %-40s %6d trees %5d groups %8.3f s %10.0f trees/s\n", what, trees,
              out[static_cast<size_t>(ntax)] - ntax - 1, seconds, trees / seconds);
}

void run(int taxa, int trees, int swap_range, int collapse_one_in) {
  std::string text = "mxram 3000;\ncollapse notempcollapse;\n";
  text += one_character_matrix(taxa);
  interpreter_loop(text.c_str());
  resize_tree_buffer(trees + 10, 0);
  std::vector<int> base(static_cast<size_t>(node_slots)), tree(static_cast<size_t>(node_slots));
  random_tree(base);
  for (int i = 0; i < trees; ++i) {
    // A swap range of 0: unrelated trees, each drawn afresh.
    if (swap_range == 0) random_tree(base);
    variant(base, tree, swap_range ? 2 : 0, std::max(swap_range, 1), collapse_one_in);
    const int t = append_tree(nullptr, 0);
    std::memcpy(tree_buffer[t], tree.data(), static_cast<size_t>(node_slots) * sizeof(int));
  }
  if (swap_range)
    std::printf("%d taxa (%d node slots), %d trees: 2 pairs of taxa among the first %d swapped per tree, ", ntax,
                node_slots, ntrees, swap_range);
  else
    std::printf("%d taxa (%d node slots), %d unrelated random trees, ", ntax, node_slots, ntrees);
  if (collapse_one_in)
    std::printf("one branch in %d collapsed\n", collapse_one_in);
  else
    std::printf("no branch collapsed\n");
  std::vector<int> out(static_cast<size_t>(node_slots) + 1), values(static_cast<size_t>(node_slots) + 1);
  std::vector<signed char> excluded(static_cast<size_t>(node_slots) + 1, 0);
  temp_collapse = 0;
  ensure_keep_marks();

  auto strict = [&](int lowmem, const char* what) {
    lowmem_consensus = lowmem;
    std::fill(excluded.begin(), excluded.end(), 0);
    group_table.taxa_excluded = 0;
    const auto start = std::chrono::steady_clock::now();
    if (guarded([&] { make_strict_consensus(tree_buffer, out.data(), ntrees, nullptr, excluded.data(), 0); }, what))
      report(what, ntrees, out, seconds_since(start));
  };
  strict(0, "strict, group table");
  strict(1, "strict, low-memory");

  auto majority = [&](int lowmem, int n, const char* what) {
    lowmem_consensus = lowmem;
    consensus_threshold = 50;
    consensus_ref_tree = -1;
    std::fill(excluded.begin(), excluded.end(), 0);
    group_table.taxa_excluded = 0;
    const auto start = std::chrono::steady_clock::now();
    if (guarded([&] { make_majority_consensus(tree_buffer, out.data(), n, nullptr, excluded.data(), values.data()); },
                what))
      report(what, n, out, seconds_since(start));
  };
  majority(0, ntrees / 4, "majority rule, group table (1/4 of the set)");
  majority(0, ntrees / 2, "majority rule, group table (1/2 of the set)");
  majority(0, ntrees, "majority rule, group table");
  majority(1, ntrees / 4, "majority rule, low-memory (1/4 of the set)");
  majority(1, ntrees / 2, "majority rule, low-memory (1/2 of the set)");
  majority(1, ntrees, "majority rule, low-memory");
  std::printf("  (low-memory majority: %lld distinct groups counted, %.1f Mbytes)\n", lowmem_majority_groups,
              static_cast<double>(lowmem_majority_bytes) / 1e6);

  // Both look for the groups that conflict with each group.
  auto conflicts = [&](bool combinable, const char* what) {
    consensus_threshold = 0;
    consensus_ref_tree = -1;
    std::fill(excluded.begin(), excluded.end(), 0);
    group_table.taxa_excluded = 0;
    const auto start = std::chrono::steady_clock::now();
    if (guarded(
            [&] {
              if (combinable)
                make_comcomp_consensus(tree_buffer, out.data(), ntrees, nullptr, excluded.data(), values.data());
              else
                make_freqdif_consensus(tree_buffer, out.data(), ntrees, nullptr, excluded.data(), values.data());
            },
            what))
      report(what, ntrees, out, seconds_since(start));
  };
  conflicts(false, "frequency differences");
  conflicts(true, "combinable components");
  interpreter_loop("xwipe;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* line) {
    if (line && *line) last_line = line;
  };
  // Trees that share most groups (the strict consensus keeps many) and
  // trees that share few (it stops early).
  if (bench_size::small()) {
    run(100, 200, 20, 0);
    return 0;
  }
  run(1000, 10000, 100, 0);
  run(1000, 10000, 1000, 20);
  // Trees without common groups: the most distinct groups to count.
  run(1000, 10000, 0, 20);
  return 0;
}
