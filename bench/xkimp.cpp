// Speed of searches under extended implied weighting on 60 taxa x 100
// characters of 4 to 10 states (evolved on a random tree, 2% missing
// cells): random addition sequences with TBR, then ratchet, drift and
// sectorial searches from the trees found, under plain implied weighting and
// under extended implied weighting without sets, with weighting sets and
// constant-weight characters, and with concavities of their own. Prints
// seconds, the best fit and the rearrangements examined of each.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "engine/search_engine.h"
#include "simulated_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = tree_slot_records[i].score < best ? tree_slot_records[i].score : best;
  return best;
}

double timed(const std::string& commands) {
  const auto t0 = Clock::now();
  interpreter_loop(commands.c_str());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  // 4 to 10 states per character.
  const std::string data =
      bench_data::simulated_matrix_of(60, 100, 9091u, [](int c) { return 4 + c % 7; }, 0.03, 0.12);
  struct Weighting {
    const char* label;
    const char* commands;
  } weightings[] = {
      {"implied weighting", ""},
      {"extended, no sets", "xkimp=;"},
      {"extended, sets of 5 + 10 constant", "xkimp=; xkimp ] = 5; xkimp / 2 0.9;"},
      {"extended, own concavities", "xkimp=; xkimp (* 0.5; xkimp [ 20.39 = 4;"},
  };
  struct Search {
    const char* label;
    const char* commands;
  } searches[] = {
      {"mult=tbr rep 100 hold 10", "rseed 1; mult=tbr rep 100 hold 10;"},
      {"ratchet=iter 50", "ratchet=iter 50;"},
      {"drift=iter 50", "drift=iter 50;"},
      {"sectsch=rss", "sectsch=rss;"},
  };
  std::printf("xkimp searches: 60 taxa x 100 characters of 4 to 10 states\n");
  for (const Weighting& w : weightings) {
    interpreter_loop("report-; kimp-; kimp=;");
    interpreter_loop((data + "report-; hold 100; " + w.commands).c_str());
    for (const Search& s : searches) {
      const double seconds = timed(s.commands);
      std::printf("  %-36s %-26s %8.3f s  best %.5f  %d trees  %llu rearrangements\n", w.label, s.label, seconds,
                  best_stored(), ntrees, static_cast<unsigned long long>(rearrangement_counter));
    }
  }
  return 0;
}
