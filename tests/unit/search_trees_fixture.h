// A small data set packed for searches, with trees read as vectors, shared by
// the tests of duplicate trees and of the keep hooks.
#pragma once
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/errors.h"
#include "search/command_handlers.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_state.h"
#include "test_fixtures.h"

namespace search_trees {

// Six taxa; the branch that joins e and f is supported by no character (the
// states of f alone are uninformative), so the three resolutions of d, e and
// f are one tree once collapsed; c's and d's branches are supported.
inline const char* matrix = "xread 6 6 a 000000 b 110000 c 111000 d 111100 e 111100 f 111111;\n";
inline const char* trees =
    "tread (0 (1 (2 (3 (4 5))))) * (0 (1 (2 (4 (3 5))))) * (0 (1 (2 (5 (3 4))))) * (0 (1 (5 (2 (3 4))))) * "
    "(0 (5 (1 (2 (3 4)))));\n";

class PackedSearch : public ::testing::Test {
 protected:
  // The trees as read (full numbering, which is also the packed numbering
  // here: every taxon active, outgroup 0).
  std::vector<std::vector<int>> read;

  void SetUp() override {
    default_tree_settings();
    subopt = 0.0;
    rsubopt = 0.0;
    set_collapse_rule(3);
    auto_collapse_searches = 0;
    outgroup = 0;
    keep_every_tree = 0;
    run_without_echo(std::string(matrix) + trees);
    for (int t = 0; t < ntrees; ++t) read.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
    start_search();
  }
  void TearDown() override {
    reset_search_state();
    set_collapse_rule(3);
    subopt = 0.0;
    rsubopt = 0.0;
    keep_every_tree = 0;
    auto_collapse_searches = 0;
  }
  // The prelude of a search on an empty buffer.
  void start_search() {
    ntrees = 0;
    feed_input(";");
    guarded_call([] { prepare_search(cmd_bbreak, ';'); });
    ASSERT_EQ(search_running, 1);
    ASSERT_EQ(packed_ntax, 6);
  }
  // The tree as it is stored (collapse bits included).
  std::vector<int> slot(int t) const { return std::vector<int>(tree_buffer[t], tree_buffer[t] + packed_nodes); }
};

}  // namespace search_trees
