// Cost of a rebuilding cycle with and without landmarks, on 10 taxa: two
// binary characters and one 2-D configuration of 4 points (the matrix of
// the landmark search tests), the same matrix with the configuration
// deactivated, and 30 random binary characters. Each runs `rebuild` with
// 200 cycles and no hybridization from one Wagner tree with TBR; prints
// the milliseconds per cycle and the microseconds per rearrangement. The
// landmark cycle costs what its TBR swap costs: every move re-optimises the
// points of the nodes it joins, landmark by landmark, and the moves that
// look better are confirmed by optimising the whole tree.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/search_engine.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"

namespace {

const char* landmark_matrix =
    "xread 3 10\n&[num]\nt0 01\nt1 00\nt2 00\nt3 01\nt4 00\nt5 00\nt6 11\nt7 10\nt8 10\nt9 11\n&[landmark 2d]\n"
    "t0 2.34,6.17 4.83,6.01 6.85,-0.32 -0.24,7.94\nt1 1.00,4.66 3.20,5.77 6.67,-0.64 -0.17,6.60\n"
    "t2 0.92,4.90 3.95,4.92 6.27,-2.65 -0.67,4.40\nt3 -0.49,6.00 1.75,5.72 6.60,-2.97 -0.21,4.93\n"
    "t4 0.55,5.77 1.16,5.12 5.61,-3.01 -1.00,6.00\nt5 -1.32,4.68 0.20,3.02 7.52,-5.42 -1.28,5.48\n"
    "t6 0.34,2.69 1.28,2.29 7.36,-6.09 -0.64,4.34\nt7 0.26,3.05 3.12,-0.11 8.89,-5.14 -1.12,4.64\n"
    "t8 -0.21,4.69 3.33,-0.33 8.66,-5.34 -1.30,3.76\nt9 1.85,2.78 -0.28,-0.45 8.51,-4.97 -1.50,3.62\n;\n";

void run(const char* label, const std::string& setup, int cycles) {
  interpreter_loop(setup.c_str());
  interpreter_loop("report-; rseed 1; hold 100; mult 1=tbr;");
  std::string command = "rebuild = cycles ";
  command += std::to_string(cycles);
  command += " hybrid 0;";
  const auto begin = std::chrono::steady_clock::now();
  interpreter_loop(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The command counts its own rearrangements from 0.
  const double moves = static_cast<double>(rearrangement_counter);
  std::printf("rebuild, %s: %d cycles, %.3f ms a cycle, %.0f rearrangements a cycle, %.3f us a rearrangement\n", label,
              cycles, 1000.0 * seconds / cycles, moves / cycles, moves > 0 ? 1e6 * seconds / moves : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  init_interpreter();
  if (!std::getenv("QOR_BENCH_SHOW")) display_capture = [](const char*) {};
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  // The discrete matrix first: a matrix read after a landmark one keeps
  // its block format.
  std::mt19937 rng(3);
  std::string discrete = "xread 30 10\n";
  for (int t = 0; t < 10; ++t) {
    // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string.
    discrete += 't';
    discrete += std::to_string(t);
    discrete += ' ';
    for (int c = 0; c < 30; ++c) discrete += static_cast<char>('0' + rng() % 2);
    discrete += "\n";
  }
  discrete += ";\n";
  run("10 taxa, 30 binary characters", discrete, cycles);
  const std::string landmarks = std::string(landmark_matrix) + "lmark threads 0;";
  run("10 taxa with landmarks", landmarks, cycles);
  run("10 taxa, landmarks inactive", landmarks + "ccode ] 2;", cycles);
  return 0;
}
