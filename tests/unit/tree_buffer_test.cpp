// The tree buffer: slots of new trees and the growth of maxtrees, automatic
// tree groups, resizing with the layers above it, the tree order, the vault,
// and the commands on stored trees.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/name_similarity.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "search/tree_buffer_commands.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "tree_text.h"
#include "trees/constraints.h"

namespace {

// Fixture of six taxa in which the expected tree and group bits follow from the slot number alone.
// Tests can therefore move, drop or regrow the buffer and check every slot without keeping copies.
class TreeBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six taxa a..f, two characters.
    run_without_echo("xread 2 6 a 01 b 10 c 11 d 00 e 01 f 10;");
    ASSERT_TRUE(data_loaded());
    ASSERT_EQ(ntax, 6);
    // These globals decide which group a named tree joins; starting from group 0 makes the bits
    // expected below independent of earlier tests.
    tree_group_next = 0;
    tree_group_auto = 1;
  }
  void TearDown() override { run_without_echo("xwipe;"); }

  // Distinct trees for slot i: the position of taxon i % 6 moves.
  std::string nth_tree(int i) {
    // Shape k hangs taxon k directly from the root by swapping it with taxon 0. The list repeats
    // after six slots, so slot 7 holds the same shape as slot 1.
    static const char* shapes[] = {"(0 (1 (2 (3 (4 5)))))", "(1 (0 (2 (3 (4 5)))))", "(2 (1 (0 (3 (4 5)))))",
                                   "(3 (1 (2 (0 (4 5)))))", "(4 (1 (2 (3 (0 5)))))", "(5 (1 (2 (3 (4 0)))))"};
    return shapes[i % 6];
  }
  // count is the total wanted, not the number to add: with 101 trees stored, fill(115) adds 14.
  // The group bits run 1, 2, 4 and then start again.
  void fill(int count) {
    for (int i = ntrees; i < count; ++i) store_tree_text(nth_tree(i), 1u << (i % 3));
  }
  // Trees are compared as shape texts, both sides passing through tree_shape, and the group word
  // must match exactly, with no extra bits.
  void expect_trees_intact(int count) {
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(tree_shape(tree_buffer[i]), tree_shape(tree_from_text(nth_tree(i)))) << "tree " << i;
      EXPECT_EQ(tree_groups[i][0], 1u << (i % 3)) << "tree " << i;
    }
  }
};

TEST_F(TreeBuffer, AppendingGrowsMaxtreesToTheNextTen) {
  ASSERT_EQ(maxtrees, 100);
  taxon_groups[2] = 0x5;
  char_groups[1] = 0x9;
  fill(100);
  OutputCapture out;
  // With all 100 slots taken, the second argument 1 lets the buffer grow; the test below passes 0
  // and gets an abort instead. The null name puts the tree in no automatic group.
  const int t = append_tree(nullptr, 1);
  EXPECT_EQ(t, 100);
  EXPECT_EQ(maxtrees, 110);
  EXPECT_NE(out.str().find("To store a new tree, maxtrees will be increased to 110"), std::string::npos);
  expect_trees_intact(100);
  EXPECT_EQ(taxon_groups[2], 0x5u);
  EXPECT_EQ(char_groups[1], 0x9u);
  EXPECT_EQ(tree_groups[100][0], 0u);
  // 115 goes to 120.
  ASSERT_EQ(resize_tree_buffer(115, 0), 1);
  // Slot 100 was appended without a tree of the series. It is filled by hand with the shape and
  // bit of index 100 (100 % 3 = 1, so bit 2), which lets fill carry on from 101 and the final
  // check cover every slot.
  ntrees = 101;
  std::memcpy(tree_buffer[100], tree_from_text(nth_tree(100)).data(), static_cast<size_t>(node_slots) * sizeof(int));
  tree_groups[100][0] = 1u << (100 % 3);
  fill(115);
  // Growth goes to the next multiple of ten, not by ten: a full buffer of 115 becomes 120, not
  // 125.
  append_tree(nullptr, 1);
  EXPECT_EQ(maxtrees, 120);
  EXPECT_EQ(ntrees, 116);
  expect_trees_intact(115);
  // The slot records point at their rows.
  for (int i = 0; i < maxtrees; ++i) EXPECT_EQ(tree_slot_records[i].tree, tree_buffer[i]);
}

// A slot reused after its tree was dropped: the appended tree (a consensus
// of xmult, a tree of tzert) has no score yet, not the score of the tree
// that was there.
TEST_F(TreeBuffer, AnAppendedTreeTakesNoScoreOfTheSlotsLastTree) {
  fill(3);
  // Lowering ntrees drops tree 2 but leaves its slot record alone, so the 17.0 is still there when
  // the slot is used again.
  tree_slot_records[2].score = 17.0;
  ntrees = 2;
  const int t = append_tree(nullptr, 1);
  ASSERT_EQ(t, 2);
  EXPECT_EQ(tree_slot_records[t].score, 0.0);
}

TEST_F(TreeBuffer, AFullBufferThatMayNotGrowRefusesTheTree) {
  ASSERT_EQ(resize_tree_buffer(3, 0), 1);
  fill(3);
  OutputCapture out;
  // The abort must come before anything is stored: the count stays at 3 and the trees keep their
  // shapes and bits.
  EXPECT_THROW(append_tree(nullptr, 0), CommandAbort);
  EXPECT_NE(out.str().find("No space to store new trees (increase maxtrees)"), std::string::npos);
  EXPECT_EQ(ntrees, 3);
  expect_trees_intact(3);
}

TEST_F(TreeBuffer, AutomaticGroupsWrapAndTakeTheirMembersAlong) {
  ASSERT_EQ(tree_group_count, 32);
  for (int i = 0; i < 32; ++i) {
    std::string name = "run" + std::to_string(i);
    // Each named append takes the next group, so tree i gets bit i. After 32 of them the word is
    // full and tree_group_next is back at 0.
    const int t = append_tree(name.c_str(), 0);
    EXPECT_EQ(tree_groups[t][0], 1u << i);
  }
  EXPECT_EQ(tree_group_next, 0);
  EXPECT_STREQ(tree_group_names[5], "run5");
  EXPECT_EQ(tree_groups_defined[0], 0xffffffffu);
  // The 33rd name takes over group 0. The bit must leave tree 0, or the old run's tree would count
  // as a member of "again".
  const int t = append_tree("again", 0);
  EXPECT_STREQ(tree_group_names[0], "again");
  EXPECT_EQ(tree_groups[0][0], 0u);  // the old member left
  EXPECT_EQ(tree_groups[t][0], 1u);
  EXPECT_EQ(tree_group_next, 1);
  // Without automatic groups the name is ignored.
  tree_group_auto = 0;
  const int u = append_tree("ignored", 0);
  EXPECT_EQ(tree_groups[u][0], 0u);
  EXPECT_STREQ(tree_group_names[1], "run1");
  // fill_auto_tree_group makes a range the only members.
  tree_group_auto = 1;
  // The next group is 1, so the range gets bit 2. Tree 2 held bit 4 from "run2" and must end with
  // exactly 2: its earlier membership is replaced, not added to. Tree 1 loses the bit it had from
  // "run1".
  fill_auto_tree_group("range", 2, 4);
  EXPECT_STREQ(tree_group_names[1], "range");
  EXPECT_EQ(tree_groups[2][0], 2u);
  EXPECT_EQ(tree_groups[3][0], 2u);
  EXPECT_EQ(tree_groups[1][0] & 2u, 0u);
}

TEST_F(TreeBuffer, ResizingMovesTheNamesAndDropsTheEngineLayers) {
  fill(10);
  // Character and state names as the names layer holds them, and an
  // optimisation layer above.
  char_names = ram_new_zero<char*>(static_cast<size_t>(nchar));
  // The zeroed arrays matter: state_names[c][0] is never given a name and must still be null after
  // each move, so the move has to cope with gaps.
  state_names = ram_new_zero<char**>(static_cast<size_t>(nchar));
  for (int c = 0; c < nchar; ++c) {
    char_names[c] = static_cast<char*>(ram_alloc(16));
    std::snprintf(char_names[c], 16, "char%d", c);
    state_names[c] = ram_new_zero<char*>(static_cast<size_t>(max_states));
    state_names[c][1] = static_cast<char*>(ram_alloc(16));
    std::snprintf(state_names[c][1], 16, "state%d", c);
  }
  // The lock closes the layer over everything allocated since the tree layer, so all names must be
  // allocated before it and the optimisation block after it.
  ram_lock(&char_names_lock);
  int* work = static_cast<int*>(ram_alloc(64));
  work[0] = 1;
  ram_lock(&opt_lock);
  char* old_name = char_names[1];
  // The sizes cover growth, shrinking, an unchanged size and a shrink below the ten stored trees.
  // In the last case only the first 7 trees survive.
  for (int n : {500, 40, 40, 7}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(resize_tree_buffer(n, 0), 1);
    EXPECT_EQ(maxtrees, n);
    expect_trees_intact(n < 10 ? n : 10);
    EXPECT_EQ(opt_lock, 0);
    ASSERT_NE(char_names_lock, 0);
    // Layers are stacked, so the lock of the names has to lie above that of the tree layer after
    // every resize.
    EXPECT_GT(char_names_lock, data_loaded_lock);
    EXPECT_STREQ(char_names[0], "char0");
    EXPECT_STREQ(char_names[1], "char1");
    EXPECT_STREQ(state_names[1][1], "state1");
    EXPECT_EQ(state_names[0][0], nullptr);
    // The names lie above the new tree layer.
    EXPECT_GE(reinterpret_cast<unsigned char*>(char_names), ram_lock_low_mark(data_loaded_lock));
    // With two characters, state_names[1][1] was the last name allocated. Its 16 bytes must end
    // within the locked layer, or a later allocation could overwrite them.
    EXPECT_LE(reinterpret_cast<unsigned char*>(state_names[1][1]) + 16, ram_lock_low_mark(char_names_lock));
  }
  EXPECT_NE(char_names[1], old_name);
  EXPECT_EQ(ntrees, 7);
}

TEST_F(TreeBuffer, TheNameTableAndTheConstraintLayerComeAlong) {
  fill(3);
  // Closest-name matching on: the table is laid out with the tree layer.
  int* kept_table = name_match_table;
  // The address only serves as a non-null value. The resize must replace it with a table of its
  // own.
  static int any_table = 0;
  name_match_table = &any_table;  // any non-null value switches it on
  // Asking for the present size still lays the tree layer out anew, which is enough to create the
  // table.
  ASSERT_EQ(resize_tree_buffer(maxtrees, 0), 1);
  EXPECT_NE(name_match_table, &any_table);
  // The table must start between the two marks, that is, inside the tree layer.
  EXPECT_GE(reinterpret_cast<unsigned char*>(name_match_table), ram_lock_low_mark(data_lock));
  EXPECT_LT(reinterpret_cast<unsigned char*>(name_match_table), ram_lock_low_mark(data_loaded_lock));
  // The global goes back to its earlier value so that matching is not left switched on for the
  // steps that follow.
  name_match_table = kept_table;

  // The constraint layer keeps pointers into itself: they follow it when it
  // moves, up and down.
  run_without_echo("force + [4 5] [3 4 5] - [0 3 (2)] = (0 1 (2 3 (4 5)));");
  ASSERT_NE(constraint_lock, 0);
  // The listing is the reference: if a pointer inside the moved layer were left at its old place,
  // the same command would print something else.
  const std::string listing = run_without_echo("force;");
  const int* before = constraint_set.constraint_tree;
  ASSERT_EQ(resize_tree_buffer(900, 0), 1);
  EXPECT_NE(constraint_lock, 0);
  // Growing to 900 trees enlarges the layer underneath, so the constraint layer has to end up at a
  // higher address.
  EXPECT_GT(constraint_set.constraint_tree, before);
  EXPECT_EQ(run_without_echo("force;"), listing);
  // This tree contains the required groups (4 5) and (3 4 5), so it passes. The next one pairs 5
  // with 1 and has no group (4 5), so it fails.
  EXPECT_EQ(check_tree_constraints(tree_from_text("(0 (1 (2 (3 (4 5)))))").data()), 1);
  EXPECT_EQ(check_tree_constraints(tree_from_text("(0 (4 (2 (3 (1 5)))))").data()), 0);
  ASSERT_EQ(resize_tree_buffer(10, 0), 1);
  EXPECT_EQ(run_without_echo("force;"), listing);
  EXPECT_EQ(count_constraint_violations(tree_from_text("(0 (1 (2 (3 (4 5)))))").data()), 0);
  expect_trees_intact(3);
  run_without_echo("force ];");
}

TEST_F(TreeBuffer, GrowthThatDoesNotFitChangesNothing) {
  fill(8);
  // The address of the first row shows whether a failed growth has rebuilt the buffer; equal
  // contents alone would not.
  int* first = tree_buffer[0];
  OutputCapture out;
  // The second argument chooses how a failure is reported: 0 returns 0 to the caller, 1 prints the
  // message and aborts the command. Neither may change the buffer.
  EXPECT_EQ(resize_tree_buffer(200000000, 0), 0);
  EXPECT_EQ(maxtrees, 100);
  EXPECT_EQ(tree_buffer[0], first);
  EXPECT_THROW(resize_tree_buffer(200000000, 1), CommandAbort);
  EXPECT_NE(out.str().find("Cannot make tree space for 200000000 trees"), std::string::npos);
  EXPECT_EQ(maxtrees, 100);
  expect_trees_intact(8);
  // Searches and resampling leave the buffer alone.
  resampling_active = 1;
  EXPECT_EQ(resize_tree_buffer(300, 0), 0);
  resampling_active = 0;
  EXPECT_EQ(maxtrees, 100);
}

TEST_F(TreeBuffer, HoldSetsTheCapacityAbsolutelyOrRelatively) {
  fill(8);
  // A capacity below the tree count discards from the end: of 8 trees the first 5 stay.
  std::string out = run_without_echo("hold 5;");
  EXPECT_NE(out.find("There are 8 trees in memory. \nResetting maxtrees to 5 will discard 3 trees"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Space for 5 trees in memory"), std::string::npos);
  EXPECT_EQ(maxtrees, 5);
  EXPECT_EQ(ntrees, 5);
  expect_trees_intact(5);

  run_without_echo("hold 35;");
  fill(30);
  // A signed number counts from the trees in memory, not from the old capacity: 30 + 10 gives 40,
  // although maxtrees was 35.
  run_without_echo("hold +10;");
  EXPECT_EQ(maxtrees, 40);
  expect_trees_intact(30);
  // "++" leaves room for one more tree: 30 stored, 31 slots.
  run_without_echo("hold ++;");
  EXPECT_EQ(maxtrees, 31);
  ntrees = 20;
  // Twenty trees less 50 would be negative, so the capacity stops at 1 and one tree is kept.
  run_without_echo("hold -50;");
  EXPECT_EQ(maxtrees, 1);
  EXPECT_EQ(ntrees, 1);
  expect_trees_intact(1);

  // Neither form changes anything: a bare "hold" and "hold 0" both just report the capacity.
  out = run_without_echo("hold; hold 0;");
  EXPECT_EQ(out, "Space for 1 trees in memory \nSpace for 1 trees in memory \n");
  out = run_without_echo("hold +;");
  EXPECT_NE(out.find("Give the number of trees after"), std::string::npos) << out;
  EXPECT_EQ(maxtrees, 1);
  // The number does not fit 32 bits, yet the message must quote it in full rather than a wrapped
  // value.
  out = run_without_echo("hold 99999999999;");
  EXPECT_NE(out.find("Cannot make tree space for 99999999999 trees"), std::string::npos) << out;
}

TEST_F(TreeBuffer, HoldWithAVaultKeepsTheTreeCountWithinTheBuffer) {
  fill(5);
  std::string out = run_without_echo("hold 100/20;");
  EXPECT_EQ(maxtrees, 100);
  EXPECT_TRUE(vault_set());
  EXPECT_EQ(tree_vault_size, 20);
  EXPECT_EQ(ntrees, 5);
  expect_trees_intact(5);
  out = run_without_echo("hold; mxram;");
  EXPECT_NE(out.find("Space for 100 trees in memory \nTree-vault set for 20 trees\n"), std::string::npos) << out;
  EXPECT_NE(out.find("for 100 trees (plus vault of 20 trees)"), std::string::npos) << out;
  // Growth is refused while the vault is set.
  OutputCapture capture;
  // The second argument 0 normally gives a quiet return of 0, but with a vault set even that call
  // aborts.
  EXPECT_THROW(resize_tree_buffer(200, 0), CommandAbort);
  EXPECT_NE(capture.str().find("Cannot increase tree-space when tree-vault is set"), std::string::npos);

  // More trees than search slots: the count comes down to the slots.
  run_without_echo("hold 3/2;");
  EXPECT_EQ(maxtrees, 3);
  EXPECT_EQ(ntrees, 3);
  expect_trees_intact(3);
  // The vault size is relative to the 3 trees or slots in use, not to the old vault of 2: 3 + 4 =
  // 7.
  out = run_without_echo("hold /+4; tvault;");
  EXPECT_EQ(tree_vault.vault_size, 7);
  EXPECT_NE(out.find("Tree-vault with 0 trees (max. storage 7)"), std::string::npos) << out;

  // A plain hold dissolves the vault and shows the whole block.
  run_without_echo("hold 10;");
  EXPECT_FALSE(vault_set());
  EXPECT_EQ(maxtrees, 10);
  expect_trees_intact(3);

  // Zero, negative and missing vault sizes and a zero slot count are all refused. Any of the three
  // messages will do, but none of the commands may leave a vault set.
  for (const char* bad : {"hold 5/0;", "hold 5/-9;", "hold 5/+;", "hold 0/4;"}) {
    out = run_without_echo(bad);
    EXPECT_TRUE(out.find("Vault for trees must have two numbers > 0") != std::string::npos ||
                out.find("Size of vault must be > 0") != std::string::npos ||
                out.find("Give size of vault") != std::string::npos)
        << bad << ": " << out;
  }
  EXPECT_FALSE(vault_set());
}

TEST_F(TreeBuffer, VaultStoresAndRetrievesTrees) {
  fill(4);
  run_without_echo("hold 10/3;");
  // "/" means the last tree, so tree 3 goes in first and the vault order below starts with it.
  std::string out = run_without_echo("tvault > /;");
  EXPECT_EQ(out, "Placed 1 trees in vault (vault now with 1 trees)\n");
  out = run_without_echo("tvault > 0 1 2;");
  // The third tree does not fit: the first two stay stored.
  EXPECT_NE(out.find("Cannot store more trees in vault (reached max., 3)"), std::string::npos) << out;
  // The vault now holds trees 3, 0 and 1, in that order.
  EXPECT_EQ(tree_vault.vault_count, 3);
  // Retrieving copies a tree and leaves it in the vault, so the same command twice gives tree 1
  // twice, in slots 4 and 5.
  out = run_without_echo("tvault < /; tvault < /;");
  EXPECT_EQ(out,
            "Retrieved 1 trees from vault (5 trees now in memory)\n"
            "Retrieved 1 trees from vault (6 trees now in memory)\n");
  // The last vault tree (tree 1) came back twice, with its group bits.
  EXPECT_EQ(tree_shape(tree_buffer[4]), tree_shape(tree_from_text(nth_tree(1))));
  EXPECT_EQ(tree_shape(tree_buffer[5]), tree_shape(tree_from_text(nth_tree(1))));
  // Tree 1 was filled with bit 1 << 1 = 2, and that bit must travel through the vault with it.
  EXPECT_EQ(tree_groups[5][0], 2u);
  out = run_without_echo("tvault *;");
  EXPECT_EQ(out,
            "Tread '3 trees from vault'\n(3 (1 (2 (0 (4 5  ) ) ) ) )*\n(0 (1 (2 (3 (4 5  ) ) ) ) )*\n"
            "(1 (0 (2 (3 (4 5  ) ) ) ) );\n");
  taxname_on = 1;
  out = run_without_echo("tvault *;");
  // The switch is global, so it is reset at once; the tests compare trees written with numbers.
  taxname_on = 0;
  EXPECT_NE(out.find("\n(a (b (c (d (e f  ) ) ) ) )*\n"), std::string::npos) << out;
  out = run_without_echo("tvault - ; tvault * ;");
  // Clearing empties the vault but keeps it set: listing it still works and shows 0 trees, where
  // "hold 10" further down removes the vault itself.
  EXPECT_EQ(out, "Cleared tree-vault\nTread '0 trees from vault'\n;\n");
  out = run_without_echo("tvault < /;");
  EXPECT_NE(out.find("No trees to get from vault"), std::string::npos);
  run_without_echo("hold 10;");
  out = run_without_echo("tvault > /;");
  EXPECT_NE(out.find("Tree-vault is not set!"), std::string::npos);
  out = run_without_echo("tvault;");
  EXPECT_EQ(out, "Tree-vault not set (set with \"hold N/V\")\n");
}

TEST_F(TreeBuffer, RetrievingFromTheVaultStopsAtAFullBuffer) {
  fill(2);
  // Without a list, "tvault >" stores all the trees, here 2, and "tvault <" asks for all of them
  // back.
  run_without_echo("hold 3/3; tvault > ;");
  ASSERT_EQ(tree_vault.vault_count, 2);
  std::string out = run_without_echo("tvault < ;");
  // Only one slot is free, so the first tree is copied (2 + 1 = 3) and the second is refused. What
  // was already retrieved stays.
  EXPECT_NE(out.find("Cannot retrieve more trees from vault (reached maxtrees, 3)"), std::string::npos) << out;
  EXPECT_EQ(ntrees, 3);
}

TEST_F(TreeBuffer, TheTreeOrderIsRestoredWithTheGroupsFollowing) {
  fill(6);
  // Marks groups 0 to 2 as defined, the ones whose bits 1, 2 and 4 fill hands out.
  tree_groups_defined[0] = 7;
  shuffle_tree_order(5);
  // Each tree keeps its group bits wherever it went.
  std::vector<std::string> shuffled;
  for (int i = 0; i < 6; ++i) {
    shuffled.push_back(tree_shape(tree_buffer[i]));
    int original = -1;
    // Six trees have six different shapes, so the shape alone tells which tree has landed in slot
    // i.
    for (int k = 0; k < 6; ++k)
      if (tree_shape(tree_from_text(nth_tree(k))) == shuffled.back()) original = k;
    ASSERT_GE(original, 0);
    EXPECT_EQ(tree_groups[i][0], 1u << (original % 3));
    EXPECT_EQ(tree_slot_records[i].tree, tree_buffer[i]);
  }
  restore_tree_order();
  expect_trees_intact(6);
  // The same seed gives the same order.
  shuffle_tree_order(5);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tree_shape(tree_buffer[i]), shuffled[static_cast<size_t>(i)]);
}

TEST_F(TreeBuffer, NumberListsAndKeptTrees) {
  std::vector<signed char> flags(12, 0);
  flags[0] = flags[2] = flags[10] = 1;
  char text[32];
  // The returned pointer is the end of the text, 6 characters on for "0,2,10", so a caller can go
  // on writing from there.
  EXPECT_EQ(number_list_text(flags.data(), 12, text), text + 6);
  EXPECT_STREQ(text, "0,2,10");
  // The length is a size to reserve, 8 here, and not the 6 characters of the text itself.
  EXPECT_EQ(number_list_length(flags.data(), 12), 8u);
  std::vector<signed char> none(4, 0);
  // With no flag set the text must still be terminated, since the buffer holds the previous list.
  number_list_text(none.data(), 4, text);
  EXPECT_STREQ(text, "");

  fill(5);
  // Only positive flags keep a tree: the -1 for tree 2 counts as not chosen, so trees 1 and 3 move
  // down to slots 0 and 1.
  std::vector<signed char> keep = {0, 1, -1, 1, 0};
  tree_changed = 0;
  EXPECT_EQ(keep_chosen_trees(keep.data()), 2);
  EXPECT_EQ(tree_changed, 1);
  EXPECT_EQ(tree_shape(tree_buffer[0]), tree_shape(tree_from_text(nth_tree(1))));
  EXPECT_EQ(tree_shape(tree_buffer[1]), tree_shape(tree_from_text(nth_tree(3))));
  EXPECT_EQ(tree_groups[1][0], 1u);
  // Slot 2 held bit 4 before. A freed slot must have its bits cleared, or a later tree there would
  // inherit them.
  EXPECT_EQ(tree_groups[2][0], 0u);
}

TEST_F(TreeBuffer, ChoosingTrees) {
  store_tree_text(nth_tree(0));
  EXPECT_EQ(run_without_echo("tchoose /;"), "Selecting tree(s) 0, \n1 trees selected \n");
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(run_without_echo("tchoose \\;"), "Selecting tree(s) \n0 trees selected \n");
  EXPECT_EQ(ntrees, 0);
  EXPECT_NE(run_without_echo("tchoose;").find("No trees to choose from"), std::string::npos);
  fill(5);
  // "3.4" is a range, so trees 1, 3 and 4 are chosen and close up into slots 0 to 2.
  EXPECT_EQ(run_without_echo("tchoose 1 3.4;"), "Selecting tree(s) 1, 3, 4, \n3 trees selected \n");
  expect_trees_intact(0);
  EXPECT_EQ(tree_shape(tree_buffer[2]), tree_shape(tree_from_text(nth_tree(4))));
  EXPECT_EQ(run_without_echo("tchoose -1;"), "");
  EXPECT_EQ(ntrees, 3);
}

TEST_F(TreeBuffer, SortingByNodesAndTaxaKeepsTiesReversed) {
  store_tree_text("(0 1 2 3 4 5)");        // 7 nodes
  store_tree_text("(0 (1 2) 3 4 5)");      // 8
  store_tree_text("(0 1 (2 3) 4 5)");      // 8
  store_tree_text("(0 (1 (2 3)) 4 5)");    // 9
  store_tree_text("(0 1 2 3 4 5)");        // 7
  // Trees 0 and 4 have the same shape, so a group bit for each tree is the only way to tell where
  // it went.
  for (int i = 0; i < 5; ++i) tree_groups[i][0] = 1u << i;
  std::string out = run_without_echo("sort = nodes;");
  EXPECT_EQ(out, "Sorted 5 trees, based on number of nodes\n");
  // Ascending, equal keys in reverse of their earlier order; groups along.
  const std::vector<uint32_t> expected = {1u << 4, 1u << 0, 1u << 2, 1u << 1, 1u << 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tree_groups[i][0], expected[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(tree_shape(tree_buffer[3]), "(0 (1 2) 3 4 5)");
  // The keyword is taken in either case. When all keys are equal the command says so and reports
  // no sort.
  out = run_without_echo("sort = SIZE;");
  EXPECT_EQ(out, "All 5 trees have the same number of taxa \n");
  out = run_without_echo("sort = mono;");
  EXPECT_EQ(out, "All 5 trees violate the same number of constraints \n");
  out = run_without_echo("sort = ;");
  EXPECT_NE(out.find("Please, specify \"score\", \"nodes\", \"size\", or \"mono\""), std::string::npos) << out;
  out = run_without_echo("sort = length;");
  EXPECT_NE(out.find("Wrong argument for \"sort = \": length"), std::string::npos) << out;
  // Taxa: prune one taxon from tree 0.
  tree_buffer[0][5] = 0;
  out = run_without_echo("sort = size;");
  EXPECT_EQ(out, "Sorted 5 trees, based on number of taxa\n");
  // A zero parent marks an absent taxon. The pruned tree has five taxa against six in the others,
  // so it sorts first.
  EXPECT_EQ(tree_buffer[0][5], 0);
  EXPECT_EQ(tree_buffer[4][5], ntax);
}

TEST_F(TreeBuffer, PruningTaxaFromStoredTrees) {
  store_tree_text("((0 1) ((2 3) (4 5)))");
  store_tree_text("(0 (1 (2 (3 (4 5)))))");
  store_tree_text("(4 5)");
  std::string out = run_without_echo("pruntax 0 1 / 2 3;");
  // The list before the slash names trees, the one after it taxa. A node left empty or with a
  // single child must vanish: ((2 3) (4 5)) shrinks to (4 5).
  EXPECT_EQ(out, "");
  EXPECT_EQ(tree_shape(tree_buffer[0]), "((0 1) (4 5))");
  EXPECT_EQ(tree_shape(tree_buffer[1]), "(0 (1 (4 5)))");
  // A tree left with fewer than two taxa stops the command; earlier trees
  // stay pruned.
  out = run_without_echo("pruntax / 4;");
  // With nothing before the slash all trees are taken in turn. Trees 0 and 1 lose taxon 4 first;
  // tree 2 would be left with taxon 5 alone, so it stops the command and stays whole.
  EXPECT_NE(out.find("Can't prun tree 2  - tree must have two or more taxa"), std::string::npos) << out;
  EXPECT_EQ(tree_shape(tree_buffer[0]), "((0 1) 5)");
  EXPECT_EQ(tree_shape(tree_buffer[2]), "(4 5)");
  // Inactive taxa.
  taxon_active[1] = 0;
  // "!" stands for the inactive taxa, here only taxon 1, so (0 (1 5)) becomes (0 5).
  run_without_echo("pruntax 1 / !;");
  EXPECT_EQ(tree_shape(tree_buffer[1]), "(0 5)");
  taxon_active[1] = 1;
  out = run_without_echo("pruntax * / 1;");
  EXPECT_NE(out.find("No tag-tree to prune..."), std::string::npos);
}

TEST_F(TreeBuffer, RerootingStoredTrees) {
  store_tree_text("(0 (1 (2 (3 (4 5)))))");
  store_tree_text("(1 2 (0 3) 4 5)");
  store_tree_text("((1 2) (3 4 5))");  // taxon 0 absent
  std::string out = run_without_echo("reroot;");
  // Without arguments the new root is at the outgroup, taxon 0. The tree lacking it is counted as
  // skipped, not treated as an error.
  EXPECT_EQ(out, "2 trees re-rooted on a (1 trees skipped - couldn't reroot on a)\n");
  EXPECT_EQ(tree_shape(tree_buffer[0]), "(0 (1 (2 (3 (4 5)))))");
  // The old root had other children too, so it stays as the node (1 2 4 5), now on the far side of
  // the path from taxon 0.
  EXPECT_EQ(tree_shape(tree_buffer[1]), "(0 ((1 2 4 5) 3))");
  // The first number is the node to root on, the rest are the trees, so only tree 0 changes.
  out = run_without_echo("reroot = 4 0;");
  EXPECT_EQ(out, "1 trees re-rooted on e\n");
  // Every node on the path from taxon 4 to the old root turns over, which is why the ladder now
  // runs the other way.
  EXPECT_EQ(tree_shape(tree_buffer[0]), "(((((0 1) 2) 3) 5) 4)");
  // On an internal node: the (4 5) node of tree 2 is node 8 once canonical.
  renumber_internal_nodes(tree_buffer[2], nullptr);
  ASSERT_EQ(tree_buffer[2][4], 8);
  out = run_without_echo("reroot = 8 2;");
  EXPECT_EQ(out, "1 trees re-rooted on node 8\n");
  EXPECT_EQ(tree_shape(tree_buffer[2]), "((1 2) (3 4 5))");  // already the root's child
  out = run_without_echo("reroot = ;");
  EXPECT_NE(out.find("Indicate node for rerooting"), std::string::npos) << out;
  out = run_without_echo("reroot * ;");
  EXPECT_NE(out.find("No tags to reroot"), std::string::npos) << out;
}

TEST_F(TreeBuffer, RerootingWithBangMakesTheTaxonSisterOfTheRest) {
  store_tree_text("(0 (1 2) (3 (4 5)))");  // a basal trichotomy with 0 at the root
  std::string out = run_without_echo("reroot ! = 0;");
  EXPECT_EQ(out, "1 trees re-rooted on a\n");
  EXPECT_EQ(tree_shape(tree_buffer[0]), "(0 ((1 2) (3 (4 5))))");
  // The stored vector must equal its own renumbered copy: the command has to leave internal nodes
  // in canonical order, not just the right shape.
  std::vector<int> copy(tree_buffer[0], tree_buffer[0] + node_slots);
  renumber_internal_nodes(copy.data(), nullptr);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), tree_buffer[0]));
}

TEST_F(TreeBuffer, SettingTheOutgroup) {
  std::string out = run_without_echo("outgroup;");
  EXPECT_EQ(out, "Outgroup is taxon 0 - a\n");
  // The outgroup can be given by name or by number: c is taxon 2.
  run_without_echo("outgroup c;");
  EXPECT_EQ(outgroup, 2);
  run_without_echo("outgroup 4;");
  EXPECT_EQ(outgroup, 4);
  // Taxa run from 0 to 5, so 6 is the first number out of range. A refused command keeps the
  // former outgroup, 4.
  out = run_without_echo("outgroup 6;");
  EXPECT_NE(out.find("Outgroup taxon must be 0 - 5"), std::string::npos) << out;
  EXPECT_EQ(outgroup, 4);
  taxon_active[1] = 0;
  out = run_without_echo("outgroup b;");
  EXPECT_NE(out.find("Cannot use an inactive taxon as outgroup - b"), std::string::npos) << out;
  taxon_active[1] = 1;
  out = run_without_echo("outgroup [;");
  EXPECT_NE(out.find("The \"[\" option is valid only when taxonomic categories have been defined"),
            std::string::npos);
  // The outgroup is a global, and the rerooting tests count on taxon 0.
  run_without_echo("outgroup 0;");
}

TEST_F(TreeBuffer, RerootingTheTagTreeKeepsEachTagOnItsGroup) {
  // A tag tree with its texts, as the tags keep them.
  std::vector<int> tree = tree_from_text("(0 (1 ((2 3) (4 5))))");  // 7 (1 ...), 8, 9 (2 3), 10 (4 5)
  std::vector<std::vector<char>> rows(static_cast<size_t>(node_slots), std::vector<char>(128, 0));
  // texts points into the rows, so rows must not be resized while the tags are in use.
  std::vector<char*> texts;
  for (auto& r : rows) texts.push_back(r.data());
  std::snprintf(texts[9], 128, "g23");
  std::snprintf(texts[10], 128, "g45");
  std::snprintf(texts[8], 128, "g2345");
  // The globals are pointed at local vectors for this test and must be put back before these go
  // out of scope.
  int* kept_tree = tag_tree;
  char** kept_texts = tag_texts;
  tag_tree = tree.data();
  tag_texts = texts.data();
  OutputCapture out;
  reroot_tag_tree(2);
  EXPECT_EQ(out.str(), "Re-rooted tag-tree on c\n");
  EXPECT_EQ(tree_shape(tree), "((((0 1) (4 5)) 3) 2)");
  // (2 3) and (4 5) are groups of the rerooted tree too and keep their tags.
  auto tag_of = [&](const std::string& group) -> std::string {
    // Finds the internal node whose terminals, written as ascending digits, spell the group. A
    // group that is not in the tree gives "?", which keeps it apart from a node with an empty tag.
    for (int i = ntax + 1; i < tree[static_cast<size_t>(ntax)]; ++i) {
      std::string s;
      for (int t = 0; t < ntax; ++t) {
        int u = t;
        while (u != i && u != ntax) u = tree[static_cast<size_t>(u)];
        if (u == i) s += std::to_string(t);
      }
      if (s == group) return texts[static_cast<size_t>(i)];
    }
    return "?";
  };
  EXPECT_EQ(tag_of("45"), "g45");
  // The other groups are on the other side of the new root: each tag goes
  // to the node of the same split.
  EXPECT_EQ(tag_of("01"), "g2345");
  // Group (2 3) is split from 0, 1, 4 and 5. With the root now at taxon 2 that same split is the
  // node (0 1 4 5), so it must carry "g23".
  EXPECT_EQ(tag_of("0145"), "g23");
  EXPECT_EQ(tag_of("01345"), "");  // a child of the root
  tag_tree = kept_tree;
  tag_texts = kept_texts;
}

}  // namespace

namespace {

TEST_F(TreeBuffer, EditingTreesInTheTreeView) {
  // 6 (root), 7 = (1 (2 3)), 8 = (2 3), 9 = (4 5).
  auto edited = [](const char* text, int node, int target, int expect) {
    // Each case starts from a newly built tree, so no edit builds on an earlier one. The return
    // value is 1 for a change and 0 for a move that is refused or has no effect.
    std::vector<int> tree = tree_from_text(text);
    EXPECT_EQ(edit_tree_node(node, target, tree.data()), expect) << text << " " << node << " " << target;
    return tree_shape(tree);
  };
  const char* t = "(0 (1 (2 3)) (4 5))";
  // Moving a node onto its own parent removes it: 2 and 3 then hang directly from node 7.
  EXPECT_EQ(edited(t, 8, 7, 1), "(0 (1 2 3) (4 5))");
  EXPECT_EQ(edited(t, 3, 8, 0), "(0 (1 (2 3)) (4 5))");  // a terminal and its parent
  EXPECT_EQ(edited(t, 7, 2, 0), "(0 (1 (2 3)) (4 5))");  // inside the clade
  // Any other move joins the node and its target under a new node at the target's place, here (0
  // (4 5)).
  EXPECT_EQ(edited(t, 0, 9, 1), "((0 (4 5)) (1 (2 3)))");
  // Taking taxon 1 away leaves node 7 with a single child, so that node disappears while (1 2) is
  // formed lower down.
  EXPECT_EQ(edited(t, 1, 2, 1), "(0 ((1 2) 3) (4 5))");
  EXPECT_EQ(edited(t, 2, 8, 0), "(0 (1 (2 3)) (4 5))");  // onto its own parent: that is the removal test
  EXPECT_EQ(edited(t, 2, 3, 0), "(0 (1 (2 3)) (4 5))");  // onto its sister: nothing changes
  // The root left with one child: that child becomes the joint.
  EXPECT_EQ(edited("(0 (1 (2 3)))", 0, 2, 1), "(((0 2) 3) 1)");
  // After a removal the nodes above move down, so the vector stays compact.
  std::vector<int> tree = tree_from_text(t);
  ASSERT_EQ(edit_tree_node(8, 7, tree.data()), 1);
  // The root's entry holds the first unused node number. It was 10 for nodes 6 to 9 and must drop
  // to 9.
  EXPECT_EQ(tree[static_cast<size_t>(ntax)], 9);
  // The (4 5) node was 9 and takes number 8, which the removal freed.
  EXPECT_EQ(tree[4], 8);
  // A target cut off from the root.
  tree = tree_from_text(t);
  // Node 9 becomes its own parent, so a climb from taxon 4 never meets the root 6. The edit must
  // notice this and abort instead of climbing forever.
  tree[9] = 9;
  OutputCapture out;
  EXPECT_THROW(edit_tree_node(0, 4, tree.data()), CommandAbort);
  EXPECT_NE(out.str().find("Node 4 does not belong to 6"), std::string::npos) << out.str();
}

}  // namespace
