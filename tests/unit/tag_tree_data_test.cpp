// Commands that take their tree from the tree tags or put taxa back into it:
// the branch lengths of `xread +` and `xread >` read from the tags, and the
// duplicates of `riddup /` inserted with the texts following their nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"

namespace {

// Five taxa, A and B identical; a tag tree holding every taxon but B, each
// node tagged with a branch length.
class TagTreeData : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    run_without_echo(
        "xread 2 5 A 01 B 01 C 10 D 11 E 00;\n"
        "tread (A=0.5 (C=1 (D=0.25 E=2 )=0.125 )=3 );\n");
    ASSERT_EQ(tree_tags_present, 1);
    ASSERT_EQ(tag_tree[1], 0);
  }
  // The tag of the node that is the parent of taxon t in the tag tree.
  static std::string parent_tag(int t) { return tag_texts[tag_tree[t]]; }
};

TEST_F(TagTreeData, ModelTreeFromTagsKeepsItsLengthsInFullForm) {
  std::string out = run_without_echo("xread + ! 6 2;\n");
  ASSERT_TRUE(data_loaded()) << out;
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(std::string(tree_group_names[0]), "model_tree");
  EXPECT_STREQ(data_title, "Data (jukes-cantor)");
  // The tag tree is the model tree, its texts the lengths as "%.6f".
  EXPECT_EQ(std::memcmp(tag_tree, tree_buffer[0], sizeof(int) * static_cast<size_t>(tree_buffer[0][ntax])), 0);
  EXPECT_STREQ(tag_texts[0], "0.500000");
  EXPECT_STREQ(tag_texts[3], "0.250000");
  EXPECT_EQ(parent_tag(3), "0.125000");
  EXPECT_EQ(parent_tag(2), "3.000000");
  // The taxon outside the model tree has missing cells only.
  for (int c = 0; c < nchar; ++c) EXPECT_EQ(get_cell(1, c), missing_mask);
}

TEST_F(TagTreeData, TagsThatAreNoLengthsAreRefusedBeforeTheDataGo) {
  run_without_echo("tread (A=0.5 (C=x (D E )));\n");
  std::string out = run_without_echo("xread + ! 6 2;\n");
  EXPECT_TRUE(contains(out, "is not a branch length")) << out;
  EXPECT_EQ(ntax, 5);
  EXPECT_STREQ(taxon_names[0], "A");
  run_without_echo("tread (A=0.5 (C=-1 (D E )));\n");
  out = run_without_echo("xread > ! 2 0;\n");
  EXPECT_TRUE(contains(out, "Branch lengths must be >= 0!")) << out;
  EXPECT_EQ(get_cell(0, 0), 1u);
}

TEST_F(TagTreeData, DuplicatesGoBackBesideTheirTaxonAndTheTagsFollow) {
  std::string out = run_without_echo("riddup /;\n");
  EXPECT_TRUE(contains(out, "Inserting duplicates into tag-tree")) << out;
  ASSERT_NE(tag_tree[1], 0);
  // A was a child of the root: B joins the root beside it.
  EXPECT_EQ(tag_tree[1], ntax);
  EXPECT_EQ(tag_tree[0], ntax);
  EXPECT_STREQ(tag_texts[0], "0.5");
  EXPECT_EQ(parent_tag(3), "0.125");
  EXPECT_EQ(parent_tag(2), "3");
  EXPECT_EQ(tag_terminal_counts[ntax], 5);
}

TEST_F(TagTreeData, ADuplicateBesideAnInnerTaxonGetsANewNode) {
  run_without_echo("xread 2 5 A 10 B 11 C 01 D 11 E 00;\ntread (A=0.5 (C=1 (B=0.25 E=2 )=0.125 )=3 );\n");
  ASSERT_EQ(tag_tree[3], 0);
  run_without_echo("riddup /;\n");
  // D and B form a new two-taxon group under B's old parent, untagged.
  const int group = tag_tree[3];
  ASSERT_GE(group, ntax + 1);
  EXPECT_EQ(tag_tree[1], group);
  EXPECT_STREQ(tag_texts[group], "");
  EXPECT_EQ(tag_texts[tag_tree[group]], std::string("0.125"));
  EXPECT_EQ(tag_texts[tag_tree[4]], std::string("0.125"));
  EXPECT_STREQ(tag_texts[1], "0.25");
}

}  // namespace
