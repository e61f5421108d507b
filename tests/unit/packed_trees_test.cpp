// The packed numbering of searches: the maps with outgroups and inactive
// taxa, the conversion of stored trees and single trees both ways (clades
// kept, canonical numbering on the way back), collapse marks, the frozen
// numbering of the consensus routines, companions, and repeated calls of
// the entry that packs the data.
#include <stdexcept>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "interp/arena.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

class PackedTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    collapse_in_consensus = 0;
    auto_collapse_searches = 0;
    trees_packed = 0;
    outgroup = 0;
  }
  void TearDown() override {
    if (trees_packed && search_lock) unpack_tree_numbering();
    trees_packed = 0;
    ram_unlock_if_held(&search_lock);
    run_without_echo("xwipe;");
    collapse_in_consensus = 0;
    auto_collapse_searches = 0;
    outgroup = 0;
  }
  // Throws when the data are not read, so that the test stops there (an
  // assertion would return only from this helper).
  static void read(const std::string& text) {
    std::string out = run_without_echo(text);
    if (!data_loaded()) throw std::runtime_error("the data were not read:\n" + out);
  }
};

const char* six_taxa = "xread 3 6\na 000\nb 001\nc 011\nd 111\ne 110\nf 100\n;\n";

// The clades of a tree (terminal sets of its internal nodes below the root),
// terminals given in the full numbering through `to_full` (null: as they
// are). Nodes from `root` on are internal.
std::set<uint64_t> clades(const int* tree, int taxa, int root, const int* to_full) {
  const int n = tree[root] & 0x7fffffff;
  std::vector<uint64_t> below(static_cast<size_t>(n), 0);
  for (int t = 0; t < taxa; ++t) {
    if (tree[t] == 0) continue;
    const uint64_t bit = uint64_t{1} << (to_full ? to_full[t] : t);
    for (int v = tree[t] & 0x7fffffff, guard = 0; guard <= n; v = tree[v] & 0x7fffffff, ++guard) {
      below[static_cast<size_t>(v)] |= bit;
      if (v == root) break;
    }
  }
  std::set<uint64_t> s;
  for (int v = root + 1; v < n; ++v)
    if (below[static_cast<size_t>(v)]) s.insert(below[static_cast<size_t>(v)]);
  return s;
}

std::set<uint64_t> full_clades(const int* tree) { return clades(tree, ntax, ntax, nullptr); }
std::set<uint64_t> packed_clades(const int* tree) { return clades(tree, packed_ntax, packed_ntax, packed_to_full); }

// A random binary tree of the active taxa in the full numbering.
std::vector<int> random_tree(std::mt19937& rng) {
  std::vector<int> active;
  for (int t = 0; t < ntax; ++t)
    if (taxon_active[t]) active.push_back(t);
  std::shuffle(active.begin(), active.end(), rng);
  std::vector<int> tree(static_cast<size_t>(node_slots), 0);
  std::vector<int> nodes = {active[0], active[1]};
  tree[static_cast<size_t>(active[0])] = tree[static_cast<size_t>(active[1])] = ntax;
  int next = ntax + 1;
  for (size_t i = 2; i < active.size(); ++i) {
    const int v = nodes[std::uniform_int_distribution<size_t>(0, nodes.size() - 1)(rng)];
    const int u = next++;
    tree[static_cast<size_t>(u)] = tree[static_cast<size_t>(v)];
    tree[static_cast<size_t>(v)] = u;
    tree[static_cast<size_t>(active[i])] = u;
    nodes.push_back(u);
    nodes.push_back(active[i]);
  }
  tree[static_cast<size_t>(ntax)] = next;
  return tree;
}

std::vector<int> canonical(std::vector<int> tree) {
  renumber_internal_nodes(tree.data(), nullptr);
  return std::vector<int>(tree.begin(), tree.begin() + tree[static_cast<size_t>(ntax)]);
}

TEST_F(PackedTrees, OutgroupLeadsThePackedNumbering) {
  read(std::string(six_taxa) + "outgroup 3;");
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(packed_ntax, 6);
  EXPECT_EQ(packed_nodes, 11);
  const int expected[6] = {3, 0, 1, 2, 4, 5};
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(packed_to_full[p], expected[p]);
    EXPECT_EQ(full_to_packed[expected[p]], p);
  }
  // Internal nodes keep their order after the taxa; the extra entry maps
  // a full node count to the packed one.
  for (int j = ntax; j < node_slots; ++j) EXPECT_EQ(full_to_packed[j], j);
  EXPECT_EQ(full_to_packed[node_slots], 11);
}

TEST_F(PackedTrees, InactiveTaxaHaveNoPackedNumber) {
  read(std::string(six_taxa) + "taxcode - 1 4;\ntread (0 (2 (3 5)));");
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(packed_ntax, 4);
  EXPECT_EQ(packed_nodes, 7);
  const int expected[4] = {0, 2, 3, 5};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(packed_to_full[p], expected[p]);
  EXPECT_EQ(full_to_packed[1], -1);
  EXPECT_EQ(full_to_packed[4], -1);
  EXPECT_EQ(full_to_packed[6], 4);
  // The stored tree of the active taxa: root 4, node count 7.
  ASSERT_EQ(trees_packed, 1);
  const int* t = tree_buffer[0];
  EXPECT_EQ(t[4], 7);
  EXPECT_EQ(t[0], 4);
  EXPECT_EQ(packed_clades(t), (std::set<uint64_t>{bits({2, 3, 5}), bits({3, 5})}));
}

TEST_F(PackedTrees, StoredTreesGoThereAndBack) {
  // 23 taxa, outgroup 3, two taxa inactive; twenty random trees.
  read(read_data_file("vinther2008.qor") + "outgroup 3;\ntaxcode - 7 12;");
  std::mt19937 rng(99);
  std::vector<std::vector<int>> originals;
  for (int i = 0; i < 20; ++i) {
    originals.push_back(random_tree(rng));
    std::copy(originals.back().begin(), originals.back().end(), tree_buffer[i]);
  }
  ntrees = 20;
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(packed_ntax, 21);
  EXPECT_EQ(packed_to_full[0], 3);
  for (int i = 0; i < 20; ++i) {
    const int* t = tree_buffer[i];
    EXPECT_EQ(t[packed_ntax], packed_nodes);
    for (int v = 0; v < packed_nodes; ++v) {
      if (v == packed_ntax) continue;
      EXPECT_GT(t[v], packed_ntax - 1) << i << " " << v;
      EXPECT_LT(t[v], packed_nodes) << i << " " << v;
    }
    EXPECT_EQ(packed_clades(t), full_clades(originals[static_cast<size_t>(i)].data())) << i;
  }
  unpack_tree_numbering();
  EXPECT_EQ(trees_packed, 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(stored(i), canonical(originals[static_cast<size_t>(i)])) << i;
}

TEST_F(PackedTrees, PackingTwiceUnderTheLockKeepsTheTrees) {
  read(std::string(six_taxa) + "outgroup 3;\ntread (0 (1 (2 (3 (4 5)))));");
  const std::vector<int> before = canonical(std::vector<int>(tree_buffer[0], tree_buffer[0] + node_slots));
  ASSERT_NO_THROW(ensure_packed_data());
  const std::vector<int> once(tree_buffer[0], tree_buffer[0] + packed_nodes);
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(std::vector<int>(tree_buffer[0], tree_buffer[0] + packed_nodes), once);
  unpack_tree_numbering();
  EXPECT_EQ(stored(0), before);
}

// The full numbers of the taxa below packed node v.
uint64_t packed_clade_of(const int* tree, int v) {
  uint64_t below = 0;
  for (int x = 0; x < packed_ntax; ++x)
    for (int w = tree[x], guard = 0; guard <= packed_nodes; w = tree[w], ++guard) {
      if (w == v) below |= uint64_t{1} << packed_to_full[x];
      if (w == packed_ntax) break;
    }
  return below;
}

TEST_F(PackedTrees, MarkedNodeCollapsesOnTheWayBack) {
  read(std::string(six_taxa) + "tread (0 (1 (2 (3 (4 5)))));");
  ASSERT_NO_THROW(ensure_packed_data());
  int* t = tree_buffer[0];
  int marked = -1;
  for (int v = packed_ntax + 1; v < packed_nodes; ++v)
    if (packed_clade_of(t, v) == bits({3, 4, 5})) marked = v;
  ASSERT_GE(marked, 0);
  t[marked] |= collapse_mark;
  auto_collapse_searches = 1;
  unpack_tree_numbering();
  // Taxon 3 and the pair (4 5) now hang from the node above.
  EXPECT_EQ(full_clades(tree_buffer[0]), (std::set<uint64_t>{bits({1, 2, 3, 4, 5}), bits({2, 3, 4, 5}), bits({4, 5})}));
  EXPECT_EQ(tree_buffer[0][ntax], 10);
  EXPECT_EQ(tree_buffer[0][3], tree_buffer[0][2]);
}

TEST_F(PackedTrees, FrozenNumberingLeavesTreesAlone) {
  read(std::string(six_taxa) + "outgroup 3;\ntread (0 (1 (2 (3 (4 5)))));");
  ASSERT_NO_THROW(ensure_packed_data());
  std::vector<int> tree(tree_buffer[0], tree_buffer[0] + node_slots);
  const std::vector<int> kept = tree;
  collapse_in_consensus = 1;
  unpack_tree(tree.data(), nullptr);
  EXPECT_EQ(tree, kept);
  pack_tree(tree.data());
  EXPECT_EQ(tree, kept);
  collapse_in_consensus = 0;
}

TEST_F(PackedTrees, SingleTreesCarryTheirCompanions) {
  read(std::string(six_taxa) + "outgroup 3;\ntaxcode - 1;\ntread (0 (2 (3 (4 5))));");
  const std::vector<int> full(tree_buffer[0], tree_buffer[0] + node_slots);
  ASSERT_NO_THROW(ensure_packed_data());
  unpack_tree_numbering();
  // One tree packed by itself matches the buffer's conversion.
  std::vector<int> tree = full;
  pack_tree(tree.data());
  EXPECT_EQ(tree[static_cast<size_t>(packed_ntax)], packed_nodes);
  EXPECT_EQ(packed_clades(tree.data()), full_clades(full.data()));
  // Companion values follow their nodes: value 100 + packed number.
  std::vector<int> companion(static_cast<size_t>(node_slots), 0), pairs_in(2 * static_cast<size_t>(node_slots), 0),
      pairs_out(2 * static_cast<size_t>(node_slots), -5);
  for (int i = 0; i < packed_nodes; ++i) {
    companion[static_cast<size_t>(i)] = 100 + i;
    pairs_in[2 * static_cast<size_t>(i)] = 200 + i;
    pairs_in[2 * static_cast<size_t>(i) + 1] = 300 + i;
  }
  std::vector<int> copy = tree;
  unpack_tree_pairs(copy.data(), pairs_in.data(), pairs_out.data());
  unpack_tree(tree.data(), companion.data());
  EXPECT_EQ(tree, copy);
  EXPECT_EQ(full_clades(tree.data()), full_clades(full.data()));
  for (int i = 0; i < packed_nodes; ++i) {
    const size_t f = static_cast<size_t>(packed_to_full[i]);
    EXPECT_EQ(companion[f], 100 + i);
    EXPECT_EQ(pairs_out[2 * f], 200 + i);
    EXPECT_EQ(pairs_out[2 * f + 1], 300 + i);
  }
  // The inactive taxon's entries are cleared.
  EXPECT_EQ(companion[1], 0);
  EXPECT_EQ(pairs_out[2], 0);
  EXPECT_EQ(tree[1], 0);
}

TEST_F(PackedTrees, TreeWithAnInactiveTaxonDoesNotWriteOutOfBounds) {
  // The stored tree still holds taxon 1, made inactive afterwards: its
  // entry has no packed number and is left out.
  read(std::string(six_taxa) + "tread (0 (1 (2 (3 (4 5)))));\ntaxcode - 1;");
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(packed_ntax, 5);
  EXPECT_EQ(trees_packed, 1);
}

}  // namespace
