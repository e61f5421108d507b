// What the model runs of the layers above it: every registration is filled
// at start-up, the tree buffer runs the releases of the search layers in
// their order and only while the search packing is laid out, and the data
// set's own changes reach the engine and the shell through them.

#include <gtest/gtest.h>

#include <vector>

#include "data/data_change_hooks.h"
#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "interp/arena.h"
#include "test_fixtures.h"
#include "win/data_view_resets.h"

namespace {

std::vector<int> calls;
void record_weights() { calls.push_back(release_packed_weights); }
void record_threads() { calls.push_back(release_landmark_threads); }

class ModelRegistrations : public ::testing::Test {
 protected:
  void SetUp() override {
    run_without_echo("xread 2 6 a 01 b 10 c 11 d 00 e 01 f 10;");
    ASSERT_TRUE(data_loaded());
    calls.clear();
  }
  void TearDown() override { run_without_echo("xwipe;"); }
};

TEST_F(ModelRegistrations, EverySlotIsFilledAtStartUp) {
  for (int i = 0; i < search_layer_release_count; ++i) EXPECT_NE(search_layer_release[i], nullptr) << "release " << i;
  for (int i = 0; i < cell_width_hook_count; ++i) EXPECT_NE(after_cell_width_set[i], nullptr) << "cell width " << i;
  EXPECT_EQ(after_tree_layout, &batch_take_dimensions);
  EXPECT_NE(minmax_cache_update, nullptr);
}

TEST_F(ModelRegistrations, AResizeReleasesTheSearchLayersInOrderOnlyWhenPacked) {
  void (*kept[search_layer_release_count])();
  for (int i = 0; i < search_layer_release_count; ++i) kept[i] = search_layer_release[i];
  search_layer_release[release_packed_weights] = record_weights;
  search_layer_release[release_landmark_threads] = record_threads;

  ASSERT_EQ(resize_tree_buffer(30, 0), 1);
  EXPECT_TRUE(calls.empty());  // no search packing: nothing to release

  ram_alloc(64);
  ram_lock(&search_lock);
  ASSERT_EQ(resize_tree_buffer(40, 0), 1);
  EXPECT_EQ(calls, (std::vector<int>{release_packed_weights, release_landmark_threads}));
  EXPECT_EQ(search_lock, 0);

  for (int i = 0; i < search_layer_release_count; ++i) search_layer_release[i] = kept[i];
}

TEST_F(ModelRegistrations, TheBatchDimensionsFollowEveryLayout) {
  batch_defined = 0;
  for (int n : {25, 12}) {
    ASSERT_EQ(resize_tree_buffer(n, 0), 1);
    EXPECT_EQ(batch_max_trees, n);
  }
}

TEST_F(ModelRegistrations, AReaderInstallsTheScoringRoutinesOfItsCellWidth) {
  score_char_slot = nullptr;
  reconstruct_char_slot = nullptr;
  run_without_echo("xread 3 4 a 012 b 102 c 221 d 000;");
  ASSERT_TRUE(data_loaded());
  EXPECT_NE(score_char_slot, nullptr);
  EXPECT_NE(reconstruct_char_slot, nullptr);
}

}  // namespace
