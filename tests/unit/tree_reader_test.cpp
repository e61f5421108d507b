// Parenthetical trees read by `tread`: every notation, the name index, tags,
// the repair of excess parentheses and the errors of malformed trees.
#include "data/tree_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/output.h"
#include "interp/command_loop.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Reads six taxa Alpha .. Zeta and one tree (0 1 (2 3 (4 5))) as tree 0.
class TreadSix : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    run_commands(
        "xread 2 6 Alpha 00 Beta 01 Gamma 10 Delta 11 Epsilon 00 Zeta 01;\n"
        "tread (0 1 (2 3 (4 5)));\n");
    ASSERT_EQ(ntax, 6);
    ASSERT_EQ(ntrees, 1);
  }
  // Reads one tree and returns its vector (empty when nothing was stored).
  std::vector<int> read(const std::string& text) {
    int before = ntrees;
    last_output = run_commands(("tread " + text + ";\n").c_str());
    if (ntrees != before + 1) return {};
    return stored(ntrees - 1);
  }
  std::string last_output;
};

// Hand-worked canonical vector of (0 1 (2 3 (4 5))): root 6 holds 0, 1 and
// node 7; node 7 holds 2, 3 and node 8; node 8 holds 4 and 5.
const std::vector<int> nested_tree = {6, 6, 7, 7, 8, 8, 9, 6, 7};

TEST_F(TreadSix, EveryNotationOfOneTreeGivesTheSameVector) {
  EXPECT_EQ(stored(0), nested_tree);
  const char* notations[] = {
      "(0 1 (2 3 (4 5)))",                      // numbers
      "0 1 (2 3 (4 5))",                        // outermost parentheses left out
      "(Alpha Beta (Gamma Delta (Epsilon Zeta)))",  // names
      "(alpha BETA (gam del (eps zeta)))",      // prefixes in any case
      "(1 0 (3 2 (5 4)))",                      // any order
      "(\n 0\t1 ( 2 3 ( 4 5 ) ) )",             // blanks, tabs and line ends
      "(0 1 (2 3 (4 5",                         // closing parentheses left out
      "(0 1 (2 3 (:silon Ze...)))",             // name sets of one taxon
      "(0 1 (2 3 +0 8))",                       // graft of node 8 of tree 0
      "(0 1 +0 7)",                             // graft of a larger clade
      "(0 1 (2 3 (@0 8)))",                     // the taxa below a node
  };
  for (const char* text : notations) EXPECT_EQ(read(text), nested_tree) << text;
}

TEST_F(TreadSix, TaxonGroupsPlaceEveryMemberNotYetPlaced) {
  taxon_groups[4] |= 1u << 3;
  taxon_groups[5] |= 1u << 3;
  taxon_groups[0] |= 1u << 3;  // already placed when the group is met
  EXPECT_EQ(read("(0 1 (2 3 ({3})))"), nested_tree);
  taxon_groups[0] = taxon_groups[4] = taxon_groups[5] = 0;
}

TEST_F(TreadSix, SeveralTreesAndTheirReport) {
  std::string out = run_commands("tread (0 1 (2 3 (4 5))) * (1 0 (3 2 (5 4)))*(0 (1 2 3 4 5));\n");
  EXPECT_NE(out.find("3 trees read (trees 1-3)"), std::string::npos) << out;
  EXPECT_EQ(ntrees, 4);
  EXPECT_EQ(stored(1), nested_tree);
  EXPECT_EQ(stored(2), nested_tree);
  EXPECT_EQ(stored(3), (std::vector<int>{6, 7, 7, 7, 7, 7, 8, 6}));
  // The last tree read is the scratch tree.
  EXPECT_EQ(std::vector<int>(scratch_tree, scratch_tree + 8), stored(3));
}

TEST_F(TreadSix, PartialTreesAndAbsentTaxa) {
  // Absent taxa keep parent 0; with absincl they go to the base.
  EXPECT_EQ(read("(0 1 2)"), (std::vector<int>{6, 6, 6, 0, 0, 0, 7}));
  absincl_on = 1;
  EXPECT_EQ(read("(0 1 2)"), (std::vector<int>{7, 7, 7, 6, 6, 6, 8, 6}));
  absincl_on = 0;
}

TEST_F(TreadSix, ExcessParenthesesAreRepairedWithOneWarning) {
  const char* warning = "Parenthetical tree contains excess/unbalanced parentheses;";
  struct Case {
    const char* text;
    std::vector<int> tree;
  };
  const Case cases[] = {
      {"(0 1 ((2 3 ((4 5)))))", nested_tree},  // extra pairs: unary nodes dropped
      {"((0 1 (2 3 (4 5))))", nested_tree},    // the root's single child taken over
      {"(0 1 (2 3 (4 5) ()))", nested_tree},   // an empty pair
      {"(0 1 (2 3 (4)) 5)", {6, 6, 7, 7, 7, 6, 8, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.text), c.tree) << c.text;
    size_t at = last_output.find(warning);
    EXPECT_NE(at, std::string::npos) << c.text;
    EXPECT_EQ(last_output.find(warning, at + 1), std::string::npos) << c.text;
  }
  // A taxon after the root has closed warns once and goes to the root.
  EXPECT_EQ(read("(0 1 (2 3 (4))) 5"), (std::vector<int>{6, 6, 7, 7, 7, 6, 8, 6}));
  EXPECT_NE(last_output.find(warning), std::string::npos);
  EXPECT_EQ(last_output.find(warning, last_output.find(warning) + 1), std::string::npos);
  // Balanced trees give no warning.
  read("(0 1 (2 3 (4 5)))");
  EXPECT_EQ(last_output.find(warning), std::string::npos);
}

TEST_F(TreadSix, MalformedTreesStopWithTheirMessageAndLeaveTheStoredTrees) {
  struct Case {
    const char* text;
    const char* message;
  };
  std::string deep(3 * 11 + 2, '(');
  deep += "0 1";
  const Case cases[] = {
      {"(0 1 0)", "Taxon 0 repeated"},
      {"(Alpha Beta alpha)", "Taxon 0 repeated"},
      {"(0 1 Omega)", "Unidentified taxon name: Omega"},
      {"(0 1 2 3 4 5 6)", "Error: no taxon 6"},
      {"(0)", "A parenthetical tree must contain two or more terminals"},
      {"(0 1 2) * 3 4", "Each tree after the first must begin with \"(\""},
      {"(0 1 2 +0 7)", "Can't insert node 7 of tree 0:\n   node 7 contains taxon Gamma, already placed )"},
      {"(0 1 +9 7)", "Tree number 9 ?"},
      {"(0 1 +0 12)", "No node 12 in tree 0"},
      {"(0 1 (2)=x 3 4 5)", "Note: error seems to be around terminal 2 (Gamma)"},
      {"(0 1 (2)=x 3 4 5)", "Sorry, for reading trees with tags, parentheses *must* be balanced"},
      {"=40 (0 1 2)", "Can store trees only as groups 0-31"},
      {"(0 1 ]", "Wrong argument for"},
      {deep.c_str(), "Parenthetical tree contains too many opening parents ... can't read it"},
  };
  for (const Case& c : cases) {
    int before = ntrees;
    std::string out = run_commands(("tread " + std::string(c.text) + ";\n").c_str());
    EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
    // Trees completed before the error stay; the faulty one is not stored.
    int expected = std::string(c.text).find('*') != std::string::npos ? before + 1 : before;
    EXPECT_EQ(ntrees, expected) << c.text;
    EXPECT_EQ(stored(0), nested_tree);
  }
}

TEST_F(TreadSix, TagsAreStoredOnTheirNodes) {
  tag_add_mode = 0;
  EXPECT_EQ(read("(0 1 (2 3 )=0.95 )=root"), (std::vector<int>{6, 6, 7, 7, 0, 0, 8, 6}));
  EXPECT_EQ(tree_tags_present, 1);
  EXPECT_STREQ(tag_texts[7], "0.95");
  EXPECT_STREQ(tag_texts[6], "root");
  EXPECT_STREQ(tag_texts[0], "");
  EXPECT_STREQ(tag_title, "Tree-tags from Menu");
  EXPECT_EQ(std::vector<int>(tag_tree, tag_tree + 8), (std::vector<int>{6, 6, 7, 7, 0, 0, 8, 6}));
  EXPECT_EQ(tag_terminal_counts[6], 4);
  EXPECT_EQ(tag_terminal_counts[7], 2);
  EXPECT_EQ(tag_lowest_terminal[7], 2);

  // Tags on terminals, and the tags move with the renumbering by taxa.
  EXPECT_EQ(read("((4 5)=low 2=two 3 (0 1))"), (std::vector<int>{7, 7, 6, 6, 8, 8, 9, 6, 6}));
  EXPECT_STREQ(tag_texts[8], "low");
  EXPECT_STREQ(tag_texts[2], "two");
  EXPECT_STREQ(tag_texts[7], "");

  // A tag ending at ";" consumes it: the tree goes on with the next line.
  EXPECT_EQ(read("(0 1 (2 3)=x;\n 4 5)"), (std::vector<int>{6, 6, 7, 7, 6, 6, 8, 6}));
  EXPECT_STREQ(tag_texts[7], "x");

  // A text longer than the width keeps its first width - 1 characters; what
  // follows stays in the input.
  std::string tag(tag_text_width - 1, 'a');
  EXPECT_EQ(read("(0 1 (2=" + tag + "b3))"), (std::vector<int>{6, 6, 7, 7, 0, 0, 8, 6}));
  EXPECT_EQ(std::string(tag_texts[2]), tag);
}

TEST_F(TreadSix, TagsAddedToExistingOnes) {
  tag_add_mode = 0;
  read("(0 1 (2 3 )=a )=r");
  std::string out = run_commands("tread [ /;\n");
  EXPECT_NE(out.find("When reading tags from parenthetical trees, add them to existing tags"), std::string::npos);
  EXPECT_EQ(tag_separator, '/');
  // The same tree: node by node.
  read("(0 1 (2 3 )=b )");
  EXPECT_STREQ(tag_texts[7], "a/b");
  EXPECT_STREQ(tag_texts[6], "r/");
  // Another tree: matched by terminals; the tag tree stays.
  read("((0 1)=c 2=t (3 4))");
  EXPECT_STREQ(tag_texts[7], "a/b/");
  EXPECT_STREQ(tag_texts[2], "//t");
  EXPECT_EQ(tag_tree[2], 7);
  out = run_commands("tread ] &0;\n");
  EXPECT_NE(out.find("don't add"), std::string::npos);
  EXPECT_EQ(tag_separator, 1);
  EXPECT_EQ(tag_add_mode, 0);
  // "&0" joins with no separator at all.
  run_commands("tread [ &0;\n");
  read("(0 1 (2 3 )=d )");
  EXPECT_STREQ(tag_texts[7], "a/b/d");
  out = run_commands("tread [ &-;\n");
  EXPECT_NE(out.find("Give ASCII number for tag separator"), std::string::npos);
  tag_add_mode = 0;
  tag_separator = 0;
}

TEST_F(TreadSix, TreeGroupsAndTitle) {
  std::string out = run_commands("tread =3 'two trees' (0 1 2 3 4 5) * (0 1 (2 3 4 5));\n");
  EXPECT_NE(out.find("'two trees'"), std::string::npos) << out;
  ASSERT_EQ(ntrees, 3);
  EXPECT_TRUE(tree_groups[1][0] & (1u << 3));
  EXPECT_TRUE(tree_groups[2][0] & (1u << 3));
  EXPECT_FALSE(tree_groups[0][0] & (1u << 3));
  EXPECT_TRUE(tree_groups_defined[0] & (1u << 3));
  EXPECT_STREQ(tree_group_names[3], "Menu");
  // ">" adds to the group, "=" makes it hold only the new trees.
  run_commands("tread >3 (0 1 2 3 4 5);\n");
  EXPECT_TRUE(tree_groups[1][0] & (1u << 3));
  EXPECT_TRUE(tree_groups[3][0] & (1u << 3));
  run_commands("tread =3 (0 1 2 3 4 5);\n");
  EXPECT_FALSE(tree_groups[1][0] & (1u << 3));
  EXPECT_TRUE(tree_groups[4][0] & (1u << 3));
}

TEST_F(TreadSix, ASingleTerminalGraftGivesTheBush) {
  EXPECT_EQ(read("(+0 3)"), (std::vector<int>{6, 6, 6, 6, 6, 6, 7}));
}

TEST_F(TreadSix, TheBufferGrowsByOneHundredTrees) {
  std::string text = "tread ";
  for (int i = 0; i < 150; ++i) text += i ? "*(0 1 2 3 4 5)" : "(0 1 2 3 4 5)";
  text += ";\n";
  run_commands(text.c_str());
  EXPECT_EQ(ntrees, 151);
  EXPECT_EQ(maxtrees, 200);
}

// Names where an earlier name begins with a later taxon's whole name.
TEST(TreadNames, AWholeNameWinsOverAnEarlierPrefix) {
  default_tree_settings();
  run_commands("xread 2 5 Homo_sapiens 00 Homo 01 Pan 10 Pa 11 Gorilla 00;\n");
  run_commands("tread (Homo Pa (Homo_s Pan) Go);\n");
  // Homo = 1, Pa = 3, Homo_s = 0, Pan = 2.
  EXPECT_EQ(stored(ntrees - 1), (std::vector<int>{6, 5, 6, 5, 5, 7, 5}));
  // Words that are no whole name take the first taxon they begin.
  TaxonNameIndex index;
  index.build();
  EXPECT_EQ(index.find("homo"), 1);
  EXPECT_EQ(index.find("HOM"), 0);
  EXPECT_EQ(index.find("Homo_"), 0);
  EXPECT_EQ(index.find("P"), 2);
  EXPECT_EQ(index.find("pa"), 3);
  EXPECT_EQ(index.find("Pan"), 2);
  EXPECT_EQ(index.find("G"), 4);
  EXPECT_EQ(index.find("Homo_sapiensx"), -1);
  EXPECT_EQ(index.find("Q"), -1);
  EXPECT_EQ(index.find("A"), -1);
}

// The index gives the same answer as a scan on many names: the exact name,
// else the first whole name in either case, else the first that begins so.
TEST(TreadNames, IndexAgreesWithAScan) {
  std::vector<std::string> names;
  const char* stems[] = {"ab", "abc", "a", "b", "ba", "abd", "ABC", "abcd", "bb", "b_"};
  for (int i = 0; i < 200; ++i) names.push_back(std::string(stems[i % 10]) + (i % 3 ? std::to_string(i / 7) : ""));
  std::vector<char*> pointers;
  for (auto& s : names) pointers.push_back(s.data());
  int kept_ntax = ntax;
  char** kept_names = taxon_names;
  ntax = static_cast<int>(names.size());
  taxon_names = pointers.data();
  TaxonNameIndex index;
  index.build();
  for (const auto& word : names) {
    for (size_t len = 1; len <= word.size(); ++len) {
      std::string w = word.substr(0, len);
      int expected = -1;
      for (int t = 0; t < ntax && expected < 0; ++t)
        if (names[t] == w) expected = t;
      for (int t = 0; t < ntax && expected < 0; ++t)
        if (starts_with_nocase(w.c_str(), names[t].c_str()) && names[t].size() == w.size()) expected = t;
      for (int t = 0; t < ntax && expected < 0; ++t)
        if (prefix_match_nocase(w.c_str(), names[t].c_str()) == 0) expected = t;
      EXPECT_EQ(index.find(w.c_str()), expected) << w;
    }
  }
  ntax = kept_ntax;
  taxon_names = kept_names;
}

TEST(TreadData, NeedsData) {
  default_tree_settings();
  run_commands("xwipe;\n");
  std::string out = run_commands("tread (0 1 2 3);\n");
  EXPECT_NE(out.find("Must read data first"), std::string::npos) << out;
}

TEST(RenumberByTaxa, MovesTheCompanionWithItsNodes) {
  run_commands("xread 2 4 a 00 b 01 c 10 d 11;\n");
  // ((0 1) (2 3)) with arbitrary internal numbers: 6 = (0 1), 5 = (2 3).
  int tree[7] = {6, 6, 5, 5, 7, 4, 4};
  int companion[7] = {0, 1, 2, 3, 40, 50, 60};
  renumber_nodes_by_taxa(tree, companion);
  EXPECT_EQ(std::vector<int>(tree, tree + 7), (std::vector<int>{5, 5, 6, 6, 7, 4, 4}));
  EXPECT_EQ(std::vector<int>(companion, companion + 7), (std::vector<int>{0, 1, 2, 3, 40, 60, 50}));
}

}  // namespace
