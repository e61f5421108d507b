// Speed of tree fusing: exchange evaluations per second of `tfuse` on
// 1,000 taxa x 800 simulated characters, fusing eight Wagner trees without
// swapping (so that the time is that of the exchange passes), with equal
// weights and with implied weighting (kimp=10). The whole passes count
// two full scorings per pair of trees; the path evaluation alone is timed
// as well, over every group the two trees share.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <random>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/fuse_exchange.h"
#include "engine/search_engine.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "engine/child_arrays.h"
#include "search/command_handlers.h"
#include "search/duplicate_trees.h"
#include "search/search_state.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "simulated_data.h"
#include "bench_size.h"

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

// Every group (other than the root) two packed trees share: its node in
// each.
std::vector<std::pair<int, int>> shared_groups(const int* w, const int* d) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> keys(static_cast<size_t>(packed_ntax));
  for (auto& k : keys) k = rng();
  auto hashes = [&](const int* tree) {
    std::vector<uint64_t> h(static_cast<size_t>(packed_nodes), 0);
    for (int t = 0; t < packed_ntax; ++t)
      for (int v = tree[t] & entry_mask;; v = tree[v] & entry_mask) {
        h[static_cast<size_t>(v)] ^= keys[static_cast<size_t>(t)];
        if (v == packed_ntax) break;
      }
    return h;
  };
  const auto hw = hashes(w), hd = hashes(d);
  std::unordered_map<uint64_t, int> in_d;
  for (int v = packed_ntax + 1; v < packed_nodes; ++v) in_d[hd[static_cast<size_t>(v)]] = v;
  std::vector<std::pair<int, int>> out;
  for (int v = packed_ntax + 1; v < packed_nodes; ++v) {
    const auto it = in_d.find(hw[static_cast<size_t>(v)]);
    if (it != in_d.end()) out.emplace_back(v, it->second);
  }
  return out;
}

// The path evaluation alone: every shared group of consecutive stored
// trees priced over and over for about a second.
void timed_path_evaluation(const char* label) {
  guarded_call([] { prepare_search(cmd_tfuse, ';'); });
  double evaluations = 0, seconds = 0;
  const auto t0 = Clock::now();
  for (int pass = 0; seconds < 1.0; ++pass) {
    for (int i = 0; i + 1 < ntrees; ++i) {
      std::vector<int> w(tree_buffer[i], tree_buffer[i] + packed_nodes), d(tree_buffer[i + 1], tree_buffer[i + 1] + packed_nodes);
      for (int& e : w) e &= entry_mask;
      for (int& e : d) e &= entry_mask;
      const auto groups = shared_groups(w.data(), d.data());
      std::vector<int> dc(static_cast<size_t>(packed_nodes)), rc(static_cast<size_t>(packed_nodes));
      score_fuse_pair(d.data(), w.data(), dc.data(), rc.data());
      const auto t1 = Clock::now();
      volatile double sink = 0;
      for (int repeat = 0; repeat < 20; ++repeat)
        for (auto [a, b] : groups) sink = sink + fuse_exchange_score(a, w.data(), b, d.data());
      seconds += std::chrono::duration<double>(Clock::now() - t1).count();
      evaluations += 20.0 * static_cast<double>(groups.size());
    }
    if (std::chrono::duration<double>(Clock::now() - t0).count() > 20) break;
  }
  reset_search_state();
  std::printf("  %-14s path evaluation alone: %.0f evaluations in %.3f s, %.0f per second\n", label, evaluations,
              seconds, seconds > 0 ? evaluations / seconds : 0.0);
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char* text) { printed += text; };
  interpreter_loop(bench_data::simulated_matrix(bench_size::pick(1000, 60), bench_size::pick(800, 80), 4242u).c_str());
  std::printf("tfuse: %d taxa x %d characters\n", ntax, nchar);
  timed_fuse("equal weights", "kimp-;");
  timed_path_evaluation("equal weights");
  if (bench_size::small()) return 0;
  timed_fuse("kimp=10", "kimp=10;");
  timed_path_evaluation("kimp=10");
  return 0;
}
