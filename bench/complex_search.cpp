// Speed of TBR searches with complexes of linked characters: 10 complexes
// of 3 characters (a binary primary whose state 0 makes its two dependents
// inapplicable, the dependents of 3 states) evolved on a random tree of 100
// taxa, read once with the rules of the complexes and once without them
// (the same cells, the inapplicable entries read as missing). Prints the
// rearrangements per second of TBR from 20 Wagner trees and of a `mult`
// search in both, and the score reached. With the argument "kimp" the
// searches run under implied weighting (k = 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/search_engine.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int complex_count = 10;
// Scores are fits under implied weighting.
const char* score_format = "%.0f";

using bench_data::ComplexData;

ComplexData simulated_complexes(int n, unsigned seed) { return bench_data::simulated_complexes(n, complex_count, 1500, seed); }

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
  std::printf("  %-40s %8.3f s  %12.0f rearrangements  %12.0f per second  best ", label, seconds, examined, rate);
  std::printf(score_format, best_stored());
  std::printf("\n");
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

int main(int argc, char** argv) {
  init_interpreter();
  display_capture = [](const char*) {};
  const bool implied = argc > 1 && std::string(argv[1]) == "kimp";
  std::string weighting;
  if (implied) {
    weighting = "kimp=3;\n";
    score_format = "%.5f";
  }
  const ComplexData d = simulated_complexes(bench_size::pick(100, 12), 2027u);
  run("10 complexes of 3 characters", "xlinks=5;\n" + d.matrix + d.rules + weighting);
  // Links are set before data are read: the same cells without them.
  interpreter_loop("xlinks=0;");
  run("the same characters unlinked", d.matrix + weighting);
  return 0;
}
