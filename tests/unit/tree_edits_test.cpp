// Clipping and joining clades on the working tree, and the repair of the
// state sets after each edit: the repaired sets must equal those of a fresh
// full score, word for word, for every field kind.
#include <string>

#include <gtest/gtest.h>

#include "interp/run_state.h"
#include "data/outgroup.h"
#include "interp/arena.h"
#include "packed_fixture.h"
#include "test_fixtures.h"

using namespace packed_fixture;

namespace {

// The sets of the nodes in `in` after the repair against a fresh mode-3
// score of the same tree.
void expect_sets_equal_fresh(const std::vector<int>& tree, const std::vector<bool>& in, const std::string& what) {
  const SetsSnapshot repaired = SetsSnapshot::take(in);
  std::vector<int> copy = tree;
  int* saved = work_tree;
  score_tree(copy.data(), 3);
  const SetsSnapshot fresh = SetsSnapshot::take(in);
  work_tree = saved;
  for (int n = 0; n < packed_nodes; ++n) {
    const size_t i = static_cast<size_t>(n);
    if (!in[i]) continue;
    EXPECT_EQ(repaired.down[i], fresh.down[i]) << what << " down " << n;
    EXPECT_EQ(repaired.sdown[i], fresh.sdown[i]) << what << " sankoff down " << n;
    EXPECT_EQ(repaired.cdown[i], fresh.cdown[i]) << what << " range down " << n;
    if (n >= packed_ntax) {
      EXPECT_EQ(repaired.uni[i], fresh.uni[i]) << what << " union " << n;
      EXPECT_EQ(repaired.final[i], fresh.final[i]) << what << " final " << n;
      EXPECT_EQ(repaired.sfinal[i], fresh.sfinal[i]) << what << " sankoff final " << n;
      EXPECT_EQ(repaired.cfinal[i], fresh.cfinal[i]) << what << " range final " << n;
    }
    if (n != packed_ntax) {
      EXPECT_EQ(repaired.branch[i], fresh.branch[i]) << what << " branch " << n;
      EXPECT_EQ(repaired.sbranch[i], fresh.sbranch[i]) << what << " sankoff branch " << n;
      EXPECT_EQ(repaired.cbranch[i], fresh.cbranch[i]) << what << " range branch " << n;
    }
  }
}

// A clade to move: any node but the root, taxon 0 and the root's children.
int pick_clade(Rng& rng, const std::vector<int>& tree) {
  for (;;) {
    const int n = 1 + rng.below(packed_nodes - 1);
    if (n == packed_ntax) continue;
    if (n < packed_ntax && tree[static_cast<size_t>(n)] == 0) continue;
    if (tree[static_cast<size_t>(n)] == packed_ntax) continue;
    return n;
  }
}

// The repair after a clip: from the clade's old sister, with the clade
// root as the detached clade.
void repair_after_clip(int clade, int sister) { update_path_sets(sister, clade); }

// On `trials` random trees of the packing in force: a clade clipped, then
// rejoined at its old sister, then moved elsewhere, each edit repaired and
// compared with a fresh score; `reference` (when given) scores the moved
// tree independently.
void check_edits(Rng& rng, int trials, const HandPacking* reference) {
  std::vector<int> all;
  for (int t = 0; t < packed_ntax; ++t) all.push_back(t);
  for (int trial = 0; trial < trials; ++trial) {
    std::vector<int> tree = random_packed_tree(rng, all);
    const std::vector<int> original = tree;
    const int clade = pick_clade(rng, tree);
    const auto in_clade = clade_nodes(tree, clade);
    const int stem = tree[static_cast<size_t>(clade)];

    // Clip, repair: the main tree's sets are those of the tree without the
    // clade.
    score_tree(tree.data(), 3);
    const int sister = next_sister[clade];
    clip_subtree(clade);
    repair_after_clip(clade, sister);
    std::vector<int> without = tree;
    for (int t = 0; t < packed_ntax; ++t)
      if (in_clade[static_cast<size_t>(t)]) without[static_cast<size_t>(t)] = 0;
    const auto in_main = nodes_in_tree(without);
    expect_sets_equal_fresh(without, in_main, "clipped");

    // Rejoin at the old sister: the same parent vector and the sets of a
    // fresh score.
    tree = original;
    score_tree(tree.data(), 3);
    clip_subtree(clade);
    repair_after_clip(clade, sister);
    join_subtree(clade, sister);
    update_path_sets(clade, -1);
    EXPECT_EQ(tree, original);
    expect_sets_equal_fresh(tree, nodes_in_tree(tree), "rejoined");

    // The swappers' put-back: a logged repair undone after the rejoin
    // leaves every word of every node as the repair of the rejoin does.
    if (path_undo_usable()) {
      const int mode = clade < packed_ntax ? -1 : clade;
      const std::vector<bool> every(static_cast<size_t>(packed_nodes), true);
      score_tree(tree.data(), 3);
      clip_subtree(clade);
      update_path_sets(sister, mode);
      join_subtree(clade, sister);
      update_path_sets(clade, -1);
      const SetsSnapshot repaired = SetsSnapshot::take(every);
      score_tree(tree.data(), 3);
      clip_subtree(clade);
      update_path_sets_logged(sister, mode);
      join_subtree(clade, sister);
      EXPECT_TRUE(undo_path_sets());
      EXPECT_FALSE(undo_path_sets()) << "a log is undone once";
      const SetsSnapshot undone = SetsSnapshot::take(every);
      EXPECT_EQ(tree, original);
      EXPECT_EQ(undone.down, repaired.down);
      EXPECT_EQ(undone.uni, repaired.uni);
      EXPECT_EQ(undone.final, repaired.final);
      EXPECT_EQ(undone.branch, repaired.branch);
      // Another edit in between: nothing is undone, the repair still works.
      clip_subtree(clade);
      update_path_sets_logged(sister, mode);
      join_subtree(clade, sister);
      clip_subtree(clade);
      update_path_sets(sister, mode);
      join_subtree(clade, sister);
      EXPECT_FALSE(undo_path_sets());
      update_path_sets(clade, -1);
      expect_sets_equal_fresh(tree, nodes_in_tree(tree), "rejoined after a refused undo");
    }

    // Join somewhere else in the main tree (an SPR move).
    score_tree(tree.data(), 3);
    clip_subtree(clade);
    repair_after_clip(clade, sister);
    int target;
    do {
      target = 1 + rng.below(packed_nodes - 1);
    } while (target == packed_ntax || target == stem || !in_main[static_cast<size_t>(target)]);
    join_subtree(clade, target);
    update_path_sets(clade, -1);
    EXPECT_EQ(tree[static_cast<size_t>(target)], stem);
    EXPECT_EQ(tree[static_cast<size_t>(clade)], stem);
    expect_sets_equal_fresh(tree, nodes_in_tree(tree), "moved");
    if (reference) {
      EXPECT_NEAR(score_tree(tree.data(), 0), reference->reference_score(tree), 1e-9);
    }
  }
}

class PathRepair : public ::testing::TestWithParam<int> {};

TEST_P(PathRepair, ClipAndRejoinEqualFreshScores) {
  const int seed = GetParam();
  Rng rng(static_cast<uint64_t>(seed));
  HandPacking hp;
  hp.ntaxa = 9 + seed % 9;
  add_mixed_chars(hp, rng, seed % 2 == 1, true);
  hp.build(seed % 2);
  check_edits(rng, 12, &hp);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathRepair, ::testing::Range(1, 9));

// The same edits on the packing of the shipped matrices (DNA, morphology
// with polymorphisms, additive and weighted characters).
struct ShippedCase {
  const char* name;
  const char* file;
  const char* settings;
};

class ShippedRepair : public ::testing::TestWithParam<ShippedCase> {
 protected:
  void SetUp() override {
    init_interpreter();
    kimp_on = 0;
    outgroup = 0;
    trees_packed = 0;
  }
  void TearDown() override {
    if (trees_packed && search_lock) unpack_tree_numbering();
    trees_packed = 0;
    ram_unlock_if_held(&search_lock);
    run_without_echo("xwipe; nstates 16;");
    kimp_on = 0;
    default_cell_width();
  }
};

TEST_P(ShippedRepair, EditsRepairToFreshScores) {
  const ShippedCase& c = GetParam();
  const std::string text = read_data_file(c.file);
  ASSERT_FALSE(text.empty()) << c.file;
  run_without_echo(text + c.settings);
  ASSERT_NO_THROW(ensure_packed_data());
  ASSERT_GT(packed_ntax, 3);
  ASSERT_GT(set_words, 0);
  Rng rng(77);
  check_edits(rng, 6, nullptr);
}

// A matrix read by xread with what the shipped ones lack: Sankoff
// characters with asymmetric costs, a nonadditive character of ten
// states (a 32-bit field) and continuous characters.
TEST_F(ShippedRepair, SankoffContinuousAndWideCharactersRepairToo) {
  Rng rng(5);
  const int taxa = 20;
  const char* symbols = "0123456789AB";
  std::string text = "nstates 32;\nxread 6 20\n&[cont]\n";
  for (int t = 0; t < taxa; ++t) {
    text += "t" + std::to_string(t);
    for (int c = 0; c < 2; ++c) {
      const int lo = rng.below(9000);
      text.append(" ").append(std::to_string(lo / 1000)).append(".").append(std::to_string(100 + lo % 900).substr(1));
    }
    text += "\n";
  }
  text += "&[num]\n";
  for (int t = 0; t < taxa; ++t) {
    text += "t" + std::to_string(t) + " ";
    text += symbols[(t + rng.below(2)) % 5];
    text += symbols[rng.below(4)];
    text += symbols[(t / 2) % 10];
    text += symbols[rng.below(3)];
    text += "\n";
  }
  text += ";\nccode ( 2 3;\n";
  for (int c = 2; c <= 3; ++c) {
    text += "costs " + std::to_string(c) + " = ?>? 9";
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        if (i != j) text += " " + std::to_string(i) + ">" + std::to_string(j) + " " + std::to_string(1 + (i * 3 + j * 5) % 4);
    text += ";\n";
  }
  const std::string out = run_without_echo(text);
  ASSERT_NO_THROW(ensure_packed_data()) << out;
  ASSERT_GT(count_sank32, 0) << out;
  ASSERT_GT(count_32bit, 0) << out;
  ASSERT_GT(cont_informative_count, 0) << out;
  check_edits(rng, 10, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Matrices, ShippedRepair,
                         ::testing::Values(ShippedCase{"woodmouse", "woodmouse.qor", ""},
                                           ShippedCase{"laurasiatherian", "laurasiatherian.qor", ""},
                                           ShippedCase{"vinther", "vinther2008.qor", "ccode + 0 . 5;\n"},
                                           ShippedCase{"zanol", "zanol2014.qor", "ccode /3 0 . 20;\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeEdits, TwoTaxonStartThenAThirdTaxon) {
  HandPacking hp;
  hp.ntaxa = 5;
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  work_tree = tree.data();
  const int root = packed_ntax;
  tree[static_cast<size_t>(root)] = packed_nodes;
  join_subtree(3, 0);
  EXPECT_EQ(tree[0], root);
  EXPECT_EQ(tree[3], root);
  EXPECT_EQ(first_child[root], 0);
  EXPECT_EQ(second_child[root], 3);
  EXPECT_EQ(next_sister[0], 3);
  // Taxon 2 with stem 6 below taxon 3: (0, (3, 2)).
  tree[2] = 6;
  join_subtree(2, 3);
  EXPECT_EQ(tree[3], 6);
  EXPECT_EQ(tree[6], root);
  EXPECT_EQ(first_child[6], 3);
  EXPECT_EQ(second_child[6], 2);
  EXPECT_EQ(first_child[root], 0);
  EXPECT_EQ(second_child[root], 6);
  EXPECT_EQ(next_sister[6], 0);
  EXPECT_EQ(next_sister[0], 6);
  EXPECT_EQ(next_sister[2], 3);
}

TEST(TreeEdits, ClippingBelowTheRootLeavesTaxonZero) {
  HandPacking hp;
  hp.ntaxa = 4;
  Rng rng(2);
  for (int i = 0; i < 20; ++i) hp.chars.push_back(random_set_char(rng, 4, 2, 0, 1));
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  // (0, ((1, 2), 3)).
  tree[0] = 4, tree[5] = 4, tree[6] = 5, tree[3] = 5, tree[1] = 6, tree[2] = 6, tree[4] = 7;
  const std::vector<int> original = tree;
  score_tree(tree.data(), 3);
  clip_subtree(5);
  EXPECT_EQ(first_child[4], 0);
  EXPECT_EQ(second_child[4], 0);
  EXPECT_EQ(tree[5], 5);
  update_path_sets(0, 5);
  // The root holds taxon 0's sets; the detached clade is rooted at 5.
  for (int w = 0; w < set_words; ++w) {
    EXPECT_EQ(node_sets[4].down[w], node_sets[0].down[w]);
    EXPECT_EQ(node_sets[5].final[w], node_sets[5].down[w]);
  }
  tree[5] = 4;
  join_subtree(5, 0);
  update_path_sets(5, 4);
  EXPECT_EQ(tree, original);
  expect_sets_equal_fresh(tree, nodes_in_tree(tree), "root rejoin");
}

TEST(TreeEdits, AnUnchangedWordStopsAtTheParent) {
  // Two binary characters in one word: moving taxon 3 next to its twin
  // changes neither down set above the new stem, so the repair of that
  // word leaves the ancestors alone.
  HandPacking hp;
  hp.ntaxa = 6;
  TestChar ch;
  ch.cells = {1, 1, 1, 2, 2, 1};
  hp.chars.push_back(ch);
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  // (0, (5, ((1, 2), (3, 4)))) with the stems 7, 8, 9, 10.
  tree[0] = 6, tree[7] = 6, tree[5] = 7, tree[8] = 7, tree[9] = 8, tree[10] = 8;
  tree[1] = 9, tree[2] = 9, tree[3] = 10, tree[4] = 10, tree[6] = 11;
  score_tree(tree.data(), 3);
  // Poison the finals above: a repair that climbs would rewrite them.
  node_sets[7].final[0] = 0x12345678u;
  node_sets[6].final[0] = 0x9abcdef0u;
  const uint32_t down8 = node_sets[8].down[0];
  clip_subtree(3);
  update_path_sets(4, 3);
  join_subtree(3, 4);
  update_path_sets(3, -1);
  EXPECT_EQ(node_sets[8].down[0], down8);
  EXPECT_EQ(node_sets[7].final[0], 0x12345678u);
  EXPECT_EQ(node_sets[6].final[0], 0x9abcdef0u);
}

TEST(TreeEdits, ContinuousClimbRewritesTwoUnchangedAncestors) {
  HandPacking hp;
  hp.ntaxa = 6;
  TestChar ch;
  ch.kind = CharKind::continuous;
  // Taxa 1 to 5 share one value, so nothing above the stem of the edit
  // changes; taxon 0 elsewhere.
  for (uint32_t v : {9000u, 100u, 100u, 100u, 100u, 100u}) ch.cells.push_back(v | (v << 16));
  hp.chars.push_back(ch);
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  // (0, (5, (4, (3, (1, 2))))): stems 7, 8, 9, 10.
  tree[0] = 6, tree[7] = 6, tree[5] = 7, tree[8] = 7, tree[4] = 8, tree[9] = 8;
  tree[3] = 9, tree[10] = 9, tree[1] = 10, tree[2] = 10, tree[6] = 11;
  score_tree(tree.data(), 3);
  const int32_t poison = cont_range(7, 7);
  for (int n : {9, 8, 7}) cont_ranges[n].final[0] = poison;
  // Redo the down-pass at the stem of taxa 1 and 2 only.
  update_path_sets(1, -1);
  // Past the edit's stem 10, its parent 9 and grandparent 8 are rewritten
  // although their ranges are unchanged; the third unchanged ancestor 7
  // stops the climb and keeps the poison.
  EXPECT_NE(cont_ranges[9].final[0], poison);
  EXPECT_NE(cont_ranges[8].final[0], poison);
  EXPECT_EQ(cont_ranges[7].final[0], poison);
}

}  // namespace
