// Speed of the macro language's loops: a loop of 1,000,000 iterations whose
// body adds to a variable (set x 'x' + 1, so each iteration replays the
// body, expands one quoted reference and evaluates one expression), against
// an empty loop of the same length. Prints the final value and the times.
#include <chrono>
#include <cstdio>

#include "interp/command_loop.h"
#include "macro/user_vars.h"

namespace {

double run_seconds(const char* text) {
  auto start = std::chrono::steady_clock::now();
  interpreter_loop(text);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const int iterations = 1000000;
  interpreter_loop("report-; macro=; var = 0 x; macro !;\n");
  double empty = run_seconds("loop 1 1000000 stop\n");
  double adding = run_seconds("set x 0; loop 1 1000000 set x 'x' + 1; stop\n");
  std::printf("iterations: %d, final value of x: %.0f\n", iterations, cell_value(0));
  std::printf("empty loop: %.3f s (%.0f ns per iteration)\n", empty, empty * 1e9 / iterations);
  std::printf("adding loop: %.3f s (%.0f ns per iteration)\n", adding, adding * 1e9 / iterations);
  return 0;
}
