// Realized alignments of sets of ambiguous homology, on random matrices: the
// cells moved are exactly those of the taxa scored in each later part-type,
// the markers say which part-type a taxon was scored in, and undoing the
// realization gives back every cell, activity and weight as read (also for
// taxa scored in more than one part-type).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "links/homology_alignments.h"
#include "links/homology_sets.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

class HomologyAlignments : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    discard_data();
    max_links = 0;
    allow_homology_sets = 0;
  }
};

std::vector<uint32_t> all_cells() {
  std::vector<uint32_t> cells;
  for (int t = 0; t < ntax; ++t)
    for (int c = 0; c < nchar; ++c) cells.push_back(get_cell(t, c));
  return cells;
}

TEST_F(HomologyAlignments, RealizingMovesTheScoredPartsAndUndoingRestoresEverything) {
  std::mt19937 rng(11);
  // Reference parts (0 1) (2 3) (4 5), arising costs 2, 3 and none; parts (6 7) (8 9) of type 1; (10 11) of type 2.
  const int refs[3][2] = {{0, 1}, {2, 3}, {4, 5}};
  const std::vector<std::vector<std::vector<int>>> later = {{}, {{6, 7}, {8, 9}}, {{10, 11}}};
  for (int round = 0; round < 40; ++round) {
    discard_data();
    max_links = 0;
    std::string matrix = "xlinks=5+; xread 12 8";
    for (int t = 0; t < 8; ++t) {
      // Each part-type of a taxon has data or is all missing.
      const int with_data = static_cast<int>(rng() % 8);
      matrix += " t" + std::to_string(t) + " ";
      for (int c = 0; c < 12; ++c) {
        const int type = c < 6 ? 0 : c < 10 ? 1 : 2;
        matrix += (with_data >> type) & 1 ? static_cast<char>('0' + rng() % 3) : '?';
      }
    }
    matrix += "; xlinks == [2] 0 1 / [3] 2 3 / 4 5 = 6 7 / 8 9 = 10 11 ; ccode /4 8;";
    const std::string out = run_without_echo(matrix);
    ASSERT_EQ(count_align_sets(), 1) << out;
    HomologySet& set = homology_sets[0];
    const std::vector<uint32_t> before = all_cells();
    std::vector<unsigned char> active_before;
    std::vector<uint32_t> weight_before;
    for (int c = 0; c < nchar; ++c) {
      active_before.push_back(char_records[c].active);
      weight_before.push_back(char_records[c].weight);
    }
    ASSERT_EQ(weight_before[8], 4u) << out;
    // A random alignment: the two parts of type 1 and the part of type 2
    // each with a distinct reference part.
    std::vector<int> order = {0, 1, 2};
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::vector<int>> alignment(3, std::vector<int>(3, -1));
    alignment[1][static_cast<size_t>(order[0])] = 0;
    alignment[1][static_cast<size_t>(order[1])] = 1;
    alignment[2][rng() % 3] = 0;
    ASSERT_TRUE(alignment_allowed(set, alignment, "m"));
    set.realization = alignment;
    realize_homology_set(set);

    for (int x = 0; x < ntax; ++x) {
      auto original = [&](int c) { return before[static_cast<size_t>(x * nchar + c)]; };
      int scored = -1;
      for (int c = 0; c < 12 && scored < 0; ++c)
        if (original(c) != missing_mask) scored = c < 6 ? 0 : c < 10 ? 1 : 2;
      for (int type = 1; type <= 2; ++type)
        for (int r = 0; r < 3; ++r) {
          const int p = alignment[static_cast<size_t>(type)][static_cast<size_t>(r)];
          if (p < 0) continue;
          const std::vector<int>& part = later[static_cast<size_t>(type)][static_cast<size_t>(p)];
          // The marker weighs the arising cost of its reference part, when
          // one was given.
          const uint32_t arising[3] = {2, 3, weight_before[static_cast<size_t>(part[0])]};
          EXPECT_EQ(char_records[part[0]].weight, arising[r]);
          if (scored == type) {
            EXPECT_EQ(get_cell(x, refs[r][0]), original(part[0])) << "taxon " << x;
            EXPECT_EQ(get_cell(x, refs[r][1]), original(part[1])) << "taxon " << x;
            EXPECT_EQ(get_cell(x, part[0]), 2u);
          } else if (scored == 0) {
            EXPECT_EQ(get_cell(x, part[0]), 1u);
          } else {
            EXPECT_EQ(get_cell(x, part[0]), original(part[0]));
          }
        }
      if (scored == 0) {
        for (int c = 0; c < 6; ++c) EXPECT_EQ(get_cell(x, c), original(c));
      }
    }
    for (int c = 6; c < 12; ++c) {
      const bool marker = c == 6 || c == 8 || c == 10;
      EXPECT_EQ(char_records[c].active, marker ? 1 : 0) << "char " << c;
    }
    EXPECT_EQ(set.realized, 1);
    EXPECT_EQ(homology_set_of(0), -1);

    unrealize_homology_set(set);
    EXPECT_EQ(all_cells(), before) << "round " << round;
    for (int c = 0; c < nchar; ++c) {
      EXPECT_EQ(char_records[c].active, active_before[static_cast<size_t>(c)]);
      EXPECT_EQ(char_records[c].weight, weight_before[static_cast<size_t>(c)]) << "char " << c;
    }
    EXPECT_EQ(set.realized, 0);
    EXPECT_EQ(homology_set_of(0), 0);
  }
}

}  // namespace
