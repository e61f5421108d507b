// Speed of tree fusing: exchange evaluations per second of `tfuse` on
// 1,000 taxa x 800 simulated characters, fusing eight Wagner trees without
// swapping (so that the time is that of the exchange passes), with equal
// weights and with implied weighting (kimp=10).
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

// The count after "Total rearrangements examined: " (digits with commas).
double rearrangements_reported() {
  const std::string key = "Total rearrangements examined: ";
  const size_t at = printed.rfind(key);
  if (at == std::string::npos) return 0;
  double n = 0;
  for (size_t i = at + key.size(); i < printed.size(); ++i) {
    const char c = printed[i];
    if (c == ',') continue;
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = tree_slot_records[i].score < best ? tree_slot_records[i].score : best;
  return best;
}

void timed_fuse(const char* label, const std::string& weighting) {
  interpreter_loop((weighting + " keep 0; hold 100; rseed 1; sub 1000000; mult=wagner rep 8 hold 1; sub 0;").c_str());
  const double given = best_stored();
  const int trees = ntrees;
  printed.clear();
  const auto t0 = Clock::now();
  interpreter_loop("rseed 2; tfuse=noswap rounds 5;");
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double evaluations = rearrangements_reported();
  std::printf("  %-14s %d trees (best %.3f) -> best %.3f: %.0f exchange evaluations in %.3f s, %.0f per second\n",
              label, trees, given, best_stored(), evaluations, seconds, seconds > 0 ? evaluations / seconds : 0.0);
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* text) { printed += text; };
  interpreter_loop(bench_data::simulated_matrix(1000, 800, 4242u).c_str());
  std::printf("tfuse: %d taxa x %d characters\n", ntax, nchar);
  timed_fuse("equal weights", "kimp-;");
  timed_fuse("kimp=10", "kimp=10;");
  return 0;
}
