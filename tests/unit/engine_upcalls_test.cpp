// The engine reaches the swappers, the tree routines, the landmarks and the
// complexes only through what their registrations fill in before main; one
// left out of a program would leave a null call on a path few commands take
// (swap-collapsing, taxonomic rerooting, auto-weighted or complex scoring).
#include <gtest/gtest.h>

#include "engine/character_kinds.h"
#include "engine/search_calls.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_search.h"
#include "landmarks/landmark_threads.h"
#include "links/complex_scoring.h"
#include "links/complex_search.h"
#include "links/complexes.h"
#include "links/iiw_search.h"
#include "search/aw_swapping.h"
#include "search/duplicate_trees.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/tree_buffer_commands.h"
#include "trees/constraints.h"

TEST(EngineUpcalls, SearchesAndTreeRoutinesFillTheEnginesCalls) {
  EXPECT_EQ(engine_search_calls.swap_spr, &swap_spr);
  EXPECT_EQ(engine_search_calls.swap_tbr, &swap_tbr);
  EXPECT_EQ(engine_search_calls.prepare_start_trees, &prepare_start_trees);
  EXPECT_EQ(engine_search_calls.begin_scoring_stored_trees, &begin_scoring_stored_trees);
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
