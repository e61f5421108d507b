// Bounded move counting over word lists and the node-cluster insertion
// cost: the base plus the listed words give every clade-target pair its
// exact join cost, the count stops at the bound, and the sorted screening
// list keeps each word's field rule.
#include <vector>

#include <gtest/gtest.h>

#include "data/search_settings.h"
#include "engine/move_counting.h"
#include "engine/search_engine.h"
#include "packed_fixture.h"
#include "engine/node_clusters.h"
#include "test_support.h"

using namespace packed_fixture;

namespace {

class MoveCounting : public ::testing::Test {
 protected:
  HandPacking hp;
  int kept_size = clustersize;
  void make(int taxa, uint64_t seed, bool wide) {
    Rng rng(seed);
    hp.ntaxa = taxa;
    add_mixed_chars(hp, rng, false, false);
    if (wide) {
      for (int i = 0; i < 5; ++i) hp.chars.push_back(random_set_char(rng, taxa, 9 + rng.below(7), 3, 1));
      for (int i = 0; i < 3; ++i) hp.chars.push_back(random_set_char(rng, taxa, 9 + rng.below(20), 4, 1));
    }
    hp.build(0);
    select_engine_callbacks();
    alloc_move_lists();
  }
  void TearDown() override {
    clustersize = kept_size;
    inters_sorted = 0;
    release_node_clusters();
  }
  // The unit-weight join cost of clade words a against branch words b.
  static double exact_cost(const uint32_t* a, const uint32_t* b) {
    join_bound = unbounded_join;
    join_clade_words = a;
    join_branch_words = b;
    ew_join_cost();
    double cost = join_result;
    for (int c = 0; c < count_16bit; ++c) {
      const WideField f = wide16_field(c);
      if (!(field_of(a, f) & field_of(b, f))) cost += 1;
    }
    for (int c = 0; c < count_32bit; ++c)
      if (!(a[end_16bit_words + c] & b[end_16bit_words + c])) cost += 1;
    return cost;
  }
};

TEST_F(MoveCounting, ListsGiveEveryPairOfAClusterItsExactCost) {
  for (int sorted = 0; sorted < 2; ++sorted) {
    for (int trial = 0; trial < 3; ++trial) {
      make(24, static_cast<uint64_t>(trial + 40), true);
      inters_sorted = sorted;
      clustersize = 6;
      Rng rng(static_cast<uint64_t>(trial + 9));
      std::vector<int> tree = hp.random_tree(rng);
      set_swapping_flag(1);
      score_tree(tree.data(), 3);
      setup_node_clusters(0);
      keep_cluster_intersections(true);
      int pairs = 0;
      for (int k = 0; k < cluster_count; ++k) {
        // A cluster whose union words may hold more than its members
        // still prices right through the full list.
        if (trial == 2) std::fill(node_clusters[k].uni_exact, node_clusters[k].uni_exact + set_words, 0);
        for (int q = 1; q < packed_nodes; q += 3) {
          if (q == packed_ntax) continue;
          prepare_cluster_join(q, k, 0);
          for (int r = 0; r < packed_nodes; ++r) {
            if (r == packed_ntax || node_cluster[r] != k) continue;
            ++pairs;
            const double want = exact_cost(node_sets[q].branch, node_sets[r].branch);
            join_bound = 1e6;
            join_clade_words = node_sets[q].branch;
            join_branch_words = node_sets[r].branch;
            move_steps_bounded(q, r, 0);
            ASSERT_EQ(join_within_bound, 1);
            EXPECT_DOUBLE_EQ(join_result, want) << "full list, clade " << q << " target " << r;
            move_steps_bounded_split(q, r, 0);
            ASSERT_EQ(join_within_bound, 1);
            EXPECT_LE(join_result, want) << "screening list, clade " << q << " target " << r;
            // Within the bound exactly at the cost, out of it one below.
            join_bound = want;
            move_steps_bounded(q, r, 0);
            EXPECT_EQ(join_within_bound, 1);
            join_bound = want - 1;
            move_steps_bounded(q, r, 0);
            EXPECT_EQ(join_within_bound, 0);
          }
        }
      }
      EXPECT_GT(pairs, 100);
      set_swapping_flag(0);
      hp.release();
    }
  }
}

TEST_F(MoveCounting, HandListsCountTheirFieldsAndStopAtTheBound) {
  make(6, 3, true);
  std::vector<uint32_t> a(static_cast<size_t>(set_words), 0u), b(static_cast<size_t>(set_words), 0u);
  ASSERT_GT(end_4bit_words, end_2bit_words);
  // Word 0 (2-bit): three empty fields, one of them already in the base.
  a[0] = 0x1u | 0x4u | 0x10u | (0xFFFFFFFFu << 6);
  b[0] = 0x2u | 0x8u | 0x20u | (0xFFFFFFFFu << 6);
  const int w4 = end_2bit_words;
  a[static_cast<size_t>(w4)] = 0x1u;  // 4-bit word: fields 1 to 7 empty on a
  b[static_cast<size_t>(w4)] = 0x2u;  // and field 0 empty in the join: 8 steps
  int words[4] = {0, w4};
  uint32_t masks[4] = {0x3u, 0u};
  full_words = words;
  full_masks = masks;
  full_end2 = 1;
  full_end4 = 2;
  full_end8 = 2;
  full_n16 = full_n32 = 0;
  full_base = 1;
  const int saved_wide = wide_char_count;
  wide_char_count = 0;
  join_clade_words = a.data();
  join_branch_words = b.data();
  join_bound = 100.5;
  move_steps_bounded(0, 0, 0);
  ASSERT_EQ(join_within_bound, 1);
  // base 1 + two more 2-bit fields + eight 4-bit fields, and the fraction.
  EXPECT_DOUBLE_EQ(join_result, 11.5);
  join_bound = 10.9;
  move_steps_bounded(0, 0, 0);
  EXPECT_EQ(join_within_bound, 0);
  // The sorted screening list names the 4-bit word first: still counted
  // by the 4-bit rule.
  int swords[2] = {w4, 0};
  uint32_t smasks[2] = {0u, 0x3u};
  screen_words = swords;
  screen_masks = smasks;
  screen_end8 = 2;
  screen_n16 = screen_n32 = 0;
  screen_base = 1;
  inters_sorted = 1;
  join_bound = 100.0;
  move_steps_bounded_split(0, 0, 0);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_DOUBLE_EQ(join_result, 11.0);
  // Empty lists: the base and the fraction.
  screen_end8 = 0;
  join_bound = 4.25;
  move_steps_bounded_split(0, 0, 0);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_DOUBLE_EQ(join_result, 1.25);
  wide_char_count = saved_wide;
  alloc_move_lists();
}

TEST_F(MoveCounting, MissingWordBitsFollowTheChildrenUpThePath) {
  make(7, 2, false);
  Rng rng(5);
  std::vector<int> tree = hp.random_tree(rng);
  score_tree(tree.data(), 3);
  missing_word_len = 2;
  std::vector<std::vector<uint32_t>> rows(static_cast<size_t>(packed_nodes), std::vector<uint32_t>(2, 0u));
  std::vector<uint32_t*> ptrs(static_cast<size_t>(packed_nodes));
  for (int x = 0; x < packed_nodes; ++x) ptrs[static_cast<size_t>(x)] = rows[static_cast<size_t>(x)].data();
  missing_word_bits = ptrs.data();
  for (int t = 0; t < packed_ntax; ++t) rows[static_cast<size_t>(t)] = {0xF0F0u | (t == 3 ? 0u : 1u), 0x1u};
  for (int i = packed_ntax - 2; i >= 0; --i) update_node_intersection(node_list[i]);  // children first
  for (int x = packed_ntax + 1; x < packed_nodes; ++x) {
    const uint32_t want0 = rows[static_cast<size_t>(first_child[x])][0] & rows[static_cast<size_t>(second_child[x])][0];
    EXPECT_EQ(rows[static_cast<size_t>(x)][0], want0);
  }
  // Taxon 3 gets its bit back: the path above it follows.
  rows[3][0] |= 1u;
  update_path_intersections(3);
  for (int a = work_tree[3]; a != packed_ntax; a = work_tree[a]) EXPECT_EQ(rows[static_cast<size_t>(a)][0] & 1u, 1u);
  missing_word_bits = nullptr;
  missing_word_len = 0;
}

}  // namespace
