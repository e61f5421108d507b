// Speed of scoring given trees character by character: a shipped DNA matrix
// and a shipped morphological matrix, a random binary tree and the same tree
// with about half its branches collapsed. Prints the matrix size and, per
// tree, the microseconds per call of score_tree_by_chars (packed characters
// word by word) and of score_chars (every character through its own cell
// routine).
#include <algorithm>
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
#include "interp/tree_vectors.h"

namespace {

std::vector<int> random_tree(std::mt19937& rng, double collapse) {
  std::vector<int> tree(static_cast<size_t>(node_slots) + 1, 0);
  std::vector<int> taxa;
  for (int t = 0; t < ntax; ++t) taxa.push_back(t);
  std::shuffle(taxa.begin(), taxa.end(), rng);
  tree[static_cast<size_t>(taxa[0])] = tree[static_cast<size_t>(taxa[1])] = ntax;
  int next = ntax + 1;
  for (int i = 2; i < ntax; ++i) {
    std::uniform_int_distribution<int> pick(0, i + (next - ntax - 1) - 1);
    int x = pick(rng);
    x = x < i ? taxa[static_cast<size_t>(x)] : ntax + 1 + (x - i);
    const int u = next++;
    tree[static_cast<size_t>(u)] = tree[static_cast<size_t>(x)];
    tree[static_cast<size_t>(x)] = u;
    tree[static_cast<size_t>(taxa[static_cast<size_t>(i)])] = u;
  }
  tree[static_cast<size_t>(ntax)] = next;
  std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
  std::bernoulli_distribution fold(collapse);
  for (int v = ntax + 1; v < next; ++v) marks[static_cast<size_t>(v)] = fold(rng);
  collapse_marked_nodes(tree.data(), marks.data());
  return tree;
}

template <class F>
double microseconds_per_call(F f) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const int calls = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::micro>(end - start).count() / calls);
  }
  return best;
}

void measure(const char* name) {
  std::string path = std::string(QOR_TEST_DATA_DIR) + "/" + name;
  interpreter_loop(("mxram 500; proc " + path + ";\n").c_str());
  if (nchar == 0) {
    std::printf("%s: cannot read %s\n", name, path.c_str());
    return;
  }
  prepare_optimization();
  int packed = 0;
  for (int c = 0; c < nchar; ++c) packed += char_packed[c];
  std::printf("%s: %d taxa x %d characters (%d packed, %d words per node)\n", name, ntax, nchar, packed, rp_words);
  std::mt19937 rng(1);
  for (double collapse : {0.0, 0.5}) {
    std::vector<int> tree = random_tree(rng, collapse);
    double length = 0;
    const double fast = microseconds_per_call([&] { length = score_tree_by_chars(tree.data()); });
    const double slow = microseconds_per_call([&] { score_chars(tree.data()); });
    std::printf("  %s tree (%d nodes), length %.0f: score_tree_by_chars %.1f us, score_chars %.1f us\n",
                collapse > 0 ? "collapsed" : "binary", tree[static_cast<size_t>(ntax)], length, fast, slow);
  }
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  measure("laurasiatherian.qor");
  measure("zanol2014.qor");
  return 0;
}
