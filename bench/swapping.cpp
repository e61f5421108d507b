// Speed of branch swapping on simulated data (characters evolved on a
// random tree, 2% missing cells): rearrangements examined per second by SPR
// and TBR from a Wagner tree, the time of 20 replications of a Wagner tree
// followed by TBR, and of the command `mult 20=tbr hold 10`. Prints the data size, the lengths reached and the
// figures.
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
#include "search/duplicate_trees.h"
#include "simulated_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_data::simulated_matrix;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = std::min(best, tree_slot_records[i].score);
  return best;
}

// Runs one command text; returns the seconds and the rearrangements it examined.
void timed(const char* label, const std::string& text) {
  // Every search command counts its rearrangements from 0.
  const auto start = Clock::now();
  interpreter_loop(text.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double examined = static_cast<double>(rearrangement_counter);
  std::printf("  %-34s %8.3f s  %14.0f rearrangements  %12.0f per second  best %.0f\n", label, seconds, examined,
              seconds > 0 ? examined / seconds : 0.0, best_stored());
}

void run(int taxa, int characters) {
  interpreter_loop(simulated_matrix(taxa, characters, 12345u + static_cast<unsigned>(taxa)).c_str());
  std::printf("swapping: %d taxa x %d characters\n", ntax, nchar);
  timed("Wagner tree", "keep 0; rseed 1; mult=wagner rep 1 hold 1;");
  timed("SPR from the Wagner tree", "bbreak=spr nomulpars;");
  timed("Wagner tree", "keep 0; rseed 1; mult=wagner rep 1 hold 1;");
  timed("TBR from the Wagner tree", "bbreak=tbr nomulpars;");
  timed("TBR again, mulpars, hold 10", "hold 10; bbreak=tbr mulpars;");
  // 20 replications of a Wagner tree followed by TBR, keeping the best.
  const auto start = Clock::now();
  double best = 1e300;
  double examined = 0.0;
  for (int r = 0; r < 20; ++r) {
    const std::string text =
        "keep 0; hold 1; rseed " + std::to_string(r + 1) + "; mult=wagner rep 1 hold 1; bbreak=tbr nomulpars;";
    interpreter_loop(text.c_str());
    examined += static_cast<double>(rearrangement_counter);
    best = std::min(best, best_stored());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  20 x (Wagner + TBR)                %8.3f s  %14.0f rearrangements  best %.0f\n", seconds,
              examined, best);
  timed("mult 20=tbr hold 10", "keep 0; hold 1000; rseed 1; mult 20=tbr hold 10;");
  interpreter_loop("keep 0; hold 100;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  run(200, 1000);
  run(500, 800);
  return 0;
}
