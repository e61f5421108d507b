// Wagner trees and addition sequences, checked on the real data sets: every
// tree that `mult=wagner` keeps must be a binary tree on all active taxa
// whose length (or fit), scored character by character from the matrix,
// equals the best score the search reports. The same seed must give the same
// trees. Plus the routines of the builds that can be checked on their own.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <tuple>
#include <cmath>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "search/addition_sequences.h"
#include "engine/child_arrays.h"
#include "search/mult.h"
#include "search/wagner.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

// The best score of the last search's final report.
double reported_best(const std::string& out) {
  std::smatch m;
  static const std::regex best(R"(Best score[^:\n]*: ([0-9.]+)\.  ([0-9]+) trees retained)");
  if (!std::regex_search(out, m, best)) return -1.0;
  return std::stod(m[1].str());
}

// A binary tree on every taxon of the data set (all active), root ntax.
void expect_binary_on_all_taxa(const int* tree) {
  const int count = tree[ntax];
  ASSERT_EQ(count, 2 * ntax - 1);
  std::vector<int> children(static_cast<size_t>(count), 0);
  for (int v = 0; v < count; ++v) {
    if (v == ntax) continue;
    const int p = tree[v];
    ASSERT_GE(p, ntax) << "node " << v;
    ASSERT_LT(p, count) << "node " << v;
    ++children[static_cast<size_t>(p)];
  }
  for (int v = ntax; v < count; ++v) EXPECT_EQ(children[static_cast<size_t>(v)], 2) << "node " << v;
  for (int t = 0; t < ntax; ++t) {
    int v = t, steps = 0;
    while (v != ntax && steps++ <= count) v = tree[v];
    EXPECT_EQ(v, ntax) << "taxon " << t << " does not reach the root";
  }
}

// What a search printed (from its first line on).
std::string search_report(const std::string& out) {
  const size_t at = out.find("Completed");
  return at == std::string::npos ? out : out.substr(at);
}

class WagnerSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    kimp_on = 0;
    status_every_secs = status_every_reps = status_every_trees = 0;
  }
  void TearDown() override {
    mult_settings = MultSettings{};
    randomize_insertion = 0;
    outgroup_randomized = 0;
    random_seed = 1;
    kimp_on = 0;
    report_on = 1;
    timeout = 0;
  }

  // Reads the data file and runs the commands after it with reports off.
  std::string run_on(const std::string& file, const std::string& commands, const std::string& before = "") {
    return run_without_echo(before + "report-; proc " + data_path(file) + "; " + commands);
  }

  // Every stored tree is binary on all taxa and scores the reported best.
  void expect_trees_score_best(const std::string& out, double tolerance) {
    const double best = reported_best(out);
    ASSERT_GE(best, 0.0) << out;
    ASSERT_GT(ntrees, 0) << out;
    prepare_optimization();
    for (int t = 0; t < ntrees; ++t) {
      SCOPED_TRACE("tree " + std::to_string(t));
      expect_binary_on_all_taxa(tree_buffer[t]);
      EXPECT_NEAR(score_tree_by_chars(tree_buffer[t]), best, tolerance);
    }
  }
};

struct SearchCase {
  const char* file;
  const char* before;   // commands before the data are read
  const char* options;  // options of mult=wagner
};

class WagnerScores : public WagnerSearch, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(WagnerScores, KeptTreesAreBinaryAndScoreTheReportedBest) {
  const SearchCase& c = GetParam();
  const std::string out = run_on(c.file, std::string("mult=wagner rep 6 hold 1 ") + c.options + ";", c.before);
  EXPECT_TRUE(contains(out, "Completed 6 random addition sequences.")) << out;
  // Fits are reported with five decimals.
  expect_trees_score_best(out, kimp_on ? 1e-5 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    DataAndSequences, WagnerScores,
    ::testing::Values(SearchCase{"woodmouse.qor", "", "ras"}, SearchCase{"vinther2008.qor", "", "ras"},
                      SearchCase{"zanol2014.qor", "", "ras"}, SearchCase{"laurasiatherian.qor", "", "ias"},
                      SearchCase{"zanol2014.qor", "", "ias 5"}, SearchCase{"vinther2008.qor", "", "sas"},
                      SearchCase{"zanol2014.qor", "", "cas 4"}, SearchCase{"woodmouse.qor", "", "fas 3"},
                      SearchCase{"woodmouse.qor", "", "cas 1"},
                      // Random insertion order and a random first taxon.
                      SearchCase{"zanol2014.qor", "rseed [; ", "ras"},
                      SearchCase{"vinther2008.qor", "rseed >; ", "ras"},
                      SearchCase{"zanol2014.qor", "rseed >; ", "sas 6"},
                      // Implied weighting.
                      SearchCase{"zanol2014.qor", "kimp=; ", "ras"},
                      SearchCase{"vinther2008.qor", "kimp=; rseed >; ", "cas"},
                      SearchCase{"woodmouse.qor", "kimp=; ", "ias"}),
    [](const ::testing::TestParamInfo<SearchCase>& info) {
      std::string name = std::string(info.param.file) + "_" + info.param.before + info.param.options + "_" +
                         std::to_string(info.index);
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Continuous, additive, Sankoff and plain characters with missing cells in
// one matrix: the wide parts of the packing take part in every insertion.
const char* const mixed_data = R"(nstates 32;
xread 13 12
&[cont]
t0 1.19 2.72 1.85
t1 3.02 3.13 0.33
t2 0.07 4.19 1.30
t3 1.17 4.98 2.35
t4 4.18 2.38 3.20
t5 0.75 3.17 4.34
t6 2.62 3.71 3.36
t7 0.32 3.79 2.96
t8 1.51 0.16 4.33
t9 2.36 3.59 4.39
t10 3.57 4.61 1.97
t11 4.00 2.22 4.68
&[num]
t0 1?64665025
t1 ?1341?1261
t2 054010640?
t3 5?661436?5
t4 6?6255400?
t5 ?525460?23
t6 4215323?13
t7 2515646660
t8 63?4343360
t9 140614?031
t10 4206465020
t11 01?5643?26
;
ccode + 3 4;
costs 5 = 0/1 1 0/2 2 0/3 3 1/2 1 1/3 2 2/3 1 4/5 2 5/6 1 4/6 3;
)";

TEST_F(WagnerSearch, MixedCharacterKindsScoreRight) {
  for (const char* options : {"ras", "ias", "sas", "cas 3", "fas"}) {
    for (const char* before : {"", "rseed >; ", "rseed [; ", "kimp=; "}) {
      SCOPED_TRACE(std::string(before) + options);
      const std::string out = run_without_echo(std::string("report-; ") + before + mixed_data +
                                               "mult=wagner rep 5 hold 1 " + options + ";");
      // Scores are printed with three decimals (five under implied weighting).
      expect_trees_score_best(out, kimp_on ? 1e-5 : 5.1e-4);
      randomize_insertion = outgroup_randomized = 0;
      kimp_on = 0;
    }
  }
  run_without_echo("nstates 16;");
}

// More than 150 taxa: the builds report their progress every 25 taxa.
TEST_F(WagnerSearch, ManyTaxaBuildsScoreRight) {
  uint32_t x = 12345;
  std::string text = "report-; xread 40 220\n";
  for (int t = 0; t < 220; ++t) {
    text.append("t").append(std::to_string(t)).append(" ");
    for (int c = 0; c < 40; ++c) {
      x = x * 1103515245u + 12345u;
      text += "0011223?"[(x >> 16) & 7];
    }
    text += "\n";
  }
  text += ";\n";
  for (const char* options : {"ras", "cas 3", "ias 4"}) {
    SCOPED_TRACE(options);
    const std::string out = run_without_echo(text + "rseed >; mult=wagner rep 2 hold 1 " + options + ";");
    expect_trees_score_best(out, 0.0);
  }
}

TEST_F(WagnerSearch, TheSameSeedGivesTheSameTrees) {
  for (const char* before : {"", "rseed [; ", "rseed >; ", "kimp=; "}) {
    SCOPED_TRACE(before);
    const std::string setup = std::string(before) + "rseed 77; ";
    const std::string first = run_on("zanol2014.qor", "mult=wagner rep 8;", setup);
    const auto trees = stored_trees();
    const std::string second = run_on("zanol2014.qor", "mult=wagner rep 8;", setup);
    EXPECT_EQ(search_report(first), search_report(second));
    EXPECT_EQ(stored_trees(), trees);
    randomize_insertion = outgroup_randomized = 0;
    kimp_on = 0;
  }
  // Another seed builds other trees (74 taxa: a repeat is out of the question).
  run_on("zanol2014.qor", "mult=wagner rep 1;", "rseed 77; ");
  const auto a = stored_trees();
  run_on("zanol2014.qor", "mult=wagner rep 1;", "rseed 78; ");
  EXPECT_NE(stored_trees(), a);
}

TEST_F(WagnerSearch, InformativeOrderNeedsSixTaxa) {
  // Five taxa: `ias` keeps the random sequence, so it builds the trees
  // that random addition sequences build with the same seed.
  const char* data = "xread 6 5 a 001100 b 011010 c 110011 d 100111 e 011101; report-; rseed 9; ";
  run_without_echo(std::string(data) + "mult=wagner rep 12 ras;");
  const auto plain = stored_trees();
  run_without_echo(std::string(data) + "mult=wagner rep 12 ias;");
  EXPECT_EQ(stored_trees(), plain);
}

TEST(WagnerOrders, ActiveTaxaFirstInactiveFromTheEnd) {
  std::vector<unsigned char> active = {1, 0, 1, 0, 1};
  const int kept_ntax = ntax;
  unsigned char* kept_active = taxon_active;
  ntax = 5;
  taxon_active = active.data();
  EXPECT_EQ(order_taxa_active_first(), 5);
  EXPECT_EQ(std::vector<int>(addition_order, addition_order + 5), (std::vector<int>{0, 2, 4, 3, 1}));
  ntax = kept_ntax;
  taxon_active = kept_active;
}

// The splits of a rooted binary tree (search numbering) as taxon masks
// without taxon 0: the unrooted topology.
std::set<uint32_t> unrooted_splits(const std::vector<int>& tree, int taxa) {
  const int count = tree[static_cast<size_t>(taxa)];
  std::vector<uint32_t> below(static_cast<size_t>(count), 0);
  for (int t = 0; t < taxa; ++t)
    for (int v = t; v != taxa; v = tree[static_cast<size_t>(v)]) below[static_cast<size_t>(v)] |= 1u << t;
  const uint32_t all = (1u << taxa) - 1;
  std::set<uint32_t> splits;
  for (int v = 0; v < count; ++v) {
    if (v == taxa) continue;
    uint32_t m = below[static_cast<size_t>(v)];
    if (m & 1u) m = all & ~m;
    if (std::popcount(m) >= 2 && std::popcount(m) <= taxa - 2) splits.insert(m);
  }
  return splits;
}

TEST(WagnerOrders, RerootingOnTheFirstTaxonKeepsTheUnrootedTree) {
  const int kept = packed_ntax;
  packed_ntax = 6;
  // Root 6, internal nodes 7 to 10, taxon 0 at several depths.
  const std::vector<std::vector<int>> trees = {
      {9, 9, 10, 10, 8, 8, 11, 6, 6, 7, 7},    // (((0,1),(2,3)),(4,5))
      {10, 10, 9, 8, 7, 6, 11, 6, 7, 8, 9},    // (5,(4,(3,(2,(0,1)))))
      {6, 7, 8, 9, 10, 10, 11, 6, 7, 8, 9},    // (0,(1,(2,(3,(4,5))))): left as it is
      {7, 9, 9, 10, 10, 8, 11, 6, 6, 7, 8},    // ((0,(1,2)),((3,4),5))
  };
  for (size_t i = 0; i < trees.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<int> tree = trees[i];
    const auto before = unrooted_splits(tree, 6);
    reroot_on_first_taxon(tree.data());
    EXPECT_EQ(tree[0], 6);
    EXPECT_EQ(tree[6], trees[i][6]);
    EXPECT_EQ(unrooted_splits(tree, 6), before);
    int children_of_root = 0;
    for (int v = 0; v < 11; ++v)
      if (v != 6 && tree[static_cast<size_t>(v)] == 6) ++children_of_root;
    EXPECT_EQ(children_of_root, 2);
    if (i == 2) {
      EXPECT_EQ(tree, trees[i]);
    }
  }
  packed_ntax = kept;
}

// The implied-weighting total from per-character counters, on records filled
// by hand: four packed slots, one Sankoff slot and one continuous character.
class ImpliedTotals : public ::testing::Test {
 protected:
  static constexpr int offset = 5;
  std::vector<double> fits;
  std::vector<double> increments;
  std::vector<PackedCharRecord> records;
  std::vector<ContRecord> conts;
  std::vector<WeightingSet> sets;

  void SetUp() override {
    kept_ = {packed_char_records, discrete_slot_count, packed_slot_count, cont_records, cont_informative_count,
             fit_values, fit_table_offset, kval, xkimp_on, individual_concavities, kimp_on,
             constant_step_cost, weighting_sets, active_set_count};
    kval = 3.0;
    kimp_on = 1;
    for (int c = 0; c < 40; ++c) fits.push_back(c <= offset ? 0.0 : (c - offset) / (c - offset + kval));
    for (int c = 0; c + 1 < 40; ++c) increments.push_back(fits[static_cast<size_t>(c) + 1] - fits[static_cast<size_t>(c)]);
    fit_values = fits.data();
    fit_table_offset = offset;
    records.assign(5, PackedCharRecord{});
    auto packed = [&](int s, int weight, int min, int extra) {
      records[static_cast<size_t>(s)].weight = weight;
      records[static_cast<size_t>(s)].min_steps = min;
      records[static_cast<size_t>(s)].current_steps = offset + extra;
      records[static_cast<size_t>(s)].concavity = kval;
      records[static_cast<size_t>(s)].concavity_ratio = 1.0;
      records[static_cast<size_t>(s)].own_values = fits.data();
      records[static_cast<size_t>(s)].own_increments = increments.data();
    };
    packed(0, 2, 1, 2);   // 2 x 2/5
    packed(1, 4, 0, 9);   // minimum 0: nothing
    packed(2, 1, 2, 0);   // no extra steps: nothing
    packed(3, 1, 1, 1);   // 1/4
    // Sankoff: smallest cost 2, extra cost 3: h = 1.5, fit 1/3.
    records[4].weight = 1;
    records[4].min_steps = 1;
    records[4].set_code = 2;
    records[4].current_steps = 3;
    records[4].concavity = kval;
    records[4].concavity_ratio = 1.0;
    packed_char_records = records.data();
    discrete_slot_count = 4;
    packed_slot_count = 5;
    // Continuous: 1500 thousandths, h = 1.5.
    conts.assign(1, ContRecord{});
    conts[0].weight = 3;
    conts[0].current_steps = 1500;
    conts[0].concavity = kval;
    conts[0].concavity_ratio = 1.0;
    cont_records = conts.data();
    cont_informative_count = 1;
    xkimp_on = 0;
    individual_concavities = 0;
    active_set_count = 0;
  }
  void TearDown() override {
    std::tie(packed_char_records, discrete_slot_count, packed_slot_count, cont_records, cont_informative_count,
             fit_values, fit_table_offset, kval, xkimp_on, individual_concavities, kimp_on, constant_step_cost,
             weighting_sets, active_set_count) = kept_;
  }

  std::tuple<PackedCharRecord*, int, int, ContRecord*, int, double*, int, double, unsigned char, unsigned char,
             unsigned char, double, WeightingSet*, int>
      kept_;
};

TEST_F(ImpliedTotals, ExtendedWithoutSetsEqualsPlain) {
  const double plain = 2 * 0.4 + 0.25 + 1.0 / 3 + 3 * (1.5 / 4.5);
  EXPECT_NEAR(sum_implied_fits(), plain, 1e-12);
  xkimp_on = 1;
  EXPECT_NEAR(sum_implied_fits(), plain, 1e-12);
  // Own concavities equal to the common one change nothing.
  individual_concavities = 1;
  EXPECT_NEAR(sum_implied_fits(), plain, 1e-12);
  // A Sankoff character of its own concavity: h / (h + kc) x factor.
  records[4].concavity = 6.0;
  records[4].concavity_ratio = (1 + 6.0) / (1 + kval);
  EXPECT_NEAR(sum_implied_fits(), plain - 1.0 / 3 + (1.5 / 7.5) * 7.0 / 4.0, 1e-12);
}

TEST_F(ImpliedTotals, ConstantWeightsAndSetMembers) {
  xkimp_on = 1;
  constant_step_cost = 0.25;
  records[0].set_code = set_code_constant;         // 2 x 0.25 x 2 extra steps
  records[4].set_code = set_code_constant;         // Sankoff: the extra cost 3 itself, x 0.25
  records[3].set_code = set_code_member_base + 1;  // 1 extra step x weight 1 into set 1
  records[1].set_code = set_code_member_base + 1;  // minimum 0: adds nothing to its set
  conts[0].set_code = set_code_member_base;        // 3 x 1.5 into set 0
  sets.assign(2, WeightingSet{});
  sets[0].count = 3;
  sets[0].base_homoplasy = 0.5;
  sets[1].count = 2;
  sets[1].base_homoplasy = 0.25;
  weighting_sets = sets.data();
  active_set_count = 2;
  // Set 0: h = 5 over 3 members, d = 5/3; set 1: h = 1.25 over 2, d = 0.625.
  const double set0 = 3 * (5.0 / 3) / (5.0 / 3 + kval), set1 = 2 * 0.625 / (0.625 + kval);
  EXPECT_NEAR(sum_implied_fits(), 2 * 0.25 * 2 + 3 * 0.25 + set0 + set1, 1e-12);
  EXPECT_NEAR(sets[0].homoplasy, 0.5 + 4.5, 1e-12);
  EXPECT_NEAR(sets[1].homoplasy, 0.25 + 1.0, 1e-12);
  EXPECT_NEAR(sets[0].fit, set0, 1e-12);
}

}  // namespace
