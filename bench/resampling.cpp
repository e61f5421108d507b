// Speed of resampling: replicates per second of a jackknife with a quick
// search per replicate (one Wagner tree swapped by TBR), on the
// Laurasiatherian matrix and on 500 taxa x 1,000 simulated characters.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

void timed_jackknife(const char* label, int replicates) {
  const std::string command =
      "rseed 1; resample jak replic " + std::to_string(replicates) + " = [mult=rep 1 ho 1;];";
  const auto t0 = Clock::now();
  interpreter_loop(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // A run that failed stores no summary tree: its time means nothing.
  std::printf("  %-16s %d taxa x %d characters: %d replicates %8.2f s  %8.2f replicates per second%s\n", label, ntax,
              nchar, replicates, seconds, seconds > 0 ? replicates / seconds : 0.0, ntrees == 1 ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  const int replicates = argc > 1 ? std::atoi(argv[1]) : bench_size::pick(100, 2);
  init_interpreter();
  display_capture = [](const char*) {};
  interpreter_loop((std::string("report-; proc ") + QOR_TEST_DATA_DIR + "/laurasiatherian.qor; report-;").c_str());
  timed_jackknife("laurasiatherian", replicates);
  if (bench_size::small()) return 0;
  interpreter_loop(bench_data::simulated_matrix(500, 1000, 4242u).c_str());
  interpreter_loop("report-;");
  timed_jackknife("simulated", replicates);
  return 0;
}
