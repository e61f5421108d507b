// Landmark characters in searches: the worker pool hands every landmark to
// exactly one worker, a search gives the same trees with and without
// workers and reports the exact score of its trees, the two-node optimiser
// against a Steiner tree worked out by hand, the approximation-error
// statistics, the staged margin and minima by searches; the lookahead grid
// passes against an exhaustive search and the plain passes; ratchet and
// drift with landmarks, and the constraints kept by all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "engine/optimisation.h"
#include "engine/char_scoring.h"
#include "engine/search_data.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_search.h"
#include "search/landmark_swapping.h"
#include "landmarks/landmark_threads.h"
#include "search/drift.h"
#include "search/mult.h"
#include "search/ratchet.h"
#include "trees/constraints.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Twelve taxa whose four 2-D landmarks drift along a path, with two
// discrete characters; the points come from a fixed generator of our own.
std::string drifting_matrix(int taxa) {
  uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<double>((x >> 16) & 0x7fff) / 32767.0 - 0.5;
  };
  std::string text = "xread 3 " + std::to_string(taxa) + " &[num]\n";
  for (int t = 0; t < taxa; ++t)
    text += 't' + std::to_string(t) + ' ' + (t > taxa / 2 ? '1' : '0') + (t % 3 == 0 ? '1' : '0') + '\n';
  text += "&[landmark 2d]\n";
  double p[4][2] = {{1, 1}, {5, 2}, {3, 6}, {8, 8}};
  for (int t = 0; t < taxa; ++t) {
    text += 't' + std::to_string(t);
    for (auto& q : p) {
      q[0] += 2 * next();
      q[1] += 2 * next();
      char cell[64];
      std::snprintf(cell, sizeof cell, " %.3f,%.3f", q[0], q[1]);
      text += cell;
    }
    text += "\n";
  }
  return text + ";\n";
}

struct ThreadSetting {
  int kept = lmark_threads;
  ~ThreadSetting() {
    stop_landmark_threads();
    lmark_threads = kept;
  }
};

// The grid settings that the lookahead tests change.
struct GridSettings {
  int cells = lmark_cells, intervals = lmark_intervals, nest = lmark_nest, iterate = lmark_iterate;
  int lookahead = lmark_lookahead, threads = lmark_threads;
  ~GridSettings() {
    ram_unlock_if_held(&search_lock);
    stop_landmark_threads();
    lmark_cells = cells;
    lmark_intervals = intervals;
    lmark_nest = nest;
    lmark_iterate = iterate;
    lmark_lookahead = lookahead;
    lmark_threads = threads;
  }
};

void count_index(int i, void* context) { ++static_cast<std::vector<std::atomic<int>>*>(context)->at(static_cast<size_t>(i)); }

TEST(LandmarkThreads, EveryIndexOfEveryJobRunsOnce) {
  ThreadSetting setting;
  const int kept_used = landmark_chars_used;
  for (int workers : {2, 4, 8}) {
    stop_landmark_threads();
    landmark_chars_used = 1;
    lmark_threads = workers;
    start_landmark_threads();
    ASSERT_EQ(threads_running, 1);
    EXPECT_EQ(thread_count, workers);
    // More jobs than one, fewer indices than workers among them.
    for (int job = 0; job < 50; ++job) {
      const int n = job % 7 == 0 ? 3 : 37;
      std::vector<std::atomic<int>> counts(static_cast<size_t>(n));
      run_landmark_job(n, count_index, &counts);
      for (int i = 0; i < n; ++i) ASSERT_EQ(counts[static_cast<size_t>(i)].load(), 1) << workers << " " << i;
    }
    stop_landmark_threads();
    EXPECT_EQ(threads_running, 0);
  }
  landmark_chars_used = kept_used;
}

// A pool kept up by `lmark xthreads` scores single trees outside searches
// (tcomp collapses its trees by their branch lengths) as the main thread
// alone does: before any search, when the workers have no work arrays yet,
// and after one, whose arrays went with its memory (both crashed once).
TEST(LandmarkThreads, KeptUpPoolScoresSingleTreesAsTheMainThreadDoes) {
  ThreadSetting setting;
  const std::string data = drifting_matrix(12) + "rseed 3; hold 10; mult 2=tbr;";
  const std::string scoring = "length; tcomp 0 0;";
  run_without_echo(data + "lmark threads 0;");
  const std::string serial = run_without_echo(scoring);
  ASSERT_TRUE(contains(serial, "Tree lengths")) << serial;
  for (const char* before : {"", "mult 1=tbr;"}) {
    run_without_echo(data + "lmark threads 4;" + before + "lmark xthreads;");
    ASSERT_EQ(threads_running, 1);
    EXPECT_EQ(run_without_echo(scoring), serial) << before;
    run_without_echo("lmark noxthreads;");
  }
}

// The score mult reports for its best trees.
double reported_best(const std::string& out) {
  const size_t at = out.find("Best score (TBR): ");
  if (at == std::string::npos) return -1.0;
  return std::stod(out.substr(at + 18));
}

TEST(LandmarkSearch, SameTreesWithAndWithoutWorkersAndExactScores) {
  ThreadSetting setting;
  const std::string data = drifting_matrix(12);
  std::vector<std::vector<int>> trees;
  std::vector<double> scores;
  for (const char* threads : {"0", "4"}) {
    const std::string out = run_without_echo(data + "lmark threads " + threads + "; rseed 7; hold 10; mult 4=tbr;");
    ASSERT_TRUE(contains(out, "Best score (TBR)")) << out;
    ASSERT_GE(ntrees, 1);
    scores.push_back(reported_best(out));
    trees.push_back(stored(0));
    // The reported score is the exact score of the tree found.
    ram_unlock_if_held(&search_lock);
    prepare_optimization();
    const double exact = score_tree_by_chars(tree_buffer[0]);
    EXPECT_NEAR(exact, scores.back(), 1e-5) << out;
  }
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_DOUBLE_EQ(scores[0], scores[1]);
}

// Every move the landmark swapper takes, in the full numbering, with the
// score it was taken with.
std::vector<std::pair<std::vector<int>, double>> taken_moves;

void note_taken_move(const int* packed_tree, double score) {
  std::vector<int> full(static_cast<size_t>(node_slots) + 2, 0);
  unpack_tree_copy(packed_tree, full.data());
  taken_moves.emplace_back(std::move(full), score);
}

// Each move taken, scored afresh outside the search, has the score it was
// taken with, serially and with workers, under the staged margins and under
// one wide margin.
TEST(LandmarkSearch, EveryTakenMoveHasItsExactScore) {
  ThreadSetting setting;
  struct HookScope {
    double margin = error_margin;
    int stages = error_stage_count, stdd = error_stage_stdd;
    ~HookScope() {
      landmark_move_taken = nullptr;
      taken_moves.clear();
      error_margin = margin;
      error_stage_count = stages;
      error_stage_stdd = stdd;
    }
  } scope;
  const std::string data = drifting_matrix(12);
  for (const char* margin : {"", "lmark errmargin 40; "})
    for (const char* threads : {"0", "4"}) {
      taken_moves.clear();
      landmark_move_taken = note_taken_move;
      const std::string out =
          run_without_echo(data + margin + "lmark threads " + threads + "; rseed 11; hold 10; mult 3=tbr;");
      landmark_move_taken = nullptr;
      ASSERT_TRUE(contains(out, "Best score (TBR)")) << out;
      ASSERT_FALSE(taken_moves.empty()) << out;
      ram_unlock_if_held(&search_lock);
      prepare_optimization();
      for (const auto& [tree, score] : taken_moves)
        EXPECT_NEAR(score_tree_by_chars(tree.data()), score, 1e-9 * std::max(1.0, score)) << margin << threads;
    }
}

LandmarkRecord plane_record() {
  LandmarkRecord r;
  r.dims = 2;
  r.maxdist = 5;
  r.min_x = -1, r.max_x = 5, r.min_y = -1, r.max_y = 3;
  return r;
}

TEST(TwoNodeOptimiser, MatchesSteinerTreesWorkedOutByHand) {
  const LandmarkRecord r = plane_record();
  LandmarkPoint p{9, 9, 0}, q{9, 9, 0};
  // A 4 x 2 rectangle joined as (A B) (C D): both Steiner points meet their
  // branches at 120 degrees, length 4 + 2 sqrt(3).
  const double length = optimize_two_nodes(r, {0, 0, 0}, {0, 2, 0}, {4, 0, 0}, {4, 2, 0}, &p, &q);
  EXPECT_NEAR(length, 4 + 2 * std::sqrt(3.0), 1e-4);
  EXPECT_NEAR(p.y, 1.0, 1e-3);
  EXPECT_NEAR(p.x, 1 / std::sqrt(3.0), 1e-3);
  EXPECT_NEAR(q.x, 4 - 1 / std::sqrt(3.0), 1e-3);
  // A = B and C = D: P on A, Q on C, one branch between them.
  const double flat = optimize_two_nodes(r, {1, 1, 0}, {1, 1, 0}, {4, 3, 0}, {4, 3, 0}, &p, &q);
  EXPECT_NEAR(flat, std::sqrt(13.0), 1e-6);
}

struct MarginSettings {
  double margin = error_margin;
  int stages = error_stage_count, report = lmark_report_errors, used = landmark_chars_used, stdd = error_stage_stdd;
  ~MarginSettings() {
    error_stage_stdd = stdd;
    error_margin = margin;
    error_stage_count = stages;
    lmark_report_errors = report;
    landmark_chars_used = used;
  }
};

TEST(ApproximationErrors, BinsAndStatistics) {
  MarginSettings kept;
  error_margin = 0.0;
  landmark_chars_used = 1;
  reset_landmark_error_stats();
  EXPECT_EQ(report_landmark_error(0, 4), 0.0);  // no cases: every statistic is 0
  // Estimated change 1 against exact 1.007: -0.7 %, truncated into bin 0 of
  // the under-estimates; against 0.993: +0.7 %, rounded into bin 1.
  record_approximation_error(11.0, 11.007, 10.0);
  EXPECT_EQ(report_landmark_error(0, 4), 1.0);
  EXPECT_EQ(report_landmark_error(0, 1), 100.0);  // one case: spread 100
  record_approximation_error(11.0, 10.993, 10.0);
  EXPECT_EQ(report_landmark_error(0, 4), 2.0);
  EXPECT_DOUBLE_EQ(report_landmark_error(0, 0), 0.5);
  EXPECT_EQ(report_landmark_error(0, 2), 0.0);
  EXPECT_EQ(report_landmark_error(0, 3), 1.0);
  // sqrt((0.5 - 0)^2 + (0.5 - 1)^2) / (2 - 1).
  EXPECT_NEAR(report_landmark_error(0, 1), std::sqrt(0.5), 1e-12);
  // Far beyond 100 % counts as 100; an estimate equal to the base as 0.
  record_approximation_error(11.0, 100.0, 10.0);
  EXPECT_EQ(report_landmark_error(0, 2), -100.0);
  record_approximation_error(10.0, 12.0, 10.0);
  EXPECT_EQ(report_landmark_error(0, 4), 4.0);
  EXPECT_EQ(report_landmark_error(0, 9), -1.0);
  // A margin of 100 % keeps no statistics.
  error_margin = 1.0;
  EXPECT_EQ(report_landmark_error(0, 4), 0.0);
}

TEST(ApproximationErrors, StagedMargin) {
  MarginSettings kept;
  error_stage_count = 2;
  error_stage_start[0] = 15, error_stage_start[1] = 66;
  error_stage_margin[0] = 0.05, error_stage_margin[1] = 0.15;
  EXPECT_EQ(staged_error_margin(14, 100), 0.0);
  EXPECT_EQ(staged_error_margin(15, 100), 0.05);
  EXPECT_EQ(staged_error_margin(65, 100), 0.05);
  EXPECT_EQ(staged_error_margin(66, 100), 0.15);
  error_stage_count = 0;
  error_margin = 0.3;
  EXPECT_EQ(staged_error_margin(1, 100), 0.3);
}

// Within a swap the stages only go forward, each beginning restarts the
// count, and the last takes the observed error under the rule: two cases of
// +0.7 % and -0.7 % give mean 0.5 and spread sqrt(0.5), so one standard
// deviation makes (0.5 + 0.70711) % = 0.0120711.
TEST(ApproximationErrors, StagesOfASwapGoForwardAndTheLastTakesTheObservedError) {
  MarginSettings kept;
  error_stage_count = 2;
  error_stage_start[0] = 15, error_stage_start[1] = 66;
  error_stage_margin[0] = 0.05, error_stage_margin[1] = 0.15;
  error_stage_stdd = 0;
  MarginSchedule s;
  EXPECT_FALSE(advance_margin_stage(s, 14, 100));
  EXPECT_EQ(s.margin, 0.0);
  EXPECT_TRUE(advance_margin_stage(s, 15, 100));
  EXPECT_EQ(s.margin, 0.05);
  EXPECT_FALSE(advance_margin_stage(s, 1, 100));  // restarted: no way back
  EXPECT_EQ(s.margin, 0.05);
  EXPECT_TRUE(advance_margin_stage(s, 66, 100));
  EXPECT_EQ(s.margin, 0.15);
  EXPECT_FALSE(advance_margin_stage(s, 99, 100));
  for (int rule : {100, -100}) {
    landmark_chars_used = 1;
    error_margin = 0.0;
    reset_landmark_error_stats();
    reset_landmark_stage_stats();
    record_approximation_error(11.0, 11.007, 10.0);
    record_approximation_error(11.0, 10.993, 10.0);
    error_stage_stdd = rule;
    MarginSchedule observed;
    EXPECT_TRUE(advance_margin_stage(observed, 70, 100));  // both stages at once
    EXPECT_EQ(observed.stage, 2);
    // The larger of 0.15 and the observed error, or the smaller.
    EXPECT_NEAR(observed.margin, rule > 0 ? 0.15 : (0.5 + std::sqrt(0.5)) * 0.01, 1e-12) << rule;
  }
}

TEST(LandmarkMinima, SearchesGiveScoresAboveTheLowerBound) {
  const std::string out = run_without_echo(drifting_matrix(9) + "rseed 3; lmark usmin =! .;");
  ASSERT_TRUE(contains(out, "Calculated minima for 4 landmarks")) << out;
  for (int p = 0; p < 4; ++p) {
    const double found = landmark_minima[p];
    landmark_minima[p] = -1.0;
    const double bound = get_landmark_min_score(2, p);
    EXPECT_GE(found, bound - 1e-9) << p;
    EXPECT_GT(found, 0.0);
  }
}

// ---- Lookahead grid passes ---------------------------------------------------

// Four taxa, one 2-D landmark: t0, t1 near each other, t2, t3 far off.
const LandmarkPoint quartet[4] = {{0.0, 0.0, 0}, {0.4, 1.0, 0}, {4.0, 0.3, 0}, {3.5, 1.5, 0}};

std::string quartet_matrix() {
  std::string text = "xread 1 4\n&[landmark 2d]\n";
  for (int t = 0; t < 4; ++t) {
    char row[96];
    std::snprintf(row, sizeof row, "t%d %.3f,%.3f\n", t, quartet[t].x, quartet[t].y);
    text += row;
  }
  return text + ";\n";
}

double plane_distance(const LandmarkPoint& a, const LandmarkPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Without nesting and the iterative pass, the landmark's length on a tree
// is the shortest tree whose two internal nodes stand on candidates: the
// 3 x 3 grid over the points' frame and the four points themselves. By
// exhaustive search over every pair of candidates and all three
// topologies, in units of the largest distance between two taxa (the
// landmark's factor).
double quartet_optimum() {
  double lo_x = 1e9, hi_x = -1e9, lo_y = 1e9, hi_y = -1e9, largest = 0;
  for (const LandmarkPoint& p : quartet) {
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    for (const LandmarkPoint& q : quartet) largest = std::max(largest, plane_distance(p, q));
  }
  std::vector<LandmarkPoint> candidates;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) candidates.push_back({lo_x + i * (hi_x - lo_x) / 2, lo_y + j * (hi_y - lo_y) / 2, 0});
  for (const LandmarkPoint& p : quartet) candidates.push_back(p);
  const int pairs[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
  double best = 1e18;
  for (const auto& q : pairs)
    for (const LandmarkPoint& X : candidates)
      for (const LandmarkPoint& Y : candidates)
        best = std::min(best, plane_distance(X, quartet[q[0]]) + plane_distance(X, quartet[q[1]]) +
                                  plane_distance(X, Y) + plane_distance(Y, quartet[q[2]]) +
                                  plane_distance(Y, quartet[q[3]]));
  return best / largest;
}

TEST(LandmarkLookahead, GridOptimumOfAQuartetMatchesExhaustiveSearch) {
  GridSettings kept;
  const double expected = quartet_optimum();
  for (const char* lookahead : {"lookahead", "nolookahead"}) {
    const std::string out = run_without_echo(quartet_matrix() +
                                             "lmark threads 0; lmark cells 3; lmark nest 0; lmark noiterate; lmark " +
                                             lookahead + "; rseed 1; mult 2=tbr;");
    EXPECT_NEAR(reported_best(out), expected, 2e-5) << lookahead << "\n" << out;
  }
}

// The passes give the costs of the plain ones bit for bit: the same trees
// and scores, nested and iterated as by default, and the reported score is
// the tree's score outside the search.
TEST(LandmarkLookahead, SameTreesAndScoresAsThePlainPasses) {
  GridSettings kept;
  const std::string data = drifting_matrix(12);
  std::vector<std::vector<int>> trees;
  std::vector<double> scores;
  for (const char* lookahead : {"lookahead", "nolookahead"}) {
    const std::string out =
        run_without_echo(data + "lmark threads 0; lmark " + lookahead + "; rseed 5; hold 10; mult 3=tbr;");
    ASSERT_TRUE(contains(out, "Best score (TBR)")) << out;
    scores.push_back(best_score);
    trees.push_back(stored(0));
    ram_unlock_if_held(&search_lock);
    prepare_optimization();
    EXPECT_NEAR(score_tree_by_chars(tree_buffer[0]), reported_best(out), 1e-5) << lookahead;
  }
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_EQ(scores[0], scores[1]);
}

TEST(LandmarkLookahead, RefusedWithWorkerThreads) {
  GridSettings kept;
  const std::string out = run_without_echo(drifting_matrix(8) + "lmark threads 2; lmark lookahead; mult 1=tbr;");
  EXPECT_TRUE(contains(out, "Multithreading can't be used with \"lookahead\"")) << out;
}

// ---- Ratchet and drift with landmarks ------------------------------------------

// The score "Saved N trees of score S" reports.
double saved_score(const std::string& out) {
  const size_t at = out.find(" trees of score ");
  if (at == std::string::npos) return -1.0;
  return std::stod(out.substr(at + 16));
}

// Ratchet and drift end on trees whose reported score is their score outside
// the search, and give the same trees for the same seed serially and with
// workers.
TEST(LandmarkPerturbation, RatchetAndDriftExactAndTheSameWithWorkers) {
  GridSettings kept;
  struct PerturbationSettings {
    RatchetSettings ratchet = ratchet_settings;
    DriftSettings drift = drift_settings;
    int iterations = ratchet_iteration_setting;
    ~PerturbationSettings() {
      ratchet_settings = ratchet;
      drift_settings = drift;
      ratchet_iteration_setting = iterations;
    }
  } perturbation;
  const std::string data = drifting_matrix(12);
  for (const char* command : {"ratchet=iter 4 numsubs 6;", "drift=iter 4 numsubs 6;"}) {
    std::vector<std::vector<int>> trees;
    std::vector<double> scores;
    for (const char* threads : {"0", "3"}) {
      const std::string out = run_without_echo(data + "lmark threads " + threads +
                                               "; rseed 9; hold 10; mult 1=tbr; rseed 4; " + command);
      const double reported = saved_score(out);
      ASSERT_GT(reported, 0.0) << command << "\n" << out;
      ASSERT_GE(ntrees, 1) << out;
      trees.push_back(stored(0));
      scores.push_back(reported);
      ram_unlock_if_held(&search_lock);
      prepare_optimization();
      for (int t = 0; t < ntrees; ++t) EXPECT_NEAR(score_tree_by_chars(tree_buffer[t]), reported, 1e-5) << command << t;
    }
    EXPECT_EQ(trees[0], trees[1]) << command;
    EXPECT_EQ(scores[0], scores[1]) << command;
  }
}

// Under a constraint that the data contradict (t1 with t11, at the two ends
// of the drift), the swappers and the perturbations keep every tree within
// it, while the search without it does not find it.
TEST(LandmarkPerturbation, SearchesKeepTheConstraints) {
  GridSettings kept;
  struct PerturbationSettings {
    RatchetSettings ratchet = ratchet_settings;
    DriftSettings drift = drift_settings;
    int iterations = ratchet_iteration_setting;
    ~PerturbationSettings() {
      run_without_echo("constrain -; force ];");
      ratchet_settings = ratchet;
      drift_settings = drift;
      ratchet_iteration_setting = iterations;
    }
  } perturbation;
  const std::string data = drifting_matrix(12);
  run_without_echo(data + "lmark threads 0; rseed 2; hold 10; mult 2=tbr;");
  ASSERT_GE(ntrees, 1);
  run_without_echo("force + [t1 t11];");
  EXPECT_EQ(check_tree_constraints(tree_buffer[0]), 0);
  for (const char* command : {"mult 2=tbr;", "ratchet=iter 3 numsubs 6;", "drift=iter 3 numsubs 6;"}) {
    const std::string out = run_without_echo(std::string("constrain =; rseed 3; hold 10; ") + command);
    ASSERT_GE(ntrees, 1) << command << out;
    for (int t = 0; t < ntrees; ++t) EXPECT_EQ(check_tree_constraints(tree_buffer[t]), 1) << command << " " << t;
  }
}

// Under extended implied weighting a weighting set shares one fit among its
// members, which a landmark character cannot join with ordinary ones: such
// a set refuses the search and leaves the trees as they were. Sets of one
// kind, an inactive member, extended or plain implied weighting off all
// let it run.
TEST(LandmarkSearch, WeightingSetsMixingLandmarkAndOtherCharactersRefuseSearches) {
  ThreadSetting setting;
  const std::string data =
      "kimp=3; xread 2 4\n&[num]\na 0\nb 0\nc 1\nd 1\n&[landmark 2d]\na 0,0\nb 1,0\nc 5,5\nd 6,5\n;\n"
      "lmark threads 0; rseed 1; xkimp=; tread (a (b (c d)));";
  const char* refusal = "Cannot search trees with weighting sets mixing landmark and non-landmark chars.";
  struct Case {
    const char* sets;
    bool refused;
  };
  const Case cases[] = {{"xkimp [0 1;", true},          {"xkimp [0; xkimp [1;", false}, {"xkimp [1;", false},
                        {"xkimp [0 1; ccode ] 0;", false}, {"xkimp [0 1; ccode ] 1;", false},
                        {"xkimp [0 1; xkimp -;", false}, {"xkimp [0 1; kimp -;", false}};
  for (const Case& c : cases) {
    run_without_echo(data + c.sets);
    const std::vector<std::vector<int>> read = stored_trees();
    const std::string out = run_without_echo("mult 2=tbr;");
    EXPECT_EQ(contains(out, refusal), c.refused) << c.sets << "\n" << out;
    EXPECT_EQ(contains(out, "Best score"), !c.refused) << c.sets << "\n" << out;
    if (c.refused) {
      EXPECT_EQ(stored_trees(), read) << c.sets;
    }
  }
  run_without_echo("kimp -; xwipe;");
}

// The landmark swapper keeps the trees it reaches instead of reporting its
// moves, so nothing that collapses or counts by swapping can use it: the
// SPR and TBR rules collapse as rule 3 does (with a note), and the move
// counts and the Bremer supports by TBR are refused; the trees in memory
// stay as they were (the move counts once crashed on a tree the swapper
// had overwritten).
TEST(LandmarkSearch, SwapCollapsingAndMoveCountsLeaveTheBufferAlone) {
  ThreadSetting setting;
  const std::string data =
      drifting_matrix(8) + "lmark threads 0; tread (t0 (t1 (t2 (t3 (t4 (t5 (t6 t7))))))) * (t0 ((t1 t2) (t3 (t4 (t5 "
                           "(t6 t7)))))) * (t0 (t7 (t6 (t5 (t4 (t3 (t2 t1)))))));";
  run_without_echo(data + "collapse 3;");
  const std::string rule3 = run_without_echo("nelsen;");
  ASSERT_TRUE(contains(rule3, "Strict consensus")) << rule3;
  const std::vector<std::vector<int>> read = stored_trees();
  ASSERT_EQ(read.size(), 3u);
  for (const char* rule : {"spr", "tbr"}) {
    run_without_echo(std::string("collapse ") + rule + ";");
    const std::string consensus = run_without_echo("nelsen;");
    EXPECT_TRUE(contains(consensus, rule3.substr(rule3.find("Strict consensus")))) << consensus;
    EXPECT_EQ(stored_trees(), read) << rule;
  }
  EXPECT_TRUE(contains(run_without_echo("chkmoves;"), "Sorry, TBR moves can't be counted with landmark characters"));
  EXPECT_EQ(stored_trees(), read);
  EXPECT_TRUE(contains(run_without_echo("subopt 1; bsupport !0;"),
                       "TBR-checking for Bremer supports cannot be done with landmark characters"));
  EXPECT_EQ(stored_trees(), read);
  run_without_echo("collapse 3; subopt 0; xwipe;");
}

// The landmark swapper stores the trees it reaches in the buffer; swapping
// several trees with mulpars then went on with the engine's working tree
// on the row just stored, and the next tree was copied over it (or the
// command stopped with an internal error). Every tree is swapped now, and
// the trees kept are all different.
TEST(LandmarkSearch, SwappingSeveralTreesKeepsEveryStoredTree) {
  ThreadSetting setting;
  const std::string data =
      "xread 2 7\n&[num]\na 0\nb 1\nc 1\nd 0\ne 1\nf 0\ng 1\n&[landmark 2d]\na 0.0,0.0 1.0,1.0 0.2,0.3\n"
      "b 0.4,1.0 1.2,0.8 0.1,0.5\nc 4.0,0.3 3.1,0.7 2.2,0.1\nd 3.5,1.5 2.9,1.1 2.0,0.4\ne 1.0,2.0 0.5,2.2 1.1,1.9\n"
      "f 2.5,0.5 2.0,0.9 1.6,0.2\ng 0.3,3.0 0.2,2.9 0.3,2.5\n;\nlmark threads 0; tread (a (b (c (d (e (f g)))))) * "
      "(a ((b c) (d (e (f g))))) * (a (g (c (d (e (f b))))));";
  const std::string read = run_without_echo(data + "hold 100; collapse none;");
  ASSERT_EQ(ntrees, 3) << read;
  const std::string out = run_without_echo("subopt 3; bbreak=tbr mulpars;");
  EXPECT_FALSE(contains(out, "nternal error")) << out;
  EXPECT_TRUE(contains(out, "Completed TBR branch-swapping")) << out;
  const std::vector<std::vector<int>> kept = stored_trees();
  ASSERT_GT(kept.size(), 3u) << out;
  for (size_t a = 0; a < kept.size(); ++a)
    for (size_t b = a + 1; b < kept.size(); ++b) EXPECT_NE(kept[a], kept[b]) << "trees " << a << " and " << b;
  run_without_echo("collapse 3; subopt 0; xwipe;");
}

}  // namespace

namespace {

void fail_on_index_five(int i, void* context) {
  if (i == 5) throw std::bad_alloc();
  count_index(i, context);
}

}  // namespace

// Running out of memory inside a worker ends the command with the program's
// message, not the program (an exception leaving a thread calls terminate);
// the pool and the data are left as they were for the next command.
TEST(LandmarkThreads, AFailureOnAWorkerIsThrownOnTheMainThread) {
  ThreadSetting setting;
  run_without_echo(drifting_matrix(12) + "lmark threads 4; hold 10;");
  const int kept_used = landmark_chars_used;
  landmark_chars_used = 1;
  lmark_threads = 4;
  start_landmark_threads();
  ASSERT_EQ(threads_running, 1);
  prepare_worker_work(4);
  ASSERT_EQ(worker_work_count(), 4);
  std::vector<std::atomic<int>> counts(37);
  EXPECT_THROW(run_landmark_job(37, fail_on_index_five, &counts), std::bad_alloc);
  {
    OutputCapture capture;
    EXPECT_EQ(guarded_call([] {
                std::vector<std::atomic<int>> again(37);
                run_landmark_job(37, fail_on_index_five, &again);
              }),
              0);
    EXPECT_TRUE(contains(capture.str(), "Not enough memory to complete the command")) << capture.str();
  }
  // The next job runs every index once.
  std::vector<std::atomic<int>> next(37);
  run_landmark_job(37, count_index, &next);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(next[static_cast<size_t>(i)].load(), 1) << i;
  forget_worker_work();
  stop_landmark_threads();
  landmark_chars_used = kept_used;
  const std::string out = run_without_echo("lmark threads 0; rseed 3; mult 2=tbr;");
  EXPECT_TRUE(contains(out, "Best score (TBR)")) << out;
}
