// Speed of auto-weighted scoring: characters evolved on a random tree, then
// scored on that tree and on a random one. Workloads: 60 taxa x 100
// characters of 4 to 10 states, and one 16-state character on 200 taxa.
// Prints, per workload and tree, the seconds of the whole scoring, the
// slowest character and how many characters reached the time limit given
// as the first argument (seconds per character, 5 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/optimisation.h"
#include "interp/command_loop.h"
#include "weights/auto_weighting.h"
#include "bench_size.h"

namespace {

const char symbols[] = "0123456789ABCDEFG";

// A rooted binary tree of n terminals in the full numbering.
std::vector<int> random_tree(std::mt19937& rng, int n) {
  std::vector<int> tree(static_cast<size_t>(2 * n), 0);
  tree[0] = tree[1] = n;
  std::vector<int> branches = {0, 1};
  int next = n + 1;
  for (int t = 2; t < n; ++t) {
    const int b = branches[rng() % branches.size()];
    const int node = next++;
    tree[static_cast<size_t>(node)] = tree[static_cast<size_t>(b)];
    tree[static_cast<size_t>(b)] = node;
    tree[static_cast<size_t>(t)] = node;
    branches.push_back(node);
    branches.push_back(t);
  }
  tree[static_cast<size_t>(n)] = next;
  return tree;
}

// Characters of the given numbers of states evolved on tree (changes to a
// random other state), as the command text that reads them.
std::string evolved_matrix(std::mt19937& rng, const std::vector<int>& tree, int n, const std::vector<int>& states) {
  const int nodes = 2 * n - 1;
  std::vector<std::vector<int>> kids(static_cast<size_t>(nodes));
  for (int v = 0; v < nodes; ++v)
    if (v != n) kids[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
  std::vector<int> order = {n};
  for (size_t i = 0; i < order.size(); ++i)
    for (int k : kids[static_cast<size_t>(order[i])]) order.push_back(k);
  std::vector<std::string> rows(static_cast<size_t>(n));
  std::vector<int> state(static_cast<size_t>(nodes));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int s : states) {
    const double rate = 0.03 + 0.1 * unit(rng);
    for (int v : order) {
      int x = v == n ? static_cast<int>(rng() % static_cast<unsigned>(s)) : state[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      if (v != n && unit(rng) < rate) x = (x + 1 + static_cast<int>(rng() % static_cast<unsigned>(s - 1))) % s;
      state[static_cast<size_t>(v)] = x;
    }
    for (int t = 0; t < n; ++t) rows[static_cast<size_t>(t)] += symbols[state[static_cast<size_t>(t)]];
  }
  std::string text = "mxram 500;\nnstates 16;\nxread " + std::to_string(states.size()) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t) text.append("t").append(std::to_string(t)).append(" ").append(rows[static_cast<size_t>(t)]).append("\n");
  return text + ";\nreport-;\nkimp + 3;\n";
}

void measure(const char* what, int taxa, const std::vector<int>& states, unsigned seed, unsigned limit) {
  std::mt19937 rng(seed);
  const std::vector<int> true_tree = random_tree(rng, taxa);
  interpreter_loop(evolved_matrix(rng, true_tree, taxa, states).c_str());
  aw_settings.timeout = limit;
  prepare_optimization();
  aw_check_data(ntax);
  std::printf("%s: %d taxa x %d characters, time limit %u s per character\n", what, ntax, nchar, limit);
  std::vector<int> random = random_tree(rng, taxa);
  for (int which = 0; which < 2; ++which) {
    std::vector<int> tree = which == 0 ? true_tree : random;
    tree.resize(static_cast<size_t>(node_slots) + 1, 0);
    double slowest = 0.0, total = 0.0;
    int slowest_char = -1;
    aw_timed_out_chars = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < nchar; ++c) {
      const auto t0 = std::chrono::steady_clock::now();
      total += char_records[c].weight * aw_score_char(tree.data(), c);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (s > slowest) {
        slowest = s;
        slowest_char = c;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %s tree: score %.5f in %.3f s; slowest character %d (%d states) %.3f s; %d time-outs\n",
                which == 0 ? "generating" : "random", total, seconds, slowest_char,
                slowest_char >= 0 ? static_cast<int>(char_records[slowest_char].nstates_all) : 0, slowest,
                aw_timed_out_chars);
    std::fflush(stdout);
  }
  interpreter_loop("kimp -; xwipe;\n");
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned limit = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : bench_size::pick(5u, 1u);
  std::vector<int> states;
  for (int c = 0; c < bench_size::pick(100, 10); ++c) states.push_back(4 + c % 7);
  measure("60 taxa, 4-10 states", bench_size::pick(60, 12), states, 60, limit);
  if (bench_size::small()) return 0;
  measure("200 taxa, one 16-state character", 200, {16}, 200, limit);
  return 0;
}
