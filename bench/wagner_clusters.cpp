// Speed of Wagner trees built with node clusters against plain ones, and of
// rebuilding, on simulated data (characters evolved on a random tree, 2%
// missing cells): seconds per Wagner tree with and without `wcluster`, and
// the length each reaches; seconds per rebuilding cycle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_data::simulated_matrix;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = std::min(best, tree_slot_records[i].score);
  return best;
}

double timed(const char* label, const std::string& text, int repeats) {
  const auto start = Clock::now();
  interpreter_loop(text.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  %-40s %8.3f s  %8.4f s each  best %.0f\n", label, seconds, seconds / repeats, best_stored());
  return seconds;
}

void run(int taxa, int characters) {
  interpreter_loop(simulated_matrix(taxa, characters, 777u + static_cast<unsigned>(taxa)).c_str());
  std::printf("wagner trees: %d taxa x %d characters\n", ntax, nchar);
  const double plain = timed("10 plain Wagner trees", "keep 0; hold 100; rseed 1; mult=wagner rep 10 hold 1 nowcluster;", 10);
  const double clustered =
      timed("10 Wagner trees, wcluster 50", "keep 0; hold 100; rseed 1; mult=wagner rep 10 hold 1 wcluster 50;", 10);
  std::printf("  clustered / plain: %.2f\n", plain > 0 ? clustered / plain : 0.0);
  interpreter_loop("mult: nowcluster;");
  timed("20 rebuilding cycles from a Wagner tree",
        "keep 0; rseed 1; mult=wagner rep 1 hold 1; rebuild=nohybrid cycles 20;", 20);
  interpreter_loop("keep 0; hold 100;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  run(500, 800);
  run(1500, 500);
  return 0;
}
