// The word loops of the packed passes and joins for processors without
// AVX2, with 128-bit SSE instructions (up to SSE4.2, and popcnt): the
// blocks of packed_kernel_blocks.h over packed_vector_sse.h's block of eight
// words as two registers of four words, so that they keep the AVX2 loops'
// tail blocks, tests of the join limits and eight-word entries of a
// descent's log. This file alone is compiled for SSE4.2, and the program
// calls it only after checking that the processor has it; so everything
// here has internal linkage (see packed_kernel_blocks.h). The field rules
// are those of the portable loops, word for word.
#include "engine/packed_kernels.h"
#include <cstddef>  // types only

#if defined(__SSE4_2__) && defined(__POPCNT__) && (defined(__x86_64__) || defined(__i386__))
#include <nmmintrin.h>

namespace {

#include "engine/packed_vector_sse.h"
#include "engine/packed_kernel_blocks.h"

// ---- The score alone ----------------------------------------------------------

#include "engine/packed_climb.h"

// Two nodes in one sweep, a node and its parent: the node's words from a
// and b, the parent's from them and up into d (the node's are never
// stored), by the rules of down_range and down_wide32_tally_all. Each block
// adds two marks a field, so the runs are half as long, and two blocks'
// 2-bit marks add up in the fields themselves (at most two a field) before
// fold_twos.
template <int Kind>
inline uint32_t down_word(uint32_t x, uint32_t y, int64_t& steps) {
  const uint32_t c = x & y;
  const uint32_t e = empty_marks<Kind>(c);
  steps += __builtin_popcount(e);
  return c | ((x | y) & spread_marks<Kind>(e));
}

template <int Kind>
inline V pair_range(const uint32_t* __restrict a, const uint32_t* __restrict b, const uint32_t* __restrict up,
                    uint32_t* __restrict d, int begin, int end, int limit) {
  constexpr int per_run = blocks_per_run<Kind>() / 2;
  V sums = w_setzero_si256();
  int i = begin;
  while (i + 8 <= end) {
    const int left = (end - i) >> 3;
    const int blocks = left < per_run ? left : per_run;
    V fields = w_setzero_si256();
    for (int k = 0; k < blocks; ++k, i += 8) {
      V e1, e2;
      const V d1 = down_value<Kind>(load(a + i), load(b + i), e1);
      store(d + i, down_value<Kind>(load(up + i), d1, e2));
      if constexpr (Kind == 0) fields = fold_twos(fields, w_add_epi32(e1, e2));
      else fields = add_marks<Kind>(add_marks<Kind>(fields, e1), e2);
    }
    sums = w_add_epi64(sums, run_sums<Kind>(fields));
  }
  if (i == end) return sums;
  TailBlock t;
  if (tail_block(begin, i, end, limit, t)) {
    V e1, e2;
    const V d1 = down_value<Kind>(load(a + t.at), load(b + t.at), e1);
    store(d + t.at, down_value<Kind>(load(up + t.at), d1, e2));
    const V keep = lanes(t.from, t.to);
    const V fields = add_marks<Kind>(add_marks<Kind>(w_setzero_si256(), w_and_si256(e1, keep)), w_and_si256(e2, keep));
    return w_add_epi64(sums, run_sums<Kind>(fields));
  }
  int64_t steps = 0;
  for (; i < end; ++i) d[i] = down_word<Kind>(up[i], down_word<Kind>(a[i], b[i], steps), steps);
  return w_add_epi64(sums, V{_mm_set_epi64x(0, steps), _mm_setzero_si128()});
}

inline int pair_wide32(const uint32_t* __restrict a, const uint32_t* __restrict b, const uint32_t* __restrict up,
                       uint32_t* __restrict d, int count, const int* __restrict weights, int* __restrict tally) {
  int j = 0;
  V sum = w_setzero_si256();
  const V zero = w_setzero_si256();
  for (; j + 8 <= count; j += 8) {
    const V x = load(a + j), y = load(b + j);
    const V c1 = w_and_si256(x, y);
    const V empty1 = w_cmpeq_epi32(c1, zero);
    const V d1 = w_blendv_epi8(c1, w_or_si256(x, y), empty1);
    const V z = load(up + j);
    const V c2 = w_and_si256(z, d1);
    const V empty2 = w_cmpeq_epi32(c2, zero);
    store(d + j, w_blendv_epi8(c2, w_or_si256(z, d1), empty2));
    const V w = w_loadu_si256(reinterpret_cast<const V*>(weights + j));
    sum = w_add_epi32(sum, w_add_epi32(w_and_si256(w, empty1), w_and_si256(w, empty2)));
    V* t = reinterpret_cast<V*>(tally + j);
    w_storeu_si256(t, w_sub_epi32(w_sub_epi32(w_loadu_si256(t), empty1), empty2));
  }
  __m128i s = _mm_add_epi32(sum.lo, sum.hi);
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  s = _mm_add_epi32(s, _mm_srli_epi64(s, 32));
  int steps = _mm_cvtsi128_si32(s);
  for (; j < count; ++j) {
    uint32_t x = a[j], y = b[j];
    for (int node = 0; node < 2; ++node) {
      const uint32_t c = x & y, o = x | y;
      const uint32_t empty = c == 0 ? 0xffffffffu : 0u;
      steps += weights[j] & static_cast<int>(empty);
      tally[j] += static_cast<int>(empty & 1u);
      x = c | (o & empty);
      y = up[j];
    }
    d[j] = x;
  }
  return steps;
}

int score_climb(TreeClimb& c) {
  const PackedRanges r = c.r;
  const int w = c.wide_at, count = c.wide_count;
  const int* weights = c.weights;
  int* tally = c.tally;
  return climb_tree(
      c,
      [&](const uint32_t* a, const uint32_t* b, uint32_t* d) {
        const int packed = down_unit_all<false>(a, b, d, nullptr, r);
        return count ? packed + down_wide32_tally_all<false>(a + w, b + w, d + w, nullptr, count, weights, tally)
                     : packed;
      },
      [&](const uint32_t* a, const uint32_t* b, const uint32_t* up, uint32_t* d) {
        const V s0 = pair_range<0>(a, b, up, d, 0, r.end2, r.end8);
        const V s1 = pair_range<1>(a, b, up, d, r.end2, r.end4, r.end8);
        const V s2 = pair_range<2>(a, b, up, d, r.end4, r.end8, r.end8);
        const int packed = static_cast<int>(sum64(w_add_epi64(w_add_epi64(s0, s1), s2)));
        return count ? packed + pair_wide32(a + w, b + w, up + w, d + w, count, weights, tally) : packed;
      });
}


}  // namespace

// Data only: no code of this file runs before the processor is checked.
extern const bool sse_kernels_built = true;
extern const PackedKernels sse_kernels = {down_unit,  down_marks, up_internal, up_terminal,  down_wide32,
                                          join_steps, join_marks, climb_words, descend_words,
                                          climb_blocks, descend_blocks, down_wide32_tally,
                                          descend_blocks_logged, first_join_within,
                                          first_union_join_within, first_changed_pair, climb_blocks_noting,
                                           descend_blocks_merging, score_climb,
                                           joins_within_in_turn<first_join_within>};

#else

// Built without SSE4.2 (another processor, or a compiler that does not take
// the flag): no 128-bit loops.
extern const bool sse_kernels_built = false;
extern const PackedKernels sse_kernels = {};

#endif
