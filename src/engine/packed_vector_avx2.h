// The block of eight words for the AVX2 and the AVX-512 paths: one 256-bit
// register, under the names packed_kernel_blocks.h works with (the w_
// operations are the 256-bit instructions of the same names), and the few
// helpers whose best form differs between instruction sets. Included by
// packed_kernels_avx.h inside its unnamed namespace, after <immintrin.h>.
#pragma once

using V = __m256i;

#define QOR_SAME(name, op) \
  [[gnu::always_inline]] inline V name(V a, V b) { return op(a, b); }
QOR_SAME(w_and_si256, _mm256_and_si256)
QOR_SAME(w_or_si256, _mm256_or_si256)
QOR_SAME(w_xor_si256, _mm256_xor_si256)
QOR_SAME(w_andnot_si256, _mm256_andnot_si256)
QOR_SAME(w_add_epi8, _mm256_add_epi8)
QOR_SAME(w_add_epi32, _mm256_add_epi32)
QOR_SAME(w_add_epi64, _mm256_add_epi64)
QOR_SAME(w_sub_epi32, _mm256_sub_epi32)
QOR_SAME(w_cmpeq_epi32, _mm256_cmpeq_epi32)
QOR_SAME(w_cmpgt_epi32, _mm256_cmpgt_epi32)
QOR_SAME(w_mullo_epi16, _mm256_mullo_epi16)
QOR_SAME(w_shuffle_epi8, _mm256_shuffle_epi8)
QOR_SAME(w_sad_epu8, _mm256_sad_epu8)
QOR_SAME(w_maddubs_epi16, _mm256_maddubs_epi16)
QOR_SAME(w_madd_epi16, _mm256_madd_epi16)
QOR_SAME(w_mul_epu32, _mm256_mul_epu32)
#undef QOR_SAME
#define QOR_SHIFT(name, op) \
  [[gnu::always_inline]] inline V name(V a, int n) { return op(a, n); }
QOR_SHIFT(w_srli_epi16, _mm256_srli_epi16)
QOR_SHIFT(w_slli_epi16, _mm256_slli_epi16)
QOR_SHIFT(w_srli_epi32, _mm256_srli_epi32)
QOR_SHIFT(w_slli_epi32, _mm256_slli_epi32)
QOR_SHIFT(w_srli_epi64, _mm256_srli_epi64)
#undef QOR_SHIFT

[[gnu::always_inline]] inline V w_setzero_si256() { return _mm256_setzero_si256(); }
[[gnu::always_inline]] inline V w_set1_epi8(char x) { return _mm256_set1_epi8(x); }
[[gnu::always_inline]] inline V w_set1_epi16(short x) { return _mm256_set1_epi16(x); }
[[gnu::always_inline]] inline V w_set1_epi32(int x) { return _mm256_set1_epi32(x); }
[[gnu::always_inline]] inline V w_loadu_si256(const V* p) { return _mm256_loadu_si256(p); }
[[gnu::always_inline]] inline void w_storeu_si256(V* p, V v) { _mm256_storeu_si256(p, v); }
[[gnu::always_inline]] inline int w_movemask_epi8(V v) { return _mm256_movemask_epi8(v); }
[[gnu::always_inline]] inline __m256 w_castsi256_ps(V v) { return _mm256_castsi256_ps(v); }
[[gnu::always_inline]] inline int w_movemask_ps(__m256 v) { return _mm256_movemask_ps(v); }
[[gnu::always_inline]] inline int w_testz_si256(V a, V b) { return _mm256_testz_si256(a, b); }

[[gnu::always_inline]] inline V w_blendv_epi8(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }
// Storing a block whether or not it changed costs less than a branch that
// the predictor misses.
constexpr bool store_unchanged_blocks = true;

// The lanes' numbers, 0 to 7.
[[gnu::always_inline]] inline V lane_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
// A block of four 64-bit sums: x, then three zeros.
[[gnu::always_inline]] inline V first_sum64(int64_t x) { return _mm256_set_epi64x(0, 0, 0, x); }

// Per byte, its number of set bits.
inline V byte_counts(V v) {
  const V table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2,
                                   3, 2, 3, 3, 4);
  const V nibble = _mm256_set1_epi8(0x0F);
  const V lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble));
  const V hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_add_epi8(lo, hi);
}
// The set bits of the eight words, as four 64-bit sums.
inline V bit_counts64(V v) { return _mm256_sad_epu8(byte_counts(v), _mm256_setzero_si256()); }
inline int64_t sum64(V v) {
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
  return _mm_cvtsi128_si64(s);
}
[[gnu::always_inline]] inline int sum32(V v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  s = _mm_add_epi32(s, _mm_srli_epi64(s, 32));
  return _mm_cvtsi128_si32(s);
}
inline uint32_t or32(V v) {
  __m128i s = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_or_si128(s, _mm_unpackhi_epi64(s, s));
  s = _mm_or_si128(s, _mm_srli_epi64(s, 32));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}
// The set bits of the eight words, counted through their bytes.
inline int64_t bit_count(V v) { return sum64(bit_counts64(v)); }

// The number of marks in eight words of empty-field marks. The marks of
// 8-bit fields are the top bits of bytes, which one movemask collects; those
// of 4-bit fields are bits 3 and 7 of every byte (bit 3 moved to bit 7 for
// the second movemask); 2-bit marks are counted through their bytes.
template <int Kind>
inline int64_t mark_count(V e) {
  if constexpr (Kind == 2) {
    return __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(e)));
  } else if constexpr (Kind == 1) {
    return __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(e))) +
           __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(e, 4))));
  } else {
    return bit_count(e);
  }
}
