// Speed of the combined search: the time `xmult` takes to reach the best
// known length of two published matrices in each of ten seeds (the search
// gives up as soon as it reaches that length; a time-out caps each seed),
// and the best length and time on simulated data of 500 taxa x 1,500
// characters and of 2,000 taxa x 1,000 characters at level 3; and the time
// of a search whose replications rebuild, beside one whose replications
// ratchet, on the first matrix.
//
// Usage: xmult [zanol|laura|sim500|sim500long|sim2000|rebuild|all] [seconds per seed]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string printed;

// The score in the last "Best score: S." line printed.
double reported_score() {
  const size_t at = printed.rfind("Best score: ");
  return at == std::string::npos ? -1.0 : std::atof(printed.c_str() + at + 12);
}

double timed(const std::string& commands) {
  printed.clear();
  const auto start = Clock::now();
  interpreter_loop(commands.c_str());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void time_to_best(const char* file, int best, const char* options, int cap) {
  interpreter_loop((std::string("report-; proc ") + QOR_TEST_DATA_DIR + "/" + file + "; hold 3000;").c_str());
  std::printf("%s (%d taxa x %d characters), best known %d, xmult=%s, at most %d s a seed:\n", file, ntax, nchar, best,
              options, cap);
  int hits = 0;
  double total = 0;
  std::vector<double> times;
  for (int seed = 1; seed <= 10; ++seed) {
    const double seconds =
        timed("keep 0; rseed " + std::to_string(seed) + "; timeout " + std::to_string(cap) + "; xmult=" + options +
              " giveupscore " + std::to_string(best) + "; timeout 0;");
    const double score = reported_score();
    const bool hit = score > 0 && score <= best;
    hits += hit;
    total += seconds;
    times.push_back(seconds);
    std::printf("  seed %2d: %7.3f s  length %.0f  %s\n", seed, seconds, score, hit ? "hit" : "NOT hit");
  }
  std::sort(times.begin(), times.end());
  std::printf("  %d of 10 seeds hit %d; mean %.3f s a seed, median %.3f s\n", hits, best, total / 10,
              (times[4] + times[5]) / 2);
}

void simulated(int taxa, int characters, const char* options) {
  interpreter_loop(bench_data::simulated_matrix(taxa, characters, 2026u).c_str());
  interpreter_loop("hold 5000; rseed 1;");
  const double seconds = timed(std::string("xmult=") + options + ";");
  std::printf("simulated %d taxa x %d characters, xmult=%s: length %.0f in %.1f s\n", ntax, nchar, options,
              reported_score(), seconds);
}

// One search of each kind, seed 1, defaults otherwise.
void perturbed_replications(const char* file) {
  interpreter_loop((std::string("report-; proc ") + QOR_TEST_DATA_DIR + "/" + file + "; hold 3000;").c_str());
  for (const char* options : {"ratchet 5", "rebuild 3", "rebuild 30"}) {
    const double seconds = timed(std::string("keep 0; rseed 1; xmult=") + options + ";");
    std::printf("%s (%d taxa x %d characters), xmult=%s: length %.0f in %.2f s\n", file, ntax, nchar, options,
                reported_score(), seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  init_interpreter();
  display_capture = [](const char* text) { printed += text; };
  const std::string which = argc > 1 ? argv[1] : bench_size::pick<std::string>("all", "small");
  if (which == "small") simulated(40, 60, "level 0");
  const int cap = argc > 2 ? std::atoi(argv[2]) : 60;
  if (which == "zanol" || which == "all") time_to_best("zanol2014.qor", 1254, "level 1", cap);
  if (which == "laura" || which == "all") time_to_best("laurasiatherian.qor", 9713, "level 1", cap);
  if (which == "sim500" || which == "all") simulated(500, 1500, "level 5 hits 3");
  // A long search for the best length of the same data.
  if (which == "sim500long") simulated(500, 1500, "level 10 hits 5");
  if (which == "sim2000" || which == "all") simulated(2000, 1000, "level 3");
  if (which == "rebuild" || which == "all") perturbed_replications("zanol2014.qor");
  std::fflush(stdout);
  return 0;
}
