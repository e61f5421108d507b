// The taxonomy read from taxon names: the tree of categories, the reading of
// category lists, the best-matching node with its tolerances, the names
// rewritten by relocation, and the taxonomic outgroup.
#include "trees/taxonomy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "interp/bits_strings.h"
#include "interp/tree_vectors.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "platform/platform.h"
#include "tree_text.h"
#include "trees/rough_recovery.h"

namespace {

// Reads a matrix of one character with the given names (taxonomy on).
void read_named_taxa(const std::vector<std::string>& names) {
  std::string text = "xwipe; taxonomy =; xread 1 " + std::to_string(names.size()) + "\n";
  for (const std::string& n : names) text += n + " 0\n";
  text += ";";
  run_without_echo(text);
}

// The internal node of the taxonomy whose text is the given one (-1 when
// none).
int node_named(const char* text) {
  for (int v = ntax; v < taxonomy_tree[ntax]; ++v)
    if (std::strcmp(category_names[v], text) == 0) return v;
  return -1;
}

class Taxonomy : public ::testing::Test {
 protected:
  void TearDown() override {
    run_without_echo("xwipe;");
    taxonomy_on = 0;
    group_proportion = 0.333;
    missing_taxon_cost = extra_taxon_cost = 1;
  }
};

TEST_F(Taxonomy, CategoriesBecomeNodesAndSingleMemberCategoriesTexts) {
  read_named_taxa({"a@X_Y", "b@X_Y", "c@X_Z", "d@X"});
  ASSERT_TRUE(taxonomy_available());
  EXPECT_STREQ(category_names[ntax], "X");
  const int y = node_named("Y");
  ASSERT_GT(y, ntax);
  EXPECT_EQ(taxonomy_tree[0], y);
  EXPECT_EQ(taxonomy_tree[1], y);
  EXPECT_EQ(taxonomy_tree[2], ntax);
  EXPECT_STREQ(category_names[2], "Z");
  EXPECT_STREQ(category_names[3], "");
  EXPECT_EQ(taxonomy_tree[ntax], ntax + 2);

  read_named_taxa({"a@X_P", "b@X_Q", "c@X_P", "d@W"});
  const int x = node_named("X"), p = node_named("P");
  ASSERT_GT(x, ntax);
  ASSERT_GT(p, ntax);
  EXPECT_EQ(taxonomy_tree[x], ntax);
  EXPECT_EQ(taxonomy_tree[p], x);
  EXPECT_EQ(taxonomy_tree[0], p);
  EXPECT_EQ(taxonomy_tree[2], p);
  EXPECT_EQ(taxonomy_tree[1], x);
  EXPECT_STREQ(category_names[1], "Q");
  EXPECT_STREQ(category_names[3], "W");
  EXPECT_EQ(taxonomy_category_count(), 2);
}

TEST_F(Taxonomy, NamesWithoutCategoriesLeaveOnlyTheRoot) {
  read_named_taxa({"a", "b", "c", "d"});
  EXPECT_EQ(taxonomy_tree[ntax], ntax + 1);
  EXPECT_EQ(taxonomy_category_count(), 0);
  for (int t = 0; t < ntax; ++t) EXPECT_EQ(taxonomy_tree[t], ntax);
}

TEST_F(Taxonomy, SuperfluousCategoriesShareANodeUntilContracted) {
  const std::string out = run_without_echo("xwipe; taxonomy =; xread 1 4 a@Fam_Sub 0 b@Fam_Sub 0 c@Other 0 d@Other 0;");
  EXPECT_TRUE(contains(out, "NOTE: some taxonomic categories are superfluous!\nUse \"taxonomy];\" to get rid"))
      << out;
  const int fam = node_named("Fam,Sub");
  ASSERT_GT(fam, ntax);
  const std::string contracted = run_without_echo("taxonomy ];");
  EXPECT_TRUE(contains(contracted, "Contracted the categories for 1 nodes")) << contracted;
  EXPECT_STREQ(category_names[fam], "Fam");
}

TEST_F(Taxonomy, LetterCaseAndPrefixesJoinCategoriesInReadingOrder) {
  // MAMMALIA and mammalia make one category; a's Carnivora, read first,
  // takes b's later Carn (a prefix of it) into its category.
  read_named_taxa({"a@MAMMALIA_Carnivora", "b@mammalia_Carn", "c@Mammalia_Rodentia", "d@Aves"});
  const int carnivora = node_named("Carnivora");
  ASSERT_GT(carnivora, ntax);
  EXPECT_EQ(taxonomy_tree[0], carnivora);
  EXPECT_EQ(taxonomy_tree[1], carnivora);
  EXPECT_EQ(taxonomy_tree[2], node_named("MAMMALIA"));
  EXPECT_EQ(taxonomy_tree[carnivora], node_named("MAMMALIA"));
  EXPECT_STREQ(category_names[2], "Rodentia");
  // The other way round the shorter word is read first: the longer one
  // is no prefix of it, and the two stay apart.
  read_named_taxa({"a@MAMMALIA_Carn", "b@mammalia_Carnivora", "c@Mammalia_Rodentia", "d@Aves"});
  EXPECT_EQ(node_named("Carnivora"), -1);
  EXPECT_EQ(node_named("Carn"), -1);
  EXPECT_STREQ(category_names[0], "Carn");
  EXPECT_STREQ(category_names[1], "Carnivora");
  // Taxa that join a category read their next word in the next level
  // only, like every other taxon: here too the earlier word leads.
  read_named_taxa({"a@Mam_Carnivora_Felidae", "b@Mam_Carn_Fel", "c@Mam_Carnivora_Canidae", "d@Aves", "e@Mam_Rod"});
  const int cats = node_named("Felidae");
  ASSERT_GT(cats, ntax);
  EXPECT_EQ(taxonomy_tree[0], cats);
  EXPECT_EQ(taxonomy_tree[1], cats);
  EXPECT_EQ(taxonomy_tree[cats], node_named("Carnivora"));
  EXPECT_EQ(taxonomy_tree[2], node_named("Carnivora"));
  EXPECT_STREQ(category_names[2], "Canidae");
}

TEST_F(Taxonomy, CategoryTextsNeverOutgrowTheirRow) {
  // Words joined by prefix can make a text longer than any one name: the
  // name that does not fit is left out, with a note.
  run_without_echo("xwipe; taxname +12;");
  read_named_taxa({"a@Xxxxxx_Y", "b@X_Yyyyyy", "c@Xxxxxx_Y", "d@X_Yyyyyy"});
  EXPECT_STREQ(category_names[ntax], "Xxxxxx");
  run_without_echo("xwipe; taxname +32;");
}

TEST_F(Taxonomy, SwitchingNeedsNoDataAndShowingNeedsATaxonomy) {
  run_without_echo("xwipe; taxonomy -; xread 1 4 a 0 b 0 c 0 d 0;");
  EXPECT_TRUE(contains(run_without_echo("taxonomy =;"), "Handling of taxonomy must be changed before reading data"));
  EXPECT_EQ(taxonomy_on, 0);
  EXPECT_FALSE(contains(run_without_echo("taxonomy -;"), "Handling"));
  EXPECT_TRUE(
      contains(run_without_echo("taxonomy;"), "To process taxonomy, you must read the data with \"taxonomy;\""));
}

TEST_F(Taxonomy, CategoryListsTakeNumbersRangesAndNames) {
  read_named_taxa({"a@F_G1", "b@F_G1", "c@F_G2", "d@F_G2", "e@H_Felidae", "f@H_Felidae", "g@H_Felidaeoides",
                   "h@H_Felidaeoides"});
  const int n = taxonomy_tree[ntax];
  auto selected = [&](const char* text) {
    CategorySelection sel = empty_category_selection();
    feed_input(text);
    read_category(sel.data());
    std::vector<int> on;
    for (int v = 0; v < n; ++v)
      if (sel[usize(v)] > 0) on.push_back(v);
    return on;
  };
  EXPECT_EQ(selected("1.3;"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(selected("3.1;"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(selected("5.;").size(), static_cast<size_t>(n - 5));
  EXPECT_EQ(selected(".;").size(), static_cast<size_t>(n));
  EXPECT_EQ(selected("1.3 -2;"), (std::vector<int>{1, 3}));
  EXPECT_EQ(selected("Felidae;"), (std::vector<int>{node_named("Felidae"), node_named("Felidaeoides")}));
  EXPECT_EQ(selected(":ida;"), (std::vector<int>{node_named("Felidae"), node_named("Felidaeoides")}));

  // "=" with a closing underscore matches only at the end of a name.
  CategorySelection sel = empty_category_selection();
  feed_input("=idae_;");
  select_categories(sel);
  EXPECT_GT(sel[usize(node_named("Felidae"))], 0);
  EXPECT_EQ(sel[usize(node_named("Felidaeoides"))], 0);
  // After a failed partial match the scan goes on where it failed.
  EXPECT_EQ(name_list_contains("aab", "aaab"), 1);
  EXPECT_EQ(name_list_contains("ab", "aab"), 0);
  EXPECT_EQ(name_list_contains("G2", "F,G1"), 1);

  OutputCapture out;
  feed_input("Nothing;");
  EXPECT_THROW(read_category(sel.data()), CommandAbort);
  feed_input(std::to_string(n).append(";").c_str());
  EXPECT_THROW(read_category(sel.data()), CommandAbort);
  EXPECT_TRUE(contains(out.str(), "No category named Nothing")) << out.str();
  EXPECT_TRUE(contains(out.str(), "No category number " + std::to_string(n))) << out.str();
}

TEST_F(Taxonomy, SubdivisionsDescendToNamedChildrenOfTheSizeAsked) {
  // X holds Y (6 taxa: Y1 of 4 and Y2 of 2) and Z (2 taxa).
  read_named_taxa({"a@X_Y_Y1", "b@X_Y_Y1", "c@X_Y_Y1", "d@X_Y_Y1", "e@X_Y_Y2", "f@X_Y_Y2", "g@X_Z", "h@X_Z",
                   "i@W"});
  const int x = node_named("X"), y = node_named("Y"), z = node_named("Z"), y1 = node_named("Y1");
  auto selected = [&](const char* text) {
    CategorySelection sel = empty_category_selection();
    feed_input(text);
    select_categories(sel);
    std::vector<int> on;
    for (int v = 0; v < taxonomy_tree[ntax]; ++v)
      if (sel[usize(v)] > 0) on.push_back(v);
    return on;
  };
  EXPECT_EQ(selected("/X;"), (std::vector<int>{x}));
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(selected("/1>5 X;"), sorted({x, y}));
  EXPECT_EQ(selected("\\1>5 X;"), sorted({y, z}));
  EXPECT_EQ(selected("\\2 X;"), sorted({y1, node_named("Y2"), z}));
  EXPECT_EQ(selected("\\1>9 X;"), (std::vector<int>{x}));
}

TEST_F(Taxonomy, BestMatchingNodeToleratesWhatTheProportionAllows) {
  // Twelve taxa; the category is taxa 0-5 (A = B = 1 with proportion 0.333).
  read_named_taxa({"a@C", "b@C", "c@C", "d@C", "e@C", "f@C", "g@D", "h@D", "i@D", "j@D", "k@D", "l@D"});
  const int c = node_named("C");
  ASSERT_GT(c, ntax);
  // The clade lacks taxon 5, which sits among the others (score 5 / 6).
  std::vector<int> lacking_one = tree_from_text("((0 1 2 3 4) (5 6 7 8 9 10 11))");
  EXPECT_EQ(best_matching_node(taxonomy_tree, c, lacking_one.data(), 1), ntax + 1);
  EXPECT_EQ(match_missing, 1);
  EXPECT_EQ(match_added, 0);
  EXPECT_EQ(match_size, 6);
  std::vector<int> lacking_two = tree_from_text("((0 1 2 3) (4 5 6 7 8 9 10 11))");
  EXPECT_EQ(best_matching_node(taxonomy_tree, c, lacking_two.data(), 1), 0);
  std::vector<int> exact = tree_from_text("((0 1 2 3 4 5) (6 7 8 9 10 11))");
  EXPECT_EQ(best_matching_node(taxonomy_tree, c, exact.data(), 1), ntax + 1);
  EXPECT_EQ(match_missing + match_added, 0);
  // Two equal clades (one foreign taxon each way): the lower number wins.
  std::vector<int> tie = tree_from_text("((0 1 2 3 4 6) (5 7 8 9 10 11))");
  EXPECT_EQ(best_matching_node(taxonomy_tree, c, tie.data(), 1), ntax + 1);
  EXPECT_EQ(match_added, 1);
  EXPECT_EQ(match_missing, 1);
}

TEST_F(Taxonomy, SmallCategoriesToleratesNothing) {
  // Three of nine taxa: A = 0 (0.999), B = 1 (1.998).
  read_named_taxa({"a@C", "b@C", "c@C", "d@D", "e@D", "f@D", "g@E", "h@E", "i@E"});
  const int c = node_named("C");
  std::vector<int> with_intruder = tree_from_text("((0 1 2 3) (4 5 6 7 8))");
  EXPECT_EQ(best_matching_node(taxonomy_tree, c, with_intruder.data(), 1), 0);
  std::vector<int> lacking = tree_from_text("((0 1) (2 3 4 5 6 7 8))");
  EXPECT_EQ(best_matching_node(taxonomy_tree, c, lacking.data(), 1), 0);
  // With costs of nothing, an exact clade still scores and is found.
  missing_taxon_cost = extra_taxon_cost = 0;
  std::vector<int> exact = tree_from_text("((0 1 2) (3 4 5 6 7 8))");
  EXPECT_EQ(best_matching_node(taxonomy_tree, c, exact.data(), 1), ntax + 1);
}

TEST_F(Taxonomy, RelocationRewritesNamesAndRebuilds) {
  read_named_taxa({"a@Fam_GenA", "b@Fam_GenA", "c@Fam_GenB", "d@Fam_GenB", "e@Oth_GenC", "f@Oth_GenC", "g@Oth_GenD",
                   "h@Oth_GenD"});
  std::string out = run_without_echo("taxname : c = Oth > GenB;");
  EXPECT_TRUE(contains(out, "Re-set taxonomy (changed location of 1 taxa)")) << out;
  EXPECT_STREQ(taxon_names[2], "c@_Oth_GenB");
  out = run_without_echo("taxname : d = Oth = Fam;");
  EXPECT_STREQ(taxon_names[3], "d@_Oth_GenB");
  out = run_without_echo("taxname : a = New + Sub;");
  EXPECT_STREQ(taxon_names[0], "a@New_Sub");
  out = run_without_echo("taxname : b = Oth > Nothing;");
  EXPECT_TRUE(contains(out, "NOTE: some taxa do not belong to Nothing --they'll be at the base of Oth")) << out;
  EXPECT_STREQ(taxon_names[1], "b@_Oth");
}

TEST_F(Taxonomy, ATooLongNameChangesNoName) {
  run_without_echo("xwipe; taxname +16;");
  read_named_taxa({"a@F_G", "bbbbbbbbbb@F_G", "c@H", "d@H"});
  const std::string out = run_without_echo("taxname : 0 1 = H + Longer;");
  EXPECT_TRUE(contains(out, "Taxon 1 (bbbbbbbbbb@F_G): resulting taxon name is too long (max. 16)")) << out;
  EXPECT_STREQ(taxon_names[0], "a@F_G");
  EXPECT_STREQ(taxon_names[1], "bbbbbbbbbb@F_G");
  EXPECT_TRUE(contains(run_without_echo("taxname : 3 = ;"), "Specify entry point"));
  EXPECT_TRUE(contains(run_without_echo("taxname : 3 ;"), "Usage: \"taxname TermTaxName = Category + Subcategories"));
  run_without_echo("xwipe; taxname +32;");
}

TEST_F(Taxonomy, RerootingOnATaxonomicOutgroupPutsTheCategoryOnOneSide) {
  read_named_taxa({"a@In", "b@In", "c@In", "d@Out", "e@Out", "f@Out"});
  // In the second tree the outgroup category straddles the root: d on one
  // side, e and f on the other.
  run_without_echo("tread (0 (1 (2 (5 (3 4))))) * (3 ((0 1 2) (4 5)));");
  std::string out = run_without_echo("outgroup [ Out;");
  EXPECT_TRUE(contains(out, "Taxonomic outgroup is Out")) << out;
  EXPECT_TRUE(contains(out, "Outgroup (d@Out) established from taxonomic outgroup")) << out;
  EXPECT_EQ(outgroup, 3);
  out = run_without_echo("reroot [;");
  EXPECT_TRUE(contains(out, "Re-rooted 2 trees so as to fit taxonomic outgroup")) << out;
  for (int i = 0; i < 2; ++i) {
    const int* tree = tree_buffer[i];
    // One child of the root holds exactly d, e and f.
    bool found = false;
    for (int v = ntax + 1; v < tree[ntax]; ++v) {
      if (tree[v] != ntax) continue;
      int below = 0, outsiders = 0;
      for (int t = 0; t < ntax; ++t) {
        int u = tree[t];
        while (u != ntax && u != v) u = tree[u];
        if (u == v) ++below, outsiders += t >= 3;
      }
      found |= below == 3 && outsiders == 3;
    }
    EXPECT_TRUE(found) << "tree " << i << ": " << tree_shape(tree);
  }
  out = run_without_echo("outgroup [ In Out;");
  EXPECT_TRUE(contains(out, "The \"[\" option requires a single taxonomic category as outgroup")) << out;
  EXPECT_EQ(taxonomic_outgroup, node_named("Out"));
  run_without_echo("outgroup ];");
  EXPECT_EQ(taxonomic_outgroup, -1);
}

TEST_F(Taxonomy, MisplacedTaxaGoIntoGroupsOnlyWhenConfirmed) {
  read_named_taxa({"o@Out", "a@Fam_A", "b@Fam_A", "c@Fam_B", "d@Fam_B", "e@Oth", "f@Oth", "g@Oth"});
  // Fam lacks d, which sits with Oth.
  run_without_echo("tread (0 ((1 2) 3) ((5 6 4) 7));");
  const uint32_t outsiders = 1u << 4;
  clear_box_record();
  queue_box_answer(BoxAnswer::no);
  std::string out = run_without_echo("taxonomy &? > 3 4;");
  ASSERT_FALSE(shown_boxes().empty()) << out;
  EXPECT_TRUE(contains(shown_boxes().back().text, "Fam, 4 taxa:")) << shown_boxes().back().text;
  EXPECT_EQ(taxon_groups[4] & outsiders, 0u);
  queue_box_answer(BoxAnswer::yes);
  run_without_echo("taxonomy &? > 3 4;");
  EXPECT_NE(taxon_groups[4] & outsiders, 0u);
  EXPECT_STREQ(taxon_group_names[4], "outsiders");
  taxon_groups[4] = 0;
  queue_box_answer(BoxAnswer::cancel);
  out = run_without_echo("taxonomy |? > 3 4;");
  EXPECT_TRUE(contains(out, "Calculations were interrupted...")) << out;
  EXPECT_EQ(taxon_groups[4] & outsiders, 0u);
  // Without "?" the groups are filled at once.
  run_without_echo("taxonomy | > 3 4;");
  EXPECT_NE(taxon_groups[4] & outsiders, 0u);
}

}  // namespace
