// Timed auto-save into two alternating files, and the trees of `tshrink`
// with shrunken clades written by name.
#include "data/auto_save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/shrunk_trees.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/input_stack.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "platform/platform.h"
#include "interp/settings.h"
#include "interp/output.h"
#include "interp/command_loop.h"
#include "search/command_handlers.h"
#include "trees/group_table.h"
#include "search/search_state.h"
#include "search/tree_hybridization.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "tree_text.h"

namespace {

namespace fs = std::filesystem;

class AutoSave : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    dir_ = fresh_temp_dir("qor_auto_save_");
    auto_save_count = 0;
  }
  void TearDown() override {
    auto_save_on = 0;
    auto_save_count = 0;
    auto_save_stamp = 0;
    fs::remove_all(dir_);
  }
  // As if a second had passed since the last auto-save (the clock counts
  // from the start of the run, so a young run first waits for it).
  static void interval_passed() {
    while (clock_ms() < 1100) platform_sleep_ms(50);
    auto_save_stamp = clock_ms() - 1100;
  }
  fs::path dir_;
};

// The file's text with the seconds of its "trees saved at N secs." line
// taken out.
std::string without_save_time(std::string text) {
  const std::string mark = "'trees saved at ";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return text;
  const size_t end = text.find(" secs.'", at);
  if (end != std::string::npos) text.erase(at + mark.size(), end - at - mark.size());
  return text;
}

TEST_F(AutoSave, TheTwoFilesAlternateAndHoldTheTreesOfTheirTime) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\ntread (0 1 (2 3));\n");
  std::string out = run_commands(("tsave !1 " + (dir_ / "run").string() + ";\n").c_str());
  EXPECT_NE(out.find("Will auto-save results to files\n" + (dir_ / "run").string() + "-1 and " +
                     (dir_ / "run").string() + "-2 every 1 seconds...\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(auto_save_on, 1u);
  interval_passed();
  auto_save_trees();
  ASSERT_TRUE(fs::exists(dir_ / "run-1"));
  EXPECT_FALSE(fs::exists(dir_ / "run-2"));
  std::string first = file_bytes(dir_ / "run-1");
  EXPECT_EQ(first.substr(0, 6), "tread\n");
  EXPECT_NE(first.find(" secs.'\n(0 1 (2 3 ));\n"), std::string::npos) << first;
  // Within the interval nothing is written.
  run_commands("tread (0 2 (1 3));\n");
  auto_save_trees();
  EXPECT_FALSE(fs::exists(dir_ / "run-2"));
  interval_passed();
  auto_save_trees();
  std::string second = file_bytes(dir_ / "run-2");
  EXPECT_NE(second.find(" secs.'\n(0 1 (2 3 ))*\n(0 2 (1 3 ));\n"), std::string::npos) << second;
  EXPECT_EQ(file_bytes(dir_ / "run-1"), first);
  // The third goes to the first file again (its time may be a second on).
  interval_passed();
  auto_save_trees();
  EXPECT_EQ(without_save_time(file_bytes(dir_ / "run-1")), without_save_time(second));
  EXPECT_EQ(auto_save_count, 3);
  out = run_commands("tsave !0;\n");
  EXPECT_NE(out.find("Auto-save is off"), std::string::npos);
  EXPECT_EQ(auto_save_on, 0u);
}

TEST_F(AutoSave, NoTreesGivesAFileHoldingOnlyTheEnd) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  auto_save_on = 1;
  auto_save_name = (dir_ / "empty").string();
  interval_passed();
  auto_save_trees();
  EXPECT_EQ(file_bytes(dir_ / "empty-1"), ";\n");
}

TEST_F(AutoSave, AFileThatCannotBeOpenedTurnsAutoSavingOff) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  auto_save_on = 1;
  auto_save_name = (dir_ / "no" / "such" / "dir").string();
  interval_passed();
  OutputCapture capture;
  auto_save_trees();
  // The note says why, as the other writers do.
  EXPECT_NE(capture.str().find("NOTE: cannot open file " + auto_save_name +
                               "-1 for auto-saving: No such file or directory; \n"
                               "      auto-saving turned off!\n"),
            std::string::npos)
      << capture.str();
  EXPECT_EQ(auto_save_on, 0u);
}

TEST_F(AutoSave, TreesOfASearchWithInactiveTaxaReadBackAsTheSameTrees) {
  // A search holds its trees in its own numbering, without the inactive
  // taxa; the file must name the taxa of the full data set.
  std::string out = run_without_echo("report-; proc " + data_path("zanol2014.qor") +
                                     "; taxcode - 1 2 3 4 5 6 7 8 9 10; rseed 3; hold 3; mult=wagner rep 3 hold 1 keepall;");
  ASSERT_EQ(ntrees, 3) << out;
  prepare_optimization();
  std::vector<std::string> shapes;
  std::vector<double> lengths;
  for (int t = 0; t < ntrees; ++t) {
    shapes.push_back(tree_shape(tree_buffer[t]));
    lengths.push_back(score_tree_by_chars(tree_buffer[t]));
  }
  auto_save_on = 1;
  auto_save_name = (dir_ / "as").string();
  // As inside a search: the stored trees packed, a swap at work on a copy
  // of tree 1.
  ensure_packed_data();
  ASSERT_TRUE(trees_packed);
  ASSERT_LT(packed_ntax, ntax);
  std::vector<int> swapped(tree_buffer[1], tree_buffer[1] + node_slots + 1);
  int* work_before = work_tree;
  work_tree = swapped.data();
  swapping_flag = 1;
  interval_passed();
  auto_save_trees();
  swapping_flag = 0;
  work_tree = work_before;
  reset_search_state();
  auto_save_on = 0;
  run_without_echo("keep 0; proc " + (dir_ / "as-1").string() + ";");
  ASSERT_EQ(ntrees, 4) << file_bytes(dir_ / "as-1");
  prepare_optimization();
  for (int t = 0; t < 4; ++t) {
    const int source = t < 3 ? t : 1;
    EXPECT_EQ(tree_shape(tree_buffer[t]), shapes[static_cast<size_t>(source)]) << "tree " << t;
    EXPECT_DOUBLE_EQ(score_tree_by_chars(tree_buffer[t]), lengths[static_cast<size_t>(source)]) << "tree " << t;
    for (int x = 1; x <= 10; ++x) EXPECT_EQ(tree_buffer[t][x], 0) << "inactive taxon " << x << " in tree " << t;
  }
  run_without_echo("taxcode +;");
}

TEST_F(AutoSave, DuringHybridizationOnlyTheWholeStoredTreesAreWritten) {
  // Hybridization counts the hybrids of a round in ntrees (40 here, beyond
  // the 5 stored) while it makes them in the free slots, on the counts of
  // the search packing. A save made meanwhile (at the first poll of the run,
  // with reports off) must hold the trees stored before it, whole, and the
  // tree being swapped if the poll came while one was.
  std::string out = run_without_echo("report-; proc " + data_path("zanol2014.qor") +
                                     "; rseed 4; hold 30; sub 30; mult=wagner rep 6 hold 1; sub 0;");
  ASSERT_EQ(ntrees, 5) << out;
  std::vector<std::string> shapes;
  for (int t = 0; t < ntrees; ++t) shapes.push_back(tree_shape(tree_buffer[t]));
  auto_save_on = 1;
  auto_save_name = (dir_ / "hy").string();
  prepare_search(cmd_tfuse, ';');
  ASSERT_TRUE(trees_packed);
  std::vector<int*> list(tree_buffer, tree_buffer + maxtrees);
  int count = ntrees;
  interval_passed();
  hybridize_trees(&count, list.data(), -1.0, 40, static_cast<int>(list.size()), 1);
  reset_search_state();
  auto_save_on = 0;
  ASSERT_TRUE(fs::exists(dir_ / "hy-1"));
  const std::string saved = file_bytes(dir_ / "hy-1");
  out = run_without_echo("keep 0; proc " + (dir_ / "hy-1").string() + ";");
  ASSERT_GE(ntrees, 5) << saved << out;
  ASSERT_LE(ntrees, 6) << saved << out;
  for (int t = 0; t < ntrees; ++t) {
    if (t < 5) {
      EXPECT_EQ(tree_shape(tree_buffer[t]), shapes[static_cast<size_t>(t)]) << "tree " << t;
    }
    for (int x = 1; x < ntax; ++x) EXPECT_NE(tree_buffer[t][x], 0) << "taxon " << x << " of tree " << t;
  }
  run_without_echo("report=;");
}

TEST_F(AutoSave, WhileAConsensusWorksOnThePackedCountsTheTreesAreWrittenWhole) {
  // A consensus of packed trees under a collapse rule that swaps works on
  // the counts of the packing (a progress poll may save meanwhile): the
  // file must still name the taxa and nodes of the whole data set.
  std::string out = run_without_echo("report-; proc " + data_path("zanol2014.qor") +
                                     "; taxcode - 1 2 3 4 5 6 7 8 9 10; rseed 3; hold 3; mult=wagner rep 3 hold 1 keepall;");
  ASSERT_EQ(ntrees, 3) << out;
  std::vector<std::string> shapes;
  for (int t = 0; t < ntrees; ++t) shapes.push_back(tree_shape(tree_buffer[t]));
  run_without_echo("collapse spr;");
  auto_save_on = 1;
  auto_save_name = (dir_ / "cs").string();
  ensure_packed_data();
  ASSERT_TRUE(trees_packed);
  ASSERT_LT(packed_ntax, ntax);
  {
    PackedCountGuard counts;
    counts.use_packed_count(1);
    ASSERT_EQ(ntax, packed_ntax);
    interval_passed();
    auto_save_trees();
  }
  reset_search_state();
  auto_save_on = 0;
  run_without_echo("collapse amb; keep 0; proc " + (dir_ / "cs-1").string() + ";");
  ASSERT_EQ(ntrees, 3) << file_bytes(dir_ / "cs-1");
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(tree_shape(tree_buffer[t]), shapes[static_cast<size_t>(t)]) << "tree " << t;
    for (int x = 1; x <= 10; ++x) EXPECT_EQ(tree_buffer[t][x], 0) << "inactive taxon " << x << " in tree " << t;
  }
  run_without_echo("taxcode +; collapse 3;");
}

TEST_F(AutoSave, DuringResamplingTheReplicateTreesAreWritten) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\ntread (0 1 (2 3)) * (0 2 (1 3));\n");
  std::vector<int*> replicates(37, tree_buffer[0]);
  replicates[36] = tree_buffer[1];
  auto_save_on = 1;
  auto_save_name = (dir_ / "rs").string();
  resampling_active = 1;
  replicates_done = 37;
  replicate_trees = replicates.data();
  interval_passed();
  auto_save_trees();
  resampling_active = 0;
  replicates_done = 0;
  replicate_trees = nullptr;
  std::string expected = "tread\n'partial results for resampling (37 reps.)'\n";
  for (int r = 0; r < 36; ++r) expected += "(0 1 (2 3 ))*\n";
  expected += "(0 2 (1 3 ));\n";
  EXPECT_EQ(file_bytes(dir_ / "rs-1"), expected);
}

TEST(ShrunkTrees, AGroupEqualToACladeIsWrittenByName) {
  default_tree_settings();
  unsigned char kept = shrink_on;
  shrink_on = 1;
  run_commands("xread 2 6 a 01 b 10 c 11 d 00 e 01 f 10;\ntread (0 1 (2 (3 4)) 5) * (0 3 (1 4 2 5));\n");
  shrink_on = kept;
  ASSERT_NE(shrink_groups, nullptr);
  ShrinkGroup& group = shrink_groups[0];
  group.taxa[0] = (1u << 3) | (1u << 4);
  group.count = 2;
  std::strcpy(group.name, "Grp34");
  group.shrunk = 1;
  // Not in use until both flags are set.
  group.active = 0;
  mark_shrunken_clades(tree_buffer[0]);
  for (int v = ntax; v < tree_buffer[0][ntax]; ++v) EXPECT_EQ(diagram_groups[static_cast<size_t>(v)], -1);
  group.active = 1;
  feed_input(";");
  OutputCapture capture;
  save_shrunken_trees();
  EXPECT_EQ(capture.str(),
            "tread\n'trees with shrunken clades'\n"
            "(\n5 ( Grp34 2 )1 0 )*\n"
            "(\n(5 4 2 1 )3 0 );\n");
  group = ShrinkGroup{group.taxa, group.name, 0, 0, 0};
}

}  // namespace
