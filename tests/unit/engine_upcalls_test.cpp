// The lower layers reach the landmarks, the complexes and the swappers only
// through what the registrations fill in before main; one left out of a
// program would leave a null call on a path few commands take
// (swap-collapsing, landmark or complex scoring), so the set-up checks them.
#include <gtest/gtest.h>

#include "engine/character_kinds.h"
#include "engine/collapse.h"
#include "interp/command_hooks.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_search.h"
#include "landmarks/landmark_threads.h"
#include "links/complex_scoring.h"
#include "links/complex_search.h"
#include "links/complexes.h"
#include "links/iiw_search.h"
#include "search/swap_collapse.h"

TEST(EngineUpcalls, EverySlotWithoutADefaultIsFilledAtStartUp) {
  EXPECT_EQ(first_empty_slot(), nullptr) << first_empty_slot();
  // A slot left empty is named.
  const auto kept = swap_collapsing.begin;
  swap_collapsing.begin = nullptr;
  EXPECT_STREQ(first_empty_slot(), "swap_collapsing.begin");
  swap_collapsing.begin = kept;
}

TEST(EngineUpcalls, TheSearchesFillSwapCollapsing) {
  EXPECT_EQ(swap_collapsing.rule_spr, &collapse_rule_spr);
  EXPECT_EQ(swap_collapsing.rule_tbr, &collapse_rule_tbr);
  EXPECT_EQ(swap_collapsing.begin, &begin_swap_collapsing);
  EXPECT_EQ(swap_collapsing.bremer, &swap_collapse_bremer);
}

TEST(EngineUpcalls, LandmarksAndComplexesFillTheirCharacterKinds) {
  EXPECT_EQ(landmark_kind.score_char, &score_landmark_char);
  EXPECT_EQ(landmark_kind.prepare, &prepare_landmarks);
  EXPECT_EQ(landmark_kind.prepare_search, &prepare_landmark_search);
  EXPECT_EQ(landmark_kind.tree_score, &landmark_tree_score);
  EXPECT_EQ(landmark_kind.start_threads, &start_search_threads);
  EXPECT_EQ(complex_kind.scored_as_member, &scored_as_complex_member);
  EXPECT_EQ(complex_kind.score_member, &score_complex_member);
  EXPECT_EQ(complex_kind.reconstruct_member, &reconstruct_complex_member);
  EXPECT_EQ(complex_kind.clear_scored_flags, &clear_complex_scored_flags);
  EXPECT_EQ(complex_kind.prepare, &prepare_complexes);
  EXPECT_EQ(complex_kind.prepare_search, &prepare_complex_search);
  EXPECT_EQ(complex_kind.check_for_search, &check_complexes_for_search);
  EXPECT_EQ(complex_kind.fill_slot, &fill_complex_slot);
  EXPECT_EQ(complex_kind.terminal_fits, &complex_terminal_fits);
  EXPECT_EQ(complex_kind.score_offset, &complex_score_offset);
  EXPECT_EQ(complex_kind.iiw_tree_score, &iiw_search_score);
}
