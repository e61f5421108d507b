// The block of eight words for the SSE4.2 path: two 128-bit registers,
// words 0-3 in lo and 4-7 in hi, under the names packed_kernel_blocks.h
// works with (the w_ operations work both halves, as their 256-bit
// namesakes would), and the few helpers whose best form differs between
// instruction sets. Included by packed_kernels_sse.cpp inside its unnamed
// namespace, after <nmmintrin.h>.
#pragma once

struct V {
  __m128i lo, hi;
};
using H = __m128i;

#define QOR_HALVES(name, op) \
  [[gnu::always_inline]] inline V name(V a, V b) { return {op(a.lo, b.lo), op(a.hi, b.hi)}; }
QOR_HALVES(w_and_si256, _mm_and_si128)
QOR_HALVES(w_or_si256, _mm_or_si128)
QOR_HALVES(w_xor_si256, _mm_xor_si128)
QOR_HALVES(w_andnot_si256, _mm_andnot_si128)
QOR_HALVES(w_add_epi8, _mm_add_epi8)
QOR_HALVES(w_add_epi32, _mm_add_epi32)
QOR_HALVES(w_add_epi64, _mm_add_epi64)
QOR_HALVES(w_sub_epi32, _mm_sub_epi32)
QOR_HALVES(w_cmpeq_epi32, _mm_cmpeq_epi32)
QOR_HALVES(w_cmpgt_epi32, _mm_cmpgt_epi32)
QOR_HALVES(w_mullo_epi16, _mm_mullo_epi16)
QOR_HALVES(w_shuffle_epi8, _mm_shuffle_epi8)
QOR_HALVES(w_sad_epu8, _mm_sad_epu8)
QOR_HALVES(w_maddubs_epi16, _mm_maddubs_epi16)
QOR_HALVES(w_madd_epi16, _mm_madd_epi16)
QOR_HALVES(w_mul_epu32, _mm_mul_epu32)
#undef QOR_HALVES
#define QOR_SHIFT(name, op) \
  [[gnu::always_inline]] inline V name(V a, int n) { return {op(a.lo, n), op(a.hi, n)}; }
QOR_SHIFT(w_srli_epi16, _mm_srli_epi16)
QOR_SHIFT(w_slli_epi16, _mm_slli_epi16)
QOR_SHIFT(w_srli_epi32, _mm_srli_epi32)
QOR_SHIFT(w_slli_epi32, _mm_slli_epi32)
QOR_SHIFT(w_srli_epi64, _mm_srli_epi64)
#undef QOR_SHIFT

inline V w_setzero_si256() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
inline V w_set1_epi8(char x) { return {_mm_set1_epi8(x), _mm_set1_epi8(x)}; }
inline V w_set1_epi16(short x) { return {_mm_set1_epi16(x), _mm_set1_epi16(x)}; }
inline V w_set1_epi32(int x) { return {_mm_set1_epi32(x), _mm_set1_epi32(x)}; }
inline V w_loadu_si256(const V* p) {
  const H* h = reinterpret_cast<const H*>(p);
  return {_mm_loadu_si128(h), _mm_loadu_si128(h + 1)};
}
inline void w_storeu_si256(V* p, V v) {
  H* h = reinterpret_cast<H*>(p);
  _mm_storeu_si128(h, v.lo);
  _mm_storeu_si128(h + 1, v.hi);
}
// Bytes' top bits, words 0-3 in bits 0-15 and words 4-7 in bits 16-31.
inline int w_movemask_epi8(V v) {
  return static_cast<int>(static_cast<unsigned>(_mm_movemask_epi8(v.lo)) |
                          static_cast<unsigned>(_mm_movemask_epi8(v.hi)) << 16);
}
// Words' top bits, word k in bit k (the cast to floats is a no-op here).
inline V w_castsi256_ps(V v) { return v; }
inline int w_movemask_ps(V v) {
  return _mm_movemask_ps(_mm_castsi128_ps(v.lo)) | _mm_movemask_ps(_mm_castsi128_ps(v.hi)) << 4;
}
inline int w_testz_si256(V a, V b) { return _mm_testz_si128(_mm_or_si128(a.lo, a.hi), _mm_or_si128(b.lo, b.hi)); }

inline V w_blendv_epi8(V a, V b, V mask) {
  return {_mm_blendv_epi8(a.lo, b.lo, mask.lo), _mm_blendv_epi8(a.hi, b.hi, mask.hi)};
}
// In two halves, storing a block that did not change costs more than the
// branch.
constexpr bool store_unchanged_blocks = false;

// The lanes' numbers, 0 to 7.
[[gnu::always_inline]] inline V lane_numbers() { return {_mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(4, 5, 6, 7)}; }
// A block of four 64-bit sums: x, then three zeros.
[[gnu::always_inline]] inline V first_sum64(int64_t x) { return {_mm_set_epi64x(0, x), _mm_setzero_si128()}; }

// Per byte, its number of set bits.
inline V byte_counts(V v) {
  const H half = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const V table = {half, half};
  const V nibble = w_set1_epi8(0x0F);
  const V lo = w_shuffle_epi8(table, w_and_si256(v, nibble));
  const V hi = w_shuffle_epi8(table, w_and_si256(w_srli_epi16(v, 4), nibble));
  return w_add_epi8(lo, hi);
}
inline int64_t sum64(V v) {
  H s = _mm_add_epi64(v.lo, v.hi);
  s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
  return _mm_cvtsi128_si64(s);
}
inline uint32_t or32(V v) {
  H s = _mm_or_si128(v.lo, v.hi);
  s = _mm_or_si128(s, _mm_unpackhi_epi64(s, s));
  s = _mm_or_si128(s, _mm_srli_epi64(s, 32));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}
[[gnu::always_inline]] inline int sum32(V v) {
  H s = _mm_add_epi32(v.lo, v.hi);
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  s = _mm_add_epi32(s, _mm_srli_epi64(s, 32));
  return _mm_cvtsi128_si32(s);
}
// The set bits of the eight words, through the processor's population
// count on 64 bits at a time (measured faster here than counting through
// bytes).
inline int64_t bit_count(V v) {
  return __builtin_popcountll(static_cast<unsigned long long>(_mm_cvtsi128_si64(v.lo))) +
         __builtin_popcountll(static_cast<unsigned long long>(_mm_extract_epi64(v.lo, 1))) +
         __builtin_popcountll(static_cast<unsigned long long>(_mm_cvtsi128_si64(v.hi))) +
         __builtin_popcountll(static_cast<unsigned long long>(_mm_extract_epi64(v.hi, 1)));
}

// The number of marks in eight words of empty-field marks. The marks of
// 8-bit fields are the top bits of bytes, which one movemask a half
// collects; those of 4-bit fields are bits 3 and 7 of every byte (bit 3
// moved to bit 7 for the second movemask); 2-bit marks are counted 64 bits
// at a time.
template <int Kind>
inline int64_t mark_count(V e) {
  if constexpr (Kind == 2) {
    return __builtin_popcount(static_cast<uint32_t>(w_movemask_epi8(e)));
  } else if constexpr (Kind == 1) {
    const uint64_t high = static_cast<uint32_t>(w_movemask_epi8(e));
    const uint64_t low = static_cast<uint32_t>(w_movemask_epi8(w_slli_epi16(e, 4)));
    return __builtin_popcountll(high | low << 32);
  } else {
    return bit_count(e);
  }
}
