// Speed of sectorial searches: 2,000 taxa x 400 simulated characters, one
// random-addition tree swapped by TBR as the start; `sectsch=rss;` and
// `sectsch=xss 8-12+2;` with the separate buffer on and off, each from the
// same start tree: seconds and the score gained (and RSS without the
// global TBR, where the sectors alone make the gain), from a swapped and
// from an unswapped random-addition tree.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string printed;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = tree_slot_records[i].score < best ? tree_slot_records[i].score : best;
  return best;
}

// The score in the last line "Sectorial search (..), best score: S." printed.
double reported_score(const std::string& printed) {
  const size_t at = printed.rfind("best score: ");
  return at == std::string::npos ? -1.0 : std::atof(printed.c_str() + at + 12);
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* text) { printed += text; };
  const std::string simulated = bench_data::simulated_matrix(bench_size::pick(2000, 100), bench_size::pick(400, 60), 2026u);
  interpreter_loop(simulated.c_str());
  std::printf("sectorial searches: %d taxa x %d characters\n", ntax, nchar);
  const char* starts[][2] = {{"RAS + TBR", "mult=rep 1 hold 1;"}, {"RAS, no swapping", "mult=rep 1 wagner;"}};
  for (const auto& start_tree : starts) {
    if (bench_size::small() && &start_tree != starts) break;
    const auto t0 = Clock::now();
    interpreter_loop((std::string("keep 0; hold 10; rseed 1; ") + start_tree[1] +
                      " tsave *sectorial_bench_start.tre; save; tsave/;")
                         .c_str());
    const double start_score = best_stored();
    std::printf("  start tree (%s): %.1f s, score %.0f\n", start_tree[0],
                std::chrono::duration<double>(Clock::now() - t0).count(), start_score);
    const char* runs[][2] = {{"sectsch: xbuffer;", "sectsch=rss global 10 dglobal 10;"},
                             {"sectsch: noxbuffer;", "sectsch=rss global 10 dglobal 10;"},
                             {"sectsch: xbuffer;", "sectsch=xss 8-12+2 global 10 dglobal 10;"},
                             {"sectsch: noxbuffer;", "sectsch=xss 8-12+2 global 10 dglobal 10;"},
                             {"sectsch: xbuffer;", "sectsch=rss noglobal;"},
                             {"sectsch: noxbuffer;", "sectsch=rss noglobal;"}};
    for (const auto& run : runs) {
      if (bench_size::small() && &run != runs) break;
      interpreter_loop((std::string("keep 0; proc sectorial_bench_start.tre; rseed 1; ") + run[0]).c_str());
      printed.clear();
      const auto start = Clock::now();
      interpreter_loop(run[1]);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const double after = reported_score(printed);
      std::printf("    %-42s %-20s %8.2f s  score %.0f -> %.0f (gained %.0f)\n", run[1], run[0], seconds,
                  start_score, after, start_score - after);
    }
  }
  std::remove("sectorial_bench_start.tre");
  return 0;
}
