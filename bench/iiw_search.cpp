// Speed of TBR with complexes weighted by individual implied weights, whose
// rearrangements are priced by estimate and the promising ones scored on
// the whole tree: complexes of 3 characters (a binary primary whose state 0
// makes its two dependents inapplicable, the dependents of 3 states)
// evolved on a random tree, under implied weighting (k = 3) with the
// complexes weighted individually, weighted collectively (the engine's
// slots), and read without their rules. Prints the rearrangements per
// second of TBR from Wagner trees and the best score reached: 3 complexes
// on 30 taxa from 3 Wagner trees, then 10 complexes on 100 taxa from one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/search_engine.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_data::ComplexData;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = std::min(best, tree_slot_records[i].score);
  return best;
}

void run(const char* heading, const std::string& text, int starts) {
  interpreter_loop(text.c_str());
  double seconds = 0.0, examined = 0.0, best = 1e300;
  for (int r = 1; r <= starts; ++r) {
    interpreter_loop(("keep 0; hold 1; rseed " + std::to_string(r) + "; mult=wagner rep 1 hold 1;").c_str());
    const auto start = Clock::now();
    interpreter_loop("bbreak=tbr nomulpars;");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    examined += static_cast<double>(rearrangement_counter);
    best = std::min(best, best_stored());
  }
  std::printf("%-44s %9.4f s  %10.0f rearrangements  %10.0f per second  best %.5f\n", heading, seconds, examined,
              seconds > 0 ? examined / seconds : 0.0, best);
  std::fflush(stdout);
  interpreter_loop("keep 0; hold 100; timeout 0;");
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* line) {
    if (std::getenv("IIW_BENCH_ECHO")) std::fputs(line, stderr);
  };
  // On 100 taxa the paths method meets too many combinations of paths:
  // the complexes are weighted by crawling, and the swap stops after three
  // minutes (the figure is the rate until then).
  struct Case {
    int taxa, complexes, starts;
    const char* method;
  } cases[] = {{bench_size::pick(30, 10), bench_size::pick(3, 2), bench_size::pick(3, 1), ""}, {100, 10, 1, "wtlinks nopaths; timeout 0:03:00;\n"}};
  for (const Case& c : cases) {
    if (bench_size::small() && &c != cases) break;
    const ComplexData d = bench_data::simulated_complexes(c.taxa, c.complexes, 500, 2027u);
    const std::string all = "0." + std::to_string(3 * c.complexes - 1);
    std::printf("TBR from %d Wagner tree(s), %d taxa, %d complexes of 3 characters, k = 3\n", c.starts, c.taxa,
                c.complexes);
    run("complexes weighted individually",
        "mxram 500;\nxlinks=5;\n" + d.matrix + d.rules + c.method + "kimp=3; kimp / " + all + ";\n", c.starts);
    run("complexes weighted collectively", d.matrix + d.rules + "kimp=3; kimp \\ " + all + ";\n", c.starts);
    run("characters unlinked", d.matrix + "kimp=3; kimp \\ " + all + ";\n", c.starts);
  }
  return 0;
}
