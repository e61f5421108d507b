// Speed of the pruning commands on 100 trees of 200 taxa: a random base tree
// on which ten wandering taxa take a random place in every tree, so that the
// strict consensus has one large polytomy. Times prunnelsen and pruncom (up
// to two items per combination), pcrprune in both modes, prupdn on the ten
// wanderers and the agreement subtree, each run as a command.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/output.h"
#include "bench_size.h"

namespace {

uint32_t seed = 4321;
int below(int n) {
  seed = seed * 1103515245u + 12345u;
  return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
}

// A random tree over taxa as text, with the wanderers put on random branches.
struct Node {
  int taxon = -1;
  int left = -1, right = -1;
};

std::string text_of(const std::vector<Node>& nodes, int v) {
  const Node& n = nodes[static_cast<size_t>(v)];
  if (n.taxon >= 0) return std::to_string(n.taxon);
  std::string s = "(";
  s += text_of(nodes, n.left);
  s += ' ';
  s += text_of(nodes, n.right);
  s += ')';
  return s;
}

int join(std::vector<Node>& nodes, int a, int b) {
  nodes.push_back({-1, a, b});
  return static_cast<int>(nodes.size()) - 1;
}

std::string command_text(int taxa, int wanderers, int trees) {
  std::string text = "xread 1 " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    text += 't';
    text += std::to_string(t);
    text += t % 2 ? " 1\n" : " 0\n";
  }
  text += ";\ncollapse notemp; report-; tread ";
  std::vector<Node> base;
  std::vector<int> pool;
  for (int t = 1; t < taxa - wanderers; ++t) {
    base.push_back({t, -1, -1});
    pool.push_back(static_cast<int>(base.size()) - 1);
  }
  while (pool.size() > 1) {
    const int i = below(static_cast<int>(pool.size()));
    const int a = pool[static_cast<size_t>(i)];
    pool.erase(pool.begin() + i);
    const int j = below(static_cast<int>(pool.size()));
    const int b = pool[static_cast<size_t>(j)];
    pool[static_cast<size_t>(j)] = join(base, a, b);
  }
  const int base_root = pool.front();
  for (int k = 0; k < trees; ++k) {
    std::vector<Node> nodes = base;
    int root = base_root;
    for (int w = taxa - wanderers; w < taxa; ++w) {
      nodes.push_back({w, -1, -1});
      const int leaf = static_cast<int>(nodes.size()) - 1;
      // Every node of the tree so far is a branch to join.
      const int target = below(leaf);
      int parent = -1;
      for (int v = 0; v < leaf; ++v)
        if (nodes[static_cast<size_t>(v)].left == target || nodes[static_cast<size_t>(v)].right == target) parent = v;
      const int joined = join(nodes, target, leaf);
      if (parent < 0) {
        if (target == root) root = joined;
        else continue;
      } else if (nodes[static_cast<size_t>(parent)].left == target) {
        nodes[static_cast<size_t>(parent)].left = joined;
      } else {
        nodes[static_cast<size_t>(parent)].right = joined;
      }
    }
    if (k) text += " * ";
    text += "(0 " + text_of(nodes, root) + ")";
  }
  return text + ";\nreport=;\n";
}

void time_command(const char* command) {
  const auto start = std::chrono::steady_clock::now();
  interpreter_loop(command);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  %-45s %8.3f s\n", command, s);
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  const int taxa = bench_size::pick(200, 40), wanderers = bench_size::pick(10, 3), trees = bench_size::pick(100, 20);
  interpreter_loop(command_text(taxa, wanderers, trees).c_str());
  std::printf("%d taxa, %d trees, %d wandering taxa\n", ntax, ntrees, wanderers);
  time_command("prunnelsen & =2;");
  time_command("pruncom & =2;");
  time_command("pcrprune;");
  time_command("pcrprune (majority) =5;");
  time_command("agroup =1 190.199; prupdn 1 2 =2;");
  time_command("prunnelsen + &;");
  return 0;
}
