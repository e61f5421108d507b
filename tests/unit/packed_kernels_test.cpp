// The AVX-512, AVX2 and SSE4.2 versions of the packed word loops give the
// words, counts and accept/refuse decisions of the portable loops on random
// node words, over layouts whose kind ranges start and end inside and
// outside blocks of eight (and sixteen) words. The engine suites themselves
// run under every version: ctest runs them again with
// QOR_TEST_KERNELS=portable, =sse and =avx2, which the environment below
// turns into the portable, the SSE4.2 or the AVX2 loops for the whole test
// program.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/packed_kernels.h"
#include "test_fixtures.h"

namespace {

// The path QOR_TEST_KERNELS asks for ("portable", "sse"), else the fastest.
KernelPath asked_path() {
  const char* asked = std::getenv("QOR_TEST_KERNELS");
  const std::string name = asked ? asked : "";
  if (name == "portable") return KernelPath::portable;
  if (name == "sse") return KernelPath::sse42;
  if (name == "avx2") return KernelPath::avx2;
  return best_kernel_path();
}

class KernelPathEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { select_kernel_path(asked_path()); }
};
[[maybe_unused]] ::testing::Environment* const kernel_environment =
    ::testing::AddGlobalTestEnvironment(new KernelPathEnvironment);

// The short name of a path in the names of the tests.
const char* short_name(KernelPath path) {
  return path == KernelPath::avx512 ? "avx512" : path == KernelPath::avx2 ? "avx2" : "sse";
}

// The paths this build and processor run, the portable one first.
std::vector<KernelPath> available_paths() {
  std::vector<KernelPath> paths;
  for (const KernelPath p : {KernelPath::portable, KernelPath::sse42, KernelPath::avx2, KernelPath::avx512})
    if (kernel_path_available(p)) paths.push_back(p);
  return paths;
}

TEST(KernelPaths, InstalledAsAskedAndSelectable) {
  const KernelPath asked = asked_path();
  const KernelPath expected = kernel_path_available(asked) ? asked : KernelPath::portable;
  EXPECT_EQ(current_kernel_path(), expected);
  // A processor with AVX2 has SSE4.2: the 128-bit loops are there where the
  // 256-bit ones are, and the fastest path is the widest.
  // The AVX-512 path runs the AVX2 loops beside its own.
  if (kernel_path_available(KernelPath::avx2)) {
    EXPECT_TRUE(kernel_path_available(KernelPath::sse42));
  }
  if (kernel_path_available(KernelPath::avx512)) {
    EXPECT_TRUE(kernel_path_available(KernelPath::avx2));
    EXPECT_EQ(kernels_of_path(KernelPath::avx512).first_join_within, avx2_kernels.first_join_within);
  }
  EXPECT_EQ(best_kernel_path(), kernel_path_available(KernelPath::avx512) ? KernelPath::avx512
                                : kernel_path_available(KernelPath::avx2) ? KernelPath::avx2
                                : kernel_path_available(KernelPath::sse42) ? KernelPath::sse42
                                                                           : KernelPath::portable);
  // Selecting a path installs it (or the portable one where it cannot run),
  // and the table in use follows.
  for (const KernelPath path : {KernelPath::avx512, KernelPath::avx2, KernelPath::sse42, KernelPath::portable}) {
    const KernelPath got = select_kernel_path(path);
    EXPECT_EQ(got, kernel_path_available(path) ? path : KernelPath::portable);
    EXPECT_EQ(current_kernel_path(), got);
    EXPECT_EQ(packed_kernels.down_unit, kernels_of_path(got).down_unit);
    EXPECT_EQ(packed_kernels.first_changed_pair, kernels_of_path(got).first_changed_pair);
    EXPECT_EQ(packed_kernels.score_climb, kernels_of_path(got).score_climb);
  }
  EXPECT_STREQ(kernel_path_name(KernelPath::sse42), "SSE4.2");
  select_kernel_path(expected);
}

// The same searches under every path: the same report (scores, trees
// kept, rearrangements examined) and the same trees, under every weighting
// the joins distinguish.
TEST(KernelPaths, SearchesGiveTheSameResultsOnEveryPath) {
  const std::vector<KernelPath> paths = available_paths();
  if (paths.size() < 2) GTEST_SKIP() << "this processor runs only the portable loops";
  const KernelPath before = current_kernel_path();
  const char* weightings[] = {"", "ccode /3 0 1 2 3 4 5 6 7 8 9 /2 20 21 22;", "ccode /2 .;", "kimp=;",
                              "bbreak: inters;"};
  for (const char* weighting : weightings) {
    SCOPED_TRACE(weighting);
    std::vector<std::string> out(paths.size());
    std::vector<std::vector<std::vector<int>>> trees(paths.size());
    for (size_t path = 0; path < paths.size(); ++path) {
      select_kernel_path(paths[path]);
      const std::string text = run_without_echo(std::string("report-; kimp-; proc ") + data_path("zanol2014.qor") +
                                                "; rseed 3; " + weighting + " mult 3=tbr hold 5; bbreak: nointers;");
      out[path] = text.substr(std::min(text.size(), text.find("Random seed")));
      for (int t = 0; t < ntrees; ++t) trees[path].emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
    }
    EXPECT_TRUE(contains(out[0], "Total rearrangements examined")) << out[0];
    for (size_t path = 1; path < paths.size(); ++path) {
      EXPECT_EQ(out[0], out[path]) << kernel_path_name(paths[path]);
      EXPECT_EQ(trees[0], trees[path]) << kernel_path_name(paths[path]);
    }
  }
  run_without_echo("kimp-; keep 0;");
  select_kernel_path(before);
}

// Node words of a random layout: every field one to three states, a share
// of fields missing (all ones), and pairs of nodes sharing states often
// enough that both empty and non-empty intersections are common.
struct Words {
  std::vector<uint32_t> a, b, c;
};

uint32_t random_word(std::mt19937& rng, int kind, uint32_t like, bool share) {
  const int bits = kind == 0 ? 2 : kind == 1 ? 4 : 8;
  const uint32_t mask = (1u << bits) - 1u;
  uint32_t w = 0;
  for (int f = 0; f < 32 / bits; ++f) {
    uint32_t v;
    const unsigned roll = rng() % 10;
    if (roll == 0) v = mask;  // missing
    else if (share && roll < 6) v = (like >> (f * bits)) & mask & (0u - ((like >> (f * bits)) & mask));
    else v = (1u << (rng() % bits)) | (rng() % 3 == 0 ? 1u << (rng() % bits) : 0u);
    if (!v) v = 1u << (rng() % bits);
    w |= (v & mask) << (f * bits);
  }
  return w;
}

// A word of one character of up to twelve states (the words from end8 to
// end32): one to three states, all of them for a missing cell.
uint32_t random_wide_word(std::mt19937& rng, uint32_t like, bool share) {
  const unsigned roll = rng() % 10;
  if (roll == 0) return 0xFFFu;
  if (share && roll < 6) return like & (0u - like);
  uint32_t v = 1u << (rng() % 12);
  if (rng() % 3 == 0) v |= 1u << (rng() % 12);
  return v;
}

// Packed words of layout r, then 32-bit words up to end32.
Words random_words(std::mt19937& rng, const PackedRanges& r, int end32 = 0) {
  Words w;
  for (int i = 0; i < r.end8; ++i) {
    const int kind = i < r.end2 ? 0 : i < r.end4 ? 1 : 2;
    const uint32_t x = random_word(rng, kind, 0, false);
    w.a.push_back(x);
    w.b.push_back(random_word(rng, kind, x, true));
    w.c.push_back(random_word(rng, kind, x, rng() % 2 == 0));
  }
  for (int i = r.end8; i < end32; ++i) {
    const uint32_t x = random_wide_word(rng, 0, false);
    w.a.push_back(x);
    w.b.push_back(random_wide_word(rng, x, true));
    w.c.push_back(random_wide_word(rng, x, rng() % 2 == 0));
  }
  // One word past the end, which no loop may touch.
  for (auto* v : {&w.a, &w.b, &w.c}) v->push_back(0xDEADBEEFu);
  return w;
}

// Words in which every field of a and b is disjoint (each field state 0
// against state 1), and c the same as b: every field of every word steps.
Words disjoint_words(const PackedRanges& r) {
  Words w;
  for (int i = 0; i < r.end8; ++i) {
    const uint32_t low = i < r.end2 ? 0x55555555u : i < r.end4 ? 0x11111111u : 0x01010101u;
    w.a.push_back(low);
    w.b.push_back(low << 1);
    w.c.push_back(low << 1);
  }
  for (auto* v : {&w.a, &w.b, &w.c}) v->push_back(0xDEADBEEFu);
  return w;
}

// Layouts: empty kinds, ranges shorter than a block, ending one word short
// of and one word past a block, ranges of a line and a half and of one
// word short of two lines (the join's last line of a range overlaps the
// words counted before it), laurasiatherian's as packed (its kinds padded
// to whole blocks), a large DNA-like one, and one whose 2-bit and 4-bit
// kinds are longer than the runs of the score's sixteen-word steps (whose
// field counts are summed before they could overflow).
const PackedRanges layouts[] = {
    {0, 0, 0},     {1, 1, 1},       {0, 7, 7},     {0, 0, 9},        {8, 16, 24},      {7, 15, 23},
    {9, 17, 25},   {3, 3, 40},      {16, 16, 16},  {19, 213, 241},   {0, 61, 61},      {61, 114, 114},
    {24, 48, 56},  {31, 62, 70},    {64, 120, 120}, {0, 0, 2100},    {104, 360, 368},
};

// A layout, and the path checked against the portable loops on it.
class KernelAgreement : public ::testing::TestWithParam<std::tuple<PackedRanges, KernelPath>> {
 protected:
  void SetUp() override {
    if (!kernel_path_available(std::get<1>(GetParam())))
      GTEST_SKIP() << "this processor does not run the " << kernel_path_name(std::get<1>(GetParam())) << " loops";
  }
  PackedRanges layout() const { return std::get<0>(GetParam()); }
  const PackedKernels fast = kernels_of_path(std::get<1>(GetParam()));
  const PackedKernels& reference = portable_kernels;
};

// The path repair's block kernels on a layout followed by a number of
// 32-bit words (none, fewer than a block, and a few blocks' worth, so that
// they start and end inside blocks and on their edges).
class BlockKernelAgreement : public ::testing::TestWithParam<std::tuple<PackedRanges, int, KernelPath>> {
 protected:
  void SetUp() override {
    if (!kernel_path_available(std::get<2>(GetParam())))
      GTEST_SKIP() << "this processor does not run the " << kernel_path_name(std::get<2>(GetParam())) << " loops";
  }
  PackedRanges layout() const { return std::get<0>(GetParam()); }
  int wide_end() const { return std::get<0>(GetParam()).end8 + std::get<1>(GetParam()); }
  const PackedKernels fast = kernels_of_path(std::get<2>(GetParam()));
  const PackedKernels& reference = portable_kernels;
};

TEST_P(KernelAgreement, DownAndUpPassesWriteTheSameWords) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(r.end2 * 1000 + r.end4 * 10 + r.end8));
  const size_t n = static_cast<size_t>(r.end8) + 1;
  for (int trial = 0; trial < 20; ++trial) {
    const Words w = trial == 0 ? disjoint_words(r) : random_words(rng, r);
    std::vector<uint32_t> d1(n, 7), u1(n, 7), d2(n, 7), u2(n, 7), m1(n, 7), m2(n, 7);
    EXPECT_EQ(fast.down_unit(w.a.data(), w.b.data(), d1.data(), u1.data(), r),
              reference.down_unit(w.a.data(), w.b.data(), d2.data(), u2.data(), r));
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(u1, u2);
    // Without union words: the same down-pass words and count, and no
    // union word written.
    std::vector<uint32_t> d5(n, 7), d6(n, 7);
    EXPECT_EQ(fast.down_unit(w.a.data(), w.b.data(), d5.data(), nullptr, r),
              reference.down_unit(w.a.data(), w.b.data(), d2.data(), u2.data(), r));
    EXPECT_EQ(reference.down_unit(w.a.data(), w.b.data(), d6.data(), nullptr, r),
              reference.down_unit(w.a.data(), w.b.data(), d2.data(), u2.data(), r));
    EXPECT_EQ(d5, d2);
    EXPECT_EQ(d6, d2);
    fast.down_marks(w.a.data(), w.b.data(), d1.data(), u1.data(), m1.data(), r);
    reference.down_marks(w.a.data(), w.b.data(), d2.data(), u2.data(), m2.data(), r);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(m1, m2);
    // Up-pass with the down and union words just made and c as the
    // parent's final words.
    std::vector<uint32_t> f1(n, 7), b1(n, 7), f2(n, 7), b2(n, 7);
    fast.up_internal(d1.data(), u1.data(), w.c.data(), f1.data(), b1.data(), r);
    reference.up_internal(d2.data(), u2.data(), w.c.data(), f2.data(), b2.data(), r);
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(b1, b2);
    fast.up_terminal(w.a.data(), w.c.data(), b1.data(), r);
    reference.up_terminal(w.a.data(), w.c.data(), b2.data(), r);
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(d1.back(), 7u) << "a word past the end was written";
    // The same words as 32-bit fields, one character a word.
    std::vector<int> s1(n, 7), s2(n, 7);
    fast.down_wide32(w.a.data(), w.c.data(), d1.data(), u1.data(), r.end8, s1.data());
    reference.down_wide32(w.a.data(), w.c.data(), d2.data(), u2.data(), r.end8, s2.data());
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(s1, s2);
    // Counted instead of listed: every disjoint field adds its weight to
    // the steps and 1 to its tally, on both paths; the words are the same.
    std::vector<int> weights(n), t1(n), t2(n);
    int expected = 0;
    for (size_t j = 0; j < n; ++j) {
      weights[j] = static_cast<int>(rng() % 5);
      t1[j] = t2[j] = static_cast<int>(rng() % 3);
    }
    std::vector<int> tally_expected = t1;
    for (int j = 0; j < r.end8; ++j) {
      expected += s2[static_cast<size_t>(j)] * weights[static_cast<size_t>(j)];
      tally_expected[static_cast<size_t>(j)] += s2[static_cast<size_t>(j)];
    }
    std::vector<uint32_t> d3(n, 7), u3(n, 7), d4(n, 7), u4(n, 7);
    EXPECT_EQ(fast.down_wide32_tally(w.a.data(), w.c.data(), d3.data(), u3.data(), r.end8, weights.data(), t1.data()),
              expected);
    EXPECT_EQ(reference.down_wide32_tally(w.a.data(), w.c.data(), d4.data(), u4.data(), r.end8, weights.data(),
                                          t2.data()),
              expected);
    EXPECT_EQ(t1, tally_expected);
    EXPECT_EQ(t2, tally_expected);
    EXPECT_EQ(d3, d2);
    EXPECT_EQ(u3, u2);
    EXPECT_EQ(d4, d2);
    EXPECT_EQ(u4, u2);
    // And without union words.
    std::vector<uint32_t> d7(n, 7), d8(n, 7);
    std::vector<int> t3 = t2, t4 = t2;
    EXPECT_EQ(fast.down_wide32_tally(w.a.data(), w.c.data(), d7.data(), nullptr, r.end8, weights.data(), t3.data()),
              expected);
    EXPECT_EQ(reference.down_wide32_tally(w.a.data(), w.c.data(), d8.data(), nullptr, r.end8, weights.data(),
                                          t4.data()),
              expected);
    EXPECT_EQ(t3, t4);
    EXPECT_EQ(d7, d2);
    EXPECT_EQ(d8, d2);
  }
}

TEST_P(KernelAgreement, JoinsAcceptAndRefuseAlike) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(7 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  std::vector<int> weights(static_cast<size_t>(r.end8) + 1);
  for (int& x : weights) x = static_cast<int>(rng() % 5);  // 0 included
  for (int trial = 0; trial < 20; ++trial) {
    const Words w = trial == 0 ? disjoint_words(r) : random_words(rng, r);
    for (const bool two : {false, true})
      for (const int* wt : {static_cast<const int*>(nullptr), static_cast<const int*>(weights.data())}) {
        const uint32_t* b = two ? w.b.data() : nullptr;
        const int64_t full = reference.join_steps(w.c.data(), w.a.data(), b, wt, r, INT64_MAX);
        ASSERT_EQ(fast.join_steps(w.c.data(), w.a.data(), b, wt, r, INT64_MAX), full);
        // Bounds at, just below and well below the cost: the same decision,
        // and within the bound the same cost.
        for (const int64_t limit : {full, full - 1, full / 2, int64_t{0}, int64_t{-1}}) {
          const int64_t got = fast.join_steps(w.c.data(), w.a.data(), b, wt, r, limit);
          const int64_t want = reference.join_steps(w.c.data(), w.a.data(), b, wt, r, limit);
          EXPECT_EQ(got <= limit, want <= limit) << "limit " << limit;
          if (want <= limit) {
            EXPECT_EQ(got, want);
          }
        }
      }
    // Marks of every kind range, in pieces that cut across blocks.
    for (const int kind : {0, 1, 2}) {
      const int begin = kind == 0 ? 0 : kind == 1 ? r.end2 : r.end4;
      const int end = kind == 0 ? r.end2 : kind == 1 ? r.end4 : r.end8;
      for (int start = begin; start < end; start += 11) {
        const int stop = std::min(end, start + 13);
        std::vector<uint32_t> m1(14, 5), m2(14, 5);
        for (const bool two : {false, true}) {
          const uint32_t* b = two ? w.b.data() : nullptr;
          EXPECT_EQ(fast.join_marks(w.c.data(), w.a.data(), b, kind, start, stop, m1.data()),
                    reference.join_marks(w.c.data(), w.a.data(), b, kind, start, stop, m2.data()));
          EXPECT_EQ(m1, m2);
        }
      }
    }
  }
}

// Word weights, a clade's words and twelve items' words (one disjoint from
// every clade) for the list joins.
struct ListJoinData {
  std::vector<int> weights;
  Words clade;
  std::vector<Words> words;
};
ListJoinData list_join_data(std::mt19937& rng, PackedRanges r) {
  ListJoinData d;
  d.weights.resize(static_cast<size_t>(r.end8) + 1);
  for (int& x : d.weights) x = static_cast<int>(rng() % 5);
  d.clade = random_words(rng, r);
  for (int i = 0; i < 12; ++i) d.words.push_back(i == 3 ? disjoint_words(r) : random_words(rng, r));
  return d;
}

// The list joins over a table of records (two pointers a record, the words
// in the first): the first item (pair of items, joined as their union)
// within the limit and its steps, as join_steps finds them item by item,
// for items in any order and repeated, on both paths, asking for the items'
// lines ahead or not.
TEST_P(KernelAgreement, ListJoinsFindTheFirstItemWithinTheLimit) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(11 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  const auto [weights, clade, words] = list_join_data(rng, r);
  std::vector<const uint32_t*> records;
  for (const Words& w : words) {
    records.push_back(w.b.data());
    records.push_back(nullptr);
  }
  const std::vector<int> items = {5, 3, 0, 11, 7, 7, 2, 9, 1, 10, 4, 8, 6};
  const std::vector<int> partners = {3, 3, 8, 1, 0, 6, 2, 11, 5, 4, 9, 10, 7};
  auto words_of = [&](int item) { return words[static_cast<size_t>(item)].b.data(); };
  for (const bool ahead : {true, false})
    for (const bool pairs : {false, true})
      for (const int* wt : {static_cast<const int*>(nullptr), static_cast<const int*>(weights.data())}) {
        const WordTable table{records.data(), 2, ahead};
        std::vector<int64_t> costs;
        for (size_t k = 0; k < items.size(); ++k)
          costs.push_back(reference.join_steps(clade.c.data(), words_of(items[k]),
                                               pairs ? words_of(partners[k]) : nullptr, wt, r, INT64_MAX));
        std::vector<int64_t> limits = costs;
        limits.push_back(-1);
        for (const int64_t c : costs) limits.push_back(c - 1);
        for (const int64_t limit : limits)
          for (size_t from = 0; from < items.size(); from += 4) {
            int want = -1;
            for (size_t k = from; k < items.size() && want < 0; ++k)
              if (costs[k] <= limit) want = static_cast<int>(k - from);
            const int count = static_cast<int>(items.size() - from);
            for (const PackedKernels* kernels : {&fast, &reference}) {
              int64_t steps = -7;
              const int got = pairs ? kernels->first_union_join_within(clade.c.data(), table, items.data() + from,
                                                                       partners.data() + from, count, wt, r, limit,
                                                                       &steps)
                                    : kernels->first_join_within(clade.c.data(), table, items.data() + from, count, wt,
                                                                 r, limit, &steps);
              ASSERT_EQ(got, want) << "limit " << limit << " from " << from << (pairs ? " pairs" : "")
                                   << (ahead ? "" : " asking nothing ahead");
              if (want >= 0) {
                EXPECT_EQ(steps, costs[from + static_cast<size_t>(want)]);
              }
            }
          }
      }
  int64_t steps = 0;
  const WordTable table{records.data(), 2};
  EXPECT_EQ(fast.first_join_within(clade.c.data(), table, items.data(), 0, nullptr, r, INT64_MAX, &steps), -1);
  EXPECT_EQ(fast.first_union_join_within(clade.c.data(), table, items.data(), partners.data(), 0, nullptr, r,
                                         INT64_MAX, &steps),
            -1);
}

// Every item of a list within the limit, found at once: lists shorter than
// the breadth-first loop takes (which go item after item) and longer than
// its batch, items repeated, the limits at and just below items' costs,
// with and without word weights (which go item after item).
TEST_P(KernelAgreement, ListJoinsFindEveryItemWithinTheLimit) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(23 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  const auto [weights, clade, words] = list_join_data(rng, r);
  std::vector<const uint32_t*> records;
  for (const Words& w : words) records.push_back(w.b.data());
  std::vector<int> items(300);
  for (int& x : items) x = static_cast<int>(rng() % words.size());
  const WordTable table{records.data(), 1};
  for (const int* wt : {static_cast<const int*>(nullptr), static_cast<const int*>(weights.data())}) {
    std::vector<int64_t> costs;
    for (const int x : items)
      costs.push_back(reference.join_steps(clade.c.data(), records[static_cast<size_t>(x)], nullptr, wt, r, INT64_MAX));
    std::vector<int64_t> limits = {-1, INT64_MAX};
    for (size_t k = 0; k < costs.size(); k += 23) {
      limits.push_back(costs[k]);
      limits.push_back(costs[k] - 1);
    }
    for (const int64_t limit : limits)
      for (const int count : {0, 1, 3, 4, 5, 127, 128, 129, 300}) {
        std::vector<int> want;
        for (int k = 0; k < count; ++k)
          if (costs[static_cast<size_t>(k)] <= limit) want.push_back(k);
        for (const PackedKernels* kernels : {&fast, &reference}) {
          std::vector<int> places(static_cast<size_t>(count) + 1, -1);
          std::vector<int64_t> steps(static_cast<size_t>(count) + 1, -7);
          const int found = kernels->joins_within(clade.c.data(), table, items.data(), count, wt, r, limit,
                                                  places.data(), steps.data());
          places.resize(static_cast<size_t>(found));
          ASSERT_EQ(places, want) << "limit " << limit << " count " << count << (wt ? " weighted" : "");
          for (int j = 0; j < found; ++j)
            EXPECT_EQ(steps[static_cast<size_t>(j)], costs[static_cast<size_t>(want[static_cast<size_t>(j)])]);
        }
      }
  }
}

// The path-update loops on runs of words that start and end anywhere in a
// kind range, for every block size of the walk: the same words, the same
// changed blocks and the same grown words; words outside the run keep
// their values. The stored words are a mix of the values the loops compute
// (left unchanged) and others.
TEST_P(KernelAgreement, PathUpdatesWriteTheSameWords) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(11 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  const size_t n = static_cast<size_t>(r.end8) + 1;
  // Block sizes from the smallest that numbers every word's block below 64
  // (as the walk chooses them).
  int least_shift = 0;
  while (r.end8 > 0 && (r.end8 - 1) >> least_shift >= 64) ++least_shift;
  for (int trial = 0; trial < 6; ++trial) {
    const Words w = random_words(rng, r);
    // The values the climb computes, from the portable loop on the whole
    // ranges, then some of them replaced.
    std::vector<uint32_t> down(n, 0), uni(n, 0), fin(n, 0);
    for (const int kind : {0, 1, 2}) {
      const int begin = kind == 0 ? 0 : kind == 1 ? r.end2 : r.end4;
      const int end = kind == 0 ? r.end2 : kind == 1 ? r.end4 : r.end8;
      reference.climb_words(w.a.data(), w.b.data(), down.data(), uni.data(), fin.data(), kind, begin, end,
                            least_shift);
    }
    for (size_t i = 0; i < n; ++i) {
      if (rng() % 3 == 0) down[i] ^= 1u << (rng() % 32);
      if (rng() % 4 == 0) uni[i] ^= 1u << (rng() % 32);
      fin[i] = rng();
    }
    std::vector<uint32_t> branch(n);
    for (size_t i = 0; i < n; ++i) branch[i] = rng() % 2 ? w.c[i] | w.a[i] : rng();
    for (const int kind : {0, 1, 2}) {
      const int begin = kind == 0 ? 0 : kind == 1 ? r.end2 : r.end4;
      const int end = kind == 0 ? r.end2 : kind == 1 ? r.end4 : r.end8;
      for (int start = begin; start < end; start += 1 + static_cast<int>(rng() % 9)) {
        const int stop = std::min(end, start + 1 + static_cast<int>(rng() % 21));
        const int shift = least_shift + static_cast<int>(rng() % 5);
        SCOPED_TRACE(testing::Message() << "kind " << kind << " words " << start << "-" << stop << " shift " << shift);
        std::vector<uint32_t> d1 = down, u1 = uni, f1 = fin, d2 = down, u2 = uni, f2 = fin;
        EXPECT_EQ(fast.climb_words(w.a.data(), w.b.data(), d1.data(), u1.data(), f1.data(), kind, start, stop, shift),
                  reference.climb_words(w.a.data(), w.b.data(), d2.data(), u2.data(), f2.data(), kind, start, stop,
                                        shift));
        EXPECT_EQ(d1, d2);
        EXPECT_EQ(u1, u2);
        EXPECT_EQ(f1, f2);
        for (size_t i = 0; i < n; ++i)
          if (static_cast<int>(i) < start || static_cast<int>(i) >= stop) {
            ASSERT_EQ(d1[i], down[i]) << "word " << i << " outside the run";
            ASSERT_EQ(f1[i], fin[i]) << "word " << i << " outside the run";
          }
        for (const bool terminal : {false, true})
          for (const bool any_change : {false, true}) {
            std::vector<uint32_t> g1 = fin, g2 = fin, b1 = branch, b2 = branch;
            std::vector<int> grown1(n, -1), grown2(n, -1);
            int count1 = -1, count2 = -1;
            const uint64_t c1 = fast.descend_words(w.a.data(), uni.data(), w.c.data(), g1.data(), b1.data(), terminal,
                                                   kind, start, stop, shift, any_change, grown1.data(), &count1);
            const uint64_t c2 = reference.descend_words(w.a.data(), uni.data(), w.c.data(), g2.data(), b2.data(),
                                                        terminal, kind, start, stop, shift, any_change, grown2.data(),
                                                        &count2);
            EXPECT_EQ(c1, c2);
            EXPECT_EQ(g1, g2);
            EXPECT_EQ(b1, b2);
            ASSERT_EQ(count1, count2);
            grown1.resize(static_cast<size_t>(count1));
            grown2.resize(static_cast<size_t>(count2));
            EXPECT_EQ(grown1, grown2);
            for (size_t i = 0; i < n; ++i) {
              if (static_cast<int>(i) < start || static_cast<int>(i) >= stop) {
                ASSERT_EQ(b1[i], branch[i]) << "word " << i << " outside the run";
              }
            }
          }
      }
    }
  }
}

// The block-mask entries against one portable call per run of blocks and
// kind, the runs found here bit by bit.
TEST_P(BlockKernelAgreement, PathUpdatesOverBlockMasksEqualOneCallPerRun) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(29 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  const int end = wide_end();
  const size_t n = static_cast<size_t>(end) + 1;
  int least_shift = 0;
  while (end > 0 && (end - 1) >> least_shift >= 64) ++least_shift;
  // The runs [lo, hi) of words whose blocks are in mask, cut at the kinds.
  auto runs = [&](uint64_t mask, int shift) {
    std::vector<std::array<int, 3>> out;  // kind, lo, hi
    const int ends[] = {r.end2, r.end4, r.end8, end};
    int begin = 0;
    for (int kind = 0; kind < 4; begin = ends[kind++]) {
      int lo = -1;
      for (int i = begin; i <= ends[kind]; ++i) {
        const bool in = i < ends[kind] && (i >> shift) < 64 && ((mask >> (i >> shift)) & 1);
        if (in && lo < 0) lo = i;
        if (!in && lo >= 0) {
          out.push_back({kind, lo, i});
          lo = -1;
        }
      }
    }
    return out;
  };
  // The 32-bit words (kind 3) one by one, by the rule of a character of its
  // own: where the children meet, the down-pass set is their intersection
  // and the union set their union, else their union and all states; the
  // final set is the parent's where the node has all of its states, else
  // the node's down-pass set with the parent's states in its union set.
  auto climb_wide = [](const Words& w, uint32_t* down, uint32_t* uni, uint32_t* fin, int lo, int hi, int shift) {
    uint64_t changed = 0;
    for (int i = lo; i < hi; ++i) {
      const uint32_t c = w.a[i] & w.b[i], o = w.a[i] | w.b[i];
      const uint32_t d = c ? c : o, u = c ? o : ~0u;
      if (d == down[i] && u == uni[i]) continue;
      down[i] = d;
      uni[i] = u;
      fin[i] = 0;
      changed |= uint64_t{1} << (i >> shift);
    }
    return changed;
  };
  auto descend_wide = [](const Words& w, const uint32_t* uni, uint32_t* fin, uint32_t* branch, bool terminal, int lo,
                         int hi, int shift, bool any_change, int* grown, int* count) {
    uint64_t changed = 0;
    for (int i = lo; i < hi; ++i) {
      const uint32_t x = w.a[i], p = w.c[i];
      const bool within = (p & ~x) == 0;
      uint32_t nb;
      if (terminal) {
        nb = within ? p : x | p;
      } else {
        const uint32_t f = within ? p : (p & uni[i]) | x;
        nb = f | p;
        if (f != fin[i]) changed |= uint64_t{1} << (i >> shift);
        fin[i] = f;
      }
      if (grown && nb != branch[i] && ((nb & ~branch[i]) || any_change)) grown[(*count)++] = i;
      branch[i] = nb;
    }
    return changed;
  };
  for (int trial = 0; trial < 24; ++trial) {
    const Words w = random_words(rng, r, end);
    std::vector<uint32_t> down(n), uni(n), fin(n), branch(n);
    for (size_t i = 0; i < n; ++i) {
      down[i] = rng() % 2 ? w.a[i] & w.b[i] : static_cast<uint32_t>(rng());
      uni[i] = w.a[i] | w.b[i] | (rng() % 3 ? 0u : static_cast<uint32_t>(rng()));
      fin[i] = static_cast<uint32_t>(rng());
      branch[i] = rng() % 2 ? w.c[i] | w.a[i] : static_cast<uint32_t>(rng());
    }
    const int shift = least_shift + static_cast<int>(rng() % 4);
    const uint64_t mask = trial == 0 ? ~uint64_t{0} : (uint64_t{rng()} << 32 | rng()) & (uint64_t{rng()} << 32 | rng());
    SCOPED_TRACE(testing::Message() << "trial " << trial << " shift " << shift);
    const auto list = runs(mask, shift);
    for (const PackedKernels* k : {&fast, &reference}) {
      std::vector<uint32_t> d1 = down, u1 = uni, f1 = fin, d2 = down, u2 = uni, f2 = fin;
      uint64_t expected = 0;
      for (const auto& [kind, lo, hi] : list)
        expected |= kind == 3 ? climb_wide(w, d2.data(), u2.data(), f2.data(), lo, hi, shift)
                              : reference.climb_words(w.a.data(), w.b.data(), d2.data(), u2.data(), f2.data(), kind,
                                                      lo, hi, shift);
      EXPECT_EQ(k->climb_blocks(w.a.data(), w.b.data(), d1.data(), u1.data(), f1.data(), r, end, mask, shift),
                expected);
      EXPECT_EQ(d1, d2);
      EXPECT_EQ(u1, u2);
      EXPECT_EQ(f1, f2);
      for (const bool terminal : {false, true})
        for (const bool any_change : {false, true})
          for (const bool listing : {false, true}) {
            std::vector<uint32_t> g1 = fin, g2 = fin, b1 = branch, b2 = branch;
            std::vector<int> grown1(n, -1), grown2, part(n);
            int count1 = -1;
            uint64_t expected_final = 0;
            for (const auto& [kind, lo, hi] : list) {
              int count = 0;
              expected_final |=
                  kind == 3 ? descend_wide(w, uni.data(), g2.data(), b2.data(), terminal, lo, hi, shift, any_change,
                                           listing ? part.data() : nullptr, &count)
                            : reference.descend_words(w.a.data(), uni.data(), w.c.data(), g2.data(), b2.data(),
                                                      terminal, kind, lo, hi, shift, any_change,
                                                      listing ? part.data() : nullptr, &count);
              if (listing) grown2.insert(grown2.end(), part.begin(), part.begin() + count);
            }
            EXPECT_EQ(k->descend_blocks(w.a.data(), uni.data(), w.c.data(), g1.data(), b1.data(), terminal, r, end,
                                        mask, shift, any_change, listing ? grown1.data() : nullptr, &count1),
                      expected_final);
            EXPECT_EQ(g1, g2);
            EXPECT_EQ(b1, b2);
            if (listing) {
              ASSERT_GE(count1, 0);
              grown1.resize(static_cast<size_t>(count1));
              EXPECT_EQ(grown1, grown2);
            }
          }
    }
  }
}

// The logged descent writes what the plain one writes, and putting its log
// back, last entry first, gives every final and branch word its old value;
// no entry reaches past the packed words, and the log grows by no more than
// the room the callers make.
TEST_P(BlockKernelAgreement, LoggedDescentWritesTheSameWordsAndItsLogPutsThemBack) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(31 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  const int end = wide_end();
  const size_t n = static_cast<size_t>(end) + 1;
  int least_shift = 0;
  while (end > 0 && (end - 1) >> least_shift >= 64) ++least_shift;
  const int earlier = 3;  // entries already in the log
  const size_t room = earlier + 2 * (static_cast<size_t>(end) + 8);
  for (int trial = 0; trial < 16; ++trial) {
    const Words w = random_words(rng, r, end);
    std::vector<uint32_t> uni(n), fin(n), branch(n);
    for (size_t i = 0; i < n; ++i) {
      uni[i] = w.a[i] | w.b[i] | (rng() % 3 ? 0u : static_cast<uint32_t>(rng()));
      fin[i] = static_cast<uint32_t>(rng());
      branch[i] = static_cast<uint32_t>(rng());
    }
    // Mostly the words the descent gives, with a few words off: many blocks
    // keep theirs, and many change in one word only.
    if (trial % 2) {
      int none = 0;
      reference.descend_blocks(w.a.data(), uni.data(), w.c.data(), fin.data(), branch.data(), false, r, end,
                               ~uint64_t{0}, least_shift, false, nullptr, &none);
      for (size_t i = 0; i < n - 1; ++i) {
        if (rng() % 12 == 0) fin[i] ^= 1u << (rng() % 32);
        if (rng() % 12 == 0) branch[i] ^= 1u << (rng() % 32);
      }
    }
    const int shift = least_shift + static_cast<int>(rng() % 3);
    const uint64_t mask = trial < 2 ? ~uint64_t{0} : (uint64_t{rng()} << 32 | rng()) | (uint64_t{rng()} << 32 | rng());
    SCOPED_TRACE(testing::Message() << "trial " << trial << " shift " << shift);
    for (const PackedKernels* k : {&fast, &reference})
      for (const bool terminal : {false, true})
        for (const bool listing : {false, true}) {
          std::vector<uint32_t> g1 = fin, b1 = branch, g2 = fin, b2 = branch;
          std::vector<int> grown1(n, -1), grown2(n, -1);
          int count1 = -1, count2 = -1;
          std::vector<uintptr_t> at(room, 0);
          std::vector<uint32_t> words(8 * room, 0);
          WordLog log{at.data(), words.data(), earlier};
          const uint64_t expected =
              reference.descend_blocks(w.a.data(), uni.data(), w.c.data(), g2.data(), b2.data(), terminal, r, end, mask,
                                       shift, false, listing ? grown2.data() : nullptr, &count2);
          EXPECT_EQ(k->descend_blocks_logged(w.a.data(), uni.data(), w.c.data(), g1.data(), b1.data(), terminal, r, end,
                                             mask, shift, false, listing ? grown1.data() : nullptr, &count1, &log),
                    expected);
          EXPECT_EQ(g1, g2);
          EXPECT_EQ(b1, b2);
          if (listing) {
            EXPECT_EQ(count1, count2);
            EXPECT_EQ(grown1, grown2);
          }
          ASSERT_GE(log.size, earlier);
          ASSERT_LE(static_cast<size_t>(log.size), room);
          for (int e = log.size; e-- > earlier;) {
            const bool single = at[static_cast<size_t>(e)] & 1u;
            uint32_t* to = reinterpret_cast<uint32_t*>(at[static_cast<size_t>(e)] & ~uintptr_t{1});
            const int count = single ? 1 : 8;
            const bool in_fin = to >= g1.data() && to + count <= g1.data() + end;
            const bool in_branch = to >= b1.data() && to + count <= b1.data() + end;
            ASSERT_TRUE(in_fin || in_branch) << "entry " << e;
            ASSERT_FALSE(terminal && in_fin) << "a terminal's final words are not written";
            std::copy(words.begin() + 8 * e, words.begin() + 8 * e + count, to);
          }
          EXPECT_EQ(g1, fin);
          EXPECT_EQ(b1, branch);
        }
  }
}

// The climb that keeps the final words gives the down-pass and union words
// and the blocks of the climb that clears them, leaves every final word as
// it was, and its log (when it keeps one) puts the old words back; no entry
// reaches past the packed words or past the room the callers make.
TEST_P(BlockKernelAgreement, ClimbKeepingFinalsWritesTheSameWordsAndItsLogPutsThemBack) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(37 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  const int end = wide_end();
  const size_t n = static_cast<size_t>(end) + 1;
  int least_shift = 0;
  while (end > 0 && (end - 1) >> least_shift >= 64) ++least_shift;
  const int earlier = 3;
  const size_t room = earlier + 2 * (static_cast<size_t>(end) + 8);
  for (int trial = 0; trial < 16; ++trial) {
    const Words w = random_words(rng, r, end);
    std::vector<uint32_t> down(n), uni(n), fin(n);
    for (size_t i = 0; i < n; ++i) fin[i] = static_cast<uint32_t>(rng());
    // Mostly the words the climb gives, a few off: many blocks keep theirs,
    // many change in one word only.
    reference.down_unit(w.a.data(), w.b.data(), down.data(), uni.data(), r);
    for (int i = r.end8; i < end; ++i) {
      const uint32_t c = w.a[i] & w.b[i], o = w.a[i] | w.b[i];
      down[i] = c ? c : o;
      uni[i] = c ? o : ~0u;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
      if (rng() % (trial % 2 ? 12 : 2) == 0) down[i] ^= 1u << (rng() % 32);
      if (rng() % 12 == 0) uni[i] ^= 1u << (rng() % 32);
    }
    down[n - 1] = uni[n - 1] = 0xDEADBEEFu;
    const int shift = least_shift + static_cast<int>(rng() % 3);
    const uint64_t mask = trial < 2 ? ~uint64_t{0} : (uint64_t{rng()} << 32 | rng()) | (uint64_t{rng()} << 32 | rng());
    SCOPED_TRACE(testing::Message() << "trial " << trial << " shift " << shift);
    std::vector<uint32_t> d2 = down, u2 = uni, f2 = fin;
    const uint64_t expected =
        reference.climb_blocks(w.a.data(), w.b.data(), d2.data(), u2.data(), f2.data(), r, end, mask, shift);
    for (const PackedKernels* k : {&fast, &reference})
      for (const bool logging : {false, true}) {
        std::vector<uint32_t> d1 = down, u1 = uni;
        std::vector<uintptr_t> at(room, 0);
        std::vector<uint32_t> words(8 * room, 0);
        WordLog log{at.data(), words.data(), earlier};
        EXPECT_EQ(k->climb_blocks_noting(w.a.data(), w.b.data(), d1.data(), u1.data(), r, end, mask, shift,
                                         logging ? &log : nullptr),
                  expected);
        EXPECT_EQ(d1, d2);
        EXPECT_EQ(u1, u2);
        if (!logging) continue;
        ASSERT_LE(static_cast<size_t>(log.size), room);
        for (int e = log.size; e-- > earlier;) {
          const bool single = at[static_cast<size_t>(e)] & 1u;
          uint32_t* to = reinterpret_cast<uint32_t*>(at[static_cast<size_t>(e)] & ~uintptr_t{1});
          const int count = single ? 1 : 8;
          const bool in_down = to >= d1.data() && to + count <= d1.data() + end;
          const bool in_uni = to >= u1.data() && to + count <= u1.data() + end;
          ASSERT_TRUE(in_down || in_uni) << "entry " << e;
          std::copy(words.begin() + 8 * e, words.begin() + 8 * e + count, to);
        }
        EXPECT_EQ(d1, down);
        EXPECT_EQ(u1, uni);
      }
  }
}

// The descent that merges into a node cluster writes the final and branch
// words and the blocks of the plain descent; the cluster's union takes the
// new branch words' states and its intersection keeps only theirs (the
// words cover the old branch words, as a cluster's words do), first and
// last bound exactly the cluster words that changed, and the log puts the
// final and branch words back.
TEST_P(BlockKernelAgreement, MergingDescentWritesTheSameWordsAndMergesTheBranchWords) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(41 + r.end2 * 1000 + r.end4 * 10 + r.end8));
  const int end = wide_end();
  const size_t n = static_cast<size_t>(end) + 1;
  int least_shift = 0;
  while (end > 0 && (end - 1) >> least_shift >= 64) ++least_shift;
  const int earlier = 3;
  const size_t room = earlier + 2 * (static_cast<size_t>(end) + 8);
  for (int trial = 0; trial < 16; ++trial) {
    const Words w = random_words(rng, r, end);
    std::vector<uint32_t> uni(n), fin(n), branch(n), cuni(n), cinter(n);
    for (size_t i = 0; i < n; ++i) {
      uni[i] = w.a[i] | w.b[i] | (rng() % 3 ? 0u : static_cast<uint32_t>(rng()));
      fin[i] = static_cast<uint32_t>(rng());
      branch[i] = static_cast<uint32_t>(rng());
    }
    if (trial % 2) {
      int none = 0;
      reference.descend_blocks(w.a.data(), uni.data(), w.c.data(), fin.data(), branch.data(), false, r, end,
                               ~uint64_t{0}, least_shift, false, nullptr, &none);
      for (size_t i = 0; i + 1 < n; ++i) {
        if (rng() % 12 == 0) fin[i] ^= 1u << (rng() % 32);
        if (rng() % 12 == 0) branch[i] ^= 1u << (rng() % 32);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      cuni[i] = branch[i] | (rng() % 2 ? static_cast<uint32_t>(rng()) : 0u);
      cinter[i] = branch[i] & (rng() % 2 ? static_cast<uint32_t>(rng()) : ~0u);
    }
    const int shift = least_shift + static_cast<int>(rng() % 3);
    const uint64_t mask = trial < 2 ? ~uint64_t{0} : (uint64_t{rng()} << 32 | rng()) | (uint64_t{rng()} << 32 | rng());
    SCOPED_TRACE(testing::Message() << "trial " << trial << " shift " << shift);
    for (const bool terminal : {false, true}) {
      std::vector<uint32_t> g2 = fin, b2 = branch;
      int none = 0;
      const uint64_t expected = reference.descend_blocks(w.a.data(), uni.data(), w.c.data(), g2.data(), b2.data(),
                                                         terminal, r, end, mask, shift, false, nullptr, &none);
      for (const bool narrow : {false, true}) {
        // What merging the new branch words gives, and where it differs.
        std::vector<uint32_t> want_uni = cuni, want_inter = cinter;
        int want_first = 2000000000, want_last = -1;
        for (int i = 0; i < end; ++i) {
          const size_t k = static_cast<size_t>(i);
          want_uni[k] |= b2[k];
          if (narrow) want_inter[k] &= b2[k];
          if (want_uni[k] != cuni[k] || want_inter[k] != cinter[k]) {
            want_first = std::min(want_first, i);
            want_last = i;
          }
        }
        for (const PackedKernels* k : {&fast, &reference})
          for (const bool logging : {false, true}) {
            std::vector<uint32_t> g1 = fin, b1 = branch, u1 = cuni, i1 = cinter;
            std::vector<uintptr_t> at(room, 0);
            std::vector<uint32_t> words(8 * room, 0);
            WordLog log{at.data(), words.data(), earlier};
            ClusterWords cluster{u1.data(), narrow ? i1.data() : nullptr, 2000000000, -1};
            EXPECT_EQ(k->descend_blocks_merging(w.a.data(), uni.data(), w.c.data(), g1.data(), b1.data(), terminal,
                                                r, end, mask, shift, &cluster, logging ? &log : nullptr),
                      expected);
            EXPECT_EQ(g1, g2);
            EXPECT_EQ(b1, b2);
            EXPECT_EQ(u1, want_uni);
            EXPECT_EQ(i1, want_inter);
            EXPECT_EQ(cluster.first, want_first);
            EXPECT_EQ(cluster.last, want_last);
            if (!logging) continue;
            ASSERT_LE(static_cast<size_t>(log.size), room);
            for (int e = log.size; e-- > earlier;) {
              const bool single = at[static_cast<size_t>(e)] & 1u;
              uint32_t* to = reinterpret_cast<uint32_t*>(at[static_cast<size_t>(e)] & ~uintptr_t{1});
              const int count = single ? 1 : 8;
              const bool in_fin = to >= g1.data() && to + count <= g1.data() + end;
              const bool in_branch = to >= b1.data() && to + count <= b1.data() + end;
              ASSERT_TRUE(in_fin || in_branch) << "entry " << e;
              std::copy(words.begin() + 8 * e, words.begin() + 8 * e + count, to);
            }
            EXPECT_EQ(g1, fin);
            EXPECT_EQ(b1, branch);
          }
      }
    }
  }
}

// A random rooted binary tree of n terminals as parents: the root is node
// n, the inner nodes after it.
std::vector<int> random_parents(std::mt19937& rng, int n) {
  std::vector<int> parent(static_cast<size_t>(2 * n - 1), 0);
  const int root = n;
  std::vector<int> placed = {0, 1};
  parent[0] = parent[1] = root;
  int next = root + 1;
  for (int t = 2; t < n; ++t) {
    const int target = placed[rng() % placed.size()];
    const int stem = next++;
    parent[static_cast<size_t>(stem)] = parent[static_cast<size_t>(target)];
    parent[static_cast<size_t>(target)] = stem;
    parent[static_cast<size_t>(t)] = stem;
    placed.push_back(t);
    placed.push_back(stem);
  }
  return parent;
}

// A caterpillar of n terminals: each stem from the root down has a
// terminal and the next stem as children, the last two terminals the
// deepest pair. With the terminals numbered from the root down, the climb
// of the last one works every stem, a node and its parent at a time; numbered
// from the deepest up, every climb works one node.
std::vector<int> caterpillar(int n, bool numbered_down) {
  std::vector<int> parent(static_cast<size_t>(2 * n - 1), 0);
  auto terminal = [&](int i) { return numbered_down ? i : n - 1 - i; };
  int above = n;
  for (int i = 0; i + 2 < n; ++i) {
    const int stem = n + 1 + i;
    parent[static_cast<size_t>(terminal(i))] = above;
    parent[static_cast<size_t>(stem)] = above;
    above = stem;
  }
  parent[static_cast<size_t>(terminal(n - 2))] = above;
  parent[static_cast<size_t>(terminal(n - 1))] = above;
  return parent;
}

// The scratch space of a climb over a tree of n terminals, all of it free.
struct ClimbSpace {
  std::vector<uint32_t> rows;
  std::vector<int> free_rows, row_of;
  std::vector<const uint32_t*> waiting_words;
  std::vector<unsigned> waiting;
  long row_words;
  ClimbSpace(int n, int limit) : row_words((limit + 15) / 16 * 16) {
    rows.assign(static_cast<size_t>(n * row_words + 16), 0u);
    for (int r = n - 1; r >= 0; --r) free_rows.push_back(r);
    free_rows.resize(static_cast<size_t>(n) + 2);
    row_of.assign(static_cast<size_t>(2 * n), -1);
    waiting_words.assign(static_cast<size_t>(2 * n), nullptr);
    waiting.assign(static_cast<size_t>(2 * n), 0u);
  }
  // A climb over the tree `parent` of n terminals in this space, the wide
  // characters at wide_at.
  TreeClimb climb(const std::vector<int>& parent, const std::vector<const uint32_t*>& table, int n, int limit,
                  PackedRanges r, int wide_at, int wide, const int* weights, int* tally, int lines_ahead) {
    TreeClimb c{};
    c.tree = parent.data();
    c.terminals = {table.data(), 1};
    c.ntax = n;
    c.nodes = 2 * n - 1;
    c.rows = rows.data();
    c.row_words = row_words;
    c.free_rows = free_rows.data();
    c.free_count = n;
    c.row_of = row_of.data();
    c.waiting_words = waiting_words.data();
    c.waiting = waiting.data();
    c.round = 1;
    c.lines_ahead = lines_ahead;
    c.limit = limit;
    c.r = r;
    c.wide_at = wide_at;
    c.wide_count = wide;
    c.weights = weights;
    c.tally = tally;
    return c;
  }
};

// The score alone of whole trees, the climbs made inside the kernels, gives
// the sum of the node-by-node down-pass counts of the portable loops (the
// packed words and the 32-bit characters after them, with their weights and
// tallies), on every path: terminals whose word arrays end at the last word
// (a block read past it would be caught under the sanitizers), trees of two
// terminals and of many, random and caterpillars (one long climb, or as
// many climbs as nodes), every layout, with and without wide words. A
// malformed tree (a cycle) scores alike on every path and ends.
TEST_P(KernelAgreement, TreeScoresEqualTheNodeByNodeSums) {
  const PackedRanges r = layout();
  std::mt19937 rng(static_cast<unsigned>(r.end2 * 7919 + r.end4 * 31 + r.end8));
  // Wide characters and the words between the packed ones and them.
  for (const auto& [wide, gap] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{17, 0}, std::pair{5, 11}}) {
    for (const int n : {2, 3, 9, 40}) {
      const int wide_at = r.end8 + gap;
      const int limit = wide_at + wide;
      if (limit == 0) continue;
      SCOPED_TRACE("wide " + std::to_string(wide) + " after " + std::to_string(gap) + ", " + std::to_string(n) +
                   " terminals");
      std::vector<std::vector<uint32_t>> terminals(static_cast<size_t>(n));
      for (auto& t : terminals) {
        const Words w = random_words(rng, r);
        t.assign(w.a.begin(), w.a.begin() + r.end8);
        for (int j = 0; j < gap; ++j) t.push_back(static_cast<uint32_t>(rng()));
        for (int j = 0; j < wide; ++j) t.push_back(rng() % 3 == 0 ? 0xFFFFFFFFu : 1u << (rng() % 3));
      }
      std::vector<const uint32_t*> table(static_cast<size_t>(n));
      for (int t = 0; t < n; ++t) table[static_cast<size_t>(t)] = terminals[static_cast<size_t>(t)].data();
      // Eight places of slack on either side of the weights and tallies.
      std::vector<int> slack_weights(static_cast<size_t>(wide) + 16, 0);
      for (int j = 0; j < wide; ++j) slack_weights[static_cast<size_t>(j) + 8] = 1 + static_cast<int>(rng() % 4);
      const int* weights = slack_weights.data() + 8;
      for (int trial = 0; trial < 5; ++trial) {
        std::vector<int> parent = trial < 3 ? random_parents(rng, n) : caterpillar(n, trial == 3);
        const bool cycle = trial == 2 && n > 3;
        if (cycle) parent[static_cast<size_t>(n + 1)] = n + 1;
        // Node by node in post-order, from child lists.
        std::vector<std::vector<int>> children(parent.size());
        for (int v = 0; v < static_cast<int>(parent.size()); ++v)
          if (v != n) children[static_cast<size_t>(parent[static_cast<size_t>(v)])].push_back(v);
        std::vector<std::vector<uint32_t>> down(parent.size());
        std::vector<int> tally_expected(static_cast<size_t>(wide) + 16, 0);
        int expected = 0;
        std::function<const uint32_t*(int)> work = [&](int v) -> const uint32_t* {
          if (v < n) return table[static_cast<size_t>(v)];
          const auto& k = children[static_cast<size_t>(v)];
          const uint32_t* a = work(k[0]);
          const uint32_t* b = work(k[1]);
          auto& d = down[static_cast<size_t>(v)];
          d.assign(static_cast<size_t>(limit), 0u);
          expected += reference.down_unit(a, b, d.data(), nullptr, r);
          if (wide)
            expected += reference.down_wide32_tally(a + wide_at, b + wide_at, d.data() + wide_at, nullptr, wide,
                                                    weights, tally_expected.data() + 8);
          return d.data();
        };
        if (!cycle) work(n);
        int totals[2];
        std::vector<int> tallies[2];
        for (int path = 0; path < 2; ++path) {
          ClimbSpace space(n, limit);
          tallies[path].assign(static_cast<size_t>(wide) + 16, 0);
          TreeClimb c = space.climb(parent, table, n, limit, r, wide_at, wide, weights, tallies[path].data() + 8, 2);
          totals[path] = (path == 0 ? reference : fast).score_climb(c);
          if (!cycle) {
            EXPECT_EQ(c.free_count, n - 1) << "rows not given back (but the root's)";
          }
        }
        EXPECT_EQ(totals[1], totals[0]);
        EXPECT_EQ(tallies[1], tallies[0]);
        if (cycle) continue;
        EXPECT_EQ(totals[0], expected);
        EXPECT_EQ(tallies[0], tally_expected);
      }
    }
  }
}

// Every field empty at every node, the counts of the score alone at their
// largest (a node and its parent in one sweep add two marks a field a
// block), on every path: caterpillars whose deepest two terminals hold
// complementary states and the rest no state at all, so that each node's
// words are the union of the deepest pair's and every node steps in every
// field and 32-bit character. Numbered from the root down, one climb works
// every stem; numbered from the deepest up, every climb works one node.
TEST_P(KernelAgreement, TreeScoresCountEveryFieldWhereAllAreEmpty) {
  const PackedRanges r = layout();
  const int wide = 13, wide_at = r.end8, limit = wide_at + wide;
  std::vector<int> slack_weights(static_cast<size_t>(wide) + 16, 0);
  int weight_sum = 0;
  for (int j = 0; j < wide; ++j) weight_sum += slack_weights[static_cast<size_t>(j) + 8] = 1 + j % 3;
  // Fields in a word: 16, 8 and 4; the 32-bit characters by their weights.
  const int per_node = 16 * r.end2 + 8 * (r.end4 - r.end2) + 4 * (r.end8 - r.end4) + weight_sum;
  for (const int n : {2, 3, 4, 5, 12, 33}) {
    for (const bool numbered_down : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + " terminals, numbered " + (numbered_down ? "down" : "up"));
      const std::vector<int> parent = caterpillar(n, numbered_down);
      const int deepest[2] = {numbered_down ? n - 2 : 1, numbered_down ? n - 1 : 0};
      std::vector<std::vector<uint32_t>> terminals(static_cast<size_t>(n),
                                                   std::vector<uint32_t>(static_cast<size_t>(limit), 0u));
      for (int side = 0; side < 2; ++side) {
        auto& t = terminals[static_cast<size_t>(deepest[side])];
        for (int i = 0; i < r.end8; ++i) {
          const uint32_t low = i < r.end2 ? 0x55555555u : i < r.end4 ? 0x11111111u : 0x01010101u;
          t[static_cast<size_t>(i)] = side ? low << 1 : low;
        }
        for (int j = 0; j < wide; ++j) t[static_cast<size_t>(wide_at + j)] = side ? 2u : 1u;
      }
      std::vector<const uint32_t*> table(static_cast<size_t>(n));
      for (int t = 0; t < n; ++t) table[static_cast<size_t>(t)] = terminals[static_cast<size_t>(t)].data();
      for (const PackedKernels* k : {&reference, &fast}) {
        ClimbSpace space(n, limit);
        std::vector<int> tally(static_cast<size_t>(wide) + 16, 0);
        TreeClimb c =
            space.climb(parent, table, n, limit, r, wide_at, wide, slack_weights.data() + 8, tally.data() + 8, 1);
        EXPECT_EQ(k->score_climb(c), (n - 1) * per_node);
        for (int j = 0; j < wide; ++j) EXPECT_EQ(tally[static_cast<size_t>(j) + 8], n - 1) << "character " << j;
      }
    }
  }
}

// The first changed pair of two arrays against their copies, on every
// path and against a search by hand: changes in either array or both, at
// the ends and in the middle of blocks, over every range of the arrays.
TEST(ChangedPairs, EveryPathFindsTheFirstChangeInEveryRange) {
  std::mt19937 rng(29);
  const std::vector<KernelPath> paths = available_paths();
  for (int trial = 0; trial < 60; ++trial) {
    const int n = static_cast<int>(rng() % 70);
    std::vector<int> first(static_cast<size_t>(n) + 1), second(first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      first[i] = static_cast<int>(rng() % 1000);
      second[i] = static_cast<int>(rng() % 1000);
    }
    std::vector<int> was_first = first, was_second = second;
    const int changes = static_cast<int>(rng() % 4);
    for (int c = 0; c < changes && n > 0; ++c) {
      const size_t at = rng() % 3 == 0 ? (rng() % 2 ? 0 : static_cast<size_t>(n - 1)) : rng() % static_cast<size_t>(n);
      const int how = static_cast<int>(rng() % 3);
      if (how != 1) first[at] ^= 1 << (rng() % 31);
      if (how != 0) second[at] ^= 1 << (rng() % 31);
    }
    for (int from = 0; from <= n; ++from) {
      for (int to = from; to <= n; to += 1 + static_cast<int>(rng() % 5)) {
        int want = from;
        while (want < to && first[static_cast<size_t>(want)] == was_first[static_cast<size_t>(want)] &&
               second[static_cast<size_t>(want)] == was_second[static_cast<size_t>(want)])
          ++want;
        for (const KernelPath path : paths)
          ASSERT_EQ(kernels_of_path(path).first_changed_pair(first.data(), second.data(), was_first.data(),
                                                             was_second.data(), from, to),
                    want)
              << "trial " << trial << " from " << from << " to " << to << " " << kernel_path_name(path);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlockKernelAgreement,
                         ::testing::Combine(::testing::ValuesIn(layouts), ::testing::Values(0, 5, 19),
                                            ::testing::Values(KernelPath::avx512, KernelPath::avx2, KernelPath::sse42)),
                         [](const ::testing::TestParamInfo<std::tuple<PackedRanges, int, KernelPath>>& info) {
                           const PackedRanges r = std::get<0>(info.param);
                           char name[64];
                           std::snprintf(name, sizeof name, "w%d_%d_%d_x%d_%s", r.end2, r.end4, r.end8,
                                         std::get<1>(info.param),
                                         short_name(std::get<2>(info.param)));
                           return std::string(name);
                         });

INSTANTIATE_TEST_SUITE_P(Layouts, KernelAgreement,
                         ::testing::Combine(::testing::ValuesIn(layouts),
                                            ::testing::Values(KernelPath::avx512, KernelPath::avx2, KernelPath::sse42)),
                         [](const ::testing::TestParamInfo<std::tuple<PackedRanges, KernelPath>>& info) {
                           const PackedRanges r = std::get<0>(info.param);
                           char name[48];
                           std::snprintf(name, sizeof name, "w%d_%d_%d_%s", r.end2, r.end4, r.end8,
                                         short_name(std::get<1>(info.param)));
                           return std::string(name);
                         });

}  // namespace
