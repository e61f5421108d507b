// Resampling: reproducible frequencies, full support when nothing is
// removed, agreement of two jackknife runs within sampling error, the
// reweighting routines, and the state a failed or stopped run leaves;
// consensus estimation; the stability indices; the group matrix of a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "engine/engine_interface.h"
#include "interp/bits_strings.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "macro/user_vars.h"
#include "platform/platform.h"
#include "test_fixtures.h"
#include "tree_text.h"
#include "trees/group_matrix.h"
#include "trees/group_table.h"
#include "trees/resampling.h"

namespace {

// Nine taxa with conflicting characters: several shortest trees, found
// exactly by implicit enumeration.
const char* const small_matrix =
    "xread 12 9\n"
    "a 000000000000\n"
    "b 110000001100\n"
    "c 111000001010\n"
    "d 111100000110\n"
    "e 111110010001\n"
    "f 111111010011\n"
    "g 111111100101\n"
    "h 111111111001\n"
    "i 011111110110\n"
    ";\n";

class Resampling : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    resample_settings = ResampleSettings{};
    qnelsen_settings = QnelsenSettings{};
    sibyl_settings = SibylSettings{};
    subopt = rsubopt = 0.0;
    warn_dialogs = 0;
  }
  void TearDown() override {
    resample_settings = ResampleSettings{};
    stop_state = 0;
    timeout = 0;
    report_on = 1;
    subopt = rsubopt = 0.0;
    run_without_echo("hold 100; collapse 1; collapse temp;");
  }
  std::string on_vinther(const std::string& commands) {
    return run_without_echo("report-; proc " + data_path("vinther2008.qor") + "; " + commands);
  }
  std::string on_small(const std::string& commands) { return run_without_echo(std::string(small_matrix) + commands); }
};

// The node texts of a drawn tree, by node number.
std::vector<int> node_values(const int* tree) {
  std::vector<int> values;
  for (int v = ntax + 1; v < tree[ntax]; ++v) values.push_back(std::atoi(node_labels[v]));
  return values;
}

TEST_F(Resampling, SameSeedGivesTheSameFrequencies) {
  const std::string run = "rseed 7; resample jak replic 12 frequency gc [mult=wagner rep 3 ho 3;];";
  const std::string first = on_vinther(run);
  ASSERT_EQ(ntrees, 2) << first;
  const std::vector<int> freq = stored(0), gc = stored(1);
  const double support = lastsupp;
  const std::string second = on_vinther(run);
  auto from_seed = [](const std::string& out) { return out.substr(out.find("Random seed")); };
  EXPECT_EQ(from_seed(first), from_seed(second));
  EXPECT_EQ(stored(0), freq);
  EXPECT_EQ(stored(1), gc);
  EXPECT_EQ(lastsupp, support);
  // Another seed draws other replicates.
  const std::string other = on_vinther("rseed 8; resample jak replic 12 frequency gc [mult=wagner rep 3 ho 3;];");
  EXPECT_NE(from_seed(first), from_seed(other));
}

// Every method with a probability that removes nothing, searched exactly:
// each replicate's consensus is the strict consensus of the shortest trees,
// found in every replicate.
TEST_F(Resampling, NothingRemovedGivesFullSupportToTheStrictConsensus) {
  on_small("ienum; nelsen*;");
  ASSERT_GE(ntrees, 2);
  const std::vector<int> strict = stored(ntrees - 1);
  const int groups = strict[static_cast<size_t>(ntax)] - ntax - 1;
  ASSERT_GE(groups, 1);
  for (const char* method : {"jak prob 0", "sym prob 0"}) {
    SCOPED_TRACE(method);
    const std::string out = on_small(std::string("resample ") + method + " replic 6 frequency gc [ienum;];");
    ASSERT_EQ(ntrees, 2) << out;
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(stored(t), strict) << out;
    }
    // The GC values were drawn last: every group at 100.
    EXPECT_EQ(node_values(tree_buffer[1]), std::vector<int>(static_cast<size_t>(groups), 100)) << out;
    EXPECT_NEAR(lastsupp, 100.0 * groups / (ntax - 2), 1e-9);
  }
  // On the strict consensus as reference: every group of it at 100.
  on_small("ienum; nelsen*;");
  const int reference = ntrees - 1;
  const std::string out =
      on_small("ienum; nelsen*; resample jak prob 0 replic 4 : fromtree " + std::to_string(reference) + " [ienum;];");
  ASSERT_EQ(ntrees, 1) << out;
  EXPECT_EQ(stored(0), strict) << out;
  EXPECT_EQ(node_values(tree_buffer[0]), std::vector<int>(static_cast<size_t>(groups), 100)) << out;
  EXPECT_TRUE(contains(out, "Group freqs., 4 replicates, cut=50 (tree 0) - Jacknifing (P=0)")) << out;
}

// Two jackknife runs on the same groups (those of the shortest trees'
// consensus) with different seeds: every frequency agrees within sampling
// error (a difference of two binomial proportions of 100 replicates).
TEST_F(Resampling, JackknifeFrequenciesAgreeAcrossSeeds) {
  on_vinther("mult=rep 10 ho 10; nelsen*;");
  const int reference = ntrees - 1;
  std::vector<std::vector<int>> runs;
  for (int seed : {11, 12}) {
    const std::string out = on_vinther("mult=rep 10 ho 10; nelsen*; rseed " + std::to_string(seed) +
                                       "; resample jak replic 100 : fromtree " + std::to_string(reference) + ";");
    ASSERT_EQ(ntrees, 1) << out;
    runs.push_back(node_values(tree_buffer[0]));
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  int largest = 0;
  for (size_t g = 0; g < runs[0].size(); ++g) {
    const double p = (runs[0][g] + runs[1][g]) / 200.0;
    const double sd = std::sqrt(2 * p * (1 - p) / 100) * 100;
    const int difference = std::abs(runs[0][g] - runs[1][g]);
    largest = std::max(largest, difference);
    EXPECT_LE(difference, 4 * sd + 2) << "group " << g;
  }
  std::printf("[ jackknife ] largest difference across seeds: %i points over %zu groups\n", largest, runs[0].size());
}

struct UserState {
  std::vector<std::vector<int>> trees;
  double subopt_value, rsubopt_value;
  int seed;
  unsigned char warnings, collapse, report;
  std::vector<uint32_t> weights;
  static UserState now() {
    UserState s{{}, subopt, rsubopt, random_seed, warn_dialogs, temp_collapse, report_on, {}};
    for (int t = 0; t < ntrees; ++t) s.trees.push_back(stored(t));
    for (int c = 0; c < nchar; ++c) s.weights.push_back(char_records[c].weight);
    return s;
  }
  bool operator==(const UserState&) const = default;
};

// An error or a stop inside a replicate ends the command with the user's
// trees, suboptimality, warnings, collapsing, reports, seed and weights as
// they were.
TEST_F(Resampling, ErrorOrStopInAReplicateLeavesTheUserStateAsItWas) {
  struct Case {
    const char* command;
    const char* message;  // empty: stopped by Esc
  };
  const Case cases[] = {
      {"resample jak replic 5 [mult=wagner rep 2; xread;];",
       "Cannot run command \"xread\" when resampling or estimating consensus"},
      {"resample boot replic 5 [rseed 3;];", "The search commands must include options for tree-calculation"},
      {"resample sibyl replic 3 [mult=wagner rep 2; report-;];",
       "Cannot run command \"report\" when resampling or estimating consensus"},
      {"qnelsen replic 3 [mult=wagner rep 2; ccode /2 0;];",
       "Cannot run command \"ccode\" when resampling or estimating consensus"},
      {"resample jak replic 5 [mult=wagner rep 3;];", ""},
      {"qnelsen replic 5 [mult=wagner rep 3;];", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    on_vinther("rseed 5; mult=wagner rep 4 hold 1 keepall; ccode /3 0 1 2; subopt 2x0.5; collapse notemp;");
    ASSERT_EQ(ntrees, 4);
    report_on = 1;
    warn_dialogs = 1;
    const UserState before = UserState::now();
    if (!*c.message) post_event(EventTarget::main_display, EventKind::key_press, key_escape);
    const std::string out = run_without_echo(c.command);
    if (*c.message) EXPECT_TRUE(starts_with(out, c.message)) << out;
    else EXPECT_EQ(out, "") << out;
    EXPECT_TRUE(UserState::now() == before) << out;
    EXPECT_EQ(resampling_active, 0);
    EXPECT_EQ(resampling_allow, 0);
    stop_state = 0;
  }
}

// A run stopped softly (here by the time-out) summarises the replicates
// completed.
TEST_F(Resampling, AStoppedRunSummarisesTheReplicatesCompleted) {
  const std::string out = on_vinther("timeout 1; resample jak replic 100000 : [mult=wagner rep 1;]; timeout 0;");
  const size_t at = out.find("Group freqs., ");
  ASSERT_NE(at, std::string::npos) << out;
  const int replicates = std::atoi(out.c_str() + at + 14);
  EXPECT_GT(replicates, 0);
  EXPECT_LT(replicates, 100000);
  // The output says that the run was cut short, and where.
  EXPECT_TRUE(contains(out, "Note: resampling was stopped after " + std::to_string(replicates) + " of 100000 replicates"))
      << out;
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(resampling_active, 0);
}

TEST_F(Resampling, AllowLiftsTheGuardForOneRun) {
  const std::string out = on_vinther("resample jak replic 3 allow [report-; mult=wagner rep 2;];");
  EXPECT_TRUE(contains(out, "GC values, 3 replicates, cut=0 (tree 0) - Jacknifing (P=36)")) << out;
  EXPECT_EQ(resampling_allow, 0);
  const std::string again = run_without_echo("resample jak replic 3 [report-; mult=wagner rep 2;];");
  EXPECT_TRUE(starts_with(again, "Cannot run command \"report\" when resampling")) << again;
}

TEST_F(Resampling, OptionRefusalsKeepTheSettings) {
  struct Case {
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"boot *", "Must specify either a summary type (freq, slope, gc) or \"savetrees\""},
      {"jak nozerowt", "\"Nozerowt\" option can be used with \"sym\" only"},
      {"sym prob 51", "Probability of change for symmetric resampling can't be more than 50"},
      {"jak prob 100", "Deletion probability must be 0-99"},
      {"replic 0", "Must specify a number of repls. greater than zero"},
      {"softboot 101", "Bootstrap softening must be 0-100"},
      {"cut 101", "Must specify a cutoff, 0 <= cut <= 100"},
      {"jak slope replic 10", "To calculate frequency slopes, must define a reference tree"},
      {"gc sibyl", "\"Sibyl\" option must be the first option to \"resample\""},
      {"savetrees replic 200", "To save 200 trees (and summaries), set maxtrees to 201 or more"},
      {"jak / 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", "Cannot exclude so many taxa from consensus calculation (only 3 remain)"},
      {"wobble", "Unidentified string in resampling options: wobble"},
      {"jak %", "Unexpected symbol found on resampling options: %"},
  };
  on_vinther("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = run_without_echo(std::string("resample ") + c.options + ";");
    EXPECT_TRUE(starts_with(out, c.message)) << out;
    EXPECT_EQ(resample_settings.method, resample_sym);
    EXPECT_EQ(resample_settings.summaries, summary_gc);
    EXPECT_EQ(resample_settings.reps, 100);
  }
  EXPECT_TRUE(starts_with(run_without_echo("resample sibyl;"), "\"Sibyl\" option requires pre-existing trees"));
  EXPECT_TRUE(starts_with(run_without_echo("qnelsen majorcut 40;"), "Must specify a cutoff percentage 0-100"));
  EXPECT_TRUE(starts_with(run_without_echo("qnelsen select 101;"), "Must specify a percentage 0-100"));
  EXPECT_TRUE(starts_with(run_without_echo("resample sibyl prob 0;"), "\"Sibyl\" option requires pre-existing trees"));
}

// The weights each method gives, drawn from the run-time generator.
TEST_F(Resampling, ReweightingRoutines) {
  on_vinther("");
  auto weights = [] {
    std::vector<uint32_t> w;
    for (int c = 0; c < nchar; ++c) w.push_back(char_records[c].weight);
    return w;
  };
  auto reset = [] {
    for (int c = 0; c < nchar; ++c) char_records[c].weight = 1;
    seed_generator(99);
  };
  reset();
  reweight_jak(0);
  EXPECT_EQ(weights(), std::vector<uint32_t>(static_cast<size_t>(nchar), 1));
  EXPECT_EQ(resampled_chars, 0);
  reset();
  reweight_jak(50);
  int zero = 0;
  for (uint32_t w : weights()) zero += w == 0;
  EXPECT_EQ(zero, resampled_chars);
  EXPECT_EQ(resampled_chars + unchanged_chars, nchar);
  EXPECT_GT(zero, 0);
  reset();
  reweight_sym(33);
  for (uint32_t w : weights()) EXPECT_TRUE(w == 0 || w == 1 || w == 2);
  reset();
  resample_settings.nozerowt = 1;
  reweight_sym(50);
  for (uint32_t w : weights()) EXPECT_TRUE(w == 1 || w == 2 || w == 4);
  resample_settings.nozerowt = 0;
  // The bootstrap draws as many characters as there are.
  reset();
  reweight_boot(0);
  uint32_t total = 0;
  for (uint32_t w : weights()) total += w;
  EXPECT_EQ(total, static_cast<uint32_t>(nchar));
  reset();
  resample_settings.softboot = 100;
  reweight_boot(0);
  total = 0;
  for (uint32_t w : weights()) total += w;
  EXPECT_EQ(total, static_cast<uint32_t>(nchar + nchar * 10));
  // Poisson with softboot 100 draws from the mean-6 row, none above 5.
  reset();
  reweight_poisson(0);
  double sum = 0;
  for (uint32_t w : weights()) {
    EXPECT_LE(w, 5u);
    sum += w;
  }
  EXPECT_GT(sum / nchar, 3.0);
  resample_settings.softboot = 0;
  reset();
  reweight_poisson(0);
  sum = 0;
  for (uint32_t w : weights()) sum += w;
  EXPECT_LT(sum / nchar, 1.6);
  for (int c = 0; c < nchar; ++c) char_records[c].weight = 1;
}

TEST_F(Resampling, SavedReplicatesFormTheirTreeGroup) {
  const std::string out = on_vinther("resample jak replic 4 savetrees [mult=wagner rep 2;];");
  EXPECT_TRUE(contains(out, "Note: saved resampled trees as trees 1-4")) << out;
  ASSERT_EQ(ntrees, 5);
  const int group = tree_group_next == 0 ? tree_group_count - 1 : tree_group_next - 1;
  EXPECT_STREQ(tree_group_names[group], "resampled_trees");
  for (int t = 1; t < 5; ++t) EXPECT_TRUE((tree_groups[t][group / 32] >> (group % 32)) & 1u);
}

// With a reference tree the summaries come first, then the reference and
// the replicates: no summary is overwritten.
TEST_F(Resampling, SavedReplicatesWithAReferenceFollowTheSummaries) {
  on_vinther("mult=wagner rep 3 hold 1 keepall;");
  const std::vector<int> reference = stored(2);
  const std::string out = run_without_echo("resample jak replic 3 frequency gc savetrees fromtree 2 [mult=wagner rep 2;];");
  EXPECT_TRUE(contains(out, "Group freqs., 3 replicates, cut=50 (tree 0)")) << out;
  EXPECT_TRUE(contains(out, "GC values, 3 replicates, cut=0 (tree 1)")) << out;
  EXPECT_TRUE(contains(out, "Note: saved resampled trees as trees 2-5 (tree 2 is reference tree)")) << out;
  ASSERT_EQ(ntrees, 6);
  EXPECT_EQ(stored(2), reference);
}

// Slopes: a group in every replicate has slope 0 and stays.
TEST_F(Resampling, SlopesOfGroupsFoundInEveryReplicate) {
  on_small("ienum; nelsen*;");
  const int reference = ntrees - 1;
  const std::string out =
      on_small("ienum; nelsen*; resample jak replic 4 * fromtree " + std::to_string(reference) + " [ienum;];");
  EXPECT_TRUE(contains(out, "Frequency slopes, 4 replicates (tree 0) - Jacknifing (P=36)")) << out;
  ASSERT_EQ(ntrees, 1) << out;
}

TEST_F(Resampling, ConsensusEstimationOfAnExactSearch) {
  on_small("ienum; nelsen*;");
  const std::vector<int> strict = stored(ntrees - 1);
  const std::string out = on_small("ienum; qnelsen replic 4 [ienum;];");
  ASSERT_EQ(ntrees, 1) << out;
  EXPECT_EQ(stored(0), strict);
  const int nodes = strict[static_cast<size_t>(ntax)] - ntax - 1;
  EXPECT_TRUE(contains(out, "Estimated consensus, " + std::to_string(nodes) + " nodes, saved as tree 0")) << out;
  // Runs that tie for the best score are all taken by the strict part.
  const std::string star = on_small("qnelsen replic 4 strictperc 0 [ienum;];");
  EXPECT_TRUE(contains(star, "Estimated consensus, 0 nodes, saved as tree 0")) << star;
}

TEST(ConsensusEstimation, RankingOfTheRuns) {
  std::vector<double> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(100 + i);
  // 0, 1, 2 and 3 better runs give 0, 6, 13 and 20 percent, below 25.
  EXPECT_EQ(runs_for_strict_part(fifteen, 25), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(runs_for_strict_part(fifteen, 100).size(), 15u);
  EXPECT_TRUE(runs_for_strict_part(fifteen, 0).empty());
  std::vector<double> ten = {9, 3, 7, 1, 5, 0, 8, 2, 6, 4};
  // select 50 keeps the 5 best; the strict part then takes 2 of them.
  const std::vector<int> kept = runs_kept_by_selection(ten, 50);
  EXPECT_EQ(kept, (std::vector<int>{1, 3, 5, 7, 9}));
  std::vector<double> kept_scores;
  for (int i : kept) kept_scores.push_back(ten[static_cast<size_t>(i)]);
  EXPECT_EQ(runs_for_strict_part(kept_scores, 25), (std::vector<int>{1, 2}));  // scores 1 and 0
  // Runs that tie for the best score are all taken.
  EXPECT_EQ(runs_for_strict_part({74, 74, 74, 75}, 25), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(runs_kept_by_selection({}, 50).empty());
  // The runs of the best score always stay: one run at select 50 (no other
  // run, 0%), two runs at select 60 (the better has 50%), ties at select 99.
  EXPECT_EQ(runs_kept_by_selection({80}, 50), (std::vector<int>{0}));
  EXPECT_EQ(runs_kept_by_selection({81, 80}, 60), (std::vector<int>{1}));
  EXPECT_EQ(runs_kept_by_selection({80, 82, 80}, 99), (std::vector<int>{0, 2}));
}

TEST_F(Resampling, StabilityOfTheExactTrees) {
  // Nothing deleted (a 1% probability on 12 characters with this seed
  // deletes none) is not guaranteed; compare instead with the exact trees
  // of every replicate: supported + wrong = 1 and missed <= 1.
  on_small("ienum;");
  const int trees = ntrees;
  const std::vector<int> first = stored(0);
  const std::string out = run_without_echo("resample sibyl replic 5 errcount 0 [ienum;];");
  EXPECT_TRUE(contains(out, "Stability indices, for p(del)=33%\n    Supported ")) << out;
  EXPECT_TRUE(contains(out, "    Wrong groups ")) << out;
  EXPECT_EQ(ntrees, trees);
  EXPECT_EQ(stored(0), first);
  EXPECT_EQ(sibyl_runs, 5);
  EXPECT_NEAR(run_sibyl(1) + run_sibyl(7), 1.0, 0.002);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_GE(run_sibyl(i), 0.0);
    EXPECT_LE(run_sibyl(i), 1.0);
  }
  // With a taxon set aside the indices stay ratios.
  const std::string aside = run_without_echo("resample sibyl replic 3 errcount 0 [ienum;] / 8;");
  EXPECT_TRUE(contains(aside, "    Missed groups ")) << aside;
  EXPECT_EQ(sibyl_runs, 3);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_GE(run_sibyl(i), 0.0);
    EXPECT_LE(run_sibyl(i), 1.0);
  }
  EXPECT_EQ(ntrees, trees);
  // The expressions read the last run's values.
  run_without_echo("report-; macro-; macfloat =; macro=; report=;");
  run_without_echo("set 0 lastsibyl[0]; set 1 lastsibyl[6]; set 2 lastsupp;");
  EXPECT_DOUBLE_EQ(cell_value(0), run_sibyl(1));
  EXPECT_DOUBLE_EQ(cell_value(1), run_sibyl(7));
  EXPECT_DOUBLE_EQ(cell_value(2), lastsupp);
  run_without_echo("report-; macro-; report=;");
}

// ---- The group matrix ----------------------------------------------------------

TEST(GroupMatrix, CoefficientsOfFit) {
  run_without_echo(small_matrix);
  const std::vector<int> pectinate = tree_from_text("(0 (1 (2 (3 (4 (5 (6 (7 8))))))))");
  const std::vector<int> other = tree_from_text("(0 (8 (7 (6 (5 (4 (3 (2 1))))))))");
  const std::vector<int> star = tree_from_text("(0 1 2 3 4 5 6 7 8)");
  // A resolved tree on its own matrix: one step per group, coefficient 1.
  build_group_matrix(pectinate.data(), nullptr);
  EXPECT_EQ(group_matrix.ngroups, 7);
  EXPECT_DOUBLE_EQ(group_matrix_tree_length(pectinate.data()), 7.0);
  EXPECT_DOUBLE_EQ(score_with_group_matrix(pectinate.data()), 1.0);
  // The maximum: the group of the k taxa nearest the tip needs min(k, 1 +
  // 9 - k) steps at most; groups of 8 down to 2 taxa give 2+3+4+5+4+3+2.
  EXPECT_DOUBLE_EQ(group_matrix.group_max_sum, 23.0);
  // A star tree needs the largest number of steps.
  EXPECT_DOUBLE_EQ(score_with_group_matrix(star.data()), 0.0);
  const double reverse = score_with_group_matrix(other.data());
  EXPECT_GT(reverse, 0.0);
  EXPECT_LT(reverse, 1.0);
  // A node whose included taxa equal its parent's gives no group, nor does
  // one without included taxa.
  std::vector<signed char> excluded(static_cast<size_t>(node_slots) + 1, 0);
  excluded[6] = 1;  // (6 (7 8)) then holds what (7 8) holds
  build_group_matrix(pectinate.data(), excluded.data());
  EXPECT_EQ(group_matrix.ngroups, 6);
  excluded[6] = 0;
  excluded[7] = excluded[8] = 1;  // (7 8) holds nothing
  build_group_matrix(pectinate.data(), excluded.data());
  EXPECT_EQ(group_matrix.ngroups, 6);
  EXPECT_DOUBLE_EQ(score_with_group_matrix(pectinate.data()), 1.0);
  // Symmetric: identical trees 1; no groups at all a defined value.
  EXPECT_DOUBLE_EQ(group_matrix_distance(pectinate.data(), pectinate.data(), nullptr), 1.0);
  EXPECT_DOUBLE_EQ(group_matrix_distance(star.data(), star.data(), nullptr), 1.0);
  const double both = group_matrix_distance(pectinate.data(), other.data(), nullptr);
  EXPECT_GT(both, 0.0);
  EXPECT_LT(both, 1.0);
}

}  // namespace
