// Speed of scoring one tree with landmark characters: 50 taxa, one 3-D
// configuration of 20 landmarks drawn at random, the default grid (6 cells
// per axis, terminal points, one nested pass, the iterative Fermat pass).
// Prints the data size and the seconds of one score_tree_by_chars.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  const int taxa = 50, points = 20;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coordinate(0.0, 10.0);
  std::string text = "mxram 500; xread 1 " + std::to_string(taxa) + " &[landmark 3d]\n";
  for (int t = 0; t < taxa; ++t) {
    text.append("t").append(std::to_string(t));
    for (int p = 0; p < points; ++p) {
      char point[96];
      std::snprintf(point, sizeof point, " %.3f,%.3f,%.3f", coordinate(rng), coordinate(rng), coordinate(rng));
      text += point;
    }
    text += "\n";
  }
  // A random binary tree, written as nested pairs.
  std::vector<std::string> clades;
  for (int t = 0; t < taxa; ++t) clades.push_back(std::string("t").append(std::to_string(t)));
  while (clades.size() > 1) {
    std::uniform_int_distribution<size_t> pick(0, clades.size() - 1);
    const size_t a = pick(rng);
    std::string joined = clades[a];
    clades.erase(clades.begin() + static_cast<long>(a));
    const size_t b = std::uniform_int_distribution<size_t>(0, clades.size() - 1)(rng);
    clades[b] = "(" + joined + " " + clades[b] + ")";
  }
  text += ";\ntread " + clades[0] + ";\n";
  interpreter_loop(text.c_str());
  if (ntrees == 0) {
    std::printf("landmark scoring: no tree\n");
    return 1;
  }
  prepare_optimization();
  double best = 1e30, score = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    score = score_tree_by_chars(tree_buffer[0]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  std::printf("landmark scoring: %d taxa, 1 configuration of %d 3-D landmarks, default grid: score %.6f, %.3f s\n",
              taxa, points, score, best);
  return 0;
}
