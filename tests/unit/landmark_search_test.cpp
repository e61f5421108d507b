// Landmark characters in searches: the worker pool hands every landmark to
// exactly one worker, a search gives the same trees with and without
// workers and reports the exact score of its trees, the two-node optimiser
// against a Steiner tree worked out by hand, the approximation-error
// statistics, the staged margin and minima by searches.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/optimisation.h"
#include "engine/char_scoring.h"
#include "interp/arena.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_search.h"
#include "landmarks/landmark_threads.h"
#include "search/search_state.h"
#include "test_fixtures.h"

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
  int stages = error_stage_count, report = lmark_report_errors, used = landmark_chars_used;
  ~MarginSettings() {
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

}  // namespace
