// Wagner trees with selected addition sequences (`sas`, `cas`, `fas`) under
// constraints: every tree built holds every group (by the constraint check
// of the tree module and by a split test written here), for positive and
// negative groups and for a constraint tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/settings.h"
#include "search/mult.h"
#include "test_fixtures.h"
#include "trees/constraints.h"

namespace {

// The taxa of the tree that descend from each node, as bit sets.
std::vector<uint32_t> clades_of(const int* tree) {
  // The tree is an array of ancestors with the root at ntax. The root has no ancestor, and its
  // slot is used as the number of nodes, so it must exceed the number of every node in the tree.
  std::vector<uint32_t> clade(static_cast<size_t>(tree[ntax]), 0);
  for (int t = 0; t < ntax; ++t) {
    clade[static_cast<size_t>(t)] = 1u << t;
    // Walks from the taxon to the root and marks it in each ancestor, the root included. One bit
    // per taxon limits this to 32 taxa.
    for (int v = t; v != ntax; v = tree[v]) clade[static_cast<size_t>(tree[v])] |= 1u << t;
  }
  return clade;
}

bool is_clade(const int* tree, uint32_t group) {
  for (uint32_t c : clades_of(tree))
    if (c == group) return true;
  return false;
}

// Draws until the group has at least two taxa and leaves at least three outside it; with 8 taxa
// that is 2 to 5 members. Taxon 0 is never drawn.
uint32_t random_group(std::mt19937& rng, int n) {
  for (;;) {
    uint32_t g = 0;
    for (int t = 1; t < n; ++t)
      if (rng() % 3 == 0) g |= 1u << t;
    const int in = __builtin_popcount(g);
    if (in >= 2 && n - in >= 3) return g;
  }
}

// Bit t stands for the taxon named t followed by its number: 6 (bits 1 and 2) gives "[ t1 t2 ]".
std::string group_text(uint32_t g) {
  std::string text = "[";
  for (int t = 0; t < 32; ++t)
    if (g >> t & 1u) {
      text += " t";
      text += std::to_string(t);
    }
  return text + " ]";
}

class SelectedWagnerConstraints : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    kimp_on = 0;
  }
  void TearDown() override {
    run_without_echo("constrain -; force ]; mult = ras;");
    mult_settings = MultSettings{};
    report_on = 1;
  }
};

TEST_F(SelectedWagnerConstraints, EveryTreeHoldsTheGroups) {
  for (int seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    // The kind of constraint below is also seed % 4, so each kind has its own size: 8 taxa for
    // kind 0 up to 11 for kind 3, with three seeds each.
    const int n = 8 + seed % 4;
    std::string text = "xread 15 " + std::to_string(n) + "\n";
    for (int t = 0; t < n; ++t) {
      text += 't';
      text += std::to_string(t);
      text += ' ';
      for (int k = 0; k < 15; ++k) text += static_cast<char>('0' + rng() % 2);
      text += '\n';
    }
    text += ";\n";
    const int kind = seed % 4;
    const uint32_t pos = random_group(rng, n);
    uint32_t neg = random_group(rng, n);
    if (neg == pos) neg ^= 2u;
    std::string force;
    if (kind == 0) force = "force +" + group_text(pos) + ";";
    if (kind == 1) force = "force -" + group_text(neg) + ";";
    if (kind == 2) force = "force +" + group_text(pos) + " -" + group_text(neg) + ";";
    if (kind == 3) {
      // With 11 taxa the text is "(t0 (t1 t2) ((t3 t4) t5 t6 t7 t8 t9 t10))".
      force = "force = (t0 (t1 t2) ((t3 t4) t5";
      for (int t = 6; t < n; ++t) force += " t" + std::to_string(t);
      force += "));";
    }
    for (const char* sequence : {"ras", "sas 3", "cas", "fas 2"}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + force + " " + sequence);
      // The data are read again and "keep 0" empties the buffer for each sequence, so the trees
      // checked below come from this run of mult alone.
      const std::string out = run_without_echo("report-; " + text + force + "constrain =; keep 0; hold 100; mult = " +
                                               sequence + " rep 4 wagner;");
      EXPECT_EQ(out.find("not built yet"), std::string::npos) << out;
      // With no trees the loop below would check nothing and pass.
      ASSERT_GE(ntrees, 1) << out;
      for (int t = 0; t < ntrees; ++t) {
        // The program's own check and the bit-set test are independent, so an error in the shared
        // constraint code does not hide itself.
        EXPECT_TRUE(check_tree_constraints(tree_buffer[t])) << "tree " << t;
        if (kind == 0 || kind == 2) {
          EXPECT_TRUE(is_clade(tree_buffer[t], pos)) << "tree " << t;
        }
        if (kind == 1 || kind == 2) {
          EXPECT_FALSE(is_clade(tree_buffer[t], neg)) << "tree " << t;
        }
        if (kind == 3) {
          // The two closed pairs of the constraint tree as bit sets: 6 is 2 + 4 for t1 and t2, and
          // 24 is 8 + 16 for t3 and t4.
          EXPECT_TRUE(is_clade(tree_buffer[t], 6u)) << "tree " << t;
          EXPECT_TRUE(is_clade(tree_buffer[t], 24u)) << "tree " << t;
        }
      }
      run_without_echo("constrain -; force ];");
    }
  }
}

}  // namespace
