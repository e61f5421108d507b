// Speed of the tree files: 1,000 trees of 3,000 taxa given by name read by
// `tread` from a command file, and 10,000 trees of 1,000 taxa written and
// read back as parenthetical text (tsave * / save / procedure) and as a
// compact file (tsave / save / shortread). Every step runs through the
// command loop as a user's commands would; the trees read back are checked
// against the ones saved. Prints the sizes and the trees per second.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_reader.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "bench_size.h"

namespace {

uint32_t seed = 4711;
int below(int n) {
  seed = seed * 1103515245u + 12345u;
  return static_cast<int>(((seed >> 16) & 0x7fff) | (((seed >> 1) & 0x7fff) << 15)) % n;
}

// A random rooted binary tree of ntax taxa: each taxon in turn splits a
// random branch (or goes beside the root's children).
std::vector<int> random_tree() {
  std::vector<int> parent(static_cast<size_t>(node_slots), 0);
  parent[0] = parent[1] = ntax;
  int next = ntax + 1;
  std::vector<int> nodes{0, 1};
  for (int m = 2; m < ntax; ++m) {
    int x = nodes[static_cast<size_t>(below(static_cast<int>(nodes.size())))];
    int y = next++;
    parent[static_cast<size_t>(y)] = parent[static_cast<size_t>(x)];
    parent[static_cast<size_t>(x)] = y;
    parent[static_cast<size_t>(m)] = y;
    nodes.push_back(y);
    nodes.push_back(m);
  }
  parent[static_cast<size_t>(ntax)] = next;
  return parent;
}

bool write_file(const char* name, const std::string& text) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  std::fclose(f);
  return ok;
}

double run(const std::string& commands) {
  auto start = std::chrono::steady_clock::now();
  interpreter_loop(commands.c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string matrix(int taxa) {
  std::string text = "xread 1 " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) text += "taxon_" + std::to_string(t) + " 0\n";
  return text + ";\n";
}

// The tree file text of count random trees, terminals by name or number.
std::string tread_text(int count, bool names) {
  std::string text = "tread\n";
  for (int i = 0; i < count; ++i) {
    if (i) text += "*\n";
    std::vector<int> tree = random_tree();
    append_parenthetical_text(text, tree.data(), names);
  }
  return text + ";\n";
}

bool same_trees(int first, int second, int count) {
  for (int i = 0; i < count; ++i) {
    const int* a = tree_buffer[first + i];
    const int* b = tree_buffer[second + i];
    if (std::memcmp(a, b, sizeof(int) * static_cast<size_t>(a[ntax])) != 0) return false;
  }
  return true;
}

}  // namespace

int main() {
  init_interpreter();
  display_capture = [](const char*) {};
  const char* text_file = "qor_bench_trees.tre";
  const char* saved_text = "qor_bench_saved.tre";
  const char* saved_compact = "qor_bench_saved.ctf";

  // 1. Named taxa.
  run("mxram 600;\n" + matrix(bench_size::pick(3000, 100)));
  std::string named = tread_text(bench_size::pick(1000, 20), true);
  if (!write_file(text_file, named)) return 1;
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    ntrees = 0;
    best = std::min(best, run(std::string("proc ") + text_file + ";\n"));
  }
  std::printf("tread, 1,000 trees of 3,000 taxa by name (%.1f MB of text): %d trees read, %.3f s, %.0f trees/s\n",
              static_cast<double>(named.size()) / 1e6, ntrees, best, ntrees / best);

  // 2. Ten thousand trees of 1,000 taxa, written and read back in both forms.
  run("mxram 2000;\n" + matrix(bench_size::pick(1000, 100)));
  std::string numbered = tread_text(bench_size::pick(10000, 100), false);
  if (!write_file(text_file, numbered)) return 1;
  double read_numbers = run(std::string("proc ") + text_file + ";\n");
  const int n = ntrees;
  std::printf("tread, 10,000 trees of 1,000 taxa by number (%.1f MB): %d trees, %.3f s, %.0f trees/s\n",
              static_cast<double>(numbered.size()) / 1e6, n, read_numbers, n / read_numbers);
  double write_text = run(std::string("tsave *") + saved_text + ";\nsave;\ntsave /;\n");
  double read_text = run(std::string("proc ") + saved_text + ";\n");
  bool text_ok = ntrees == 2 * n && same_trees(0, n, n);
  double write_compact = run(std::string("tsave ") + saved_compact + ";\nsave 0." + std::to_string(n - 1) +
                             ";\ntsave /;\n");
  double read_compact = run(std::string("shortread ") + saved_compact + ";\n");
  bool compact_ok = ntrees == 3 * n && same_trees(0, 2 * n, n);
  FILE* f = std::fopen(saved_compact, "rb");
  long compact_bytes = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    compact_bytes = std::ftell(f);
    std::fclose(f);
  }
  std::printf("parenthetical file: save %.3f s (%.0f trees/s), read back %.3f s (%.0f trees/s), identical: %s\n",
              write_text, n / write_text, read_text, n / read_text, text_ok ? "yes" : "NO");
  std::printf("compact file (%.2f MB): save %.3f s (%.0f trees/s), shortread %.3f s (%.0f trees/s), identical: %s\n",
              static_cast<double>(compact_bytes) / 1e6, write_compact, n / write_compact, read_compact,
              n / read_compact, compact_ok ? "yes" : "NO");
  std::remove(text_file);
  std::remove(saved_text);
  std::remove(saved_compact);
  return text_ok && compact_ok ? 0 : 1;
}
