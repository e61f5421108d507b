#include "weights/minmax_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/minmax_cache.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "interp/settings.h"
#include "landmarks/landmark_data.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/sankoff_minmax.h"

namespace {

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A data set built in storage the test owns; the globals point at it while
// it lives.
class TestData : public HandData {
 public:
  TestData(int taxa, int chars, int width) { build(taxa, chars, width, false); }
  ~TestData() { release(); }

  uint32_t cell(int t, int c) const { return get_cell(t, c); }
  void continuous(int c, int t, uint32_t low, uint32_t high) {
    reinterpret_cast<uint32_t*>(matrix_rows[t])[c] = (high << 16) | low;
  }
  void recompute() {
    for (auto& r : records_) r.minmax_dirty = 1;
    minmax_valid = 0;
    compute_minmax_steps();
  }
};

class MinmaxSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    reset_globals();
  }
  void TearDown() override { reset_globals(); }
  static void reset_globals() {
    minmax_valid = 0;
    minmax_active_only = 0;
    exact_minima = 0;
    soft_minmax_mode = 0;
    sankoff_approx_warned = 0;
    seclevel = 0;
    kimp_on = 0;
    xkimp_on = 0;
    individual_concavities = 0;
    char_wt_set = nullptr;
    char_constant_weight = nullptr;
    warn_dialogs = 0;
    user_max_applied = 0;
    fill_sankoff = 1;
    outgroup = 0;
    char_config = nullptr;
    config_npoints = nullptr;
  }
};

// ---------------------------------------------------------------------------
// Census

TEST_F(MinmaxSteps, CensusCountsObservedSharedAndHighestStates) {
  TestData d(5, 2, 2);
  const uint32_t q = missing_mask;
  d.column(0, {bits({0}), bits({2}), bits({2}), q, bits({5})});
  d.column(1, {bits({1}), q, q, q, q});
  taxon_active[4] = 0;
  d.recompute();
  CharRecord& r = d.rec(0);
  // Every taxon is considered unless only the active ones are asked for.
  EXPECT_EQ(r.observed_states, bits({0, 2, 5}));
  EXPECT_EQ(r.shared_states, bits({2}));
  EXPECT_EQ(r.nstates, 6u);
  EXPECT_EQ(r.nstates_all, 6u);
  EXPECT_EQ(r.at_most_two_states, 0);
  EXPECT_EQ(r.minmax_dirty, 0);
  EXPECT_EQ(minmax_valid, 1);
  // One state observed: 0 and 0, uninformative, nstates that state + 1.
  EXPECT_EQ(d.rec(1).observed_states, bits({1}));
  EXPECT_EQ(d.rec(1).nstates, 2u);
  EXPECT_EQ(d.rec(1).min_steps, 0);
  EXPECT_EQ(d.rec(1).max_steps, 0);
  EXPECT_EQ(d.rec(1).informative, 0);
  EXPECT_EQ(d.rec(1).at_most_two_states, 1);

  // Active taxa only: the inactive taxon's state leaves observed_states and
  // nstates but still counts in nstates_all.
  minmax_active_only = 1;
  d.recompute();
  EXPECT_EQ(r.observed_states, bits({0, 2}));
  EXPECT_EQ(r.nstates, 3u);
  EXPECT_EQ(r.nstates_all, 6u);
  EXPECT_EQ(r.at_most_two_states, 1);
  EXPECT_EQ(r.min_steps, 1);
  EXPECT_EQ(r.max_steps, 1);
}

TEST_F(MinmaxSteps, NothingObservedGivesZeroAndTheTopBitIsNotTestedForMissing) {
  TestData d(3, 2, 1);
  d.column(0, {0xFF, 0x7F, 0xFF});
  // 0x7F holds every state below the top bit: missing as well.
  d.column(1, {0x7F, bits({3}), bits({3})});
  d.rec(0).max_steps = 5;
  d.rec(0).min_steps = 2;
  d.rec(0).informative = 1;
  d.recompute();
  EXPECT_EQ(d.rec(0).observed_states, 0u);
  EXPECT_EQ(d.rec(0).nstates, 0u);
  EXPECT_EQ(d.rec(0).nstates_all, 0u);
  EXPECT_EQ(d.rec(0).max_steps, 0);
  EXPECT_EQ(d.rec(0).min_steps, 0);
  EXPECT_EQ(d.rec(0).informative, 0);
  EXPECT_EQ(d.rec(1).observed_states, bits({3}));
  EXPECT_EQ(d.rec(1).nstates, 4u);
}

TEST_F(MinmaxSteps, AdditivePolymorphicCellsAreWidenedIntoRangesInTheMatrix) {
  TestData d(4, 1, 2);
  d.column(0, {bits({0}), bits({1}), bits({1, 3}), bits({0, 1})});
  d.rec(0).additive = 1;
  OutputCapture out;
  d.recompute();
  EXPECT_EQ(out.str(), "Warning: char.  0 , taxon 2 , converted to range        \n");
  EXPECT_EQ(d.cell(2, 0), bits({1, 2, 3}));
  EXPECT_EQ(d.cell(3, 0), bits({0, 1}));
  EXPECT_EQ(d.rec(0).observed_states, bits({0, 1, 2, 3}));
  // The matrix keeps the range: nothing to widen the next time.
  out.clear();
  d.recompute();
  EXPECT_EQ(out.str(), "");

  // Sankoff characters and non-additive ones are not widened; neither are
  // the cells of taxa that are not considered.
  TestData e(3, 2, 2);
  e.column(0, {bits({0, 2}), bits({0}), bits({1})});
  e.column(1, {bits({0, 2}), bits({0}), bits({1})});
  e.rec(1).additive = 1;
  minmax_active_only = 1;
  taxon_active[0] = 0;
  e.recompute();
  EXPECT_EQ(e.cell(0, 0), bits({0, 2}));
  EXPECT_EQ(e.cell(0, 1), bits({0, 2}));
}

// ---------------------------------------------------------------------------
// Discrete characters by hand

struct HandCase {
  const char* name;
  bool additive;
  std::vector<std::vector<int>> cells;  // {} is missing
  int min, max, informative, has_polymorphism;
};

TEST_F(MinmaxSteps, HandWorkedDiscreteCharacters) {
  const std::vector<HandCase> cases = {
      {"non-additive 0 0 1 2", false, {{0}, {0}, {1}, {2}}, 2, 2, 0, 0},
      {"additive 0 0 2 2", true, {{0}, {0}, {2}, {2}}, 2, 4, 1, 0},
      {"non-additive 0 0 1 1 2", false, {{0}, {0}, {1}, {1}, {2}}, 2, 3, 1, 0},
      {"additive 0 3 3 3", true, {{0}, {3}, {3}, {3}}, 3, 3, 0, 0},
      {"additive 0 1 2 3 3", true, {{0}, {1}, {2}, {3}, {3}}, 3, 5, 1, 0},
      {"one terminal with data", false, {{2}, {}, {}, {}}, 0, 0, 0, 0},
      {"one polymorphic terminal", false, {{1, 2}, {}, {}}, 0, 0, 0, 1},
      // Mono {0,1}; [01] shares; [23] adds one. Roots 0 and 1 cost 2.
      {"non-additive with polymorphism", false, {{0}, {1}, {0, 1}, {2, 3}}, 2, 2, 0, 1},
      // Mono range 1-2; [45] lies above: 2 more. Max: root 2 costs
      // 1 + 0 + 2 (to 4) = 3.
      {"additive with polymorphism", true, {{1}, {2}, {4, 5}}, 3, 3, 0, 1},
      // No monomorphic terminal: the interval from the lowest highest
      // state (1) up to the highest lowest state (4) is 3 long.
      {"additive polymorphic only", true, {{0, 1}, {4, 5}, {2, 3}}, 3, 3, 0, 1},
      {"additive overlapping ranges", true, {{0, 1, 2}, {2, 3}, {1, 2}}, 0, 0, 0, 1},
  };
  for (const HandCase& hc : cases) {
    SCOPED_TRACE(hc.name);
    TestData d(static_cast<int>(hc.cells.size()), 1, 2);
    std::vector<uint32_t> col;
    for (const auto& s : hc.cells) {
      uint32_t v = 0;
      for (int x : s) v |= uint32_t{1} << x;
      col.push_back(s.empty() ? missing_mask : v);
    }
    d.column(0, col);
    d.rec(0).additive = hc.additive;
    OutputCapture out;
    d.recompute();
    EXPECT_EQ(d.rec(0).min_steps, hc.min);
    EXPECT_EQ(d.rec(0).max_steps, hc.max);
    EXPECT_EQ(d.rec(0).informative, hc.informative);
    EXPECT_EQ(d.rec(0).has_polymorphism, hc.has_polymorphism);
  }
}

TEST_F(MinmaxSteps, ExactMinimaForNonAdditivePolymorphicCharacters) {
  // [01] [02] [12] and 3: the greedy count takes [12] and finds the others
  // met, one step; exactly, two of 0, 1, 2 are needed besides 3.
  TestData d(4, 2, 2);
  d.column(0, {bits({0, 1}), bits({0, 2}), bits({1, 2}), bits({3})});
  d.column(1, {bits({0, 1}), bits({0, 2}), bits({1, 2}), bits({3})});
  d.rec(1).additive = 1;  // additive characters keep the ordinary count
  OutputCapture out;      // [02] of the additive character becomes a range
  d.recompute();
  EXPECT_EQ(d.rec(0).min_steps, 1);
  EXPECT_EQ(d.rec(0).max_steps, 2);
  EXPECT_EQ(d.rec(0).informative, 1);
  const int additive_min = d.rec(1).min_steps, additive_max = d.rec(1).max_steps;

  exact_minima = 1;
  first_child = nullptr;
  d.recompute();
  EXPECT_EQ(d.rec(0).min_steps, 2);
  EXPECT_EQ(d.rec(0).max_steps, 2);
  EXPECT_EQ(d.rec(0).informative, 0);
  EXPECT_EQ(d.rec(0).has_polymorphism, 1);
  EXPECT_EQ(soft_minmax_mode, 0);
  EXPECT_EQ(d.rec(1).min_steps, additive_min);
  EXPECT_EQ(d.rec(1).max_steps, additive_max);

  // The bush is laid out in the shared work arrays when they exist.
  std::vector<int> fc(8, -7), ns(8, -7), cc(8, -7), nl(8, -7);
  first_child = fc.data();
  next_sister = ns.data();
  child_counts = cc.data();
  node_list = nl.data();
  minmax_active_only = 1;
  taxon_active[1] = 0;
  d.recompute();
  EXPECT_EQ(cc[4], 3);
  EXPECT_EQ(fc[4], 0);
  EXPECT_EQ(ns[0], 2);
  EXPECT_EQ(ns[2], 3);
  EXPECT_EQ(ns[3], -1);
  EXPECT_EQ(nl[0], 4);
  // Without taxon 1 ([02]), 3 and one of 1 or 2 suffice.
  EXPECT_EQ(d.rec(0).min_steps, 1);
  first_child = next_sister = child_counts = node_list = nullptr;
}

// ---------------------------------------------------------------------------
// Continuous characters

TEST_F(MinmaxSteps, ContinuousCharacters) {
  TestData d(4, 3, 4);
  for (int c = 0; c < 3; ++c) {
    d.rec(c).is_continuous = 1;
    d.rec(c).char_type = type_continuous;
    d.rec(c).additive = 1;
    for (int t = 0; t < 4; ++t) d.continuous(c, t, 0, 0xFFFF);  // missing
  }
  // 1.0-2.0 and 1.5-3.0 overlap.
  d.continuous(0, 0, 1000, 2000);
  d.continuous(0, 1, 1500, 3000);
  // 1.0, 2.0 and 4.0: minimum 3.0; root 2.0 costs 1.0 + 2.0 = 3.0.
  d.continuous(1, 0, 1000, 1000);
  d.continuous(1, 1, 2000, 2000);
  d.continuous(1, 3, 4000, 4000);
  // 1.0, 1.0, 3.0, 3.5: minimum 2.5; roots 1.0 and 3.0 cost 4.5 and 4.5.
  d.continuous(2, 0, 1000, 1000);
  d.continuous(2, 1, 1000, 1000);
  d.continuous(2, 2, 3000, 3000);
  d.continuous(2, 3, 3500, 3500);
  d.rec(0).observed_states = 7;
  d.recompute();
  EXPECT_EQ(d.rec(0).informative, 0);
  EXPECT_EQ(d.rec(0).min_steps, 0);
  EXPECT_EQ(d.rec(0).max_steps, 0);
  EXPECT_EQ(d.rec(0).observed_states, 0u);
  EXPECT_DOUBLE_EQ(d.rec(0).cont_min_steps, 0.0);
  EXPECT_EQ(d.rec(0).nstates, 3000u);  // largest upper end
  EXPECT_EQ(d.rec(0).at_most_two_states, 0);

  EXPECT_DOUBLE_EQ(d.rec(1).cont_min_steps, 3.0);
  EXPECT_DOUBLE_EQ(d.rec(1).cont_max_steps, 3.0);
  EXPECT_EQ(d.rec(1).informative, 0);
  EXPECT_EQ(d.rec(1).min_steps, 0);
  EXPECT_EQ(d.rec(1).max_steps, 0);
  EXPECT_EQ(d.rec(1).nstates_all, 4000u);

  EXPECT_DOUBLE_EQ(d.rec(2).cont_min_steps, 2.5);
  EXPECT_DOUBLE_EQ(d.rec(2).cont_max_steps, 4.5);
  EXPECT_EQ(d.rec(2).informative, 1);
  EXPECT_EQ(d.rec(2).min_steps, 1);
  EXPECT_EQ(d.rec(2).max_steps, 2);
  EXPECT_EQ(active_continuous_end, 3);

  // Only the active taxa: without 3.5 the minimum is 2.0 and root 1.0
  // costs 2.0 as well.
  minmax_active_only = 1;
  taxon_active[3] = 0;
  d.rec(2).active = 0;
  d.recompute();
  EXPECT_DOUBLE_EQ(d.rec(2).cont_min_steps, 2.0);
  EXPECT_DOUBLE_EQ(d.rec(2).cont_max_steps, 2.0);
  EXPECT_EQ(d.rec(2).informative, 0);
  EXPECT_EQ(active_continuous_end, 2);
}

// The most steps of a continuous character (the bush's best root) against
// a brute force over every value between the lowest and the highest end, on
// random ranges, points and missing cells.
TEST_F(MinmaxSteps, ContinuousMaximaEqualTheBestRootOfABruteForce) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 20; ++round) {
    const int taxa = 3 + static_cast<int>(rng() % 40);
    TestData d(taxa, 1, 4);
    d.rec(0).is_continuous = 1;
    d.rec(0).char_type = type_continuous;
    d.rec(0).additive = 1;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (int t = 0; t < taxa; ++t) {
      if (rng() % 5 == 0) {
        d.continuous(0, t, 0, 0xFFFF);  // missing
        continue;
      }
      const uint32_t low = rng() % 3000, high = rng() % 3 == 0 ? low + rng() % 800 : low;
      d.continuous(0, t, low, high);
      ranges.emplace_back(low, high);
    }
    d.recompute();
    if (ranges.empty()) continue;
    int64_t lowest = 0xFFFF, highest = 0, top_low = 0, bottom_high = 0xFFFF;
    for (const auto& [low, high] : ranges) {
      lowest = std::min(lowest, low);
      highest = std::max(highest, high);
      top_low = std::max(top_low, low);
      bottom_high = std::min(bottom_high, high);
    }
    if (top_low < bottom_high) continue;  // all ranges share a value: not informative
    int64_t best = std::numeric_limits<int64_t>::max();
    for (int64_t x = lowest; x <= highest; ++x) {
      int64_t sum = 0;
      for (const auto& [low, high] : ranges) sum += x > high ? x - high : low > x ? low - x : 0;
      best = std::min(best, sum);
    }
    EXPECT_DOUBLE_EQ(d.rec(0).cont_max_steps, static_cast<double>(best) * 0.001) << "round " << round;
    EXPECT_DOUBLE_EQ(d.rec(0).cont_min_steps, static_cast<double>(top_low - bottom_high) * 0.001) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Landmarks, sectors and the cache

TEST_F(MinmaxSteps, LandmarkCharactersAreAlwaysInformative) {
  TestData d(3, 2, 2);
  int configs[2] = {-1, 0};
  int points[1] = {7};
  char_config = configs;
  config_npoints = points;
  d.rec(1).char_type = type_landmark;
  d.rec(1).landmark_bytes[0] = 3;
  d.rec(1).landmark_bytes[1] = 4;
  d.rec(1).minmax_dirty = 0;
  d.column(0, {bits({0}), bits({1}), bits({1})});
  minmax_valid = 0;
  compute_minmax_steps();
  EXPECT_EQ(d.rec(1).nstates, 7u);
  EXPECT_EQ(d.rec(1).informative, 1);
  EXPECT_EQ(d.rec(1).min_steps, 1);
  EXPECT_EQ(d.rec(1).max_steps, 2);
  EXPECT_EQ(d.rec(1).landmark_bytes[0], 0);
  EXPECT_EQ(d.rec(1).landmark_bytes[1], 0);
  EXPECT_EQ(landmark_chars_used, 1);
  d.rec(1).active = 0;
  minmax_valid = 0;
  compute_minmax_steps();
  EXPECT_EQ(landmark_chars_used, 0);
}

TEST_F(MinmaxSteps, InsideASectorOnlyTheMinimumIsUsed) {
  TestData d(4, 4, 2);
  for (int c = 0; c < 4; ++c) d.column(c, {bits({0}), bits({0}), bits({1}), bits({1})});
  d.rec(0).min_steps = 3;
  d.rec(0).max_steps = 9;
  d.rec(0).has_polymorphism = 1;
  d.rec(1).min_steps = 0;
  d.rec(1).max_steps = 5;
  d.rec(1).informative = 1;
  d.rec(2).is_continuous = 1;
  d.rec(2).informative = 0;
  for (int t = 0; t < 4; ++t) d.continuous(2, t, 0, 0xFFFF);
  d.rec(3).min_steps = 3;
  d.rec(3).max_steps = 9;
  seclevel = 1;
  d.recompute();
  EXPECT_EQ(d.rec(0).max_steps, 4);
  EXPECT_EQ(d.rec(0).min_steps, 3);
  EXPECT_EQ(d.rec(0).informative, 1);
  EXPECT_EQ(d.rec(0).has_polymorphism, 0);
  EXPECT_EQ(d.rec(1).max_steps, 0);
  EXPECT_EQ(d.rec(1).informative, 0);
  // Continuous: informative with 1 and 2 although every cell is missing.
  EXPECT_EQ(d.rec(2).informative, 1);
  EXPECT_EQ(d.rec(2).min_steps, 1);
  EXPECT_EQ(d.rec(2).max_steps, 2);

  // Members of weighting sets under extended implied weighting are counted
  // from their data; with individual concavities a character outside every
  // set keeps its maximum, a constant-weight one does not.
  int sets[4] = {0, -1, -1, -1};
  unsigned char constant[4] = {0, 0, 0, 1};
  char_wt_set = sets;
  char_constant_weight = constant;
  kimp_on = 1;
  xkimp_on = 1;
  individual_concavities = 1;
  d.rec(0).min_steps = 3;
  d.rec(1).min_steps = 3;
  d.rec(1).max_steps = 9;
  d.rec(3).min_steps = 3;
  d.rec(3).max_steps = 9;
  d.recompute();
  EXPECT_EQ(d.rec(0).min_steps, 1);
  EXPECT_EQ(d.rec(0).max_steps, 2);
  EXPECT_EQ(d.rec(1).min_steps, 3);
  EXPECT_EQ(d.rec(1).max_steps, 9);
  EXPECT_EQ(d.rec(3).max_steps, 4);
}

TEST_F(MinmaxSteps, OnlyMarkedCharactersAreRecomputedAndOnlyWhenInvalid) {
  TestData d(4, 3, 2);
  for (int c = 0; c < 3; ++c) d.column(c, {bits({0}), bits({0}), bits({1}), bits({1})});
  d.costs(2, [](int, int) { return 1; });
  d.recompute();
  EXPECT_EQ(any_sankoff, 1);
  EXPECT_EQ(d.rec(0).max_steps, 2);
  d.rec(0).max_steps = 77;
  d.rec(1).max_steps = 77;
  d.rec(1).minmax_dirty = 1;
  compute_minmax_steps();  // still valid: nothing happens
  EXPECT_EQ(d.rec(1).max_steps, 77);
  minmax_valid = 0;
  compute_minmax_steps();
  EXPECT_EQ(d.rec(0).max_steps, 77);
  EXPECT_EQ(d.rec(1).max_steps, 2);
  EXPECT_EQ(d.rec(1).minmax_dirty, 0);

  // The expression path recomputes one character at once.
  d.rec(0).minmax_dirty = 1;
  char_minmax_expr(0);
  EXPECT_EQ(d.rec(0).max_steps, 2);
  EXPECT_EQ(d.rec(0).minmax_dirty, 0);
  EXPECT_EQ(poly_cooccur_sets, nullptr);
}

// ---------------------------------------------------------------------------
// Sankoff characters

TEST_F(MinmaxSteps, SankoffUnitStepTreeGivesExactMinima) {
  // Chain 0-1-2 of unit steps: cost 2 between 0 and 2.
  TestData d(4, 2, 2);
  auto chain = [](int i, int j) { return std::abs(i - j); };
  d.costs(0, chain);
  d.rec(0).costs_form_tree = 1;
  d.column(0, {bits({0}), bits({0}), bits({2}), bits({2})});
  d.costs(1, chain);
  d.rec(1).costs_form_tree = 1;
  d.column(1, {bits({0, 2}), bits({0}), bits({1}), bits({2})});
  OutputCapture out;
  d.recompute();
  EXPECT_EQ(d.rec(0).min_steps, 2);
  EXPECT_EQ(d.rec(0).max_steps, 4);
  EXPECT_EQ(d.rec(0).informative, 1);
  // [02] is completed to [012] with a note, and the matrix keeps it.
  EXPECT_EQ(out.str(), "Char. 1, taxon 0: added state(s) 1\n");
  EXPECT_EQ(d.cell(0, 1), bits({0, 1, 2}));
  EXPECT_EQ(d.rec(1).min_steps, 2);
  EXPECT_EQ(d.rec(1).max_steps, 2);  // root 1: 0 + 1 + 0 + 1
  EXPECT_EQ(d.rec(1).has_polymorphism, 1);

  uint32_t code[32];
  unit_step_codes(d.rec(0), code);
  EXPECT_EQ(code[0], 0u);
  EXPECT_EQ(code[1], 1u);
  EXPECT_EQ(code[2], 3u);
  // Two unit steps leaving the lowest state get different bits.
  TestData e(3, 1, 2);
  e.costs(0, [](int i, int j) { return (i == 0 || j == 0) ? 1 : 2; });
  e.column(0, {bits({0}), bits({1}), bits({2})});
  e.rec(0).costs_form_tree = 1;
  e.recompute();
  unit_step_codes(e.rec(0), code);
  EXPECT_EQ(code[1], 1u);
  EXPECT_EQ(code[2], 2u);
  EXPECT_EQ(e.rec(0).min_steps, 2);
}

TEST_F(MinmaxSteps, TriangleInequalityIsRepairedWithOneWarningPerCall) {
  TestData d(3, 2, 2);
  for (int c = 0; c < 2; ++c) {
    d.costs(c, [](int i, int j) { return (i + j == 2 && i != j) ? 5 : 1; });
    d.column(c, {bits({0}), bits({1}), bits({2})});
  }
  OutputCapture out;
  d.recompute();
  EXPECT_EQ(out.str(),
            "WARNING - triangle inequality violated in some characters\n"
            "e.g. character 0, states 0, 1 and 2. Fixed.\n");
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(d.rec(c).cost_matrix[0][2], 2);
    EXPECT_EQ(d.rec(c).cost_matrix[2][0], 2);
    EXPECT_EQ(d.rec(c).cost_matrix[0][1], 1);
  }
  // Repaired matrices stay quiet; unmarked or inactive characters are left
  // alone.
  out.clear();
  d.recompute();
  EXPECT_EQ(out.str(), "");
  d.rec(1).cost_matrix[0][2] = 9;
  d.rec(1).active = 0;
  d.recompute();
  EXPECT_EQ(d.rec(1).cost_matrix[0][2], 9);
}

TEST_F(MinmaxSteps, SankoffUserMinimumAndApproximationNote) {
  TestData d(4, 3, 2);
  for (int c = 0; c < 3; ++c) {
    d.costs(c, [](int i, int j) { return i == j ? 0 : 2; });
    d.column(c, {bits({0}), bits({1}), bits({0, 2}), bits({2})});
  }
  d.rec(0).user_min_steps = 1;
  warn_dialogs = 1;
  OutputCapture out;
  d.recompute();
  // Character 0 has a user minimum: it takes it (below its maximum) and
  // gets no note; the note is given at most once in a run.
  EXPECT_EQ(d.rec(0).min_steps, 1);
  EXPECT_EQ(count_of(out.str(), "Minimum steps for sankoff polymorphic characters are approximate"), 0);
  EXPECT_EQ(sankoff_approx_warned, 1);
  EXPECT_EQ(warn_dialogs, 1);

  sankoff_approx_warned = 0;
  d.rec(0).user_min_steps = 0;
  out.clear();
  d.recompute();
  EXPECT_EQ(count_of(out.str(), "Minimum steps for sankoff polymorphic characters are approximate"), 1);
  EXPECT_TRUE(out.str().find("WARNING:\n") != std::string::npos);
  EXPECT_EQ(d.rec(1).min_steps, 4);  // three states, cost 2 apart
  EXPECT_EQ(d.rec(1).max_steps, 4);  // root 0 or 2: 2 + 0 + 2
  out.clear();
  d.recompute();
  EXPECT_EQ(count_of(out.str(), "approximate"), 0);

  // A user minimum at or above the maximum gives the warning and the
  // maximum: the character becomes uninformative.
  TestData e(4, 1, 2);
  e.costs(0, [](int, int) { return 1; });
  e.column(0, {bits({0}), bits({0}), bits({1}), bits({1})});
  e.rec(0).user_min_steps = 2;
  warn_dialogs = 0;
  out.clear();
  e.recompute();
  EXPECT_EQ(out.str(),
            "WARNING:\nMaximum possible steps for char. 0 is 2; a user minimum of 2 (or more) makes it "
            "\"uninformative\"\n\n");
  EXPECT_EQ(e.rec(0).min_steps, 2);
  EXPECT_EQ(e.rec(0).informative, 0);
}

TEST_F(MinmaxSteps, OutgroupAncestralStatesRestrictTheRoot) {
  // 0 to 1 costs 1, 1 to 0 costs 5.
  TestData d(5, 1, 2);
  d.costs(0, [](int i, int j) { return i < j ? 1 : 5; });
  d.rec(0).costs_asymmetric = 1;
  d.column(0, {bits({0}), bits({0}), bits({1}), bits({1}), bits({1})});
  d.recompute();
  EXPECT_EQ(d.rec(0).min_steps, 1);
  EXPECT_EQ(d.rec(0).max_steps, 3);
  d.rec(0).outgroup_ancestral = 1;
  outgroup = 2;
  d.recompute();
  EXPECT_EQ(d.rec(0).min_steps, 5);
  EXPECT_EQ(d.rec(0).max_steps, 10);
  // An outgroup without data does not restrict.
  set_cell(2, 0, missing_mask);
  d.recompute();
  EXPECT_EQ(d.rec(0).max_steps, 2);
}

TEST_F(MinmaxSteps, UserMaximumStateExtendsTheStatesOfTheMinimum) {
  // States 0 and 1 observed; a user maximum state of 2 makes 2 part of the
  // character, reachable only between others: 0 -> 2 -> 1 (1 + 1).
  TestData d(3, 1, 2);
  d.costs(0, [](int i, int j) { return (i == 2 || j == 2) ? 1 : 3; });
  d.column(0, {bits({0}), bits({1}), bits({1})});
  d.rec(0).user_max_state = 2.0;
  d.recompute();
  EXPECT_EQ(d.rec(0).nstates, 2u);
  EXPECT_EQ(d.rec(0).min_steps, 3);
  user_max_applied = 1;
  d.recompute();
  EXPECT_EQ(d.rec(0).nstates, 2u);  // M itself, as the user maximum sets it
  EXPECT_EQ(d.rec(0).nstates_all, 2u);
  EXPECT_EQ(d.rec(0).min_steps, 2);
  EXPECT_EQ(d.rec(0).observed_states, bits({0, 1}));  // restored after the estimate
}

// ---------------------------------------------------------------------------
// Brute force over every rooted binary tree of up to seven taxa

struct RootedTree {
  int root;
  std::vector<int> left, right;
};

std::vector<RootedTree> all_rooted_trees(int n) {
  std::vector<RootedTree> out;
  RootedTree t{n, std::vector<int>(static_cast<size_t>(2 * n - 1), -1), std::vector<int>(static_cast<size_t>(2 * n - 1), -1)};
  std::vector<int> parent(static_cast<size_t>(2 * n - 1), -1);
  t.left[n] = 0;
  t.right[n] = 1;
  parent[0] = parent[1] = n;
  std::function<void(int)> add = [&](int i) {
    if (i == n) {
      out.push_back(t);
      return;
    }
    const int y = n + i - 1;
    std::vector<int> nodes;
    for (int x = 0; x < i; ++x) nodes.push_back(x);
    for (int x = n; x < y; ++x) nodes.push_back(x);
    for (int x : nodes) {
      const int p = parent[x], kept_root = t.root;
      t.left[y] = x;
      t.right[y] = i;
      parent[x] = parent[i] = y;
      parent[y] = p;
      if (p < 0)
        t.root = y;
      else
        (t.left[p] == x ? t.left[p] : t.right[p]) = y;
      add(i + 1);
      if (p < 0)
        t.root = kept_root;
      else
        (t.left[p] == y ? t.left[p] : t.right[p]) = x;
      parent[x] = p;
      parent[i] = parent[y] = -1;
      t.left[y] = t.right[y] = -1;
    }
  };
  add(2);
  return out;
}

const std::vector<RootedTree>& trees_of(int n) {
  static std::vector<std::vector<RootedTree>> cache(8);
  if (cache[static_cast<size_t>(n)].empty()) cache[static_cast<size_t>(n)] = all_rooted_trees(n);
  return cache[static_cast<size_t>(n)];
}

TEST(MinmaxBruteForce, TreeCountsAreTheDoubleFactorials) {
  EXPECT_EQ(trees_of(3).size(), 3u);
  EXPECT_EQ(trees_of(4).size(), 15u);
  EXPECT_EQ(trees_of(5).size(), 105u);
  EXPECT_EQ(trees_of(7).size(), 10395u);
}

// Steps of non-additive state sets (missing = every state).
int state_set_steps(const RootedTree& t, const std::vector<uint32_t>& leaf, int node, uint32_t& set) {
  if (t.left[static_cast<size_t>(node)] < 0) {
    set = leaf[static_cast<size_t>(node)];
    return 0;
  }
  uint32_t a, b;
  int steps = state_set_steps(t, leaf, t.left[static_cast<size_t>(node)], a) +
              state_set_steps(t, leaf, t.right[static_cast<size_t>(node)], b);
  if (a & b) {
    set = a & b;
    return steps;
  }
  set = a | b;
  return steps + 1;
}

// Steps of additive intervals.
int additive_interval_steps(const RootedTree& t, const std::vector<std::pair<int, int>>& leaf, int node,
                            std::pair<int, int>& range) {
  if (t.left[static_cast<size_t>(node)] < 0) {
    range = leaf[static_cast<size_t>(node)];
    return 0;
  }
  std::pair<int, int> a, b;
  int steps = additive_interval_steps(t, leaf, t.left[static_cast<size_t>(node)], a) +
              additive_interval_steps(t, leaf, t.right[static_cast<size_t>(node)], b);
  int lo = std::max(a.first, b.first), hi = std::min(a.second, b.second);
  if (lo <= hi) {
    range = {lo, hi};
    return steps;
  }
  range = {hi, lo};
  return steps + (lo - hi);
}

// Full Sankoff dynamic programming over states 0 to k - 1.
std::vector<int64_t> sankoff(const RootedTree& t, const std::vector<uint32_t>& leaf, int node, int k, int32_t** cost) {
  const int64_t inf = 1 << 28;
  std::vector<int64_t> v(static_cast<size_t>(k), inf);
  if (t.left[static_cast<size_t>(node)] < 0) {
    for (int s = 0; s < k; ++s)
      if (leaf[static_cast<size_t>(node)] & (uint32_t{1} << s)) v[static_cast<size_t>(s)] = 0;
    return v;
  }
  auto a = sankoff(t, leaf, t.left[static_cast<size_t>(node)], k, cost);
  auto b = sankoff(t, leaf, t.right[static_cast<size_t>(node)], k, cost);
  for (int s = 0; s < k; ++s) {
    int64_t ba = inf, bb = inf;
    for (int x = 0; x < k; ++x) {
      ba = std::min(ba, cost[s][x] + a[static_cast<size_t>(x)]);
      bb = std::min(bb, cost[s][x] + b[static_cast<size_t>(x)]);
    }
    v[static_cast<size_t>(s)] = ba + bb;
  }
  return v;
}

enum class Kind { nonadditive, additive, sankoff };

struct Range {
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  void add(int64_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

Range brute_force(int c, Kind kind) {
  const CharRecord& r = char_records[c];
  const auto& trees = trees_of(ntax);
  Range out;
  const int top = 8 * cell_width - 1;
  const int k = std::max<int>(static_cast<int>(r.nstates_all), 1);
  std::vector<uint32_t> sets;
  std::vector<std::pair<int, int>> ranges;
  for (int t = 0; t < ntax; ++t) {
    uint32_t cell = get_cell(t, c);
    bool missing = (cell & missing_test_mask) == missing_test_mask;
    sets.push_back(missing ? missing_test_mask : cell);
    if (missing)
      ranges.push_back({0, top});
    else
      ranges.push_back({std::countr_zero(cell), 31 - std::countl_zero(cell)});
  }
  for (const RootedTree& t : trees) {
    int64_t len;
    if (kind == Kind::nonadditive) {
      uint32_t s;
      len = state_set_steps(t, sets, t.root, s);
    } else if (kind == Kind::additive) {
      std::pair<int, int> range;
      len = additive_interval_steps(t, ranges, t.root, range);
    } else {
      auto v = sankoff(t, sets, t.root, k, r.cost_matrix);
      len = *std::min_element(v.begin(), v.end());
    }
    out.add(len);
  }
  return out;
}

// The least Sankoff cost over every tree rooted as the program roots its
// trees: taxon 0 (the outgroup) hangs from the root, the other taxa form the
// root's other subtree, in every rooted shape; the root takes any state.
int64_t outgroup_rooted_least(int c) {
  const CharRecord& r = char_records[c];
  const int k = std::max<int>(static_cast<int>(r.nstates_all), 1);
  std::vector<uint32_t> rest;
  for (int t = 1; t < ntax; ++t) {
    const uint32_t cell = get_cell(t, c);
    rest.push_back((cell & missing_test_mask) == missing_test_mask ? missing_test_mask : cell);
  }
  const uint32_t og = get_cell(0, c);
  const int64_t inf = 1 << 28;
  int64_t least = std::numeric_limits<int64_t>::max();
  for (const RootedTree& t : trees_of(ntax - 1)) {
    const auto v = sankoff(t, rest, t.root, k, r.cost_matrix);
    for (int root = 0; root < k; ++root) {
      int64_t to_og = inf, to_rest = inf;
      for (int x = 0; x < k; ++x) {
        if (og & (uint32_t{1} << x)) to_og = std::min<int64_t>(to_og, r.cost_matrix[root][x]);
        to_rest = std::min<int64_t>(to_rest, r.cost_matrix[root][x] + v[static_cast<size_t>(x)]);
      }
      least = std::min(least, to_og + to_rest);
    }
  }
  return least;
}

struct Tally {
  int characters = 0, polymorphic = 0, sankoff_min_exact = 0, sankoff_chars = 0, max_equal = 0, max_total = 0;
};

// Random characters of one kind: monomorphic ones must match the brute
// force exactly; polymorphic ones are bounded as the computation promises.
void check_random_characters(std::mt19937& rng, int width, Kind kind, bool polymorphism, bool exact, Tally& tally) {
  std::uniform_int_distribution<int> taxa_pick(3, 7);
  const int n = taxa_pick(rng);
  const int chars = 6;
  TestData d(n, chars, width);
  const int max_state = kind == Kind::sankoff ? 4 : std::min(8 * width - 2, 12);
  std::uniform_int_distribution<int> coin(0, 99);
  for (int c = 0; c < chars; ++c) {
    std::uniform_int_distribution<int> span(1, max_state);
    const int states = span(rng);
    // States come from a window that may sit high in the cell width.
    std::uniform_int_distribution<int> base_pick(0, kind == Kind::sankoff ? 0 : 8 * width - 2 - states);
    const int base = base_pick(rng);
    std::uniform_int_distribution<int> state_pick(base, base + states);
    std::vector<uint32_t> col;
    for (int t = 0; t < n; ++t) {
      int roll = coin(rng);
      uint32_t v;
      if (roll < 12) {
        v = missing_mask;
      } else if (polymorphism && roll < 40) {
        v = (uint32_t{1} << state_pick(rng)) | (uint32_t{1} << state_pick(rng));
        if (coin(rng) < 30) v |= uint32_t{1} << state_pick(rng);
      } else {
        v = uint32_t{1} << state_pick(rng);
      }
      col.push_back(v);
    }
    d.column(c, col);
    if (kind == Kind::additive) d.rec(c).additive = 1;
    if (kind == Kind::sankoff) {
      const bool symmetric = coin(rng) < 50;
      std::vector<int> table(32 * 32);
      std::uniform_int_distribution<int> cost_pick(1, 4);
      for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) table[static_cast<size_t>(i * 32 + j)] = cost_pick(rng);
      d.costs(c, [&](int i, int j) {
        return symmetric ? table[static_cast<size_t>(std::min(i, j) * 32 + std::max(i, j))]
                         : table[static_cast<size_t>(i * 32 + j)];
      });
      d.rec(c).costs_asymmetric = symmetric ? 0 : 1;
    }
  }
  OutputCapture out;  // widening, completion and repair notes
  exact_minima = exact ? 1 : 0;
  d.recompute();
  for (int c = 0; c < chars; ++c) {
    const CharRecord& r = d.rec(c);
    SCOPED_TRACE("width " + std::to_string(width) + ", taxa " + std::to_string(n) + ", character " +
                 std::to_string(c));
    int terminals = 0;
    bool poly = false;
    for (int t = 0; t < n; ++t) {
      uint32_t cell = get_cell(t, c);
      if ((cell & missing_test_mask) == missing_test_mask) continue;
      ++terminals;
      if (std::popcount(cell) > 1) poly = true;
    }
    ++tally.characters;
    if (r.observed_states == 0) {
      EXPECT_EQ(r.min_steps, 0);
      EXPECT_EQ(r.max_steps, 0);
      continue;
    }
    const Range truth = brute_force(c, kind);
    EXPECT_EQ(r.has_polymorphism, poly ? 1 : 0);
    EXPECT_EQ(r.informative, r.min_steps != r.max_steps ? 1 : 0);
    if (terminals < 2) {
      EXPECT_EQ(r.min_steps, 0);
      EXPECT_EQ(r.max_steps, 0);
      continue;
    }
    if (poly) ++tally.polymorphic;
    if (kind == Kind::sankoff) {
      // The minimum is estimated by a real tree of states, so it is never
      // below the true one; the maximum is that of the bush, which no
      // binary tree exceeds.
      ++tally.sankoff_chars;
      EXPECT_GE(r.min_steps, truth.lo);
      EXPECT_LE(r.min_steps, r.max_steps);
      if (r.min_steps == truth.lo) ++tally.sankoff_min_exact;
      EXPECT_GE(r.max_steps, truth.hi);
      ++tally.max_total;
      if (r.max_steps == truth.hi) ++tally.max_equal;
      if (!poly) {
        EXPECT_EQ(r.max_steps, truth.hi);
      }
      continue;
    }
    if (!poly) {
      EXPECT_EQ(r.min_steps, truth.lo);
      EXPECT_EQ(r.max_steps, truth.hi);
      continue;
    }
    if (kind == Kind::additive) {
      EXPECT_EQ(r.min_steps, truth.lo);  // ranges: the interval count is exact
    } else if (exact) {
      EXPECT_EQ(r.min_steps, truth.lo);
    } else {
      // The greedy count adds one step per polymorphic cell disjoint from
      // all counted before: a lower bound.
      EXPECT_LE(r.min_steps, truth.lo);
    }
    EXPECT_GE(r.max_steps, truth.hi);
    ++tally.max_total;
    if (r.max_steps == truth.hi) ++tally.max_equal;
  }
}

TEST_F(MinmaxSteps, RandomCharactersAgainstEveryTree) {
  std::mt19937 rng(20240607);
  Tally tally;
  for (int width : {1, 2, 4}) {
    for (int round = 0; round < 4; ++round) {
      for (Kind kind : {Kind::nonadditive, Kind::additive, Kind::sankoff}) {
        check_random_characters(rng, width, kind, false, false, tally);
        check_random_characters(rng, width, kind, true, false, tally);
      }
      check_random_characters(rng, width, Kind::nonadditive, true, true, tally);
    }
  }
  EXPECT_GT(tally.polymorphic, 40);
  EXPECT_GT(tally.sankoff_chars, 40);
  std::printf("[ stats    ] %d characters, %d polymorphic; Sankoff minima exact %d of %d; maxima equal %d of %d\n",
              tally.characters, tally.polymorphic, tally.sankoff_min_exact, tally.sankoff_chars, tally.max_equal,
              tally.max_total);
}

// Small Sankoff characters on which each way of growing and improving the
// tree of states matters (without it the estimate is higher); on each the
// estimate reaches the true minimum over every tree.
struct SankoffCase {
  const char* name;
  std::vector<uint32_t> cells;
  std::vector<std::vector<int>> costs;  // states 0 to k - 1, row = from
  bool asymmetric;
  int min, max;
};

TEST_F(MinmaxSteps, SankoffEstimateGrowsAndImprovesTheTreeOfStates) {
  const std::vector<SankoffCase> cases = {
      {"re-hanging (0 > 3 > 1 instead of 0 > 2 > 1, 0 > 3)",
       {0x2, 0x1, 0x8},
       {{0, 3, 1, 2}, {6, 0, 3, 5}, {3, 2, 0, 4}, {6, 1, 4, 0}},
       true, 3, 5},
      {"exchange with a child",
       {0x2, 0x10, 0x4, 0x10, 0x2},
       {{0, 5, 4, 3, 4}, {5, 0, 4, 2, 3}, {3, 6, 0, 2, 1}, {3, 5, 4, 0, 1}, {5, 5, 3, 5, 0}},
       true, 5, 10},
      {"insertion between a state and its parent",
       {0x4, 0x10, 0x2, 0x5, 0x8, 0x8},
       {{0, 1, 5, 2, 4}, {2, 0, 6, 1, 4}, {3, 2, 0, 3, 2}, {2, 1, 5, 0, 3}, {1, 2, 3, 1, 0}},
       true, 4, 8},
      {"hanging beside a state",
       {0x14, 0x1, 0x8, 0x4, 0x5},
       {{0, 1, 5, 5, 1}, {1, 0, 5, 4, 2}, {5, 5, 0, 6, 4}, {5, 4, 6, 0, 4}, {1, 2, 4, 4, 0}},
       false, 9, 10},
      {"pruning an unobserved state",
       {0x2, 0x10, 0x2, 0x2, 0x1, 0x10},
       {{0, 1, 1, 3, 1}, {1, 0, 2, 3, 2}, {1, 2, 0, 3, 1}, {3, 3, 3, 0, 3}, {1, 2, 1, 3, 0}},
       false, 2, 5},
      // [01] holds 1 only with 0, which the tree has anyway.
      {"pruning a state seen only in polymorphic terminals",
       {0x1, 0x1, 0x4, 0x4, 0x3},
       {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}},
       false, 1, 2},
  };
  fill_sankoff = 0;
  for (const SankoffCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    // An outgroup without data roots the asymmetric cases anywhere: the tree
    // of states is then grown for all terminals.
    std::vector<uint32_t> cells = sc.cells;
    if (sc.asymmetric) cells.insert(cells.begin(), missing_mask);
    TestData d(static_cast<int>(cells.size()), 1, 2);
    const int k = static_cast<int>(sc.costs.size());
    d.costs(0, [&](int i, int j) { return i < k && j < k ? sc.costs[static_cast<size_t>(i)][static_cast<size_t>(j)] : 9; });
    d.rec(0).costs_asymmetric = sc.asymmetric;
    d.column(0, cells);
    OutputCapture out;
    d.recompute();
    EXPECT_EQ(out.str().find("triangle"), std::string::npos);
    EXPECT_EQ(d.rec(0).min_steps, sc.min);
    EXPECT_EQ(d.rec(0).max_steps, sc.max);
    const Range truth = brute_force(0, Kind::sankoff);
    EXPECT_EQ(truth.lo, sc.min);
    EXPECT_EQ(outgroup_rooted_least(0), sc.min);
  }
}

// Trees are rooted at the outgroup. With asymmetric costs the cheapest tree
// of states rooted anywhere may be cheaper than every such tree: the change
// towards the outgroup's state can be cheap only inside the tree. Implied
// weighting counts extra steps from the minimum, so the minimum is the least
// cost over the trees rooted at the outgroup, not that lower bound (which
// left the best tree one extra step, a fit below the true one). Values from
// the brute force over every tree (outgroup_rooted_least) and by hand.
TEST_F(MinmaxSteps, AsymmetricMinimaAreTheLeastOverTreesRootedAtTheOutgroup) {
  struct Case {
    const char* name;
    std::vector<uint32_t> cells;          // taxon 0 is the outgroup
    std::vector<std::vector<int>> costs;  // row = from
    int free_least, least;
  };
  const std::vector<Case> cases = {
      // Rooted anywhere: root 0, one change to 1 for (og d e). At the
      // outgroup: root 0 pays 0>1 for the outgroup and once more in the rest.
      {"0>1 cheap, 1>0 dear", {0x2, 0x1, 0x1, 0x1, 0x2, 0x2}, {{0, 1}, {5, 0}}, 1, 2},
      // The 3-taxon tree (og (1 2)): root 0, 0>1 for the outgroup (3), 0>3 (2) for taxon 2.
      {"re-hanging costs, outgroup in state 1", {0x2, 0x1, 0x8},
       {{0, 3, 1, 2}, {6, 0, 3, 5}, {3, 2, 0, 4}, {6, 1, 4, 0}}, 3, 5},
  };
  fill_sankoff = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    TestData d(static_cast<int>(cs.cells.size()), 1, 2);
    const int k = static_cast<int>(cs.costs.size());
    d.costs(0, [&](int i, int j) { return i < k && j < k ? cs.costs[static_cast<size_t>(i)][static_cast<size_t>(j)] : 9; });
    d.rec(0).costs_asymmetric = 1;
    d.column(0, cs.cells);
    OutputCapture out;
    d.recompute();
    EXPECT_EQ(brute_force(0, Kind::sankoff).lo, cs.free_least);
    EXPECT_EQ(outgroup_rooted_least(0), cs.least);
    EXPECT_EQ(d.rec(0).min_steps, cs.least);
  }

  // Random asymmetric characters of 6 and 7 taxa, polymorphic and missing
  // cells in half of them: the minimum is the cost of a real tree rooted at
  // the outgroup, so never below the least over every such tree; it mostly
  // reaches it.
  std::mt19937 rng(8311);
  int exact = 0, total = 0, free_below = 0;
  for (int round = 0; round < 60; ++round) {
    const int n = round % 2 ? 7 : 6;
    const int k = std::uniform_int_distribution<int>(2, 4)(rng);
    TestData d(n, 1, 2);
    std::vector<int> table(static_cast<size_t>(k * k));
    for (int& v : table) v = std::uniform_int_distribution<int>(1, 6)(rng);
    d.costs(0, [&](int i, int j) { return i == j ? 0 : i < k && j < k ? table[static_cast<size_t>(i * k + j)] : 9; });
    d.rec(0).costs_asymmetric = 1;
    std::vector<uint32_t> col;
    // Some cells polymorphic or missing from round 30 on.
    for (int t = 0; t < n; ++t) {
      const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
      uint32_t cell = uint32_t{1} << std::uniform_int_distribution<int>(0, k - 1)(rng);
      if (round >= 30 && roll == 0) cell = missing_mask;
      else if (round >= 30 && roll < 3) cell |= uint32_t{1} << std::uniform_int_distribution<int>(0, k - 1)(rng);
      col.push_back(cell);
    }
    d.column(0, col);
    OutputCapture out;  // triangle repairs
    d.recompute();
    if (d.rec(0).observed_states == 0) continue;
    const int64_t least = outgroup_rooted_least(0);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_GE(d.rec(0).min_steps, least);
    EXPECT_LE(d.rec(0).min_steps, d.rec(0).max_steps);
    ++total;
    if (d.rec(0).min_steps == least) ++exact;
    if (brute_force(0, Kind::sankoff).lo < least) ++free_below;
  }
  EXPECT_GT(total, 50);
  EXPECT_GT(exact, total / 2);
  EXPECT_GT(free_below, 0);  // the lower bound rooted anywhere does occur
  std::printf("[ stats    ] asymmetric minima exact %d of %d; rooted anywhere below the least %d times\n", exact, total,
              free_below);
}

TEST_F(MinmaxSteps, RandomUnitStepTreesGiveExactSankoffMinima) {
  // A random tree on states 0..k-1; costs are path lengths on it.
  std::mt19937 rng(77);
  for (int round = 0; round < 30; ++round) {
    std::uniform_int_distribution<int> kpick(3, 6);
    const int k = kpick(rng);
    std::vector<int> parent(static_cast<size_t>(k), -1);
    for (int s = 1; s < k; ++s) parent[static_cast<size_t>(s)] = std::uniform_int_distribution<int>(0, s - 1)(rng);
    auto depth_path = [&](int s) {
      std::vector<int> path;
      for (; s >= 0; s = parent[static_cast<size_t>(s)]) path.push_back(s);
      return path;
    };
    auto dist = [&](int a, int b) {
      if (a >= k || b >= k) return 50;
      auto pa = depth_path(a), pb = depth_path(b);
      for (size_t i = 0; i < pa.size(); ++i)
        for (size_t j = 0; j < pb.size(); ++j)
          if (pa[i] == pb[j]) return static_cast<int>(i + j);
      return 50;
    };
    const int n = std::uniform_int_distribution<int>(4, 7)(rng);
    TestData d(n, 1, 2);
    d.costs(0, dist);
    d.rec(0).costs_form_tree = 1;
    std::vector<uint32_t> col;
    // The lowest state is always observed, as the codes start from it.
    col.push_back(1);
    for (int t = 1; t < n; ++t) col.push_back(uint32_t{1} << std::uniform_int_distribution<int>(0, k - 1)(rng));
    d.column(0, col);
    OutputCapture out;
    d.recompute();
    const Range truth = brute_force(0, Kind::sankoff);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(d.rec(0).min_steps, truth.lo);
    EXPECT_EQ(d.rec(0).max_steps, truth.hi);
  }
}

}  // namespace
