// The word loops of the packed passes and joins with AVX2 instructions, for
// the AVX2 and the AVX-512 paths: each of packed_kernels_avx2.cpp and
// packed_kernels_avx512.cpp includes this inside its own unnamed namespace
// after <immintrin.h>, so that every path keeps a copy of its own, compiled
// for its instructions. The blocks of eight words shared with the SSE4.2
// path come from packed_kernel_blocks.h; here are the loops of these paths
// alone: the breadth-first list joins and the score alone, which built for
// AVX-512 works its runs sixteen words at a time.
#pragma once

#include "engine/packed_vector_avx2.h"
#include "engine/packed_kernel_blocks.h"

#if defined(__AVX512F__) && defined(__AVX512BW__)
// ---- Sixteen words (built for AVX-512) -----------------------------------------

using W = __m512i;

inline W load16(const uint32_t* p) { return _mm512_loadu_si512(p); }
inline void store16(uint32_t* p, W v) { _mm512_storeu_si512(p, v); }
inline W splat16(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }

// vpternlogd's truth tables of (a, b, c): ~a & ~b & c, and the majority
// (a & b) | ((a | b) & c).
constexpr int none_of_two_but_third = 0x02, majority = 0xE8;

// The empty fields of sixteen words of kind Kind: per byte, whether the
// bits of each of its fields are all clear, as bit masks counted.
template <int Kind>
inline int64_t empty_field_count16(W c) {
  auto clear = [&](int bits) {
    return static_cast<int64_t>(
        __builtin_popcountll(_mm512_testn_epi8_mask(c, _mm512_set1_epi8(static_cast<char>(bits)))));
  };
  if constexpr (Kind == 2) return clear(0xFF);
  else if constexpr (Kind == 1) return clear(0x0F) + clear(0xF0);
  else return clear(0x03) + clear(0x0C) + clear(0x30) + clear(0xC0);
}
#endif

// joins_within breadth first: the items of a batch joined a few blocks of
// eight words at a time, every item still within the limit a round
// further, and kept after it without a branch on its sum. Joined one
// after the other, a join stops at a line no predictor foresees, and the
// mispredicted end costs as much as its lines (list joins of cluster
// unions on the simulated 500 x 2,000 set: about 44 cycles a join, most
// stopping within three to five lines); here the loops end where the
// batch and the rounds end, and the items' loads are independent. The
// first round takes the first eight blocks of the first range (few joins
// stop sooner), the others four blocks, the blocks left at the end of a
// range one round. A survivor's sum is its whole cost, as the order of
// the blocks does not change it. Lists of fewer than four items go item
// after item.
constexpr int breadth_batch = 128, breadth_least_count = 4, first_round_blocks = 8, round_blocks = 4;

template <int Kind, int Blocks>
[[gnu::always_inline]] inline int join_round(const uint32_t* clade, int at, const uint32_t** words, int* place,
                                             int64_t* sum, int n, int64_t limit) {
  // Built for AVX-512, two blocks are one 512-bit line, its empty fields
  // counted from byte masks (half the instructions of the 256-bit count).
#if defined(__AVX512F__) && defined(__AVX512BW__)
  W c[Blocks / 2 + 1];
  for (int l = 0; l + 2 <= Blocks; l += 2) c[l / 2] = load16(clade + at + 8 * l);
  const V last = Blocks % 2 ? load(clade + at + 8 * (Blocks - 1)) : _mm256_setzero_si256();
#else
  V c[Blocks];
  for (int l = 0; l < Blocks; ++l) c[l] = load(clade + at + 8 * l);
#endif
  int m = 0;
  for (int j = 0; j < n; ++j) {
    const uint32_t* w = words[j];
    int64_t s = sum[j];
#if defined(__AVX512F__) && defined(__AVX512BW__)
    for (int l = 0; l + 2 <= Blocks; l += 2)
      s += empty_field_count16<Kind>(_mm512_and_si512(c[l / 2], load16(w + at + 8 * l)));
    if (Blocks % 2) s += mark_count<Kind>(empty_marks<Kind>(_mm256_and_si256(last, load(w + at + 8 * (Blocks - 1)))));
#else
    int l = 0;
    for (; l + 2 <= Blocks; l += 2)
      s += line_count<Kind>(empty_marks<Kind>(_mm256_and_si256(c[l], load(w + at + 8 * l))),
                            empty_marks<Kind>(_mm256_and_si256(c[l + 1], load(w + at + 8 * l + 8))));
    if (l < Blocks) s += mark_count<Kind>(empty_marks<Kind>(_mm256_and_si256(c[l], load(w + at + 8 * l))));
#endif
    words[m] = w;
    place[m] = place[j];
    sum[m] = s;
    m += s <= limit;
  }
  return m;
}

// A round of 1 to first_round_blocks blocks.
template <int Kind>
inline int join_blocks_round(int blocks, const uint32_t* clade, int at, const uint32_t** words, int* place,
                             int64_t* sum, int n, int64_t limit) {
  static_assert(first_round_blocks == 8);
  switch (blocks) {
    case 1: return join_round<Kind, 1>(clade, at, words, place, sum, n, limit);
    case 2: return join_round<Kind, 2>(clade, at, words, place, sum, n, limit);
    case 3: return join_round<Kind, 3>(clade, at, words, place, sum, n, limit);
    case 4: return join_round<Kind, 4>(clade, at, words, place, sum, n, limit);
    case 5: return join_round<Kind, 5>(clade, at, words, place, sum, n, limit);
    case 6: return join_round<Kind, 6>(clade, at, words, place, sum, n, limit);
    case 7: return join_round<Kind, 7>(clade, at, words, place, sum, n, limit);
    default: return join_round<Kind, 8>(clade, at, words, place, sum, n, limit);
  }
}

// The rounds of one kind range [begin, end), a multiple of eight words
// long; the items still within the limit after it, in order. first: no
// round made yet.
template <int Kind>
inline int join_range_rounds(const uint32_t* clade, int begin, int end, const uint32_t** words, int* place,
                             int64_t* sum, int n, int64_t limit, bool& first) {
  int i = begin;
  if (first && n && i < end) {
    const int blocks = (end - i) / 8 < first_round_blocks ? (end - i) / 8 : first_round_blocks;
    n = join_blocks_round<Kind>(blocks, clade, i, words, place, sum, n, limit);
    i += 8 * blocks;
    first = false;
  }
  for (; n && i + 8 * round_blocks <= end; i += 8 * round_blocks)
    n = join_round<Kind, round_blocks>(clade, i, words, place, sum, n, limit);
  if (n && i < end) n = join_blocks_round<Kind>((end - i) / 8, clade, i, words, place, sum, n, limit);
  return n;
}

int joins_within(const uint32_t* clade, WordTable table, const int* items, int count, const int* weights,
                 PackedRanges r, int64_t limit, int* places, int64_t* steps) {
  // Breadth first over ranges of whole blocks without word weights (as
  // the searches pack unit weights); anything else item after item.
  if (weights || (r.end2 & 7) || (r.end4 & 7) || (r.end8 & 7) || count < breadth_least_count)
    return joins_within_in_turn<first_join_within>(clade, table, items, count, weights, r, limit, places, steps);
  int found = 0;
  for (int from = 0; from < count; from += breadth_batch) {
    const int size = count - from < breadth_batch ? count - from : breadth_batch;
    const uint32_t* words[breadth_batch];
    int place[breadth_batch];
    int64_t sum[breadth_batch];
    for (int j = 0; j < size; ++j) {
      words[j] = table.words[static_cast<std::ptrdiff_t>(items[from + j]) * table.stride];
      place[j] = from + j;
      sum[j] = 0;
    }
    // The kinds in join_all's order.
    bool first = true;
    int n = join_range_rounds<1>(clade, r.end2, r.end4, words, place, sum, size, limit, first);
    n = join_range_rounds<0>(clade, 0, r.end2, words, place, sum, n, limit, first);
    n = join_range_rounds<2>(clade, r.end4, r.end8, words, place, sum, n, limit, first);
    // (A list of no words has no rounds: its items' sums, 0, are tested here.)
    for (int j = 0; j < n; ++j) {
      if (sum[j] > limit) continue;
      places[found] = place[j];
      steps[found++] = sum[j];
    }
  }
  return found;
}


// ---- The score alone ----------------------------------------------------------

#include "engine/packed_climb.h"

// The words of the score alone as runs of blocks of eight words at
// multiples of eight, each run of one kind (2-, 4-, 8-bit fields, or
// 32-bit characters), and the blocks between them (where a range ends
// within a block) worked by one rule for every lane: a field of b bits is
// empty where the carry of its low b - 1 bits plus all ones there, ORed
// with the field, leaves its top bit clear, and the mark at the top bit
// less itself shifted down by b - 1 spreads over the field (the 2-, 4- and
// 8-bit rules and the 32-bit one give the same). The packed marks of the
// few mixed blocks are counted through their bytes, their 32-bit
// characters through the lanes' tallies (read and written at
// the offsets of the whole block, which the arrays' slack allows). The
// plan depends on the layout alone and is made once per tree.
struct ScoreStretch {
  int kind;  // 0, 1, 2: packed fields; 3: 32-bit characters; 4: one mixed block
  int begin, end;
  int mixed;  // the mixed block's place in the plan
};
constexpr int max_mixed = 6;
struct ScorePlan {
  ScoreStretch stretch[12];
  int count = 0;
  V low[max_mixed], top[max_mixed], shift[max_mixed], packed[max_mixed], wide[max_mixed], readable[max_mixed];
  bool masked[max_mixed], has_wide[max_mixed];
};

inline ScorePlan make_score_plan(PackedRanges r, int wide_at, int wide_count, int limit) {
  ScorePlan p;
  int mixed = 0;
  const int wide_end = wide_count ? wide_at + wide_count : 0;
  auto kind_of = [&](int w) {
    if (w < r.end2) return 0;
    if (w < r.end4) return 1;
    if (w < r.end8) return 2;
    if (w >= wide_at && w < wide_end) return 3;
    return -1;
  };
  auto end_of = [&](int k) { return k == 0 ? r.end2 : k == 1 ? r.end4 : k == 2 ? r.end8 : wide_end; };
  const int end = wide_end > r.end8 ? wide_end : r.end8;
  for (int i = 0; i < end;) {
    // The pure blocks from i, all at once: the plan costs a few steps per
    // range, not per word (it is made for every tree).
    const int k0 = kind_of(i);
    if (k0 >= 0) {
      const int stop = end_of(k0) < limit ? end_of(k0) : limit;
      const int run_end = stop - i >= 8 ? i + ((stop - i) & ~7) : i;
      if (run_end > i) {
        p.stretch[p.count++] = {k0, i, run_end, 0};
        i = run_end;
        continue;
      }
    }
    bool none = true;
    for (int j = 0; j < 8; ++j) none = none && kind_of(i + j) < 0;
    // Words between the packed ones and the 32-bit characters are not
    // scored here. Every block left holds an end of a range (or of the
    // words that may be read), so the mixed blocks are at most six.
    if (none) {
      i += 8;
      continue;
    }
    alignas(32) uint32_t low[8], shift[8], packed[8], wide[8], readable[8];
    for (int j = 0; j < 8; ++j) {
      const int k = kind_of(i + j);
      low[j] = k == 0 ? 0x55555555u : k == 1 ? 0x77777777u : k == 2 ? 0x7F7F7F7Fu : 0x7FFFFFFFu;
      shift[j] = k == 0 ? 1u : k == 1 ? 3u : k == 2 ? 7u : 31u;
      packed[j] = k >= 0 && k < 3 ? 0xFFFFFFFFu : 0u;
      wide[j] = k == 3 ? 0xFFFFFFFFu : 0u;
      readable[j] = i + j < limit ? 0xFFFFFFFFu : 0u;
    }
    p.low[mixed] = load(low);
    p.top[mixed] = _mm256_xor_si256(p.low[mixed], splat(0xFFFFFFFFu));
    p.shift[mixed] = load(shift);
    p.packed[mixed] = load(packed);
    p.wide[mixed] = load(wide);
    p.readable[mixed] = load(readable);
    p.masked[mixed] = i + 8 > limit;
    p.has_wide[mixed] = false;
    for (int j = 0; j < 8; ++j) p.has_wide[mixed] = p.has_wide[mixed] || wide[j] != 0;
    p.stretch[p.count++] = {4, i, i + 8, mixed++};
    i += 8;
  }
  return p;
}

// The 32-bit characters of one block: its down-pass words, its empty
// fields all ones.
inline V wide_value(V x, V y, V& empty) {
  const V c = _mm256_and_si256(x, y);
  empty = _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
  return _mm256_blendv_epi8(c, _mm256_or_si256(x, y), empty);
}

#if defined(__AVX512F__) && defined(__AVX512BW__)
// ---- Sixteen words: the score alone built for AVX-512 --------------------------
//
// The runs of the score go sixteen words (two blocks) a step while sixteen
// are left; the blocks of eight after them go as below. Three-input
// logic makes the union of the children's fields where their intersection
// is empty in one instruction, and the 8-bit fields are picked by byte
// masks.

// The down-pass words of sixteen words of a kind from the children's x and
// y, and in ones a 1 at the lowest bit of every empty field.
template <int Kind>
inline W down_value16(W x, W y, W& ones) {
  const W c = _mm512_and_si512(x, y);
  if constexpr (Kind == 0) {
    ones = _mm512_ternarylogic_epi32(c, _mm512_srli_epi32(c, 1), splat16(0x55555555u), none_of_two_but_third);
    return _mm512_ternarylogic_epi32(x, y, _mm512_mullo_epi16(ones, _mm512_set1_epi16(3)), majority);
  } else if constexpr (Kind == 1) {
    const W low = splat16(0x77777777u);
    const W carry = _mm512_add_epi32(_mm512_and_si512(c, low), low);
    ones = _mm512_srli_epi32(_mm512_ternarylogic_epi32(c, carry, splat16(0x88888888u), none_of_two_but_third), 3);
    return _mm512_ternarylogic_epi32(x, y, _mm512_mullo_epi16(ones, _mm512_set1_epi16(15)), majority);
  } else {
    const __mmask64 empty = _mm512_testn_epi8_mask(c, c);
    ones = _mm512_maskz_mov_epi8(empty, _mm512_set1_epi8(1));
    return _mm512_mask_blend_epi8(empty, c, _mm512_or_si512(x, y));
  }
}

// Field counts (the 2-bit kind's already folded into 4-bit fields) as the
// four 64-bit sums of the blocks of eight.
template <int Kind>
inline V run_sums16(W fields) {
  W bytes = fields;
  if constexpr (Kind != 2) {
    const W nibble = _mm512_set1_epi8(0x0F);
    bytes = _mm512_add_epi8(_mm512_and_si512(fields, nibble), _mm512_and_si512(_mm512_srli_epi16(fields, 4), nibble));
  }
  const W s = _mm512_sad_epu8(bytes, _mm512_setzero_si512());
  return _mm256_add_epi64(_mm512_castsi512_si256(s), _mm512_extracti64x4_epi64(s, 1));
}

// The 2-bit counts of up to three steps into the 4-bit fields (see
// fold_twos).
inline W fold_twos16(W fields, W twos) {
  const W pairs = splat16(0x33333333u);
  return _mm512_add_epi32(fields, _mm512_add_epi32(_mm512_and_si512(twos, pairs),
                                                   _mm512_and_si512(_mm512_srli_epi32(twos, 2), pairs)));
}

// The steps of a run: each adds at most Adds to a field's count (one node,
// or a node and its parent), and a count must stay within its field.
template <int Kind, int Adds>
constexpr int steps_per_run16() {
  return Kind == 0 ? 6 / Adds : Kind == 1 ? 15 / Adds : 255 / Adds;
}

// The sixteen-word steps of a run of one kind from word i on, for one node
// (up null) or a node and its parent (the parent's other child up);
// returns the word after them.
template <int Kind, bool Pair>
inline int score_steps16(const uint32_t* __restrict a, const uint32_t* __restrict b, const uint32_t* __restrict up,
                         uint32_t* __restrict d, int i, int end, V& sums) {
  constexpr int per_run = steps_per_run16<Kind, Pair ? 2 : 1>();
  // Node rows start cache lines: a kind that starts halfway into a line
  // takes one block of eight first, so that every step reads whole lines.
  if ((i & 15) != 0 && end - i >= 24) {
    V e;
    V words = down_value<Kind>(load(a + i), load(b + i), e);
    V fields = add_marks<Kind>(_mm256_setzero_si256(), e);
    if constexpr (Pair) {
      words = down_value<Kind>(load(up + i), words, e);
      fields = add_marks<Kind>(fields, e);
    }
    store(d + i, words);
    sums = _mm256_add_epi64(sums, run_sums<Kind>(fields));
    i += 8;
  }
  while (end - i >= 16) {
    const int left = (end - i) >> 4;
    const int steps = left < per_run ? left : per_run;
    W fields = _mm512_setzero_si512(), twos = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (int k = 0; k < steps; ++k, i += 16) {
      W ones;
      W words = down_value16<Kind>(load16(a + i), load16(b + i), ones);
      if constexpr (Pair) {
        W more;
        words = down_value16<Kind>(load16(up + i), words, more);
        ones = _mm512_add_epi32(ones, more);
      }
      store16(d + i, words);
      if constexpr (Kind == 0) {
        // Up to three counts of one node (or one of a pair) in the 2-bit
        // fields, then into the 4-bit ones.
        twos = _mm512_add_epi32(twos, ones);
        if (Pair || k % 3 == 2 || k + 1 == steps) {
          fields = fold_twos16(fields, twos);
          twos = _mm512_setzero_si512();
        }
      } else if constexpr (Kind == 1) {
        fields = _mm512_add_epi32(fields, ones);
      } else {
        fields = _mm512_add_epi8(fields, ones);
      }
    }
    sums = _mm256_add_epi64(sums, run_sums16<Kind>(fields));
  }
  return i;
}
#endif

template <int Kind>
inline V score_run(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d, int begin,
                   int end, V sums) {
  int i = begin;
#if defined(__AVX512F__) && defined(__AVX512BW__)
  i = score_steps16<Kind, false>(a, b, nullptr, d, i, end, sums);
#endif
  if constexpr (Kind == 0) {
    // Runs of two folds of three blocks (at most 12 a 4-bit count).
    while (i < end) {
      const int left = (end - i) >> 3;
      const int blocks = left < 6 ? left : 6;
      V fields = _mm256_setzero_si256();
      for (int k = 0; k < blocks;) {
        V twos = _mm256_setzero_si256();
        for (int q = 0; q < 3 && k < blocks; ++q, ++k, i += 8) {
          V e;
          store(d + i, down_value<0>(load(a + i), load(b + i), e));
          twos = _mm256_add_epi32(twos, e);
        }
        fields = fold_twos(fields, twos);
      }
      sums = _mm256_add_epi64(sums, run_sums<0>(fields));
    }
    return sums;
  }
  while (i < end) {
    const int left = (end - i) >> 3;
    const int blocks = left < blocks_per_run<Kind>() ? left : blocks_per_run<Kind>();
    V fields = _mm256_setzero_si256();
    // Unrolled: the loop's own instructions take issue slots the words need.
#pragma GCC unroll 4
    for (int k = 0; k < blocks; ++k, i += 8) {
      V e;
      store(d + i, down_value<Kind>(load(a + i), load(b + i), e));
      fields = add_marks<Kind>(fields, e);
    }
    sums = _mm256_add_epi64(sums, run_sums<Kind>(fields));
  }
  return sums;
}

// 32-bit characters at words [begin, end): 1 added to the tallies of the
// disjoint ones (indexed from the first 32-bit character, at word
// wide_at). Their weighted steps are the tallies' growth times the
// weights, summed once per tree (see score_climb).
inline void score_wide_run(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                           int begin, int end, int* __restrict tally, int wide_at) {
  for (int i = begin; i < end; i += 8) {
    V empty;
    store(d + i, wide_value(load(a + i), load(b + i), empty));
    V* t = reinterpret_cast<V*>(tally + (i - wide_at));
    _mm256_storeu_si256(t, _mm256_sub_epi32(_mm256_loadu_si256(t), empty));
  }
}

inline void score_mixed(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                        const ScorePlan& p, int m, int i, int* __restrict tally, int wide_at, V& sums, V& held,
                        bool& holding) {
  V x, y;
  if (p.masked[m]) {
    x = _mm256_maskload_epi32(reinterpret_cast<const int*>(a + i), p.readable[m]);
    y = _mm256_maskload_epi32(reinterpret_cast<const int*>(b + i), p.readable[m]);
  } else {
    x = load(a + i);
    y = load(b + i);
  }
  const V c = _mm256_and_si256(x, y);
  const V carry = _mm256_add_epi32(_mm256_and_si256(c, p.low[m]), p.low[m]);
  const V e = _mm256_andnot_si256(_mm256_or_si256(c, carry), p.top[m]);
  const V spread = _mm256_or_si256(e, _mm256_sub_epi32(e, _mm256_srlv_epi32(e, p.shift[m])));
  store(d + i, _mm256_or_si256(c, _mm256_and_si256(_mm256_or_si256(x, y), spread)));
  // Every mark is at an odd bit (the top bit of a field of two bits or
  // more): those of two blocks, one shifted down a bit, never meet, and
  // are counted together.
  const V marks = _mm256_and_si256(e, p.packed[m]);
  if (holding) sums = _mm256_add_epi64(sums, bit_counts64(_mm256_or_si256(held, _mm256_srli_epi32(marks, 1))));
  else held = marks;
  holding = !holding;
  if (p.has_wide[m]) {
    const V empty = _mm256_and_si256(spread, p.wide[m]);
    V* t = reinterpret_cast<V*>(tally + (i - wide_at));
    _mm256_storeu_si256(t, _mm256_sub_epi32(_mm256_loadu_si256(t), empty));
  }
}

[[gnu::always_inline]] inline int score_node(const uint32_t* __restrict a, const uint32_t* __restrict b,
                                             uint32_t* __restrict d, const ScorePlan& p, int wide_at,
                                             int* __restrict tally, V& total) {
  V sums = _mm256_setzero_si256(), held = _mm256_setzero_si256();
  bool holding = false;
  for (int k = 0; k < p.count; ++k) {
    const ScoreStretch& s = p.stretch[k];
    switch (s.kind) {
      case 0: sums = score_run<0>(a, b, d, s.begin, s.end, sums); break;
      case 1: sums = score_run<1>(a, b, d, s.begin, s.end, sums); break;
      case 2: sums = score_run<2>(a, b, d, s.begin, s.end, sums); break;
      case 3: score_wide_run(a, b, d, s.begin, s.end, tally, wide_at); break;
      default: score_mixed(a, b, d, p, s.mixed, s.begin, tally, wide_at, sums, held, holding); break;
    }
  }
  if (holding) sums = _mm256_add_epi64(sums, bit_counts64(held));
  // Added to the tree's: the lanes are summed once per tree.
  total = _mm256_add_epi64(total, sums);
  return 0;
}

// ---- Two nodes in one sweep: a node and its parent -----------------------------

// Runs of blocks of one kind: the node's words from a and b, the parent's
// from them and up into d. Each block adds two marks a field, so the runs
// are half as long.
template <int Kind>
inline V score_run_pair(const uint32_t* __restrict a, const uint32_t* __restrict b, const uint32_t* __restrict up,
                        uint32_t* __restrict d, int begin, int end, V sums) {
  constexpr int per_run = blocks_per_run<Kind>() / 2;
  int i = begin;
#if defined(__AVX512F__) && defined(__AVX512BW__)
  i = score_steps16<Kind, true>(a, b, up, d, i, end, sums);
#endif
  while (i < end) {
    const int left = (end - i) >> 3;
    const int blocks = left < per_run ? left : per_run;
    V fields = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int k = 0; k < blocks; ++k, i += 8) {
      V e1, e2;
      const V d1 = down_value<Kind>(load(a + i), load(b + i), e1);
      store(d + i, down_value<Kind>(load(up + i), d1, e2));
      if constexpr (Kind == 0) fields = fold_twos(fields, _mm256_add_epi32(e1, e2));
      else fields = add_marks<Kind>(add_marks<Kind>(fields, e1), e2);
    }
    sums = _mm256_add_epi64(sums, run_sums<Kind>(fields));
  }
  return sums;
}

inline void score_wide_run_pair(const uint32_t* __restrict a, const uint32_t* __restrict b,
                                const uint32_t* __restrict up, uint32_t* __restrict d, int begin, int end,
                                int* __restrict tally, int wide_at) {
  for (int i = begin; i < end; i += 8) {
    V empty1, empty2;
    const V d1 = wide_value(load(a + i), load(b + i), empty1);
    store(d + i, wide_value(load(up + i), d1, empty2));
    V* t = reinterpret_cast<V*>(tally + (i - wide_at));
    _mm256_storeu_si256(t, _mm256_sub_epi32(_mm256_sub_epi32(_mm256_loadu_si256(t), empty1), empty2));
  }
}

// A mixed block by the rule of every lane (see score_mixed): the down-pass
// words, the marks e and the spread marks.
inline V mixed_value(V x, V y, const ScorePlan& p, int m, V& e, V& spread) {
  const V c = _mm256_and_si256(x, y);
  const V carry = _mm256_add_epi32(_mm256_and_si256(c, p.low[m]), p.low[m]);
  e = _mm256_andnot_si256(_mm256_or_si256(c, carry), p.top[m]);
  spread = _mm256_or_si256(e, _mm256_sub_epi32(e, _mm256_srlv_epi32(e, p.shift[m])));
  return _mm256_or_si256(c, _mm256_and_si256(_mm256_or_si256(x, y), spread));
}

inline void score_mixed_pair(const uint32_t* __restrict a, const uint32_t* __restrict b,
                             const uint32_t* __restrict up, uint32_t* __restrict d, const ScorePlan& p, int m, int i,
                             int* __restrict tally, int wide_at, V& sums) {
  V x, y, z;
  if (p.masked[m]) {
    x = _mm256_maskload_epi32(reinterpret_cast<const int*>(a + i), p.readable[m]);
    y = _mm256_maskload_epi32(reinterpret_cast<const int*>(b + i), p.readable[m]);
    z = _mm256_maskload_epi32(reinterpret_cast<const int*>(up + i), p.readable[m]);
  } else {
    x = load(a + i);
    y = load(b + i);
    z = load(up + i);
  }
  V e1, s1, e2, s2;
  const V d1 = mixed_value(x, y, p, m, e1, s1);
  store(d + i, mixed_value(z, d1, p, m, e2, s2));
  // Marks of one lane are of one kind and at most one a field: those of
  // the two nodes, one shifted down a bit, never meet.
  sums = _mm256_add_epi64(sums, bit_counts64(_mm256_and_si256(_mm256_or_si256(e1, _mm256_srli_epi32(e2, 1)), p.packed[m])));
  if (p.has_wide[m]) {
    const V empty1 = _mm256_and_si256(s1, p.wide[m]), empty2 = _mm256_and_si256(s2, p.wide[m]);
    V* t = reinterpret_cast<V*>(tally + (i - wide_at));
    _mm256_storeu_si256(t, _mm256_sub_epi32(_mm256_sub_epi32(_mm256_loadu_si256(t), empty1), empty2));
  }
}

[[gnu::always_inline]] inline int score_pair(const uint32_t* __restrict a, const uint32_t* __restrict b,
                                             const uint32_t* __restrict up, uint32_t* __restrict d,
                                             const ScorePlan& p, int wide_at, int* __restrict tally,
                                             V& total) {
  V sums = _mm256_setzero_si256();
  for (int k = 0; k < p.count; ++k) {
    const ScoreStretch& s = p.stretch[k];
    switch (s.kind) {
      case 0: sums = score_run_pair<0>(a, b, up, d, s.begin, s.end, sums); break;
      case 1: sums = score_run_pair<1>(a, b, up, d, s.begin, s.end, sums); break;
      case 2: sums = score_run_pair<2>(a, b, up, d, s.begin, s.end, sums); break;
      case 3: score_wide_run_pair(a, b, up, d, s.begin, s.end, tally, wide_at); break;
      default: score_mixed_pair(a, b, up, d, p, s.mixed, s.begin, tally, wide_at, sums); break;
    }
  }
  total = _mm256_add_epi64(total, sums);
  return 0;
}

int score_climb(TreeClimb& c) {
  const int wide = c.wide_count;
  const ScorePlan plan = make_score_plan(c.r, c.wide_at, wide, c.limit);
  const int w = c.wide_at;
  int* tally = wide ? c.tally : nullptr;
  // The 32-bit characters' steps are their weights times the growth of
  // their tallies, which the nodes keep: summed before and after the climb.
  auto weighted_tally = [&] {
    int64_t sum = 0;
    for (int j = 0; j < wide; ++j) sum += static_cast<int64_t>(c.weights[j]) * c.tally[j];
    return sum;
  };
  const int64_t before = weighted_tally();
  V total = _mm256_setzero_si256();
  climb_tree(
      c,
      [&](const uint32_t* a, const uint32_t* b, uint32_t* d) { return score_node(a, b, d, plan, w, tally, total); },
      [&](const uint32_t* a, const uint32_t* b, const uint32_t* up, uint32_t* d) {
        return score_pair(a, b, up, d, plan, w, tally, total);
      });
  return static_cast<int>(sum64(total) + weighted_tally() - before);
}

constexpr PackedKernels avx_kernel_table = {down_unit,  down_marks, up_internal,  up_terminal,  down_wide32,
                                            join_steps, join_marks, climb_words, descend_words,
                                            climb_blocks, descend_blocks, down_wide32_tally,
                                            descend_blocks_logged, first_join_within,
                                            first_union_join_within, first_changed_pair, climb_blocks_noting,
                                            descend_blocks_merging, score_climb, joins_within};
