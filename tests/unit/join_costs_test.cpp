// Join costs and fits on packings built by hand: the packed word joins of
// every weighting against a field-by-field count, the bound conventions,
// the wide parts (16/32-bit, Sankoff, continuous), the fit tables and the
// step bookkeeping of implied weighting, and the choice of the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "engine/node_clusters.h"
#include "test_support.h"
#include "weights/implied_weights.h"

namespace {

using Words = std::vector<uint32_t>;

// A packing of three nodes (0 the clade, 1 and 2 two branches) held in
// storage of its own; the engine's globals point at it while it lives.
class HandPacking {
 public:
  HandPacking(int n2, int n4, int n8, int n16, int n32, int nsank, int ncont)
      : n2_(n2), n4_(n4), n8_(n8), n16_(n16), n32_(n32), nsank_(nsank), ncont_(ncont) {
    init_interpreter();
    e8_ = n2 + n4 + n8;
    words_ = e8_ + (n16 + 1) / 2 + n32 + nsank;
    const int slots = 16 * n2 + 8 * n4 + 4 * n8 + ((n16 + 1) & ~1) + n32 + nsank;
    records_.assign(static_cast<size_t>(slots), PackedCharRecord{});
    for (auto& r : records_) r.weight = 1;
    down_.assign(nodes, Words(static_cast<size_t>(words_) + 1, 0));
    branch_ = down_;
    asym_ = down_;
    weights_.assign(static_cast<size_t>(words_) + 1, 1);
    costs_.resize(static_cast<size_t>(nsank));
    cost_rows_.resize(static_cast<size_t>(nsank));
    sank_down_.assign(nodes, std::vector<std::vector<int32_t>>(static_cast<size_t>(nsank)));
    sank_branch_ = sank_down_;
    cont_down_.assign(nodes, std::vector<int32_t>(static_cast<size_t>(ncont) + 1, 0));
    cont_branch_ = cont_down_;
    cont_records_.assign(static_cast<size_t>(ncont) + 1, ContRecord{});
    for (auto& r : cont_records_) r.weight = 1;
  }
  ~HandPacking() {
    packed_char_records = nullptr;
    node_sets = nullptr;
    wide16_sets = wide32_sets = sank16_sets = sank32_sets = nullptr;
    search_sankoff_costs = nullptr;
    cont_ranges = nullptr;
    cont_records = nullptr;
    word_weights = nullptr;
    sankoff_slots = nullptr;
    words_2bit = words_4bit = words_8bit = 0;
    count_16bit = count_32bit = count_sank16 = count_sank32 = 0;
    end_2bit_words = end_4bit_words = end_8bit_words = end_16bit_words = end_32bit_words = end_sank16_words = 0;
    set_words = wide_char_count = sankoff_char_count = asymmetric_sankoff = 0;
    packed_slot_count = first_16bit_slot = discrete_slot_count = first_sank16_slot = 0;
    cont_informative_count = 0;
    unit_weights = 1;
    field_weights = 0;
    swapping_flag = 0;
    add_steps_from_branch = 0;
    kimp_on = 0;
    xkimp_on = 0;
    kval = 3.0;
    user_wt_function = 0;
    user_wt_values = nullptr;
    user_wt_capacity = 0;
  }

  static constexpr size_t nodes = 3;

  // The slot of field f of packed word w.
  int slot(int w, int f) const {
    if (w < n2_) return 16 * w + f;
    if (w < n2_ + n4_) return 16 * n2_ + 8 * (w - n2_) + f;
    return 16 * n2_ + 8 * n4_ + 4 * (w - n2_ - n4_) + f;
  }
  int field_bits(int w) const { return w < n2_ ? 2 : (w < n2_ + n4_ ? 4 : 8); }
  uint32_t field(const Words& words, int w, int f) const {
    const int b = field_bits(w);
    return (words[static_cast<size_t>(w)] >> (b * f)) & ((1u << b) - 1);
  }
  int first16() const { return 16 * n2_ + 8 * n4_ + 4 * n8_; }
  int slot16(int i) const { return first16() + i; }
  int slot32(int i) const { return first16() + ((n16_ + 1) & ~1) + i; }
  int slot_sank(int u) const { return slot32(n32_) + u; }
  uint32_t& word16(Words& words, int i) { return words[static_cast<size_t>(e8_ + i / 2)]; }
  void set16(Words& words, int i, uint32_t v) {
    uint32_t& w = word16(words, i);
    const int shift = 16 * (i & 1);
    w = (w & ~(0xFFFFu << shift)) | (v << shift);
  }
  uint32_t& word32(Words& words, int i) { return words[static_cast<size_t>(e8_ + (n16_ + 1) / 2 + i)]; }
  uint32_t& word_sank(Words& words, int u) { return words[static_cast<size_t>(e8_ + (n16_ + 1) / 2 + n32_ + u)]; }

  PackedCharRecord& rec(int s) { return records_[static_cast<size_t>(s)]; }
  ContRecord& cont(int i) { return cont_records_[static_cast<size_t>(i)]; }
  int& word_weight(int w) { return weights_[static_cast<size_t>(w)]; }
  Words& down(size_t n) { return down_[n]; }
  Words& branch(size_t n) { return branch_[n]; }
  Words& asym(size_t n) { return asym_[n]; }

  // Sankoff character u: n states, costs from f (row = from), cost vectors
  // of every node; the zero-cost sets follow from the vectors.
  void sankoff(int u, int n, const std::vector<std::vector<int32_t>>& costs) {
    auto& store = costs_[static_cast<size_t>(u)];
    auto& rows = cost_rows_[static_cast<size_t>(u)];
    store = costs;
    rows.clear();
    for (auto& row : store) rows.push_back(row.data());
    PackedCharRecord& r = rec(slot_sank(u));
    r.cost_rows = rows.data();
    r.nstates = static_cast<unsigned char>(n);
  }
  void sankoff_vectors(size_t node, int u, const std::vector<int32_t>& down, const std::vector<int32_t>& branch) {
    sank_down_[node][static_cast<size_t>(u)] = down;
    sank_branch_[node][static_cast<size_t>(u)] = branch;
    word_sank(down_[node], u) = zero_set(down);
    word_sank(branch_[node], u) = zero_set(branch);
  }
  void cont_ranges_of(size_t node, int i, uint32_t lo, uint32_t hi, uint32_t blo, uint32_t bhi) {
    cont_down_[node][static_cast<size_t>(i)] = cont_range(lo, hi);
    cont_branch_[node][static_cast<size_t>(i)] = cont_range(blo, bhi);
  }

  // Points the engine's globals at this packing.
  void install() {
    words_2bit = end_2bit_words = n2_;
    words_4bit = n4_;
    end_4bit_words = n2_ + n4_;
    words_8bit = n8_;
    end_8bit_words = e8_;
    count_16bit = n16_;
    end_16bit_words = e8_ + (n16_ + 1) / 2;
    count_32bit = n32_;
    end_32bit_words = end_sank16_words = end_16bit_words + n32_;
    count_sank16 = 0;
    count_sank32 = nsank_;
    set_words = words_;
    first_16bit_slot = first16();
    discrete_slot_count = first_sank16_slot = slot32(n32_);
    packed_slot_count = static_cast<int>(records_.size());
    packed_char_records = records_.data();
    word_weights = weights_.data();
    wide_char_count = n16_ + n32_ + nsank_ + (ncont_ ? 1 : 0);
    sankoff_char_count = nsank_;
    cont_informative_count = ncont_;
    sets_.assign(nodes, NodeSetRecord{});
    w16_ = w32_ = s32_ = sets_;
    for (size_t n = 0; n < nodes; ++n) {
      sets_[n] = {down_[n].data(), down_[n].data(), down_[n].data(), branch_[n].data(), asym_[n].data()};
      w16_[n] = {down_[n].data() + e8_, nullptr, nullptr, branch_[n].data() + e8_, nullptr};
      w32_[n] = {down_[n].data() + end_16bit_words, nullptr, nullptr, branch_[n].data() + end_16bit_words, nullptr};
      s32_[n] = {down_[n].data() + end_32bit_words, nullptr, nullptr, branch_[n].data() + end_32bit_words,
                 asym_[n].data() + end_32bit_words};
    }
    node_sets = sets_.data();
    wide16_sets = n16_ ? w16_.data() : nullptr;
    wide32_sets = n32_ ? w32_.data() : nullptr;
    sank16_sets = nullptr;
    sank32_sets = nsank_ ? s32_.data() : nullptr;
    sank_records_.assign(nodes, SankoffCostRecord{});
    sank_down_ptrs_.assign(nodes, {});
    sank_branch_ptrs_.assign(nodes, {});
    for (size_t n = 0; n < nodes; ++n) {
      for (auto& v : sank_down_[n]) sank_down_ptrs_[n].push_back(v.data());
      for (auto& v : sank_branch_[n]) sank_branch_ptrs_[n].push_back(v.data());
      sank_down_ptrs_[n].push_back(nullptr);
      sank_branch_ptrs_[n].push_back(nullptr);
      // The copy kept for the rooting of a clade is its down-pass vector here.
      sank_records_[n] = {sank_down_ptrs_[n].data(), nullptr, sank_branch_ptrs_[n].data(), sank_down_ptrs_[n].data()};
    }
    search_sankoff_costs = sank_records_.data();
    cont_range_records_.assign(nodes, ContRangeRecord{});
    for (size_t n = 0; n < nodes; ++n)
      cont_range_records_[n] = {cont_down_[n].data(), nullptr, cont_branch_[n].data()};
    cont_ranges = cont_range_records_.data();
    cont_records = cont_records_.data();
  }

  // The cost of joining node 0 to the branch of node 1 (or the union of 1
  // and 2), field by field, with the slot weights.
  int64_t naive_packed(bool with_union, bool by_word) const {
    int64_t cost = 0;
    for (int w = 0; w < e8_; ++w) {
      const int per = 32 / field_bits(w);
      for (int f = 0; f < per; ++f) {
        uint32_t b = field(branch_[1], w, f);
        if (with_union) b |= field(branch_[2], w, f);
        if (field(down_[0], w, f) & b) continue;
        cost += by_word ? weights_[static_cast<size_t>(w)] : records_[static_cast<size_t>(slot(w, f))].weight;
      }
    }
    return cost;
  }

  int n2_, n4_, n8_, n16_, n32_, nsank_, ncont_;
  int e8_ = 0, words_ = 0;

 private:
  static uint32_t zero_set(const std::vector<int32_t>& v) {
    uint32_t s = 0;
    for (size_t k = 0; k < v.size(); ++k)
      if (v[k] == 0) s |= 1u << k;
    return s;
  }
  std::vector<PackedCharRecord> records_;
  std::vector<Words> down_, branch_, asym_;
  std::vector<int> weights_;
  std::vector<NodeSetRecord> sets_, w16_, w32_, s32_;
  std::vector<std::vector<std::vector<int32_t>>> costs_;
  std::vector<std::vector<int32_t*>> cost_rows_;
  std::vector<std::vector<std::vector<int32_t>>> sank_down_, sank_branch_;
  std::vector<std::vector<int32_t*>> sank_down_ptrs_, sank_branch_ptrs_;
  std::vector<SankoffCostRecord> sank_records_;
  std::vector<std::vector<int32_t>> cont_down_, cont_branch_;
  std::vector<ContRangeRecord> cont_range_records_;
  std::vector<ContRecord> cont_records_;
};

// Random state sets: each field gets one to all of its bits, sometimes a
// single state so that many fields are disjoint.
void random_words(HandPacking& p, Words& words, std::mt19937& rng) {
  for (int w = 0; w < p.e8_; ++w) {
    const int b = p.field_bits(w);
    const uint32_t mask = (1u << b) - 1;
    uint32_t word = 0;
    for (int f = 0; f < 32 / b; ++f) {
      uint32_t v = rng() & mask;
      if (rng() % 2) v = 1u << (rng() % static_cast<uint32_t>(b));
      if (!v) v = 1;
      word |= v << (b * f);
    }
    words[static_cast<size_t>(w)] = word;
  }
}

void join_with_bound(double bound) {
  join_bound = bound;
  join_clade_words = node_sets[0].down;
  join_branch_words = node_sets[1].branch;
  join_fn();
}

// ---------------------------------------------------------------------------

TEST(PackedJoins, EveryWeightingCountsTheDisjointFieldsOfEveryKind) {
  // Random packings of 2-, 4- and 8-bit words: the cost of each weighting
  // (and of its union form) equals the field-by-field count, and the bound
  // rule holds at the cost and one below.
  std::mt19937 rng(7);
  struct Mode {
    const char* name;
    int unit, field;
  };
  for (const Mode mode : {Mode{"unit", 1, 0}, Mode{"word", 0, 0}, Mode{"field", 0, 1}}) {
    for (int round = 0; round < 40; ++round) {
      HandPacking p(1 + round % 3, round % 4, (round / 2) % 3, 0, 0, 0, 0);
      for (size_t n = 0; n < 3; ++n) {
        random_words(p, p.down(n), rng);
        random_words(p, p.branch(n), rng);
      }
      for (int w = 0; w < p.e8_; ++w) {
        const int weight = mode.unit ? 1 : 1 + static_cast<int>(rng() % 5);
        p.word_weight(w) = weight;
        for (int f = 0; f < 32 / p.field_bits(w); ++f)
          p.rec(p.slot(w, f)).weight = mode.field ? 1 + static_cast<int>(rng() % 7) : weight;
      }
      p.install();
      unit_weights = mode.unit;
      field_weights = mode.field;
      select_engine_callbacks();
      for (bool with_union : {false, true}) {
        SCOPED_TRACE(std::string(mode.name) + (with_union ? " union" : "") + " round " + std::to_string(round));
        const double cost = static_cast<double>(p.naive_packed(with_union, !mode.field));
        auto run = [&](double bound) {
          join_bound = bound;
          if (with_union) {
            join_union_fn(node_sets[0].down, node_sets[1].branch, node_sets[2].branch);
          } else {
            join_clade_words = node_sets[0].down;
            join_branch_words = node_sets[1].branch;
            join_fn();
          }
        };
        run(unbounded_join);
        ASSERT_EQ(join_within_bound, 1);
        EXPECT_EQ(join_result, mode.field ? cost : cost + (unbounded_join - 2147483647.0));
        run(cost);
        EXPECT_EQ(join_within_bound, 1);
        EXPECT_EQ(join_result, cost);
        if (cost >= 1) {
          join_result = -5;
          run(cost - 1);
          EXPECT_EQ(join_within_bound, 0);
          EXPECT_EQ(join_result, -5);
        }
      }
    }
  }
}

TEST(PackedJoins, FractionalBoundsAndEmptyPackings) {
  // Two disjoint 2-bit fields, one 4-bit and one 8-bit: cost 4.
  HandPacking p(1, 1, 1, 0, 0, 0, 0);
  for (size_t n = 0; n < 3; ++n) p.down(n) = p.branch(n) = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  p.down(0)[0] = 0xFFFFFFF5u;    // fields 0 and 1 hold state 0
  p.branch(1)[0] = 0xFFFFFFFAu;  // ... and the branch state 1
  p.down(0)[1] = 0xFFFFFFF1u;
  p.branch(1)[1] = 0xFFFFFFF6u;
  p.down(0)[2] = 0xFFFF0FFFu;
  p.branch(1)[2] = 0xFFFFF0FFu;
  p.install();
  for (auto& [unit, field] : std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {0, 1}}) {
    unit_weights = unit;
    field_weights = field;
    select_engine_callbacks();
    join_with_bound(5.5);
    ASSERT_EQ(join_within_bound, 1);
    // Unit and word weights report the cost plus the bound's fraction.
    EXPECT_EQ(join_result, field ? 4.0 : 4.5);
    join_with_bound(4.0);
    EXPECT_EQ(join_within_bound, 1);
    join_with_bound(3.99);
    EXPECT_EQ(join_within_bound, 0);
  }
  // No packed words at all: every join costs nothing.
  HandPacking none(0, 0, 0, 0, 0, 0, 0);
  none.install();
  unit_weights = 1;
  select_engine_callbacks();
  join_with_bound(0.0);
  EXPECT_EQ(join_within_bound, 1);
  EXPECT_EQ(join_result, 0.0);
}

TEST(PackedJoins, FieldWeightsStopInsideAWord) {
  // One heavy character in the middle of a word carries the cost past the
  // bound while the word's count would not (two fields of a word of weight
  // 1 and 10).
  HandPacking p(1, 0, 0, 0, 0, 0, 0);
  p.down(0) = {0xFFFFFFF5u, 0};
  p.branch(1) = {0xFFFFFFFAu, 0};
  p.rec(0).weight = 1;
  p.rec(1).weight = 10;
  p.install();
  unit_weights = 0;
  field_weights = 1;
  select_engine_callbacks();
  join_with_bound(10.0);
  EXPECT_EQ(join_within_bound, 0);
  join_with_bound(11.0);
  EXPECT_EQ(join_within_bound, 1);
  EXPECT_EQ(join_result, 11.0);
}

// ---------------------------------------------------------------------------
// Wide parts

// A packing with two 16-bit, two 32-bit and two Sankoff characters and two
// continuous characters; the packed part is empty.
struct WideCase : ::testing::Test {
  HandPacking p{0, 0, 0, 3, 2, 2, 2};
  void SetUp() override {
    for (size_t n = 0; n < 3; ++n) {
      for (int i = 0; i < 3; ++i) {
        p.set16(p.down(n), i, 0xFFFF);
        p.set16(p.branch(n), i, 0xFFFF);
      }
      for (int i = 0; i < 2; ++i) p.word32(p.down(n), i) = p.word32(p.branch(n), i) = 0xFFFFFFFFu;
    }
    // 16-bit character 1 disjoint against branch 1 (weight 2), and 32-bit
    // character 0 disjoint against both branches (weight 3).
    p.set16(p.down(0), 1, 0x0100);
    p.set16(p.branch(1), 1, 0x0003);
    p.set16(p.branch(2), 1, 0x0100);
    p.rec(p.slot16(1)).weight = 2;
    p.word32(p.down(0), 0) = 1u << 20;
    p.word32(p.branch(1), 0) = 1u << 3;
    p.word32(p.branch(2), 0) = 1u << 4;
    p.rec(p.slot32(0)).weight = 3;
    // Sankoff 0: asymmetric costs on three states; the clade costs 0 in
    // state 2 only, branch 1 in state 0 only, branch 2 in state 1.
    p.sankoff(0, 3, {{0, 2, 5}, {1, 0, 1}, {4, 3, 0}});
    p.sankoff_vectors(0, 0, {3, 1, 0}, {0, 0, 0});
    p.sankoff_vectors(1, 0, {0, 0, 0}, {0, 2, 6});
    p.sankoff_vectors(2, 0, {0, 0, 0}, {3, 0, 1});
    p.rec(p.slot_sank(0)).weight = 2;
    // Sankoff 1: the sets meet, no cost.
    p.sankoff(1, 2, {{0, 7}, {7, 0}});
    p.sankoff_vectors(0, 1, {0, 7}, {0, 0});
    p.sankoff_vectors(1, 1, {0, 0}, {0, 3});
    p.sankoff_vectors(2, 1, {0, 0}, {0, 3});
    for (int i = 0; i < 3; ++i) p.rec(p.slot16(i)).min_steps = 1;
    for (int i = 0; i < 2; ++i) p.rec(p.slot32(i)).min_steps = p.rec(p.slot_sank(i)).min_steps = 1;
    // Continuous: clade [2000, 2500] above branch 1's [1000, 1200] (0.8) and
    // branch 2's [2400, 3000] (overlap); character 1 overlaps both.
    p.cont_ranges_of(0, 0, 2000, 2500, 0, 0);
    p.cont_ranges_of(1, 0, 0, 0, 1000, 1200);
    p.cont_ranges_of(2, 0, 0, 0, 2400, 3000);
    p.cont_ranges_of(0, 1, 10, 20, 0, 0);
    p.cont_ranges_of(1, 1, 0, 0, 15, 40);
    p.cont_ranges_of(2, 1, 0, 0, 0, 5);
    p.cont(0).weight = 2;
    p.install();
    unit_weights = 1;
    select_engine_callbacks();
  }
  // Sankoff 0 against branch 1: least over j, k of branch[j] + cost(j to
  // k) + clade[k]: j = 0, k = 1 gives 0 + 2 + 1 = 3; j = 0, k = 2 gives 5;
  // j = 1, k = 2 gives 2 + 1 + 0 = 3. Least 3, weight 2.
  static constexpr double sankoff_single = 6;
  // Against the union, branch costs min(0, 3), min(2, 0), min(6, 1):
  // j = 1, k = 2 gives 0 + 1 + 0 = 1. Weight 2.
  static constexpr double sankoff_union = 2;
};

TEST_F(WideCase, SingleBranchAndUnionCosts) {
  // 16-bit 2 + 32-bit 3 + Sankoff 6 + continuous 2 x 0.8.
  join_bound = unbounded_join;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_NEAR(join_result, 2 + 3 + sankoff_single + 1.6, 1e-9);
  // Union: 16-bit 1 meets branch 2, 32-bit 0 disjoint from both, Sankoff
  // union 2, the continuous range meets branch 2.
  join_result = 0.0;
  wide_join_union_fn(0, 1, 2);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_NEAR(join_result, 3 + sankoff_union, 1e-9);
  // The wide part continues from the packed part's result.
  join_result = 4.0;
  wide_join_fn(0, 1, 0);
  EXPECT_NEAR(join_result, 4 + 2 + 3 + sankoff_single + 1.6, 1e-9);
}

TEST_F(WideCase, BoundsOfTheDiscreteAndContinuousParts) {
  // Discrete wide cost 11, continuous 1.6; the swappers add 0.999 to the
  // bound when continuous characters take part.
  struct Case {
    double bound;
    int within;
  } cases[] = {
      {12.6 + 0.999, 1},   // exactly the cost
      {12.599 + 0.999, 1}, // one thousandth short: the allowance keeps one in hand
      {12.598 + 0.999, 0}, // two short
      {10.999, 0},         // the discrete part alone is past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    join_bound = c.bound;
    join_result = 0.0;
    wide_join_fn(0, 1, 0);
    EXPECT_EQ(join_within_bound, c.within);
    if (c.within) EXPECT_NEAR(join_result, 12.6, 1e-9);
    else EXPECT_EQ(join_result, 0.0);
  }
  // Without continuous characters the bound is the plain truncated one.
  cont_informative_count = 0;
  join_bound = 11.0;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  EXPECT_EQ(join_within_bound, 1);
  EXPECT_EQ(join_result, 11.0);
  join_bound = 10.9;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  EXPECT_EQ(join_within_bound, 0);
}

// A whole cost at the bound with no continuous steps passes: the bound
// less the 0.999 the swappers add comes out just below the whole number
// for some costs (4.999 - 0.999 < 4, likewise at 16 and 64).
TEST_F(WideCase, AWholeCostAtTheBoundPassesWithContinuousCharacters) {
  p.cont_ranges_of(2, 1, 0, 0, 0, 15);  // character 1 meets branch 2 as well
  join_bound = unbounded_join;
  join_result = 0.0;
  wide_join_fn(0, 2, 0);
  ASSERT_EQ(join_within_bound, 1);
  const double wide = join_result;
  ASSERT_EQ(wide, std::trunc(wide)) << "no continuous steps against branch 2";
  for (const double total : {4.0, 5.0, 16.0, 64.0}) {
    if (total < wide) continue;
    SCOPED_TRACE(total);
    // The packed part's cost, from which the wide part goes on.
    join_bound = total + 0.999;
    join_result = total - wide;
    wide_join_fn(0, 2, 0);
    EXPECT_EQ(join_within_bound, 1);
    EXPECT_EQ(join_result, total);
    join_bound = total - 1.0 + 0.999;
    join_result = total - wide;
    wide_join_fn(0, 2, 0);
    EXPECT_EQ(join_within_bound, 0);
  }
}

TEST_F(WideCase, SwappersSeeTheCladeFromItsBranch) {
  // While a swapper runs the clade's 16/32-bit sets, Sankoff vectors and
  // continuous ranges are its branch ones: make the sets meet the target
  // everywhere, and the first continuous range lie 0.1 above branch 1's
  // (weight 2), the second overlap it.
  p.set16(p.branch(0), 1, 0xFFFF);
  p.word32(p.branch(0), 0) = 0xFFFFFFFFu;
  p.word_sank(p.branch(0), 0) = 0x7;
  p.cont_ranges_of(0, 0, 2000, 2500, 1300, 1500);
  p.cont_ranges_of(0, 1, 10, 20, 30, 50);
  swapping_flag = 1;
  join_bound = unbounded_join;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_NEAR(join_result, 0.2, 1e-9);
  // With asymmetric costs packed, the Sankoff part reads the copy kept for
  // the clade's rooting instead: there the clade costs 0 in state 2 only.
  asymmetric_sankoff = 1;
  p.word_sank(p.asym(0), 0) = 1u << 2;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_NEAR(join_result, sankoff_single + 0.2, 1e-9);
  swapping_flag = 0;
}

// Node-cluster records for the cluster modes of the wide joins: cluster 0
// holds nodes 1 and 2 (its union words the OR of their branch words),
// cluster 1 node 0 alone. The engine reads them while the object lives.
struct TwoClusters {
  ClusterRecord records[2];
  Words unions[2];
  ClusterRecord* old_records = node_clusters;
  int old_count = cluster_count;
  explicit TwoClusters(HandPacking& p) {
    unions[0] = p.branch(1);
    for (size_t w = 0; w < unions[0].size(); ++w) unions[0][w] |= p.branch(2)[w];
    unions[1] = p.branch(0);
    for (int k = 0; k < 2; ++k) records[k].uni = unions[k].data();
    node_clusters = records;
    cluster_count = 2;
  }
  ~TwoClusters() {
    node_clusters = old_records;
    cluster_count = old_count;
  }
};

TEST_F(WideCase, ClusterModesPriceTheUnionsAsALowerBound) {
  // The clade node 0 seen from its branch with its down-pass 16/32-bit sets:
  // against the union of branches 1 and 2, 16-bit 1 meets branch 2 and
  // 32-bit 0 (weight 3) misses both. The Sankoff and continuous characters
  // count 0 in the cluster modes.
  p.set16(p.branch(0), 1, 0x0100);
  p.word32(p.branch(0), 0) = 1u << 20;
  TwoClusters clusters(p);
  swapping_flag = 1;
  struct Case {
    int clade, target, mode;
  } cases[] = {{0, 0, 1}, {1, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    join_bound = unbounded_join;
    join_result = 0.0;
    wide_join_fn(c.clade, c.target, c.mode);
    ASSERT_EQ(join_within_bound, 1);
    EXPECT_EQ(join_result, 3.0);
    // The bound as in mode 0, the 0.999 of the continuous characters
    // taken back off: 3.999 admits the cost, 3.5 does not.
    join_bound = 3.999;
    join_result = 0.0;
    wide_join_fn(c.clade, c.target, c.mode);
    EXPECT_EQ(join_within_bound, 1);
    join_bound = 3.5;
    join_result = 0.0;
    wide_join_fn(c.clade, c.target, c.mode);
    EXPECT_EQ(join_within_bound, 0);
  }
  // Every member pair costs at least as much.
  for (const int member : {1, 2}) {
    join_bound = unbounded_join;
    join_result = 0.0;
    wide_join_fn(0, member, 0);
    ASSERT_EQ(join_within_bound, 1);
    EXPECT_GE(join_result, 3.0) << member;
  }
  swapping_flag = 0;
}

// ---------------------------------------------------------------------------
// Implied weighting

TEST(FitTables, OffsetSizeValuesAndUserFunction) {
  HandPacking p(1, 1, 0, 0, 0, 0, 0);
  for (int s = 0; s < 16; ++s) p.rec(s).min_steps = 1;
  p.rec(16).min_steps = 3;
  p.rec(17).min_steps = 2;
  p.rec(17).internal_steps = 4;
  p.install();
  packed_ntax = 10;
  kimp_on = 1;
  kval = 2.0;
  alloc_fit_tables();
  EXPECT_EQ(fit_table_offset, 3);
  // Largest internal - minimum (4 - 2), offset, packed taxa, one more.
  EXPECT_EQ(fit_table_size, 2 + 3 + 10 + 1);
  for (int s = 0; s <= 3; ++s) EXPECT_EQ(fit_values[s], 0.0);
  for (int h = 1; h + 3 < fit_table_size; ++h) EXPECT_DOUBLE_EQ(fit_values[3 + h], h / (2.0 + h));
  for (int s = 0; s + 1 < fit_table_size; ++s) EXPECT_DOUBLE_EQ(fit_increments[s], fit_values[s + 1] - fit_values[s]);
  // The first extra step of a character costs 1 / (k + 1).
  EXPECT_DOUBLE_EQ(fit_increments[3], 1 / 3.0);
  // A user weighting function replaces the curve entry by entry; past its
  // stored values each step costs as much as its last one.
  double user[] = {0, 0.5, 0.7, 0.8};
  user_wt_values = user;
  user_wt_capacity = 4;
  user_wt_function = 1;
  alloc_fit_tables();
  EXPECT_EQ(fit_values[3 + 1], 0.5);
  EXPECT_EQ(fit_values[3 + 3], 0.8);
  EXPECT_NEAR(fit_values[3 + 5], 1.0, 1e-12);
  EXPECT_NEAR(fit_increments[3 + 1], 0.2, 1e-12);
  // Character links size the tables by twice the packed taxa, but never
  // below what the characters need.
  user_wt_function = 0;
  max_links = 1;
  alloc_fit_tables();
  EXPECT_EQ(fit_table_size, 20);
  packed_ntax = 4;
  alloc_fit_tables();
  EXPECT_EQ(fit_table_size, 2 + 3 + 4 + 1);
  max_links = 0;
  packed_ntax = 0;
}

TEST(FitTables, RunningStepMaximum) {
  // Four taxa, one character of cells {0}, {1}, {1, 2} and {2}, minimum 2.
  init_interpreter();
  std::vector<std::vector<uint16_t>> rows(4, std::vector<uint16_t>(2, 0));
  std::vector<unsigned char*> pointers;
  for (auto& r : rows) pointers.push_back(reinterpret_cast<unsigned char*>(r.data()));
  rows[0][0] = 1;
  rows[1][0] = 2;
  rows[2][0] = 6;
  rows[3][0] = 4;
  rows[0][1] = 0xFFFF;
  std::vector<CharRecord> records(2);
  records[0].min_steps = 2;
  records[1].min_steps = 5;
  records[1].additive = 1;
  matrix_rows = pointers.data();
  char_records = records.data();
  const int old_width = cell_width;
  const uint32_t old_test_mask = missing_test_mask;
  int* const old_map = packed_to_full;
  cell_width = 2;
  missing_test_mask = 0x7FFF;
  packed_to_full = nullptr;
  packed_ntax = 4;
  reset_step_max();
  EXPECT_EQ(running_step_max(), 0);
  reduce_min_steps(0, kind_4bit, 0, 0);
  EXPECT_EQ(running_step_max(), 2);
  // State 0 removed: taxon 0 holds only removed states, taxon 2 does not.
  reset_step_max();
  reduce_min_steps(0, kind_4bit, 1, 0);
  EXPECT_EQ(running_step_max(), 1);
  // A multiplier divides the minimum; a 2-bit field without one gives 1.
  reset_step_max();
  reduce_min_steps(0, kind_4bit, 0, 2);
  EXPECT_EQ(running_step_max(), 1);
  reduce_min_steps(0, kind_2bit, 0, 0);
  EXPECT_EQ(running_step_max(), 1);
  // An additive character gives 1; the maximum only rises.
  reset_step_max();
  reduce_min_steps(1, kind_2bit, 0, 0);
  EXPECT_EQ(running_step_max(), 1);
  reduce_min_steps(0, kind_4bit, 0, 0);
  reduce_min_steps(1, kind_2bit, 0, 0);
  EXPECT_EQ(running_step_max(), 2);
  cell_width = old_width;
  missing_test_mask = old_test_mask;
  packed_to_full = old_map;
  matrix_rows = nullptr;
  char_records = nullptr;
  packed_ntax = 0;
}

// An implied-weighting packing: one 2-bit and one 4-bit word, and the wide
// characters of WideCase.
struct ImpliedCase : WideCase {
  void SetUp() override {
    WideCase::SetUp();
    kimp_on = 1;
    kval = 3.0;
    unit_weights = 0;
    field_weights = 1;
    // Sankoff 0's smallest cost is 1, Sankoff 1's 7.
    p.rec(p.slot_sank(0)).set_code = 1;
    p.rec(p.slot_sank(1)).set_code = 7;
    p.cont(0).min_steps = 500;
    p.cont(1).min_steps = 10;
    packed_ntax = 8;
    alloc_fit_tables();
    select_engine_callbacks();
    // Current steps as on some tree: the wide discrete slots at the offset
    // plus a few extra steps, Sankoff and continuous below and above their
    // minimum.
    for (int i = 0; i < 3; ++i) p.rec(p.slot16(i)).current_steps = fit_table_offset + i;
    for (int i = 0; i < 2; ++i) p.rec(p.slot32(i)).current_steps = fit_table_offset + 2 - i;
    p.rec(p.slot_sank(0)).current_steps = -1;
    p.rec(p.slot_sank(1)).current_steps = 9;
    p.cont(0).current_steps = 300;
    p.cont(1).current_steps = -4;
  }
  void TearDown() override { packed_ntax = 0; }
  static double f(double h) { return h <= 0 ? 0 : h / (3.0 + h); }
  // Fit added by the join of node 0 to branch 1: 16-bit 1 (weight 2, one
  // extra step now), 32-bit 0 (weight 3, two now), Sankoff 0 (cost 3 from
  // -1, unit 1, weight 2), continuous 0 (800 thousandths from 300, weight 2).
  double expected_single() const {
    return 2 * (f(2) - f(1)) + 3 * (f(3) - f(2)) + 2 * (f(2) - f(-1)) + 2 * (f(1.1) - f(0.3));
  }
};

TEST_F(ImpliedCase, WideFitIncreasesAndTheStrictBound) {
  join_bound = unbounded_join;
  join_result = 0.25;
  wide_join_fn(0, 1, 0);
  ASSERT_EQ(join_within_bound, 1);
  const double increase = expected_single();
  EXPECT_NEAR(join_result, 0.25 + increase, 1e-12);
  // Union: only 32-bit 0 and Sankoff 0 (cost 1 from -1: still 0 extra).
  join_result = 0.0;
  wide_join_union_fn(0, 1, 2);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_NEAR(join_result, 3 * (f(3) - f(2)) + 2 * (f(0) - f(-1)), 1e-12);
  // The wide part's test is strict: a bound equal to the total passes, one
  // below it stops the join, also when only the continuous part carries
  // the sum past it.
  join_bound = unbounded_join;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  join_bound = join_result;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  EXPECT_EQ(join_within_bound, 1);
  join_bound = increase - 0.01;
  join_result = 0.0;
  wide_join_fn(0, 1, 0);
  EXPECT_EQ(join_within_bound, 0);
  EXPECT_EQ(join_result, 0.0);
}

TEST_F(ImpliedCase, ClusterModesCountOnlyTheDiscreteWideCharacters) {
  // As in WideCase: against the union of branches 1 and 2 only 32-bit 0
  // (weight 3, two extra steps now) takes a step.
  p.set16(p.branch(0), 1, 0x0100);
  p.word32(p.branch(0), 0) = 1u << 20;
  TwoClusters clusters(p);
  swapping_flag = 1;
  const double increase = 3 * (f(3) - f(2));
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    join_bound = unbounded_join;
    join_result = 0.25;
    wide_join_fn(mode == 1 ? 0 : 1, 0, mode);
    ASSERT_EQ(join_within_bound, 1);
    EXPECT_NEAR(join_result, 0.25 + increase, 1e-12);
    // Strict, as in mode 0.
    join_bound = increase - 1e-9;
    join_result = 0.0;
    wide_join_fn(mode == 1 ? 0 : 1, 0, mode);
    EXPECT_EQ(join_within_bound, 0);
  }
  swapping_flag = 0;
}

TEST_F(ImpliedCase, StepBookkeepingMatchesTheFitOfTheJoin) {
  // iw_join_fit gives the fit of the joined tree; the fit now plus the
  // join's increase gives the same; adding the join's steps makes it the
  // fit now, and removing them again puts every counter back.
  const double now = sum_implied_fits();
  const double joined = iw_join_fit(0, 1);
  EXPECT_NEAR(joined, now + expected_single(), 1e-12);
  iw_add_packed_steps(0, 1);
  EXPECT_NEAR(sum_implied_fits(), joined, 1e-12);
  EXPECT_EQ(p.rec(p.slot16(1)).current_steps, fit_table_offset + 2);
  EXPECT_EQ(p.rec(p.slot_sank(0)).current_steps, 2);
  EXPECT_EQ(p.cont(0).current_steps, 1100);
  join_result = 0.5;
  const double total = iw_remove_wide_steps(0, 1);
  EXPECT_NEAR(total, 0.5 + expected_single(), 1e-12);
  EXPECT_NEAR(join_result, total, 1e-15);
  EXPECT_NEAR(sum_implied_fits(), now, 1e-12);
  EXPECT_EQ(p.rec(p.slot16(1)).current_steps, fit_table_offset + 1);
  EXPECT_EQ(p.cont(0).current_steps, 300);
}

TEST_F(ImpliedCase, SumOfFitsReadsEveryKindOfSlot) {
  // 16-bit: extra 0, 1, 2; 32-bit: 2, 1; Sankoff: -1 (0), 9 / 7;
  // continuous 0.3 (weight 2) and -0.004 (0). Weights: 16-bit 1 is 2,
  // 32-bit 0 is 3, Sankoff 0 is 2.
  const double expected = f(0) + 2 * f(1) + f(2) + 3 * f(2) + f(1) + 2 * f(-1) + f(9.0 / 7) + 2 * f(0.3) + f(-0.004);
  EXPECT_NEAR(sum_implied_fits(), expected, 1e-12);
}

TEST_F(ImpliedCase, PackedFitsAndTheirBound) {
  // Two 2-bit fields disjoint (weights 1 and 2, at 0 and 1 extra steps).
  HandPacking q(1, 0, 0, 0, 0, 0, 0);
  q.down(0) = {0xFFFFFFF5u, 0};
  q.branch(1) = {0xFFFFFFFAu, 0};
  for (int s = 0; s < 16; ++s) q.rec(s).min_steps = 1;
  q.rec(1).weight = 2;
  q.install();
  packed_ntax = 6;
  alloc_fit_tables();
  q.rec(0).current_steps = fit_table_offset;
  q.rec(1).current_steps = fit_table_offset + 1;
  for (int s = 2; s < 16; ++s) q.rec(s).current_steps = fit_table_offset;
  select_engine_callbacks();
  const double increase = f(1) + 2 * (f(2) - f(1));
  join_with_bound(unbounded_join);
  ASSERT_EQ(join_within_bound, 1);
  EXPECT_NEAR(join_result, increase, 1e-12);
  // The packed test is greater than or equal: a bound equal to the increase
  // refuses the join and leaves join_result alone.
  join_result = 7;
  join_with_bound(increase);
  EXPECT_EQ(join_within_bound, 0);
  EXPECT_EQ(join_result, 7);
  join_with_bound(increase + 1e-9);
  EXPECT_EQ(join_within_bound, 1);
  join_union_fn(node_sets[0].down, node_sets[1].branch, node_sets[2].branch);
  EXPECT_NEAR(join_result, increase, 1e-12);
  // The fit that the present join contributes: the increments of the step
  // it caused.
  iw_join_fit_packed();
  EXPECT_NEAR(join_result, 0 + 2 * (f(1) - f(0)), 1e-12);
  // The joined fit, and the counters after the join.
  EXPECT_NEAR(iw_join_fit(0, 1) - sum_implied_fits(), increase, 1e-12);
  iw_add_packed_steps(0, 1);
  EXPECT_EQ(q.rec(0).current_steps, fit_table_offset + 1);
  EXPECT_EQ(q.rec(1).current_steps, fit_table_offset + 2);
  EXPECT_EQ(q.rec(2).current_steps, fit_table_offset);
}

// ---------------------------------------------------------------------------
// The slots

TEST(EngineSlots, ChosenByTheWeightingInForce) {
  init_interpreter();
  struct Case {
    int unit, kimp, xkimp, field;
    JoinRoutine join;
    WideJoinRoutine wide;
    ReferenceJoinRoutine reference;
    FitDifferenceRoutine difference;
  } cases[] = {
      {1, 0, 0, 0, ew_join_cost, wide_join_cost, set_reference_move, relative_fit_difference},
      {1, 0, 0, 1, ew_join_cost, wide_join_cost, set_reference_move, relative_fit_difference},
      {0, 0, 0, 0, ww_join_cost, wide_join_cost, set_reference_move, relative_fit_difference},
      {0, 0, 0, 1, fw_join_cost, wide_join_cost, set_reference_move, relative_fit_difference},
      {0, 1, 0, 1, iw_join_cost, iw_wide_join_cost, iw_set_reference_move, iw_relative_fit_difference},
  };
  for (const Case& c : cases) {
    unit_weights = c.unit;
    kimp_on = static_cast<unsigned char>(c.kimp);
    xkimp_on = static_cast<unsigned char>(c.xkimp);
    field_weights = c.field;
    select_engine_callbacks();
    EXPECT_EQ(join_fn, c.join);
    EXPECT_EQ(wide_join_fn, c.wide);
    EXPECT_EQ(reference_join_fn, c.reference);
    EXPECT_EQ(fit_difference_fn, c.difference);
    EXPECT_EQ(inters_in_effect, 0);
  }
  EXPECT_EQ(join_union_fn, iw_join_cost_union);
  EXPECT_EQ(wide_join_union_fn, iw_wide_join_cost_union);
  // Extended implied weighting: the family of its own.
  kimp_on = 1;
  xkimp_on = 1;
  select_engine_callbacks();
  EXPECT_EQ(join_fn, extended_join_cost);
  EXPECT_EQ(join_union_fn, extended_join_cost_union);
  EXPECT_EQ(wide_join_fn, extended_wide_join_cost);
  EXPECT_EQ(wide_join_union_fn, extended_wide_join_cost_union);
  EXPECT_EQ(reference_join_fn, extended_set_reference_move);
  EXPECT_EQ(fit_difference_fn, extended_relative_fit_difference);
  kimp_on = 0;
  xkimp_on = 0;
  unit_weights = 1;
  field_weights = 0;
}

}  // namespace
