// Speed of TBR searches with complexes of linked characters: 10 complexes
// of 3 characters (a binary primary whose state 0 makes its two dependents
// inapplicable, the dependents of 3 states) evolved on a random tree of 100
// taxa, read once with the rules of the complexes and once without them
// (the same cells, the inapplicable entries read as missing). Prints the
// rearrangements per second of TBR from 20 Wagner trees and of a `mult`
// search in both, and the score reached.
#include <algorithm>
#include <chrono>
#include <cstdio>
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

constexpr int complex_count = 10;

// The matrix and, separately, the rules of its complexes.
struct ComplexData {
  std::string matrix;
  std::string rules;
};

ComplexData simulated_complexes(int n, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<int> tree = bench_data::random_tree(rng, n);
  const int nodes = 2 * n - 1;
  const std::vector<int> order = bench_data::root_first_order(tree, n);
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
  d.matrix = "mxram 1500;\nxread " + std::to_string(3 * complex_count) + " " + std::to_string(n) + "\n";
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

double timed(const char* label, const std::string& text) {
  const auto start = Clock::now();
  interpreter_loop(text.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double examined = static_cast<double>(rearrangement_counter);
  const double rate = seconds > 0 ? examined / seconds : 0.0;
  std::printf("  %-40s %8.3f s  %12.0f rearrangements  %12.0f per second  best %.0f\n", label, seconds, examined,
              rate, best_stored());
  return rate;
}

void run(const char* heading, const std::string& text) {
  interpreter_loop(text.c_str());
  std::printf("%s: %d taxa x %d characters\n", heading, ntax, nchar);
  // TBR from 20 Wagner trees, timed together.
  double seconds = 0.0, examined = 0.0;
  for (int r = 1; r <= 20; ++r) {
    interpreter_loop(("keep 0; hold 1; rseed " + std::to_string(r) + "; mult=wagner rep 1 hold 1;").c_str());
    const auto start = Clock::now();
    interpreter_loop("bbreak=tbr nomulpars;");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    examined += static_cast<double>(rearrangement_counter);
  }
  std::printf("  %-40s %8.3f s  %12.0f rearrangements  %12.0f per second\n", "TBR from 20 Wagner trees", seconds,
              examined, seconds > 0 ? examined / seconds : 0.0);
  timed("mult 20=tbr hold 10", "keep 0; hold 1000; rseed 1; mult 20=tbr hold 10;");
  interpreter_loop("keep 0; hold 100;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  const ComplexData d = simulated_complexes(100, 2027u);
  run("10 complexes of 3 characters", "xlinks=5;\n" + d.matrix + d.rules);
  // Links are set before data are read: the same cells without them.
  interpreter_loop("xlinks=0;");
  run("the same characters unlinked", d.matrix);
  return 0;
}
