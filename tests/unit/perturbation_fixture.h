// What the tests of the ratchet and of tree drifting share: a matrix whose
// one shortest tree every rearrangement lengthens, trees to start from, and
// the search settings put back around each test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/search_settings.h"
#include "interp/settings.h"
#include "search/bbreak.h"
#include "search/ratchet.h"
#include "search/swapping.h"
#include "search_trees_fixture.h"
#include "test_fixtures.h"

// Five characters, each the only support of one group of
// (a (b (c (d (e f))))): that tree is the one tree of 5 steps, and every
// rearrangement of it costs at least one step more.
inline const char* nested_matrix = "report-; xread 5 6 a 00000 b 10000 c 11000 d 11100 e 11110 f 11111;\n";
inline const char* scrambled_tree = "keep 0; tread (a (f (c (d (e b)))));\n";
inline const char* optimal_tree = "keep 0; tread (a (b (c (d (e f)))));\n";

inline std::vector<std::vector<int>> all_trees() {
  std::vector<std::vector<int>> trees;
  for (int t = 0; t < ntrees; ++t) trees.push_back(stored(t));
  return trees;
}

class PerturbationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    ratchet_settings = RatchetSettings{};
    swap_settings.tbr_move_limit = 0;
    random_seed = 1;
    subopt = rsubopt = 0.0;
    kimp_on = 0;
    status_every_secs = status_every_reps = status_every_trees = 0;
  }
  void TearDown() override {
    ratchet_settings = RatchetSettings{};
    swap_settings.tbr_move_limit = 0;
    subopt = rsubopt = 0.0;
    report_on = 1;
    stop_state = 0;
  }
  std::string run_on(const std::string& file, const std::string& commands) {
    return run_without_echo("report-; proc " + data_path(file) + "; " + commands);
  }
};
