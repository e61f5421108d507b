// Speed of the ratchet: iterations per second from a Wagner tree swapped by
// TBR, on 500 taxa x 1,000 simulated characters and on the Zanol et al.
// (2014) matrix; then, on that matrix, how many of ten seeds reach length
// 1254 from one Wagner tree, with the iterations and seconds each took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "search/tree_buffer.h"
#include "simulated_data.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string printed;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = tree_slot_records[i].score < best ? tree_slot_records[i].score : best;
  return best;
}

// The iterations the last ratchet reported.
int iterations_reported() {
  const size_t at = printed.rfind(" ratchet iterations completed");
  if (at == std::string::npos) return 0;
  size_t from = printed.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  return std::atoi(printed.c_str() + from);
}

// Times one ratchet run (after the start tree is built); returns the seconds.
double timed_ratchet(const char* label, const std::string& start, const std::string& ratchet) {
  interpreter_loop(start.c_str());
  printed.clear();
  const auto t0 = Clock::now();
  interpreter_loop(ratchet.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const int done = iterations_reported();
  std::printf("  %-30s %5d iterations %8.3f s  %8.2f iterations per second  best %.0f\n", label, done, seconds,
              seconds > 0 ? done / seconds : 0.0, best_stored());
  return seconds;
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* text) { printed += text; };
  interpreter_loop(bench_data::simulated_matrix(500, 1000, 4242u).c_str());
  std::printf("ratchet: %d taxa x %d characters\n", ntax, nchar);
  timed_ratchet("ratchet=iter 10", "keep 0; hold 100; rseed 1; mult=wagner rep 1 hold 1; bbreak=tbr nomulpars;",
                "ratchet=iter 10;");

  const std::string zanol = std::string("report-; proc ") + QOR_TEST_DATA_DIR + "/zanol2014.qor; report-;";
  interpreter_loop(zanol.c_str());
  std::printf("ratchet: %d taxa x %d characters (zanol2014)\n", ntax, nchar);
  timed_ratchet("ratchet=iter 50", "keep 0; hold 100; rseed 1; mult=wagner rep 1 hold 1;", "ratchet=iter 50;");

  // From one Wagner tree per seed, until 1254 is found (at most 1000 iterations).
  int reached = 0;
  for (int seed = 1; seed <= 10; ++seed) {
    const std::string start = "keep 0; hold 100; rseed " + std::to_string(seed) + "; mult=wagner rep 1 hold 1;";
    char label[40];
    std::snprintf(label, sizeof label, "seed %d, findscore 1254", seed);
    timed_ratchet(label, start, "ratchet=iter 1000 findscore 1254;");
    if (best_stored() <= 1254) ++reached;
  }
  std::printf("  %d of 10 seeds reached 1254\n", reached);
  return 0;
}
