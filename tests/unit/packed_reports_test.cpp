// Reports through the search packing: the per-slot values of a tree and the
// relative step difference of two trees, against the per-character steps
// and fits of the character-by-character scoring; the working tree of a
// swap.
#include "engine/packed_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "search/duplicate_trees.h"
#include "search/search_state.h"
#include "test_fixtures.h"

namespace {

// Per character, what the character-by-character scoring charges the tree:
// weight x steps, or under implied weighting weight x distortion.
std::vector<double> char_values(const int* tree) {
  std::vector<int> copy(tree, tree + node_slots + 1);
  prepare_optimization();
  score_tree_by_chars(copy.data());
  std::vector<double> v(static_cast<size_t>(nchar), 0.0);
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (r.active) v[static_cast<size_t>(c)] = r.weight * (kimp_on ? r.fit : r.steps);
  }
  return v;
}

double reference_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double f = 0.0, c = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] > b[i]) f += a[i] - b[i];
    if (a[i] < b[i]) c += b[i] - a[i];
  }
  return f == 0.0 ? (c > 0.0 ? -1.0 : 0.0) : (f - c) / f;
}

class PackedReports : public ::testing::TestWithParam<const char*> {};

TEST_P(PackedReports, RelativeStepDifferenceFollowsTheCharacters) {
  run_without_echo(std::string("report-; proc ") + data_path("vinther2008.qor") + "; " + GetParam() +
                   "; rseed 4; hold 4; mult=wagner rep 4 hold 1 keepall;");
  ASSERT_EQ(ntrees, 4);
  std::vector<std::vector<double>> by_char;
  for (int t = 0; t < 4; ++t) by_char.push_back(char_values(tree_buffer[t]));
  begin_tree_scoring();
  std::vector<std::vector<int>> packed;
  for (int t = 0; t < 4; ++t) {
    packed.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots + 1);
    pack_tree(packed.back().data());
  }
  // The slot values of a tree add up to its score on the packing.
  std::vector<double> values(static_cast<size_t>(packed_slot_count));
  for (int t = 0; t < 4; ++t) {
    packed_slot_values(packed[t].data(), values.data());
    double sum = 0.0;
    for (double x : values) sum += x;
    std::vector<int> copy = packed[t];
    const double score = score_tree(copy.data(), 1);
    EXPECT_NEAR(sum, kimp_on ? score : score - constant_steps, 1e-9) << "tree " << t;
  }
  int differing = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      const double d = relative_step_difference(packed[a].data(), packed[b].data());
      EXPECT_NEAR(d, reference_difference(by_char[a], by_char[b]), 1e-9) << "trees " << a << " and " << b;
      differing += d != 0.0 && d != 1.0 && d != -1.0;
    }
  EXPECT_GT(differing, 0);
  // A tree against itself changes nothing.
  EXPECT_EQ(relative_step_difference(packed[0].data(), packed[0].data()), 0.0);
  reset_search_state();
  run_without_echo("kimp-;");
}

INSTANTIATE_TEST_SUITE_P(Weighting, PackedReports, ::testing::Values("kimp-", "kimp=3"));

TEST(PackedReports, TheCurrentTreeIsTheSwappersWhileItWorks) {
  int* before = work_tree;
  int tree[4] = {0, 0, 0, 0};
  work_tree = tree;
  swapping_flag = 0;
  EXPECT_EQ(current_search_tree(), nullptr);
  swapping_flag = 1;
  EXPECT_EQ(current_search_tree(), tree);
  swapping_flag = 0;
  work_tree = before;
}

}  // namespace
