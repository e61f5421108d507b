// The search frame: the prelude and reset around search commands, scores as
// text, replication seeds, start trees, the pre-checks of stored trees and
// the progress line with its soft stops.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "search/start_tree_checks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "engine/child_arrays.h"
#include "search/command_handlers.h"
#include "trees/command_handlers.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "test_fixtures.h"

namespace {

// Six taxa on a ladder: the pectinate tree (0 (1 (2 (3 (4 5))))) is the only
// shortest tree (6 steps); (4 5) is unsupported, so swapping 4 and 5 gives
// the same collapsed tree.
const char* ladder_matrix = "xread 6 6 a 000000 b 110000 c 111000 d 111100 e 111110 f 111111;\n";

// Runs the prelude of a search command the way the command loop does, with
// the rest of the command text on the input.
void run_prelude(CommandHandler handler, int next_char = ';') {
  feed_input(";");
  guarded_call([] {});
  struct Args {
    static CommandHandler& h() {
      static CommandHandler x = nullptr;
      return x;
    }
    static int& c() {
      static int x = 0;
      return x;
    }
  };
  Args::h() = handler;
  Args::c() = next_char;
  guarded_call([] { prepare_search(Args::h(), Args::c()); });
}

std::vector<int> full_tree(int t) { return std::vector<int>(tree_buffer[t], tree_buffer[t] + node_slots); }

class SearchFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    subopt = 0.0;
    rsubopt = 0.0;
    set_collapse_rule(3);
    outgroup = 0;
    timeout = 0;
    stop_state = 0;
    random_seed = 1;
  }
  void TearDown() override {
    reset_search_state();
    subopt = 0.0;
    set_collapse_rule(3);
    timeout = 0;
    stop_state = 0;
    report_on = 1;
  }
};

}  // namespace

// The prelude packs the stored trees, drops duplicates and trees beyond the
// bound; the reset gives the trees back in the full numbering and maxtrees
// as it was.
TEST_F(SearchFrame, PreludeFiltersStoredTreesAndResetUnpacksThem) {
  run_without_echo(std::string(ladder_matrix) +
                   "tread (0 (1 (2 (3 (4 5))))) * (0 (1 (2 (3 (4 5))))) * (0 (1 (2 (3 (5 4))))) * "
                   "(0 (2 (1 (3 (4 5)))));\n");
  ASSERT_EQ(ntrees, 4);
  const std::vector<int> expected = full_tree(0);
  const int capacity = maxtrees;
  run_prelude(cmd_bbreak);
  EXPECT_EQ(search_running, 1);
  EXPECT_EQ(trees_packed, 1);
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(best_score, 6.0);
  EXPECT_EQ(search_capacity, capacity);
  maxtrees = 7;  // searches lower it for a while
  reset_search_state();
  EXPECT_EQ(search_running, 0);
  EXPECT_EQ(trees_packed, 0);
  EXPECT_EQ(maxtrees, capacity);
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(full_tree(0), expected);
}

// An error inside a search abandons the command, and the abandonment puts
// the trees back into the full numbering (a taxon left out of the search
// makes the two numberings differ).
TEST_F(SearchFrame, ErrorInsideASearchLeavesTreesInFullNumbering) {
  run_without_echo(std::string(ladder_matrix) + "taxcode -2;\ntread (0 (1 (3 (4 5))));\n");
  ASSERT_EQ(ntrees, 1);
  const std::vector<int> before = full_tree(0);
  std::string out = run_without_echo("bbreak = zzz;\n");  // the handler stops the command
  EXPECT_EQ(search_running, 0);
  EXPECT_EQ(trees_packed, 0);
  ASSERT_EQ(ntrees, 1);
  EXPECT_EQ(full_tree(0), before);
  run_without_echo("taxcode +2;\n");
}

TEST_F(SearchFrame, PreludeRunsOnlyForSearchCommandsAndNotForSettings) {
  run_without_echo(std::string(ladder_matrix) + "tread (0 (1 (2 (3 (4 5))))) * (0 (1 (2 (3 (4 5)))));\n");
  ASSERT_EQ(ntrees, 2);
  run_prelude(cmd_bbreak, ':');
  EXPECT_EQ(search_running, 0);
  EXPECT_EQ(ntrees, 2);
  run_prelude(cmd_tfuse, '/');
  EXPECT_EQ(search_running, 0);
  run_prelude(cmd_length);
  EXPECT_EQ(search_running, 0);
  EXPECT_EQ(ntrees, 2);
  // randtrees runs it only with constraints defined.
  run_prelude(cmd_randtrees);
  EXPECT_EQ(search_running, 0);
}

TEST_F(SearchFrame, PreludeWithoutDataDoesNothing) {
  run_without_echo("xwipe;\n");
  ASSERT_FALSE(data_loaded());
  run_prelude(cmd_mult);
  EXPECT_EQ(search_running, 0);
}

TEST_F(SearchFrame, FractionalSuboptimalityIsTruncatedWithAWarning) {
  run_without_echo(ladder_matrix);
  subopt = 2.5;
  OutputCapture capture;
  run_prelude(cmd_bbreak);
  EXPECT_TRUE(contains(capture.str(), "Suboptimal (2.5000) reset to 2 (implied weights off, no continuous chars.)"))
      << capture.str();
  EXPECT_EQ(subopt, 2.0);
  EXPECT_EQ(best_score, -1.0);
}

// Commands that build their own trees hide the stored ones; for the others
// the buffer is filtered (and its hash chains filled).
TEST_F(SearchFrame, CommandsThatMakeTheirOwnTreesSkipTheFilter) {
  run_without_echo(std::string(ladder_matrix) + "tread (0 (1 (2 (3 (4 5))))) * (0 (1 (2 (3 (4 5)))));\n");
  run_prelude(cmd_pfijo);
  EXPECT_EQ(search_running, 1);
  EXPECT_EQ(ntrees, 2);  // shown again, not filtered
  EXPECT_EQ(best_score, -1.0);
  reset_search_state();
  run_prelude(cmd_qnelsen);
  EXPECT_EQ(ntrees, 0);
}

// A command refused after the prelude hid the trees for it gives them back as
// they were (in the full numbering, which a left-out taxon makes differ from
// the packed one); one that ends normally keeps what it made.
TEST_F(SearchFrame, RefusalGivesBackTheTreesHiddenForACommandThatMakesItsOwn) {
  run_without_echo(std::string(ladder_matrix) + "taxcode -2;\ntread (0 (1 (3 (4 5)))) * (0 (3 (1 (4 5))));\n");
  ASSERT_EQ(ntrees, 2);
  const std::vector<int> first = full_tree(0), second = full_tree(1);
  static CommandHandler handler = nullptr;
  for (CommandHandler h : {cmd_ienum, cmd_qnelsen}) {
    handler = h;
    feed_input(";");
    OutputCapture capture;
    EXPECT_EQ(guarded_call([] {
                prepare_search(handler, ';');
                if (ntrees == 0 && trees_packed) err_abort("Refused");
              }),
              0);
    EXPECT_TRUE(starts_with(capture.str(), "Refused")) << capture.str();
    EXPECT_EQ(trees_packed, 0);
    ASSERT_EQ(ntrees, 2);
    EXPECT_EQ(full_tree(0), first);
    EXPECT_EQ(full_tree(1), second);
  }
  run_prelude(cmd_qnelsen);
  reset_search_state();
  EXPECT_EQ(ntrees, 0);
  // A later error in another command does not bring them back.
  run_without_echo("bbreak = zzz;\n");
  EXPECT_EQ(ntrees, 0);
  run_without_echo("taxcode +2;\n");
}

TEST_F(SearchFrame, HiddenCharacterCountsComeBackOnceEvenWithoutPacking) {
  run_without_echo(ladder_matrix);
  ram_unlock_if_held(&search_lock);
  const int kept = nchar;
  characters_hidden = 1;
  hidden_nchar = kept;
  hidden_config_count = 0;
  nchar = 0;
  reset_search_state();
  EXPECT_EQ(nchar, kept);
  EXPECT_EQ(characters_hidden, 0);
  nchar = 3;  // a later change is not undone by a later reset
  reset_search_state();
  EXPECT_EQ(nchar, 3);
  nchar = kept;
}

TEST(ScoreText, Forms) {
  unsigned char kept_kimp = kimp_on;
  kimp_on = 0;
  EXPECT_STREQ(score_text(-0.5), "------  ");
  EXPECT_STREQ(score_text(2100000000.0), "(none)");
  EXPECT_STREQ(score_text(17.0), "17");
  EXPECT_STREQ(score_text(17.9), "17");
  kimp_on = 1;
  EXPECT_STREQ(score_text(1.25), "1.25000");
  EXPECT_STREQ(score_text(2100000000.0), "(none)");
  kimp_on = kept_kimp;
}

TEST(ReplicationSeeds, DistinctUnlessStepped) {
  unsigned int kept_step = seed_step;
  seed_generator(7);
  seed_step = 0;
  std::vector<unsigned int> seeds(50);
  std::set<unsigned int> seen;
  for (int r = 0; r < 50; ++r) {
    unsigned int seed = r % 3 == 0 ? 12345u : static_cast<unsigned int>(next_random());  // many clashes
    next_replication_seed(seeds.data(), r, &seed);
    EXPECT_EQ(seeds[static_cast<size_t>(r)], seed);
    EXPECT_NE(seed, 0u);
    EXPECT_TRUE(seen.insert(seed).second) << "replication " << r;
  }
  seed_step = 5;
  unsigned int seed = 4294967294u;
  next_replication_seed(seeds.data(), 0, &seed);
  EXPECT_EQ(seed, 4294967294u);
  for (int r = 1; r < 4; ++r) {
    unsigned int drawn = 99;
    next_replication_seed(seeds.data(), r, &drawn);
    EXPECT_EQ(drawn, 4294967294u + 5u * static_cast<unsigned int>(r));  // unsigned, wrapping
  }
  seed_step = kept_step;
}

TEST(RearrangementText, GroupsOfThreeDigits) {
  const uint64_t kept = rearrangement_counter;
  struct Case {
    uint64_t count;
    const char* text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {1234567, "1,234,567"},
               {999999999, "999,999,999"},
               {2000000000ULL, "2,000,000,000"},
               {12000000345ULL, "12,000,000,345"}};
  for (const Case& c : cases) {
    rearrangement_counter = c.count;
    EXPECT_STREQ(rearrangements_text(), c.text) << c.count;
    EXPECT_EQ(rearrangements_examined(), static_cast<double>(c.count));
  }
  rearrangement_counter = kept;
}

// ---- Progress report -----------------------------------------------------------

class ProgressReport : public SearchFrame {
 protected:
  void SetUp() override {
    SearchFrame::SetUp();
    run_without_echo(ladder_matrix);
    command_clock = clock_ms();
  }
};

TEST_F(ProgressReport, HeaderThenForcedLines) {
  report_on = 1;
  reset_progress_report();
  search_running = 1;
  xmult_running = 0;  // an earlier combined search leaves it set until the next search starts
  search_algorithm = algo_tbr;
  current_replication = -1;
  current_tree_slot = 3;
  best_score = -1.0;
  OutputCapture capture;
  report_search_progress(12.0, 1);
  EXPECT_TRUE(starts_with(capture.str(), "Repl. Algor.     Tree        Score       Best Score   Time       Rearrangs.\n"))
      << capture.str();
  EXPECT_TRUE(contains(capture.str(), "\n---   TBR        3 of ")) << capture.str();
  EXPECT_EQ(best_score, 12.0);
  report_search_progress(15.0, 1);  // a worse score leaves the best alone
  EXPECT_EQ(best_score, 12.0);
  // The ratchet numbers its lines by iteration.
  capture.clear();
  reset_progress_report();
  search_algorithm = algo_ratchet;
  report_search_progress(-1.0, 1);
  EXPECT_TRUE(starts_with(capture.str(), "Iter. Algor.")) << capture.str();
  search_running = 0;
}

TEST_F(ProgressReport, SilentReportsStillTimeOut) {
  report_on = 0;
  status_every_secs = status_every_reps = status_every_trees = 0;
  reset_progress_report();
  ASSERT_EQ(report_active, 0);
  search_running = 1;
  best_score = -1.0;
  OutputCapture capture;
  report_search_progress(9.0, 1);  // first call: only the round
  last_report_clock = clock_ms() - 1500;
  report_search_progress(5.0, 1);
  EXPECT_EQ(best_score, 5.0);  // the best score is kept even when silent
  EXPECT_EQ(capture.str(), "");
  timeout = 1;
  command_clock = clock_ms() - 5000;
  last_report_clock = clock_ms() - 1500;
  report_search_progress(4.0, 0);
  EXPECT_EQ(stop_state, 3);
  EXPECT_TRUE(contains(capture.str(), "Interrupting search (time is out!)"));
  EXPECT_FALSE(contains(capture.str(), "Repl."));
  search_running = 0;
}

// The report runs when it is on or any interval of `report +` is set; the
// largest intervals are accepted without overflow.
TEST_F(ProgressReport, AnySettingMakesTheReportActiveEvenAtTheLargestIntervals) {
  const int big = 2147483647;
  struct Case {
    unsigned char on;
    int secs, reps, trees, active;
  } cases[] = {
      {0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {0, big, 0, 0, 1}, {0, 0, big, 0, 1}, {0, 0, 0, big, 1}, {1, big, big, big, 1},
  };
  for (const Case& c : cases) {
    report_on = c.on;
    status_every_secs = c.secs;
    status_every_reps = c.reps;
    status_every_trees = c.trees;
    reset_progress_report();
    EXPECT_EQ(report_active, c.active) << int{c.on} << " " << c.secs << " " << c.reps << " " << c.trees;
  }
  // A search under the largest intervals (mult sets the report up itself).
  const std::string out = run_without_echo(std::string(ladder_matrix) + "report +2147483647/2147483647/2147483647; mult 1;");
  EXPECT_TRUE(contains(out, "Best score (TBR): 6.")) << out;
  status_every_secs = status_every_reps = status_every_trees = 0;
}

// Ctrl-C during a search stops it softly: the command goes on and its trees
// stay. The polling runs at most once a second.
TEST_F(ProgressReport, InterruptStopsSoftlyAtTheNextRound) {
  report_on = 0;
  status_every_secs = status_every_reps = status_every_trees = 0;
  reset_progress_report();
  search_running = 1;
  report_search_progress(-1.0, 0);  // first round
  ASSERT_EQ(stop_state, 0);
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  report_search_progress(-1.0, 0);  // within the second: not polled
  EXPECT_EQ(stop_state, 0);
  last_report_clock = clock_ms() - 1500;
  int aborted = 0;
  try {
    report_search_progress(-1.0, 0);
  } catch (const CommandAbort&) {
    aborted = 1;
  }
  EXPECT_EQ(aborted, 0);
  EXPECT_EQ(stop_state, 1);
  search_running = 0;
  clear_events();
}

// ---- Start trees -----------------------------------------------------------------

TEST_F(SearchFrame, StarTreeIsResolvedReproducibly) {
  run_without_echo("xread 2 8 a 00 b 01 c 10 d 11 e 00 f 01 g 10 h 11;\ntread (0 1 2 3 4 5 6 7);\n");
  ASSERT_EQ(ntrees, 1);
  std::vector<int> star = full_tree(0);
  std::vector<int> first = star, second = star;
  EXPECT_EQ(prepare_start_trees(first.data(), 99, 0, 1), 1);
  EXPECT_EQ(prepare_start_trees(second.data(), 99, 0, 1), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[static_cast<size_t>(ntax)], 2 * ntax - 1);  // m - 2 = 6 new nodes
  EXPECT_EQ(build_child_arrays_partial(first.data()), 1);
  EXPECT_EQ(first[static_cast<size_t>(outgroup)], ntax);
  // Different seeds give (some) different resolutions.
  std::set<std::vector<int>> shapes;
  for (int seed = 1; seed < 30; ++seed) {
    std::vector<int> t = star;
    prepare_start_trees(t.data(), seed, 0, 1);
    shapes.insert(t);
  }
  EXPECT_GT(shapes.size(), 5u);
}

TEST_F(SearchFrame, BinaryStartTreesAreRerootedOnlyWhenAsked) {
  run_without_echo(std::string(ladder_matrix) + "tread (0 (1 (2 (3 (4 5))))) * (1 (0 (2 (3 (4 5)))));\n");
  const std::vector<int> rooted = full_tree(0);  // outgroup on the root already
  {
    OutputCapture capture;
    std::vector<int> t = rooted;
    EXPECT_EQ(prepare_start_trees(t.data(), 1, 0, 0), 0);
    EXPECT_EQ(t, rooted);
    EXPECT_EQ(prepare_start_trees(t.data(), 1, 1, 0), 1);
    EXPECT_EQ(t, rooted);
    EXPECT_EQ(capture.str(), "");  // silently
  }
  {
    OutputCapture capture;
    std::vector<int> inside = full_tree(1);
    ASSERT_NE(inside[0], ntax);
    EXPECT_EQ(prepare_start_trees(inside.data(), 1, 0, 0), 0);  // reroot 0: untouched
    EXPECT_EQ(prepare_start_trees(inside.data(), 1, 1, 0), 1);
    EXPECT_EQ(inside[0], ntax);
    EXPECT_TRUE(contains(capture.str(), "Trees will be rerooted on a (current outgroup)")) << capture.str();
  }
}

// Stored trees that lack an active taxon are listed and discarded (the rest
// keep their order); trees rooted elsewhere are rerooted with one note.
TEST_F(SearchFrame, PreChecksListDiscardAndReroot) {
  std::string trees = "tread ";
  for (int t = 0; t < 12; ++t) {
    if (t) trees += " * ";
    if (t == 0 || t == 11) trees += "(0 (1 (2 (3 4))))";  // taxon 5 missing
    else if (t % 2) trees += "(1 (0 (2 (3 (4 5)))))";
    else trees += "(0 (1 (2 (3 (4 5)))))";
  }
  run_without_echo(std::string(ladder_matrix) + trees + ";\n");
  ASSERT_EQ(ntrees, 12);
  // Root two of them away from the outgroup.
  ASSERT_TRUE(reroot_tree(tree_buffer[3], 1, ntax));
  ASSERT_TRUE(reroot_tree(tree_buffer[5], 2, ntax));
  std::vector<std::vector<int>> middle;
  for (int t = 1; t < 11; ++t) middle.push_back(full_tree(t));
  OutputCapture capture;
  feed_input(";");
  guarded_call([] {
    check_tree_rooting();
    check_trees_match_taxa();
  });
  const std::string& out = capture.str();
  EXPECT_TRUE(contains(out, "Searches require that pre-existing trees match active taxa.\nThe following trees don't match:\n   0,   11"))
      << out;
  EXPECT_TRUE(contains(out, "Trees not matching set of active taxa will be discarded")) << out;
  size_t first = out.find("Pre-existing trees will be rooted on a (current outgroup)");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("Pre-existing trees will be rooted", first + 1), std::string::npos);
  ASSERT_EQ(ntrees, 10);
  for (int t = 0; t < 10; ++t) {
    EXPECT_EQ(tree_buffer[t][0], ntax) << t;
    if ((t + 1) % 2 == 0) {
      EXPECT_EQ(full_tree(t), middle[static_cast<size_t>(t)]) << t;
    }
  }
}

TEST_F(SearchFrame, TreeWithoutTheOutgroupStopsTheSearch) {
  run_without_echo(std::string(ladder_matrix) + "tread (1 (2 (3 (4 5))));\n");
  OutputCapture capture;
  run_prelude(cmd_bbreak);
  EXPECT_TRUE(contains(capture.str(), "Tree 0 does not include current outgroup (a) and cannot be rerooted"))
      << capture.str();
  EXPECT_EQ(search_running, 0);
  EXPECT_EQ(ntrees, 1);
}

// Declining the warning of the prelude abandons the command: the trees that
// a command making its own trees had hidden come back, and subopt stays.
TEST_F(SearchFrame, DeclinedPreludeWarningGivesHiddenTreesBack) {
  run_without_echo(std::string(ladder_matrix) + "tread (0 (1 (2 (3 (4 5))))) * (0 (2 (1 (3 (4 5)))));\n");
  ASSERT_EQ(ntrees, 2);
  subopt = 2.5;
  const unsigned char kept_dialogs = warn_dialogs;
  warn_dialogs = 1;
  queue_box_answer(BoxAnswer::no);
  OutputCapture capture;
  run_prelude(cmd_qnelsen);
  warn_dialogs = kept_dialogs;
  EXPECT_EQ(search_running, 0);
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(subopt, 2.5);
  EXPECT_EQ(trees_packed, 0);
}

// A reset after an ordinary command gives back nothing that a search saved
// earlier.
TEST_F(SearchFrame, ResetAfterOtherCommandsKeepsTheirSettings) {
  run_without_echo(ladder_matrix);
  run_prelude(cmd_bbreak);
  reset_search_state();
  const int capacity = maxtrees;
  maxtrees = capacity + 10;
  neg_constraint_count = 4;
  reset_search_state();
  EXPECT_EQ(maxtrees, capacity + 10);
  EXPECT_EQ(neg_constraint_count, 4);
  maxtrees = capacity;
  neg_constraint_count = 0;
}

#include "search_trees_fixture.h"

using SearchSupport = search_trees::PackedSearch;

// The low-memory consensus of autoconstrained cycles keeps the groups both
// trees have: (0 (1 (2 (3 (4 5))))) and (0 (1 (5 (2 (3 4))))) share
// (1 2 3 4 5) and (2 3 4 5).
TEST_F(SearchSupport, StrictConsensusOfTwoTrees) {
  std::vector<int> out(static_cast<size_t>(packed_nodes) + 1, 0);
  strict_consensus_of_two(read[0].data(), read[3].data(), out.data());
  EXPECT_EQ(out[6], 9);  // root and two groups
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[1], out[7] == 6 ? 7 : 8);
  const int inner = out[2];
  EXPECT_NE(inner, 6);
  for (int t = 3; t < 6; ++t) EXPECT_EQ(out[static_cast<size_t>(t)], inner) << t;
  EXPECT_EQ(out[static_cast<size_t>(inner)], out[1]);
  EXPECT_EQ(out[static_cast<size_t>(out[1])], 6);
  // A tree with itself is itself.
  strict_consensus_of_two(read[0].data(), read[0].data(), out.data());
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 11), std::vector<int>(read[0].begin(), read[0].begin() + 11));
}

TEST_F(SearchSupport, WorkingTreeCopyDropsCollapseMarks) {
  ASSERT_EQ(store_tree_slot(read[0].data(), 0), 1);
  std::vector<int> working(static_cast<size_t>(packed_nodes) + 1, 0);
  work_tree = working.data();
  int* copy = schgettree(tree_buffer[0]);
  EXPECT_EQ(copy, working.data());
  bool marked = false;
  for (int i = 0; i < packed_nodes; ++i) {
    if (tree_buffer[0][i] & collapse_mark) marked = true;
    EXPECT_EQ(copy[i], tree_buffer[0][i] & 0x7fffffff);
  }
  EXPECT_TRUE(marked);  // (e f) is stored collapsed
  OutputCapture capture;
  feed_input(";");
  EXPECT_EQ(guarded_call([] { schgettree(work_tree); }), 0);
  EXPECT_TRUE(contains(capture.str(), "Internal error (schsup): called schgettree to get anx!"));
}

TEST_F(SearchSupport, TreeScoringSetUpLeavesTreesInFullNumbering) {
  reset_search_state();
  run_without_echo(search_trees::trees);
  ASSERT_EQ(ntrees, 5);
  feed_input(";");
  ASSERT_EQ(guarded_call([] { begin_tree_scoring(); }), 1);
  EXPECT_EQ(trees_packed, 0);
  for (int t = 0; t < 5; ++t) EXPECT_EQ(full_tree(t), read[static_cast<size_t>(t)]) << t;
}
