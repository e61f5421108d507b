// Speed of TBR with complexes weighted by individual implied weights, whose
// every rearrangement is scored on the whole tree: 3 complexes of 3
// characters (a binary primary whose state 0 makes its two dependents
// inapplicable, the dependents of 3 states) evolved on a random tree of 30
// taxa, under implied weighting (k = 3) with the complexes weighted
// individually, weighted collectively (the engine's slots), and read
// without their rules. Prints the rearrangements per second of TBR from
// 3 Wagner trees and the best score reached.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/search_engine.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "search/tree_buffer.h"
#include "simulated_data.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int complex_count = 3;

// The matrix and, separately, the rules of its complexes.
struct ComplexData {
  std::string matrix;
  std::string rules;
};

ComplexData simulated_complexes(int n, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<int> tree = bench_data::random_tree(rng, n);
  const int nodes = 2 * n - 1;
  std::vector<std::vector<int>> kids(static_cast<size_t>(nodes));
  for (int v = 0; v < nodes; ++v)
    if (v != n) kids[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
  std::vector<int> order = {n};
  for (size_t i = 0; i < order.size(); ++i)
    for (int k : kids[static_cast<size_t>(order[i])]) order.push_back(k);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::string> rows(static_cast<size_t>(n));
  std::vector<int> primary(static_cast<size_t>(nodes)), dependent(static_cast<size_t>(nodes));
  ComplexData d;
  for (int k = 0; k < complex_count; ++k) {
    const double rate = 0.02 + 0.06 * unit(rng);
    for (int v : order) {
      int p = v == n ? 1 : primary[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      if (v != n && unit(rng) < rate) p = 1 - p;
      primary[static_cast<size_t>(v)] = p;
    }
    for (int t = 0; t < n; ++t) rows[static_cast<size_t>(t)] += static_cast<char>('0' + primary[static_cast<size_t>(t)]);
    for (int m = 0; m < 2; ++m) {
      for (int v : order) {
        int s = v == n ? 0 : dependent[static_cast<size_t>(tree[static_cast<size_t>(v)])];
        if (v != n && unit(rng) < rate) s = (s + 1 + static_cast<int>(rng() % 2)) % 3;
        dependent[static_cast<size_t>(v)] = s;
      }
      for (int t = 0; t < n; ++t) {
        char cell = static_cast<char>('0' + dependent[static_cast<size_t>(t)]);
        if (primary[static_cast<size_t>(t)] == 0) cell = '-';
        else if (unit(rng) < 0.02) cell = '?';
        rows[static_cast<size_t>(t)] += cell;
      }
      d.rules += "xlinks " + std::to_string(3 * k) + ":0 < " + std::to_string(3 * k + 1 + m) + " - > ;\n";
    }
  }
  d.matrix = "mxram 500;\nxread " + std::to_string(3 * complex_count) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t)
    d.matrix.append("t").append(std::to_string(t)).append(" ").append(rows[static_cast<size_t>(t)]).append("\n");
  d.matrix += ";\nreport-;\n";
  return d;
}

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = std::min(best, tree_slot_records[i].score);
  return best;
}

void run(const char* heading, const std::string& text) {
  interpreter_loop(text.c_str());
  double seconds = 0.0, examined = 0.0, best = 1e300;
  for (int r = 1; r <= 3; ++r) {
    interpreter_loop(("keep 0; hold 1; rseed " + std::to_string(r) + "; mult=wagner rep 1 hold 1;").c_str());
    const auto start = Clock::now();
    interpreter_loop("bbreak=tbr nomulpars;");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    examined += static_cast<double>(rearrangement_counter);
    best = std::min(best, best_stored());
  }
  std::printf("%-44s %9.4f s  %10.0f rearrangements  %10.0f per second  best %.5f\n", heading, seconds, examined,
              seconds > 0 ? examined / seconds : 0.0, best);
  interpreter_loop("keep 0; hold 100;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* line) {
    if (std::getenv("IIW_BENCH_ECHO")) std::fputs(line, stderr);
  };
  const ComplexData d = simulated_complexes(30, 2027u);
  const std::string all = "0." + std::to_string(3 * complex_count - 1);
  std::printf("TBR from 3 Wagner trees, 30 taxa, %d complexes of 3 characters, k = 3\n", complex_count);
  run("complexes weighted individually", "xlinks=5;\n" + d.matrix + d.rules + "kimp=3; kimp / " + all + ";\n");
  run("complexes weighted collectively", d.matrix + d.rules + "kimp=3; kimp \\ " + all + ";\n");
  run("characters unlinked", d.matrix + "kimp=3; kimp \\ " + all + ";\n");
  return 0;
}
