// The `mult` command: its options and their errors (which leave the settings
// as they were), the settings report, the run's reports, a full tree buffer,
// and the soft stops by time-out and Esc that keep the trees found.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/mult.h"
#include "search/perturbation_drivers.h"
#include "test_fixtures.h"

namespace {

// Compares field by field, so a field added to MultSettings has to be added here too, or the tests
// below would pass without looking at it. The answer is a bare yes or no. The callers therefore
// put the options or the command in a SCOPED_TRACE, which names the failing case.
bool same_settings(const MultSettings& a, const MultSettings& b) {
  return a.mult_swapper == b.mult_swapper && a.ratchet_iterations == b.ratchet_iterations && a.drift == b.drift &&
         a.keepall == b.keepall && a.hold == b.hold && a.reps == b.reps &&
         a.informative_lookahead == b.informative_lookahead && a.selected_lookahead == b.selected_lookahead &&
         a.selected_kind == b.selected_kind && a.outfreq == b.outfreq && a.wcluster == b.wcluster;
}

// The settings, the tree buffer and the stop state are globals shared by the whole test program,
// so each test starts from the defaults set here and clears up after itself. TearDown also runs
// when an ASSERT leaves a test early.
class Mult : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    kimp_on = 0;
    status_every_secs = status_every_reps = status_every_trees = 0;
  }
  // Undoes what the tests' commands switch: `report-` turns reporting off, and a time-out or Esc
  // test may leave a limit or a stop behind that the next test would meet. The size of the tree
  // buffer is not reset here, so tests that change it with `hold` end with a `hold 100` of their
  // own.
  void TearDown() override {
    mult_settings = MultSettings{};
    report_on = 1;
    timeout = 0;
    stop_state = 0;
  }
  // Loads the data and runs the commands as one command line, so the returned text holds the
  // output of the loading as well as that of the search.
  std::string run_on(const std::string& file, const std::string& commands) {
    return run_without_echo("report-; proc " + data_path(file) + "; " + commands);
  }
};

TEST_F(Mult, OptionsSetTheirSettingsByPrefix) {
  struct Case {
    const char* options;
    std::function<void(MultSettings&)> change;
  };
  // Each case pairs an option text with the change it should make to default settings. An empty
  // change means that the later option takes back the earlier one, as in "k nok".
  const std::vector<Case> cases = {
      {"replications 7", [](MultSettings& m) { m.reps = 7; }},
      {"r 12", [](MultSettings& m) { m.reps = 12; }},
      {"spr", [](MultSettings& m) { m.mult_swapper = mult_spr; }},
      {"wagner", [](MultSettings& m) { m.mult_swapper = mult_no_swapper; }},
      {"wagner tbr", [](MultSettings& m) { m.mult_swapper = mult_tbr; }},
      {"ratchet", [](MultSettings& m) { m.ratchet_iterations = ratchet_iteration_setting; }},
      {"ratchet n", [](MultSettings&) {}},  // "n" is noratchet
      {"d", [](MultSettings& m) { m.drift = 1; }},
      {"d nod", [](MultSettings&) {}},
      {"ias", [](MultSettings& m) { m.informative_lookahead = lookahead_all; }},
      {"ias 5", [](MultSettings& m) { m.informative_lookahead = 5; }},
      {"sas 3", [](MultSettings& m) { m.selected_lookahead = 3; }},
      {"cas", [](MultSettings& m) {
         // A lookahead keyword without a number means all taxa. `sas`, `cas` and `fas` share one
         // lookahead and differ in selected_kind; the "sas 3" case leaves the kind at its default.
         m.selected_lookahead = lookahead_all;
         m.selected_kind = selected_closest;
       }},
      {"ias 4 fas 2",
       [](MultSettings& m) {
         // The two lookahead families exclude each other and the last one named wins. After "ias 4
         // fas 2" the informative lookahead is expected at its default again, not at 4; "cas 2 ias
         // 9" shows the same the other way round.
         m.selected_lookahead = 2;
         m.selected_kind = selected_furthest;
       }},
      {"cas 2 ias 9", [](MultSettings& m) { m.informative_lookahead = 9; }},
      {"fas ras", [](MultSettings&) {}},
      {"outfreq 4", [](MultSettings& m) { m.outfreq = 4; }},
      {"wcluster 30", [](MultSettings& m) { m.wcluster = 30; }},
      {"wcluster 30 now", [](MultSettings&) {}},
      {"hold 3", [](MultSettings& m) { m.hold = 3; }},
      {"keepall", [](MultSettings& m) { m.keepall = 1; }},
      {"k nok", [](MultSettings&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Options add to the settings already in force, so without this reset a case would inherit
    // those of the cases before it.
    mult_settings = MultSettings{};
    MultSettings expected;
    c.change(expected);
    const std::string out = run_without_echo(std::string("mult: ") + c.options + ";");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(same_settings(mult_settings, expected));
  }
  // A number right after the keyword is the new number of replications.
  mult_settings = MultSettings{};
  // The number counts as replications only before the colon; after it, as in "mult: 5;", a bare
  // number is refused as an unidentified string.
  run_without_echo("mult 25: hold 2;");
  EXPECT_EQ(mult_settings.reps, 25);
  EXPECT_EQ(mult_settings.hold, 2);
}

TEST_F(Mult, BadOptionsStopWithTheirMessageAndChangeNothing) {
  // Several cases put valid options before the bad one: "spr hold 5 bogus" must leave both the
  // swapper and the hold untouched. The large numbers, such as 2147483648, one above the largest
  // 32-bit int, must come back in the message as typed and not wrapped round.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"mult: rep;", "Give number of mult replications"},
      {"mult: rep 100001;", "Can't do 100001 random addition sequences (max=100000)"},
      {"mult 100001;", "Can't do 100001 random addition sequences (max=100000)"},
      {"mult 999999999999;", "Can't do 999999999999 random addition sequences (max=100000)"},
      {"mult: hold 4 hold;", "Give number of trees per replication"},
      {"mult: hold 0;", "Can't set hold to 0 (must be 1-1000000000)"},
      {"mult: hold 2147483647;", "Can't set hold to 2147483647 (must be 1-1000000000)"},
      {"mult: hold 2147483648;", "Can't set hold to 2147483648 (must be 1-1000000000)"},
      {"mult: wcluster;", "Expected number of taxa above which wagner trees use node-clusters"},
      {"mult: ias 1000000001;", "Can't look ahead 1000000001 taxa (max=1000000000)"},
      {"mult: spr hold 5 bogus;", "Unidentified string in mult options: bogus"},
      {"mult: 5;", "Unidentified string in mult options: 5"},
      {"mult 4x;", "Wrong argument for mult: x"},
      {"mult/;", "Wrong argument for mult: /"},
  };
  // The starting values differ from the defaults on purpose: a refused command that reset
  // everything would be caught as well as one that applied half its options.
  mult_settings = MultSettings{};
  mult_settings.reps = 3;
  mult_settings.hold = 7;
  mult_settings.selected_lookahead = 2;
  const MultSettings before = mult_settings;
  for (const auto& [command, message] : cases) {
    SCOPED_TRACE(command);
    const std::string out = run_without_echo(command);
    // The message is followed by one space before the line ends, hence the added blank in an exact
    // comparison.
    EXPECT_EQ(first_line(out), std::string(message) + " ") << out;
    EXPECT_TRUE(same_settings(mult_settings, before));
  }
}

TEST_F(Mult, SettingsReport) {
  EXPECT_EQ(run_without_echo("mult:;"),
            "\nSettings for multiple random addition sequences:\n"
            "     * 10 random sequences\n"
            "     * saving up to 10 trees per replication\n"
            "     * swapping trees with TBR\n"
            "     * keeping only the best trees found\n\n");
  // The steps of this test build on each other, since the settings last from one command to the
  // next. The 50 iterations in the report below are the ratchet command's own setting, which the
  // `ratchet` option copies.
  run_without_echo("mult: rep 4 cas 6 wcluster 40 spr ratchet keepall hold 2;");
  EXPECT_EQ(run_without_echo("mult:;"),
            "\nSettings for multiple random addition sequences:\n"
            "     * 4 taxon sequences - closest taxa added first\n"
            "       (look ahead 6 active taxa)\n"
            "     * Using node-clusters for wagner trees of 40 taxa or more\n"
            "     * saving up to 2 trees per replication\n"
            "     * swapping trees with SPR\n"
            "     * doing 50 ratchet iterations per replication\n"
            "     * keeping the trees from all replications\n\n");
  // Without a swapper the ratchet line goes; `wagner` keeps the name of the
  // swapper chosen last.
  run_without_echo("mult: wagner ias nowcluster;");
  // Only the three options just given have changed. The 4 replications, 2 trees and keepall come
  // from the command before, while `ias` has replaced the `cas 6` lookahead.
  EXPECT_EQ(run_without_echo("mult:;"),
            "\nSettings for multiple random addition sequences:\n"
            "     * 4 taxon sequences chosen for informativeness\n"
            "       (look ahead all active taxa)\n"
            "     * saving up to 2 trees per replication\n"
            "     * not swapping trees with SPR\n"
            "     * keeping the trees from all replications\n\n");
  for (const auto& [options, line] : std::vector<std::pair<const char*, const char*>>{
           {"sas", "4 taxon sequences chosen for max. difference best/worst locations\n       (look ahead all "
                   "active taxa)"},
           {"fas 3", "4 taxon sequences - furthest taxa added first\n       (look ahead 3 active taxa)"}}) {
    // Still 4 sequences, carried over from above. The newline added to the expected text pins the
    // end of the report line, so extra words after it would fail.
    run_without_echo(std::string("mult: ") + options + ";");
    EXPECT_TRUE(contains(run_without_echo("mult=;"), std::string("     * ") + line + "\n")) << options;
  }
}

TEST_F(Mult, KeptSettingsComeBack) {
  mult_settings.reps = 30;
  mult_settings.hold = 4;
  mult_settings.selected_lookahead = 8;
  mult_settings.mult_swapper = mult_spr;
  // Argument 1 stores the current settings and 0 brings them back. The reset in between makes sure
  // that the values checked below come from the store.
  keep_mult_settings(1);
  mult_settings = MultSettings{};
  // Set after the storing, so that bringing the settings back must write the kept fields alone;
  // copying the whole struct would overwrite the 6.
  mult_settings.outfreq = 6;
  keep_mult_settings(0);
  EXPECT_EQ(mult_settings.reps, 30);
  EXPECT_EQ(mult_settings.hold, 4);
  EXPECT_EQ(mult_settings.selected_lookahead, 8);
  EXPECT_EQ(mult_settings.mult_swapper, mult_spr);
  EXPECT_EQ(mult_settings.outfreq, 6);  // not among the kept values
}

TEST_F(Mult, WagnerTreesWithHoldOne) {
  const std::string out = run_on("woodmouse.qor", "mult=wagner rep 20 hold 1;");
  EXPECT_TRUE(contains(out, "Completed 20 random addition sequences.\nBest score hit ")) << out;
  // Each stored tree fills its replication's single slot.
  EXPECT_TRUE(contains(out, "out of 20 (some replications overflowed).\nBest score: ")) << out;
  // Twenty replications with one slot each give at most 20 trees. How many remain depends on the
  // random sequences, so only the limits are checked.
  EXPECT_LE(ntrees, 20);
  EXPECT_GE(ntrees, 1);
}

TEST_F(Mult, ZeroReplications) {
  // With no replication done there is no score to print: the report must say "(none)" and still
  // count as completed, not as interrupted.
  const std::string out = run_on("vinther2008.qor", "mult=wagner rep 0;");
  EXPECT_TRUE(contains(out, "Completed 0 random addition sequences.\n"
                            "Best score hit 0 times out of 0.\n"
                            "Best score: (none).  0 trees retained.\n"))
      << out;
  EXPECT_EQ(ntrees, 0);
}

// With drifting every replication is drifted, also after Wagner trees
// alone: the trees kept are filtered to the best, which rescoring confirms.
TEST_F(Mult, DriftedReplicationsKeepTheBestTrees) {
  for (const char* swapper : {"tbr", "wagner"}) {
    SCOPED_TRACE(swapper);
    const std::string out =
        run_on("vinther2008.qor", std::string("drift: iter 5; mult=") + swapper + " drift rep 3 hold 4;");
    EXPECT_FALSE(contains(out, "not built yet")) << out;
    // The report names the score twice, first in "Best score hit ..." and then with its value, so
    // the search runs from the end. The label may carry the swapper's name in brackets, so the
    // number is taken from after the next ": ".
    const size_t at = out.rfind("Best score");
    ASSERT_NE(at, std::string::npos) << out;
    const double best = std::stod(out.substr(out.find(": ", at) + 2));
    EXPECT_EQ(best, 74.0) << out;
    ASSERT_GE(ntrees, 1);
    prepare_optimization();
    for (int t = 0; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), best) << t;
  }
  // The iteration count belongs to the drift command and is not part of mult_settings, so TearDown
  // does not reset it.
  run_without_echo("drift: iter 30; mult=tbr nodrift;");
}

// With ratchet iterations every replication is ratcheted: the trees kept
// are filtered to the best, which rescoring confirms.
TEST_F(Mult, RatchetedReplicationsKeepTheBestTrees) {
  const std::string out = run_on("vinther2008.qor", "ratchet: iter 5; mult=tbr ratchet rep 3 hold 4;");
  EXPECT_FALSE(contains(out, "not built yet")) << out;
  const size_t at = out.find("Best score (TBR): ");
  ASSERT_NE(at, std::string::npos) << out;
  // 18 is the length of "Best score (TBR): ", which puts the reading at the first digit.
  const double best = std::stod(out.substr(at + 18));
  EXPECT_EQ(best, 74.0) << out;
  ASSERT_GE(ntrees, 1);
  prepare_optimization();
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), best) << t;
  run_without_echo("ratchet: iter 50;");
}

// Once replications are swapped: every kept tree scores the reported best,
// for both swappers and for one or several trees per replication.
TEST_F(Mult, SwappedReplicationsScoreTheReportedBest) {
  // mult_settings is not reset between these passes, so the case with `ias` stands last; one
  // placed after it could inherit the lookahead.
  for (const char* options : {"tbr hold 1", "tbr hold 5", "spr hold 1", "spr hold 4", "tbr hold 1 ias"}) {
    SCOPED_TRACE(options);
    const std::string out = run_on("vinther2008.qor", std::string("keep 0; mult=rep 4 ") + options + ";");
    EXPECT_TRUE(contains(out, "Total rearrangements examined: ")) << out;
    // The opening bracket tells the line with the value from the earlier "Best score hit" line.
    const size_t at = out.find("Best score (");
    ASSERT_NE(at, std::string::npos) << out;
    const double best = std::stod(out.substr(out.find("): ", at) + 3));
    ASSERT_GE(ntrees, 1);
    prepare_optimization();
    for (int t = 0; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), best) << t;
  }
}

TEST_F(Mult, FullBufferEndsTheRunAfterTheLastReplicationDone) {
  // 74 taxa: no two Wagner trees are alike, so the fifth replication finds
  // the buffer full.
  const std::string out = run_on("zanol2014.qor", "hold 4; mult=wagner rep 10 hold 1 keepall;");
  // Two different holds are at work: the command `hold 4` sizes the buffer, the option `hold 1`
  // limits each replication. With keepall every replication adds its tree, so four fill the buffer
  // and the unfinished fifth is not counted.
  EXPECT_TRUE(contains(out, "\nNOTE: Search terminated after replication 4 (tree buffer full)\n")) << out;
  EXPECT_FALSE(contains(out, "Completed")) << out;
  EXPECT_TRUE(contains(out, " out of 4")) << out;
  EXPECT_TRUE(contains(out, "4 trees retained.")) << out;
  EXPECT_EQ(ntrees, 4);
  // The run must end at the limit and not enlarge the buffer to go on.
  EXPECT_EQ(maxtrees, 4);
  run_without_echo("hold 100;");
}

TEST_F(Mult, TimeOutStopsSoftlyAndKeepsTheTrees) {
  const std::string out =
      run_on("zanol2014.qor", "hold 10000; timeout 1; mult=wagner rep 100000 hold 1; timeout 0;");
  EXPECT_TRUE(contains(out, "Interrupting search (time is out!)")) << out;
  EXPECT_TRUE(contains(out, "Search was interrupted...\nBest score hit ")) << out;
  ASSERT_GE(ntrees, 1);
  prepare_optimization();
  const double first = score_tree_by_chars(tree_buffer[0]);
  // Without keepall only the best trees stay, also after an interruption, so all must tie with the
  // first.
  for (int t = 1; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), first);
  EXPECT_TRUE(contains(out, "Best score: " + std::to_string(static_cast<int>(first)) + ".")) << out;
  run_without_echo("hold 100;");
}

TEST_F(Mult, TimeOutComesWhenEveryReplicationRepeatsAKeptTree) {
  // Taxa of one landmark shape, trees collapsed where ancestor and
  // descendant sets are the same: every Wagner tree is the bush kept first,
  // scored and never swapped (the swappers look for the time-out). The
  // 100,000 replications take far more than the second.
  const std::string out = run_without_echo(
      "xread 1 5 &[landmark 2d] a 0,0 1,1\nb 0,0 1,1\nc 0,0 1,1\nd 0,0 1,1\ne 0,0 1,1\n;"
      "lmark threads 0; collapse 2; timeout 1; mult 100000; timeout 0; collapse 3;");
  EXPECT_TRUE(contains(out, "Interrupting search (time is out!)")) << out;
  EXPECT_FALSE(contains(out, "Completed 100000")) << out;
  EXPECT_EQ(ntrees, 1);
  run_without_echo("xwipe;");
}

TEST_F(Mult, EscStopsSoftlyAndKeepsTheTrees) {
  run_on("vinther2008.qor", "mult=wagner rep 5 hold 3;");
  const int before = ntrees;
  ASSERT_GE(before, 1);
  // Copies of the trees, not pointers into the buffer, because the second run works on the same
  // buffer.
  std::vector<std::vector<int>> kept;
  for (int t = 0; t < ntrees; ++t) kept.push_back(stored(t));
  // The search's first report looks for the key; the once-a-second look of
  // the set-up's meter is put a second off, or a slow machine (a loaded
  // test run) takes the key there, before the search, and the command ends
  // as any command stopped by the user does.
  stamp_clock(&poll_clock);
  // The key is posted before the command starts and waits until the search first looks for it. No
  // replication is finished by then, which gives the "0 times out of 0" below.
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  const std::string out = run_without_echo("mult=wagner rep 5 hold 3;");
  EXPECT_TRUE(contains(out, "Search was interrupted...\nBest score hit 0 times out of 0.")) << out;
  // An interrupted search with nothing to add must leave the earlier trees in number, content and
  // order.
  ASSERT_EQ(ntrees, before);
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(stored(t), kept[static_cast<size_t>(t)]);
}

}  // namespace
