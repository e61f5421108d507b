// Speed of searches under auto-weighted optimisation (kimp +) on 60 taxa x
// 100 characters of 4 to 10 states (evolved on a random tree, 2% missing
// cells): a mult with SPR and one with TBR, with every move estimated
// first (only the moves within the error margin scored exactly) and, when
// asked, with every move scored exactly. Prints seconds, the best score,
// the rearrangements examined, the searches of characters that reached the
// time limit and the scores taken from memory instead of searched again.
// Arguments (all optional): the time limit per character's search (seconds,
// 5 by default), the number of replications (1), taxa (60), characters
// (100), a number of states for every character (0: 4 to 10), the swaps
// ("spr", "tbr" or "both", the default) and "exact" to add the runs with
// every move scored exactly. While a search runs, a line every 60 seconds
// shows how far it got (read from another thread: approximate).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "search/aw_swapping.h"
#include "engine/search_engine.h"
#include "simulated_data.h"
#include "weights/auto_weighting.h"
#include "bench_size.h"

namespace {

using Clock = std::chrono::steady_clock;

double best_stored() {
  double best = 1e300;
  for (int i = 0; i < ntrees; ++i) best = tree_slot_records[i].score < best ? tree_slot_records[i].score : best;
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int limit = argc > 1 ? std::atoi(argv[1]) : bench_size::pick(5, 1);
  const int reps = argc > 2 ? std::atoi(argv[2]) : 1;
  const int taxa = argc > 3 ? std::atoi(argv[3]) : bench_size::pick(60, 12);
  const int chars = argc > 4 ? std::atoi(argv[4]) : bench_size::pick(100, 10);
  const int states = argc > 5 ? std::atoi(argv[5]) : 0;
  const std::string swaps = argc > 6 ? argv[6] : bench_size::pick<std::string>("both", "spr");
  const bool with_exact = argc > 7 && std::string(argv[7]) == "exact";
  init_interpreter();
  display_capture = [](const char*) {};
  const std::string data = std::string(states > 10 ? "nstates 16;\n" : "") +
      bench_data::simulated_matrix_of(taxa, chars, 9091u, [states](int c) { return states > 0 ? states : 4 + c % 7; }, 0.03, 0.12);
  std::printf("auto-weighted mult: %d taxa x %d characters of %s states, %d replications, time limit %d s\n",
              taxa, chars, states > 0 ? std::to_string(states).c_str() : "4 to 10", reps, limit);
  for (const char* swap : {"spr", "tbr"}) {
    if (swaps != "both" && swaps != swap) continue;
    for (int estimated = 1; estimated >= (with_exact ? 0 : 1); --estimated) {
      interpreter_loop("report-; kimp-; kimp=;");
      interpreter_loop((data + "report-; hold 10; kimp + 3; slfwt timeout " + std::to_string(limit) + ";").c_str());
      aw_estimate_moves = estimated != 0;
      aw_timed_out_chars = 0;
      aw_time_limits_reached = 0;
      aw_scores_remembered = 0;
      aw_exact_moves = aw_limits_estimating = aw_limits_exact = 0;
      aw_forget_scores();
      const std::string command = "rseed 1; mult = " + std::string(swap) + " rep " + std::to_string(reps) + ";";
      // The search counts its rearrangements from 0.
      const auto t0 = Clock::now();
      std::atomic<bool> running{true};
      std::thread watcher([&] {
        int ticks = 0;
        while (running.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (++ticks % 300 != 0) continue;
          std::printf(
              "    ... %.0f s: %llu rearrangements, %lld scored exactly, %lld time-outs (%lld estimating, %lld "
              "scoring exactly), %lld scores remembered\n",
              std::chrono::duration<double>(Clock::now() - t0).count(),
              static_cast<unsigned long long>(rearrangement_counter), aw_exact_moves, aw_time_limits_reached,
              aw_limits_estimating, aw_limits_exact, aw_scores_remembered);
          std::fflush(stdout);
        }
      });
      interpreter_loop(command.c_str());
      running = false;
      watcher.join();
      const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      std::printf(
          "  %s, %-22s %9.3f s  best %.5f  %d trees  %llu rearrangements (%lld scored exactly)  %lld time-outs "
          "(%lld estimating, %lld scoring exactly)  %lld scores remembered\n",
          swap, estimated ? "estimated moves" : "every move exact", seconds, best_stored(), ntrees,
          static_cast<unsigned long long>(rearrangement_counter), aw_exact_moves, aw_time_limits_reached,
          aw_limits_estimating, aw_limits_exact, aw_scores_remembered);
      std::fflush(stdout);
    }
  }
  aw_estimate_moves = true;
  return 0;
}
