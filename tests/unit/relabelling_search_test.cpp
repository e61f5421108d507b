// The path re-mapping of a group character against a full mapping: after
// random label exchanges and state swaps on random trees with polytomies
// and missing states, every set, mark and step count must be what a fresh
// mapping gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "trees/relabelling_search.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// A random tree over every taxon as text, some groups dissolved into
// polytomies.
std::string random_tree_text(std::mt19937& rng, int taxa) {
  const std::vector<int> shape = random_binary_tree(rng, taxa, 2 * taxa);
  std::vector<std::vector<int>> kids(at(2 * taxa));
  for (int v = 0; v < 2 * taxa - 1; ++v)
    if (v != taxa) kids[at(shape[at(v)])].push_back(v);
  std::function<std::string(int, bool)> write = [&](int v, bool inline_group) {
    if (v < taxa) return std::to_string(v);
    std::string s;
    for (int k : kids[at(v)]) {
      if (!s.empty()) s += ' ';
      s += write(k, k >= taxa && rng() % 3 == 0);
    }
    return inline_group ? s : "(" + s + ")";
  };
  return write(taxa, false);
}

void expect_same_mapping(const GroupCharacter& g, const RelabelTree& u, int step) {
  GroupCharacter full;
  full.state = g.state;
  map_character(full, u);
  EXPECT_EQ(g.steps, full.steps) << step;
  EXPECT_EQ(g.down, full.down) << step;
  EXPECT_EQ(g.final_set, full.final_set) << step;
  EXPECT_EQ(g.marks, full.marks) << step;
}

TEST(RelabellingSearchTest, PathRemappingEqualsFullMapping) {
  default_tree_settings();
  std::mt19937 rng(17);
  for (const int taxa : {6, 11, 24}) {
    std::string text = "xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " 0";
    run_without_echo(text + "; tread " + random_tree_text(rng, taxa) + ";");
    ASSERT_EQ(ntrees, 1);
    RelabelTree u;
    u.parent.assign(tree_buffer[0], tree_buffer[0] + node_slots + 1);
    u.rebuild();
    GroupCharacter g;
    g.state.resize(at(ntax));
    for (char& s : g.state) s = static_cast<char>(rng() % 3);
    map_character(g, u);
    PathScratch scratch;
    scratch.on_path.assign(at(u.nodes), 0);
    for (int step = 0; step < 300; ++step) {
      const int x = static_cast<int>(rng() % at(ntax)), y = static_cast<int>(rng() % at(ntax));
      if (x == y || u.parent[at(x)] == u.parent[at(y)]) continue;
      if (rng() % 2) {
        // The taxa change places (a group of the other tree mapped here).
        u.exchange_terminals(x, y);
        if (g.state[at(x)] == g.state[at(y)]) {
          g.stale_marks.push_back(x);
          g.stale_marks.push_back(y);
          continue;
        }
      } else {
        // The taxa change states (a group of this tree changes members).
        if (g.state[at(x)] == g.state[at(y)]) continue;
        std::swap(g.state[at(x)], g.state[at(y)]);
      }
      remap_paths(g, u, x, y, scratch);
      expect_same_mapping(g, u, step);
      EXPECT_EQ(std::count(scratch.on_path.begin(), scratch.on_path.end(), 1), 0);
    }
  }
}

}  // namespace
