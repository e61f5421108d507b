// Taxon, character and tree groups: the comparison of the selectors, the
// command texts of the listings that rebuild the same groups, the random
// selections, and errors that leave earlier groups and names as they were.
#include "data/groups.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "test_support.h"

namespace {

// Four characters in two named blocks of two: characters 0 and 1 lie in morph, 2 and 3 in molec.
// The tests below count on these positions, both for block scopes such as "@2 0 1" and for groups
// made from blocks.
const char* const eight_taxa =
    "xread 4 8\n"
    "&[num /morph]\n"
    "Alpha 01\nBeta 10\nGamma 11\nDelta 00\nEps 01\nZeta 10\nEta 11\nTheta 00\n"
    "&[num /molec]\n"
    "Alpha 01\nBeta 12\nGamma 11\nDelta 02\nEps 01\nZeta 10\nEta 12\nTheta 00\n;\n";

// One word per taxon, with bit g set when the taxon is in group g. The words are copied, so a
// snapshot outlives later changes to the global array.
std::vector<uint32_t> taxon_words() { return std::vector<uint32_t>(taxon_groups, taxon_groups + ntax); }
std::vector<uint32_t> char_words() { return std::vector<uint32_t>(char_groups, char_groups + nchar); }
// Takes just the first word of each tree, which covers tree groups 0 to 31.
std::vector<uint32_t> tree_words() {
  std::vector<uint32_t> w;
  for (int t = 0; t < ntrees; ++t) w.push_back(tree_groups[t][0]);
  return w;
}
// Builds strings from the name buffers, because the round trip below overwrites those buffers
// before comparing.
std::vector<std::string> names(char** list, int n) {
  std::vector<std::string> out;
  for (int g = 0; g < n; ++g) out.emplace_back(list[g]);
  return out;
}

// The table fixes the edges: '<' and '>' are strict, '[' and ']' accept equality, and '(' is a
// range closed at both ends, so 1 and 2.5 both pass for 1 to 2.5. An unknown operator such as '?'
// selects nothing, even when x equals the value.
TEST(CompareForSelection, EveryOperator) {
  struct Case {
    int op;
    double value, upper, x;
    bool expected;
  } cases[] = {
      {'=', 3, 0, 3, true},    {'=', 3, 0, 3.5, false}, {'<', 3, 0, 2.9, true},  {'<', 3, 0, 3, false},
      {'>', 3, 0, 3, false},   {'>', 3, 0, 4, true},    {'[', 3, 0, 3, true},    {'[', 3, 0, 3.1, false},
      {']', 3, 0, 3, true},    {']', 3, 0, 2.9, false}, {'(', 1, 2.5, 1, true},  {'(', 1, 2.5, 2.5, true},
      {'(', 1, 2.5, 2.6, false}, {'(', 1, 2.5, 0.9, false}, {'?', 1, 2, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compare_for_selection(c.op, c.value, c.upper, c.x), c.expected)
        << static_cast<char>(c.op) << " " << c.value << " " << c.upper << " " << c.x;
}

// Each command text printed by a listing, run again after the groups are
// gone, gives back the same memberships, masks and names.
TEST(GroupTexts, RebuildTheSameGroups) {
  run_commands(eight_taxa);
  run_commands(
      "agroup =0 (outg) 0 1 =1 {outg} 5 =3 (odd) 1.7/2 =31 Eps;\n"
      "xgroup =0 (first) 0.3/3 =2 @2 0 1 =5 ();\n"
      "tread (Alpha (Beta (Gamma (Delta (Eps (Zeta (Eta Theta)))))))*(Alpha Beta Gamma Delta Eps Zeta Eta Theta)"
      "*((Alpha Beta) (Gamma Delta));\n"
      "tgroup =1 (big) siz > 4 =2 nod < 2;\n");
  // Snapshots must be taken before the groups are deleted; they are the reference for the rebuilt
  // state.
  const auto taxa = taxon_words(), chars = char_words(), trees = tree_words();
  const uint32_t taxa_mask = taxon_groups_defined, chars_mask = char_groups_defined, trees_mask = tree_groups_defined[0];
  const auto taxa_names = names(taxon_group_names, 32), char_names_kept = names(char_group_names, 32);
  const auto tree_names = names(tree_group_names, tree_group_count);
  EXPECT_EQ(taxa_mask, (1u << 0) | (1u << 1) | (1u << 3) | (1u << 31));
  // Taxon 5 is listed directly for group 1 and also falls in 1.7/2, which steps through 1, 3, 5, 7
  // for group 3. Taxon 7 is reached by the range alone.
  EXPECT_EQ(taxa[5], (1u << 1) | (1u << 3));
  EXPECT_EQ(taxa[7], 1u << 3);
  EXPECT_EQ(taxa[4], 1u << 31);
  // 0.3/3 gives characters 0 and 3, while "@2 0 1" counts within block 2 and gives 2 and 3.
  // Character 3 is therefore in both groups and character 2 in one.
  EXPECT_EQ(chars[3], (1u << 0) | (1u << 2));
  EXPECT_EQ(chars[2], 1u << 2);
  // Empty parentheses give the default name built from the group number.
  EXPECT_EQ(char_names_kept[5], "Group_5");
  EXPECT_EQ(trees_mask & 0x6u, 0x6u);

  // The listings are captured while the groups still exist; this text is the sole input of the
  // rebuild.
  std::string text = run_commands("agroup *;\nxgroup *;\ntgroup *;\n");
  run_commands("agroup - 0.31;\nxgroup - 0.31;\ntgroup - 0.31;\n");
  // Deleting is not relied on to clear the names, so each is overwritten: a name that matches
  // afterwards must have come from the captured text.
  for (int g = 0; g < 32; ++g) {
    std::snprintf(taxon_group_names[g], static_cast<size_t>(name_length), "x");
    std::snprintf(char_group_names[g], static_cast<size_t>(name_length), "x");
    std::snprintf(tree_group_names[g], static_cast<size_t>(name_length), "x");
  }
  EXPECT_EQ(taxon_groups_defined, 0u);
  EXPECT_EQ(tree_groups_defined[0], 0u);
  run_commands(text.c_str());
  EXPECT_EQ(taxon_words(), taxa);
  EXPECT_EQ(char_words(), chars);
  EXPECT_EQ(tree_words(), trees);
  EXPECT_EQ(taxon_groups_defined, taxa_mask);
  EXPECT_EQ(char_groups_defined, chars_mask);
  EXPECT_EQ(tree_groups_defined[0], trees_mask);
  // Names are compared for defined groups only, since the others may still hold the "x" written
  // above.
  for (int g = 0; g < 32; ++g) {
    if ((taxa_mask >> g) & 1u) {
      EXPECT_EQ(taxon_group_names[g], taxa_names[static_cast<size_t>(g)]);
    }
    if ((chars_mask >> g) & 1u) {
      EXPECT_EQ(char_group_names[g], char_names_kept[static_cast<size_t>(g)]);
    }
  }
  EXPECT_EQ(std::string(tree_group_names[1]), tree_names[1]);
}

TEST(GroupRandom, DrawsTheAskedNumberFromTheRightItems) {
  run_commands(eight_taxa);
  run_commands("agroup =0 0 1 2;\n");
  // Draws are random, so the check is repeated. Each "=" starts its group afresh: without that,
  // members left from the previous round would upset the counts.
  for (int round = 0; round < 5; ++round) {
    run_commands("agroup =1 *3;\n");
    int members = 0;
    for (int t = 0; t < ntax; ++t) members += (taxon_groups[t] >> 1) & 1u;
    EXPECT_EQ(members, 3);
    // Two more from outside group 0: group 0 then has five members, taxa
    // 0 to 2 among them.
    run_commands("agroup =2 0 1 2 >2 *2;\n");
    // Three listed taxa plus two drawn ones make five; drawing a taxon already in group 2 would
    // leave fewer.
    members = 0;
    for (int t = 0; t < ntax; ++t) members += (taxon_groups[t] >> 2) & 1u;
    EXPECT_EQ(members, 5);
    for (int t = 0; t < 3; ++t) EXPECT_TRUE((taxon_groups[t] >> 2) & 1u);
    // Removing at random takes members only.
    run_commands("agroup <2 *4;\n");
    // Five members less four leaves one; a draw that hit a non-member would leave more.
    members = 0;
    for (int t = 0; t < ntax; ++t) members += (taxon_groups[t] >> 2) & 1u;
    EXPECT_EQ(members, 1);
  }
}

// An error drops only the definition being read: the earlier ones of the
// same command stay, the group's old name and members stay.
TEST(GroupErrors, KeepEarlierGroupsAndNames) {
  run_commands(eight_taxa);
  run_commands("xgroup =4 (kept) 0 1;\n");
  // The cases run in turn on the same group 4, without redefining it, so damage done by one would
  // also show in the next. The last case is a deletion: 4 is valid, but the bad name after it must
  // keep the whole list from being applied.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"xgroup =4 (lost) 2 nosuch;\n", "nosuch doesn't match any name for characters"},
      {"xgroup =4 (waytoolongnameforthegroupsfieldx) 2;\n", "Group name too long"},
      {"xgroup =4 (two words) 2;\n", "Found illegal character when reading group name"},
      {"xgroup =4 (lost) {nosuch};\n", "Name nosuch doesn't match any group name"},
      {"xgroup =4 (lost) @1 1 @2 9;\n", "Error in scope: characters 9 ?"},
      {"xgroup =33 (lost) 1;\n", "Can't define more than 32 characters groups (0-31)"},
      {"xgroup - 4 nosuch;\n", "No group named nosuch"},
  };
  for (const Case& c : cases) {
    std::string out = run_commands(c.text);
    EXPECT_NE(out.find(c.message), std::string::npos) << c.text << out;
    EXPECT_STREQ(char_group_names[4], "kept") << c.text;
    EXPECT_EQ((char_groups_defined >> 4) & 1u, 1u) << c.text;
    // Checks every character, so a partly applied definition is caught: several cases read
    // character 2 before or after the error, and it must stay out of the group.
    for (int i = 0; i < nchar; ++i) EXPECT_EQ((char_groups[i] >> 4) & 1u, i < 2 ? 1u : 0u) << c.text;
  }
  // The definition before the failing one is applied, name included.
  run_commands("xgroup =6 (six) 3 =7 (seven) 2 nosuch;\n");
  EXPECT_STREQ(char_group_names[6], "six");
  // Group 7 had read its name and a valid member before the error, yet shows neither the name nor
  // the defined bit.
  EXPECT_STREQ(char_group_names[7], "Group_7");
  EXPECT_EQ((char_groups_defined >> 7) & 1u, 0u);
}

// Groups made from blocks replace every character's groups.
TEST(GroupsFromBlocks, OneGroupPerBlock) {
  run_commands(eight_taxa);
  run_commands("xgroup =0 0.3 =5 1;\n");
  std::string out = run_commands("xgroup /;\n");
  EXPECT_NE(out.find("2 char. groups defined"), std::string::npos) << out;
  // Groups take the block numbers, which start at 1, so bits 1 and 2 are set and the earlier
  // groups 0 and 5 are gone.
  EXPECT_EQ(char_groups_defined, (1u << 1) | (1u << 2));
  EXPECT_STREQ(char_group_names[1], "morph");
  EXPECT_STREQ(char_group_names[2], "molec");
  // Bit 1 is 2 and bit 2 is 4. Had the old memberships been kept, character 1 would read 2 + 1 +
  // 32 = 35.
  EXPECT_EQ(char_words(), (std::vector<uint32_t>{2, 2, 4, 4}));
}

// Groups are usable in the lists of other commands.
TEST(GroupsInLists, TaxcodeAndCcode) {
  run_commands(eight_taxa);
  run_commands("agroup =2 (pair) Beta Eta;\nxgroup =3 (late) 2 3;\n");
  run_commands("taxcode - {pair};\n");
  // Beta and Eta are taxa 1 and 6; taxon 0, outside the group, shows that the others are left
  // alone.
  EXPECT_EQ(taxon_active[1], 0);
  EXPECT_EQ(taxon_active[6], 0);
  EXPECT_EQ(taxon_active[0], 1);
  run_commands("ccode ] {late};\n");
  EXPECT_EQ(char_records[2].active, 0);
  EXPECT_EQ(char_records[3].active, 0);
  EXPECT_EQ(char_records[1].active, 1);
  // Here the braces hold group numbers. Read as plain item numbers, {2} would be Gamma and {3}
  // character 3, and both taxon 1 and character 2 would stay inactive.
  run_commands("taxcode + {2};\nccode [ {3};\n");
  EXPECT_EQ(taxon_active[1], 1);
  EXPECT_EQ(char_records[2].active, 1);
}

}  // namespace
