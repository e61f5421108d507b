// Speed of a landmark search with worker threads: 50 taxa, one 3-D
// configuration of 20 landmarks that drift along a random tree-like path,
// the default grid; `mult 5=tbr` with 1 (serial), 2, 4 and 8 threads from
// the same seed. Prints the data size, the seconds, the speed-up over the
// serial run and the best score (the same for every thread count); then
// serially with the lookahead grid passes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "bench_size.h"

int main(int argc, char** argv) {
  init_interpreter();
  if (!std::getenv("QOR_BENCH_SHOW")) display_capture = [](const char*) {};
  const int taxa = argc > 1 ? std::atoi(argv[1]) : bench_size::pick(50, 12), points = bench_size::pick(20, 4);
  const int replications = argc > 2 ? std::atoi(argv[2]) : bench_size::pick(5, 1);
  std::mt19937 rng(11);
  std::normal_distribution<double> step(0.0, 0.6);
  // Each taxon descends from an earlier one with a small change of every
  // point, so that the data hold a tree.
  std::vector<std::vector<double>> shape(static_cast<size_t>(taxa), std::vector<double>(3 * points));
  std::uniform_real_distribution<double> start(0.0, 10.0);
  for (double& v : shape[0]) v = start(rng);
  // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string.
  std::string text = "mxram 800; xread 1 ";
  text += std::to_string(taxa);
  text += " &[landmark 3d]\n";
  for (int t = 0; t < taxa; ++t) {
    if (t > 0) {
      const int from = std::uniform_int_distribution<int>(0, t - 1)(rng);
      for (int i = 0; i < 3 * points; ++i) shape[t][i] = shape[from][i] + step(rng);
    }
    text += 't';
    text += std::to_string(t);
    for (int p = 0; p < points; ++p) {
      char cell[96];
      std::snprintf(cell, sizeof cell, " %.3f,%.3f,%.3f", shape[t][3 * p], shape[t][3 * p + 1], shape[t][3 * p + 2]);
      text += cell;
    }
    text += "\n";
  }
  text += ";\n";
  interpreter_loop(text.c_str());
  double serial = 0;
  for (int threads : {0, 2, 4, 8}) {
    const std::string run = std::string("lmark threads ") + std::to_string(threads) + "; keep 0; rseed 1; hold 1; mult " +
                            std::to_string(replications) + "=tbr;";
    const auto begin = std::chrono::steady_clock::now();
    interpreter_loop(run.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (threads == 0) serial = seconds;
    std::printf("landmark search: %d taxa, %d 3-D landmarks, mult %d=tbr, %d thread%s: %.2f s, speed-up %.2f, best %.5f\n",
                taxa, points, replications, threads == 0 ? 1 : threads, threads == 0 ? "" : "s", seconds,
                serial / seconds, best_score);
    std::fflush(stdout);
  }
  // The lookahead passes (serial only): the same search, the same best
  // score, the time of the grid passes by lookahead.
  {
    const std::string run = std::string("lmark threads 0; lmark lookahead; keep 0; rseed 1; hold 1; mult ") +
                            std::to_string(replications) + "=tbr; lmark nolookahead;";
    const auto begin = std::chrono::steady_clock::now();
    interpreter_loop(run.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf(
        "landmark search: %d taxa, %d 3-D landmarks, mult %d=tbr, 1 thread with lookahead: %.2f s, speed-up %.2f, "
        "best %.5f\n",
        taxa, points, replications, seconds, serial / seconds, best_score);
  }
  return 0;
}
