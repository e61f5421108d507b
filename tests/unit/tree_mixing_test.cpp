// mixtrees on two trees with the same taxa: no taxon is undetermined, so
// the supertree must hold exactly the groups of either tree that no group of
// the other contradicts (checked from the clade sets of random trees).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "tree_text.h"

namespace {

class TreeMixingTest : public ::testing::Test {
 protected:
  void SetUp() override { default_tree_settings(); }
  // For three taxa the text begins "xread 1 3 t0 0 t1 1 t2 0". A failed assertion here leaves only
  // this function, not the calling test.
  void load(int taxa) {
    std::string text = "xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " " + std::to_string(t % 2);
    text += "; collapse notemp;";
    run_without_echo(text);
    ASSERT_EQ(ntax, taxa);
  }
};

}  // namespace

namespace {

using Group = std::vector<int>;  // sorted taxa

// Expects a parent vector with the root at index taxa and, in the root's own slot, one past the
// last node. Each taxon climbs to the root and joins group v if it passes v; the root's group of
// all taxa is left out. For {5,5,6,6,7,4,4} with four taxa, nodes 5 and 6 give {0,1} and {2,3}.
// Taxa are added in ascending order, which set_intersection needs.
std::vector<Group> clades(const int* tree, int taxa) {
  std::vector<Group> out;
  for (int v = taxa + 1; v < tree[taxa]; ++v) {
    Group g;
    for (int t = 0; t < taxa; ++t)
      for (int u = tree[t]; u != taxa; u = tree[u])
        if (u == v) g.push_back(t);
    out.push_back(g);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Two groups agree when they are disjoint or one contains the other: {0,1} fits {0,1,2}, but {0,1}
// and {1,2} share only taxon 1 and conflict.
bool compatible(const Group& a, const Group& b) {
  Group common;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
  return common.empty() || common.size() == a.size() || common.size() == b.size();
}

TEST_F(TreeMixingTest, SupertreeOfTreesWithTheSameTaxaKeepsEveryUncontradictedGroup) {
  std::mt19937 rng(8);
  for (int round = 0; round < 10; ++round) {
    const int taxa = 6 + round % 3;
    load(taxa);
    const std::vector<int> x = random_binary_tree(rng, taxa, node_slots);
    const std::vector<int> y = random_binary_tree(rng, taxa, node_slots);
    run_without_echo("tread " + tree_shape(x.data()) + " * " + tree_shape(y.data()) + "; mixtrees * 0 1;");
    // The two trees read are 0 and 1; the supertree is stored after them as tree 2.
    ASSERT_EQ(ntrees, 3);
    const std::vector<Group> gx = clades(tree_buffer[0], taxa), gy = clades(tree_buffer[1], taxa);
    std::vector<Group> expected;
    for (const auto& [own, other] : {std::pair{&gx, &gy}, std::pair{&gy, &gx}})
      for (const Group& g : *own)
        if (std::all_of(other->begin(), other->end(), [&](const Group& h) { return compatible(g, h); }))
          expected.push_back(g);
    std::sort(expected.begin(), expected.end());
    // A group found in both trees was added twice, and unique drops only adjacent duplicates, so
    // the sort must come first.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(clades(tree_buffer[2], taxa), expected) << "round " << round;
  }
}

}  // namespace
