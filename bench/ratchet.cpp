// Speed of the ratchet and of tree drifting: iterations per second from a
// Wagner tree swapped by TBR, on 500 taxa x 1,000 simulated characters and
// on the Zanol et al. (2014) matrix; then, on that matrix, how many of ten
// seeds reach length 1254 from one Wagner tree, with the iterations and
// seconds each took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string printed;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = tree_slot_records[i].score < best ? tree_slot_records[i].score : best;
  return best;
}

// The iterations the last run reported ("ratchet iterations" or "drift cycles").
int iterations_reported(const char* what) {
  const size_t at = printed.rfind(std::string(" ") + what + " completed");
  if (at == std::string::npos) return 0;
  size_t from = printed.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  return std::atoi(printed.c_str() + from);
}

// A search command and the words of its closing count.
struct Search {
  const char* name;
  const char* done_words;
};
const Search searches[] = {{"ratchet", "ratchet iterations"}, {"drift", "drift cycles"}};

// Times one run (after the start tree is built); returns the seconds.
double timed_run(const Search& search, const char* label, const std::string& start, const std::string& options) {
  interpreter_loop(start.c_str());
  printed.clear();
  const auto t0 = Clock::now();
  interpreter_loop((std::string(search.name) + "=" + options + ";").c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const int done = iterations_reported(search.done_words);
  std::printf("  %-8s %-30s %5d iterations %8.3f s  %8.2f iterations per second  best %.0f\n", search.name, label, done, seconds,
              seconds > 0 ? done / seconds : 0.0, best_stored());
  return seconds;
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* text) { printed += text; };
  const std::string simulated = bench_data::simulated_matrix(500, 1000, 4242u);
  const std::string zanol = std::string("report-; proc ") + QOR_TEST_DATA_DIR + "/zanol2014.qor; report-;";
  for (const Search& search : searches) {
    interpreter_loop(simulated.c_str());
    std::printf("%s: %d taxa x %d characters\n", search.name, ntax, nchar);
    timed_run(search, "iter 10", "keep 0; hold 100; rseed 1; mult=wagner rep 1 hold 1; bbreak=tbr nomulpars;",
              "iter 10");

    interpreter_loop(zanol.c_str());
    std::printf("%s: %d taxa x %d characters (zanol2014)\n", search.name, ntax, nchar);
    timed_run(search, "iter 50", "keep 0; hold 100; rseed 1; mult=wagner rep 1 hold 1;", "iter 50");

    // From one Wagner tree per seed, until 1254 is found (at most 1000 iterations).
    int reached = 0;
    double total = 0.0;
    for (int seed = 1; seed <= 10; ++seed) {
      const std::string start = "keep 0; hold 100; rseed " + std::to_string(seed) + "; mult=wagner rep 1 hold 1;";
      char label[40];
      std::snprintf(label, sizeof label, "seed %d, findscore 1254", seed);
      total += timed_run(search, label, start, "iter 1000 findscore 1254");
      if (best_stored() <= 1254) ++reached;
    }
    std::printf("  %s: %d of 10 seeds reached 1254 (%.1f s in all)\n", search.name, reached, total);
  }
  return 0;
}
