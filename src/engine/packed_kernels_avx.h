// The word loops of the packed passes and joins on eight words at a time
// with AVX2 instructions, for the AVX2 and the AVX-512 paths: each of
// packed_kernels_avx2.cpp and packed_kernels_avx512.cpp includes this
// inside its own unnamed namespace after <immintrin.h>, so that every path
// keeps a copy of its own, compiled for its instructions, and everything
// here has internal linkage and uses only the intrinsics and its own helpers
// (an inline function of a shared header compiled here could be the copy the
// linker keeps for the whole program). Built for AVX-512, the score alone
// works its runs sixteen words at a time. The field rules are those of the
// portable loops, word for word; the words that do not fill a block of eight
// go through the same rules one at a time.
#pragma once

// ---- One word --------------------------------------------------------------

// Kind 3 is a word of one 32-bit field (the path repair's wide
// characters): its marks are all its bits, spread already.
template <int Kind>
inline uint32_t empty_marks(uint32_t c) {
  if constexpr (Kind == 3) return c ? 0u : ~0u;
  else if constexpr (Kind == 0) return (((c & 0xAAAAAAAAu) >> 1) | (c & 0x55555555u)) ^ 0x55555555u;
  else if constexpr (Kind == 1) return ~(c | ((c & 0x77777777u) + 0x77777777u)) & 0x88888888u;
  else return ~(c | ((c & 0x7F7F7F7Fu) + 0x7F7F7F7Fu)) & 0x80808080u;
}
template <int Kind>
inline uint32_t filled_marks(uint32_t x) {
  if constexpr (Kind == 3) return x ? ~0u : 0u;
  else if constexpr (Kind == 0) return ((x & 0xAAAAAAAAu) >> 1) | (x & 0x55555555u);
  else if constexpr (Kind == 1) return (x | ((x & 0x77777777u) + 0x77777777u)) & 0x88888888u;
  else return (x | ((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu)) & 0x80808080u;
}
template <int Kind>
inline uint32_t spread_marks(uint32_t e) {
  if constexpr (Kind == 3) return e;
  else if constexpr (Kind == 0) return e | (e << 1);
  else if constexpr (Kind == 1) return e | (e - (e >> 3));
  else return e | (e - (e >> 7));
}

// ---- Eight words -----------------------------------------------------------

using V = __m256i;

inline V load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void store(uint32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V splat(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }

template <int Kind>
inline V empty_marks(V c) {
  if constexpr (Kind == 3) {
    return _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
  } else if constexpr (Kind == 0) {
    const V odd = _mm256_srli_epi32(_mm256_and_si256(c, splat(0xAAAAAAAAu)), 1);
    return _mm256_xor_si256(_mm256_or_si256(odd, _mm256_and_si256(c, splat(0x55555555u))), splat(0x55555555u));
  } else {
    constexpr uint32_t low = Kind == 1 ? 0x77777777u : 0x7F7F7F7Fu;
    constexpr uint32_t top = Kind == 1 ? 0x88888888u : 0x80808080u;
    const V carry = _mm256_add_epi32(_mm256_and_si256(c, splat(low)), splat(low));
    return _mm256_andnot_si256(_mm256_or_si256(c, carry), splat(top));
  }
}
template <int Kind>
inline V filled_marks(V x) {
  if constexpr (Kind == 3) {
    return _mm256_xor_si256(_mm256_cmpeq_epi32(x, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
  } else if constexpr (Kind == 0) {
    return _mm256_or_si256(_mm256_srli_epi32(_mm256_and_si256(x, splat(0xAAAAAAAAu)), 1),
                           _mm256_and_si256(x, splat(0x55555555u)));
  } else {
    constexpr uint32_t low = Kind == 1 ? 0x77777777u : 0x7F7F7F7Fu;
    constexpr uint32_t top = Kind == 1 ? 0x88888888u : 0x80808080u;
    const V carry = _mm256_add_epi32(_mm256_and_si256(x, splat(low)), splat(low));
    return _mm256_and_si256(_mm256_or_si256(x, carry), splat(top));
  }
}
template <int Kind>
inline V spread_marks(V e) {
  if constexpr (Kind == 3) return e;
  else if constexpr (Kind == 0) return _mm256_mullo_epi16(e, _mm256_set1_epi16(3));
  else if constexpr (Kind == 1) return _mm256_mullo_epi16(_mm256_srli_epi32(e, 3), _mm256_set1_epi16(15));
  else return _mm256_mullo_epi16(_mm256_srli_epi32(e, 7), _mm256_set1_epi16(255));
}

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
// Per 32-bit word, its set bits.
inline V bit_counts32(V v) {
  const V pairs = _mm256_maddubs_epi16(byte_counts(v), _mm256_set1_epi8(1));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}
inline int64_t sum64(V v) {
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
  return _mm_cvtsi128_si64(s);
}
inline uint32_t or32(V v) {
  __m128i s = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_or_si128(s, _mm_unpackhi_epi64(s, s));
  s = _mm_or_si128(s, _mm_srli_epi64(s, 32));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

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
    return sum64(bit_counts64(e));
  }
}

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

// ---- Blocks that cover the ends of kind ranges --------------------------------

// The words of a kind range [begin, end) that do not fill a block of eight
// are worked as one block too, placed so that it stays within the words
// [0, limit) that may be read and written: at the first word left, its
// last lanes then words of the kinds after (which are worked, and written,
// again afterwards); or ending at the range's end, its first lanes then
// words of this range already worked (the same words again). Only the
// lanes [from, to) count. Where the range has fewer than eight words and is
// the last, there is no such block and the words go one at a time.
struct TailBlock {
  int at, from, to;
};

inline bool tail_block(int begin, int i, int end, int limit, TailBlock& t) {
  if (i + 8 <= limit) {
    t = {i, 0, end - i};
    return true;
  }
  if (end - 8 >= begin) {
    t = {end - 8, i - (end - 8), 8};
    return true;
  }
  return false;
}

// All ones in the lanes [from, to) of a block.
inline V lanes(int from, int to) {
  const V lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(from), lane),
                             _mm256_cmpgt_epi32(_mm256_set1_epi32(to), lane));
}

// ---- Down-pass ---------------------------------------------------------------

// Adds up the empty-field marks of blocks of eight words, into four 64-bit
// sums shared by the three kinds. The marks are moved to the low bit of a
// 4-bit field (2-bit marks two to a field) or of a byte (8-bit marks) and
// summed field by field over runs of blocks short enough that no field
// overflows (7, 15 and 255 blocks), then into the 64-bit sums. The sums
// stay in registers: the runs are loops of their own.
template <int Kind>
constexpr int blocks_per_run() {
  return Kind == 0 ? 7 : Kind == 1 ? 15 : 255;
}

template <int Kind>
inline V add_marks(V fields, V e) {
  const V ones = splat(Kind == 2 ? 0x01010101u : 0x11111111u);
  if constexpr (Kind == 0)
    return _mm256_add_epi32(fields, _mm256_add_epi32(_mm256_and_si256(e, ones),
                                                     _mm256_and_si256(_mm256_srli_epi32(e, 2), ones)));
  else if constexpr (Kind == 1)
    return _mm256_add_epi32(fields, _mm256_srli_epi32(e, 3));
  else
    return _mm256_add_epi8(fields, _mm256_srli_epi32(e, 7));
}

// The field counts of a run as four 64-bit sums.
template <int Kind>
inline V run_sums(V fields) {
  V bytes = fields;
  if constexpr (Kind != 2) {
    const V nibble = _mm256_set1_epi8(0x0F);
    bytes = _mm256_add_epi8(_mm256_and_si256(fields, nibble), _mm256_and_si256(_mm256_srli_epi16(fields, 4), nibble));
  }
  return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

// One block of the down-pass at word i; returns its empty-field marks.
template <int Kind, bool Marks, bool Union>
inline V down_block(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                    uint32_t* __restrict u, uint32_t* __restrict marks, int i) {
  const V x = load(a + i), y = load(b + i);
  const V c = _mm256_and_si256(x, y);
  const V e = empty_marks<Kind>(c);
  const V m = spread_marks<Kind>(e);
  const V both = _mm256_or_si256(x, y);
  store(d + i, _mm256_or_si256(c, _mm256_and_si256(both, m)));
  if constexpr (Union) store(u + i, Kind == 0 ? both : _mm256_or_si256(both, m));
  if constexpr (Marks) store(marks + i, e);
  return e;
}

// One kind range; returns its count of empty fields as four 64-bit sums
// (zero when the marks are written instead).
template <int Kind, bool Marks, bool Union = true>
inline V down_range(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                    uint32_t* __restrict u, uint32_t* __restrict marks, int begin, int end, int limit) {
  V sums = _mm256_setzero_si256();
  int i = begin;
  while (i + 8 <= end) {
    const int left = (end - i) >> 3;
    const int blocks = left < blocks_per_run<Kind>() ? left : blocks_per_run<Kind>();
    V fields = _mm256_setzero_si256();
    for (int k = 0; k < blocks; ++k, i += 8) {
      const V e = down_block<Kind, Marks, Union>(a, b, d, u, marks, i);
      if constexpr (!Marks) fields = add_marks<Kind>(fields, e);
    }
    if constexpr (!Marks) sums = _mm256_add_epi64(sums, run_sums<Kind>(fields));
  }
  if (i == end) return sums;
  // The marks of the lanes outside the range are left out of the count.
  TailBlock t;
  if (tail_block(begin, i, end, limit, t)) {
    const V e = down_block<Kind, Marks, Union>(a, b, d, u, marks, t.at);
    if constexpr (!Marks)
      sums = _mm256_add_epi64(
          sums, run_sums<Kind>(add_marks<Kind>(_mm256_setzero_si256(), _mm256_and_si256(e, lanes(t.from, t.to)))));
    return sums;
  }
  int64_t steps = 0;
  for (; i < end; ++i) {
    const uint32_t x = a[i], y = b[i];
    const uint32_t c = x & y;
    const uint32_t e = empty_marks<Kind>(c);
    const uint32_t m = spread_marks<Kind>(e);
    d[i] = c | ((x | y) & m);
    if constexpr (Union) u[i] = Kind == 0 ? (x | y) : (x | y | m);
    if constexpr (Marks) marks[i] = e;
    else steps += __builtin_popcount(e);
  }
  // Fewer than eight words: their count joins the 64-bit sums directly.
  if constexpr (!Marks) sums = _mm256_add_epi64(sums, _mm256_set_epi64x(0, 0, 0, steps));
  return sums;
}

template <bool Union>
int down_unit_all(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, PackedRanges r) {
  const V s0 = down_range<0, false, Union>(a, b, d, u, nullptr, 0, r.end2, r.end8);
  const V s1 = down_range<1, false, Union>(a, b, d, u, nullptr, r.end2, r.end4, r.end8);
  const V s2 = down_range<2, false, Union>(a, b, d, u, nullptr, r.end4, r.end8, r.end8);
  return static_cast<int>(sum64(_mm256_add_epi64(_mm256_add_epi64(s0, s1), s2)));
}

int down_unit(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, PackedRanges r) {
  return u ? down_unit_all<true>(a, b, d, u, r) : down_unit_all<false>(a, b, d, u, r);
}

void down_marks(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, uint32_t* marks, PackedRanges r) {
  down_range<0, true>(a, b, d, u, marks, 0, r.end2, r.end8);
  down_range<1, true>(a, b, d, u, marks, r.end2, r.end4, r.end8);
  down_range<2, true>(a, b, d, u, marks, r.end4, r.end8, r.end8);
}

// ---- Up-pass -----------------------------------------------------------------

template <int Kind>
inline void up_internal_block(const uint32_t* __restrict a, const uint32_t* __restrict un,
                              const uint32_t* __restrict b, uint32_t* __restrict f, uint32_t* __restrict br, int i) {
  const V x = load(a + i), p = load(b + i);
  const V m = spread_marks<Kind>(filled_marks<Kind>(_mm256_andnot_si256(x, p)));
  const V fin = _mm256_or_si256(_mm256_and_si256(m, _mm256_or_si256(_mm256_and_si256(p, load(un + i)), x)),
                                _mm256_andnot_si256(m, p));
  store(f + i, fin);
  store(br + i, _mm256_or_si256(fin, p));
}

template <int Kind>
void up_internal_range(const uint32_t* __restrict a, const uint32_t* __restrict un, const uint32_t* __restrict b,
                       uint32_t* __restrict f, uint32_t* __restrict br, int begin, int end, int limit) {
  int i = begin;
  for (; i + 8 <= end; i += 8) up_internal_block<Kind>(a, un, b, f, br, i);
  if (i == end) return;
  TailBlock t;
  if (tail_block(begin, i, end, limit, t)) {
    up_internal_block<Kind>(a, un, b, f, br, t.at);
    return;
  }
  for (; i < end; ++i) {
    const uint32_t x = a[i], p = b[i];
    const uint32_t m = spread_marks<Kind>(filled_marks<Kind>(~x & p));
    const uint32_t fin = (m & ((p & un[i]) | x)) | (~m & p);
    f[i] = fin;
    br[i] = fin | p;
  }
}

void up_internal(const uint32_t* down, const uint32_t* uni, const uint32_t* parent_final, uint32_t* final,
                 uint32_t* branch, PackedRanges r) {
  up_internal_range<0>(down, uni, parent_final, final, branch, 0, r.end2, r.end8);
  up_internal_range<1>(down, uni, parent_final, final, branch, r.end2, r.end4, r.end8);
  up_internal_range<2>(down, uni, parent_final, final, branch, r.end4, r.end8, r.end8);
}

template <int Kind>
inline void up_terminal_block(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict br,
                              int i) {
  const V x = load(a + i), p = load(b + i);
  const V m = spread_marks<Kind>(filled_marks<Kind>(_mm256_andnot_si256(x, p)));
  store(br + i, _mm256_or_si256(_mm256_and_si256(m, x), p));
}

template <int Kind>
void up_terminal_range(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict br,
                       int begin, int end, int limit) {
  int i = begin;
  for (; i + 8 <= end; i += 8) up_terminal_block<Kind>(a, b, br, i);
  if (i == end) return;
  TailBlock t;
  if (tail_block(begin, i, end, limit, t)) {
    up_terminal_block<Kind>(a, b, br, t.at);
    return;
  }
  for (; i < end; ++i) {
    const uint32_t x = a[i], p = b[i];
    const uint32_t m = spread_marks<Kind>(filled_marks<Kind>(~x & p));
    br[i] = (m & x) | p;
  }
}

void up_terminal(const uint32_t* down, const uint32_t* parent_final, uint32_t* branch, PackedRanges r) {
  up_terminal_range<0>(down, parent_final, branch, 0, r.end2, r.end8);
  up_terminal_range<1>(down, parent_final, branch, r.end2, r.end4, r.end8);
  up_terminal_range<2>(down, parent_final, branch, r.end4, r.end8, r.end8);
}

void down_wide32(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                 uint32_t* __restrict u, int count, int* __restrict disjoint) {
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const V x = load(a + j), y = load(b + j);
    const V c = _mm256_and_si256(x, y), o = _mm256_or_si256(x, y);
    const V empty = _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
    store(d + j, _mm256_or_si256(c, _mm256_and_si256(o, empty)));
    store(u + j, _mm256_or_si256(o, empty));
    _mm256_storeu_si256(reinterpret_cast<V*>(disjoint + j), _mm256_srli_epi32(empty, 31));
  }
  for (; j < count; ++j) {
    const uint32_t c = a[j] & b[j], o = a[j] | b[j];
    const uint32_t empty = c == 0 ? 0xffffffffu : 0u;
    d[j] = c | (o & empty);
    u[j] = o | empty;
    disjoint[j] = static_cast<int>(empty & 1u);
  }
}

template <bool Union>
int down_wide32_tally_all(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                          uint32_t* __restrict u, int count, const int* __restrict weights, int* __restrict tally) {
  int j = 0;
  V sum = _mm256_setzero_si256();
  for (; j + 8 <= count; j += 8) {
    const V x = load(a + j), y = load(b + j);
    const V c = _mm256_and_si256(x, y), o = _mm256_or_si256(x, y);
    const V empty = _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
    store(d + j, _mm256_or_si256(c, _mm256_and_si256(o, empty)));
    if constexpr (Union) store(u + j, _mm256_or_si256(o, empty));
    const V w = _mm256_loadu_si256(reinterpret_cast<const V*>(weights + j));
    sum = _mm256_add_epi32(sum, _mm256_and_si256(w, empty));
    V* t = reinterpret_cast<V*>(tally + j);
    _mm256_storeu_si256(t, _mm256_sub_epi32(_mm256_loadu_si256(t), empty));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  s = _mm_add_epi32(s, _mm_srli_epi64(s, 32));
  int steps = _mm_cvtsi128_si32(s);
  for (; j < count; ++j) {
    const uint32_t c = a[j] & b[j], o = a[j] | b[j];
    const uint32_t empty = c == 0 ? 0xffffffffu : 0u;
    d[j] = c | (o & empty);
    if constexpr (Union) u[j] = o | empty;
    steps += weights[j] & static_cast<int>(empty);
    tally[j] += static_cast<int>(empty & 1u);
  }
  return steps;
}

int down_wide32_tally(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, int count, const int* weights,
                      int* tally) {
  return u ? down_wide32_tally_all<true>(a, b, d, u, count, weights, tally)
           : down_wide32_tally_all<false>(a, b, d, u, count, weights, tally);
}

// ---- Joins -------------------------------------------------------------------

template <bool Union>
inline V target_words(const uint32_t* a, const uint32_t* b, int i) {
  if constexpr (Union) return _mm256_or_si256(load(a + i), load(b + i));
  else return load(a + i);
}
template <bool Union>
inline uint32_t target_word(const uint32_t* a, const uint32_t* b, int i) {
  if constexpr (Union) return a[i] | b[i];
  else return a[i];
}

// The number of marks in two blocks of empty-field marks. The 2-bit marks
// of the second block are moved beside those of the first (into the bits
// that are clear there) and the two counted as one block; the others are
// counted through their bytes' top bits.
template <int Kind>
inline int64_t line_count(V e0, V e1) {
  if constexpr (Kind == 0) return sum64(bit_counts64(_mm256_or_si256(e0, _mm256_slli_epi32(e1, 1))));
  else return mark_count<Kind>(e0) + mark_count<Kind>(e1);
}

// One kind range of a join; false when the sum passed the limit (tested
// after every two blocks of eight words while two are left, without word
// weights, then after every block and every word after the last block).
// Two blocks a test let their counts overlap and halve the tests and the
// sums across lanes; a join that stops reads at most one block more.
// Without word weights, the one to fifteen words left at the end of a
// range of sixteen or more go as the two blocks that end the range, the
// lanes counted already masked off: one test instead of one a block and a
// word (list joins on an unpadded 4-bit range ending in five words
// measured 15 % faster so than word by word); eight words left, as the
// packing's padded kinds leave, go as one block. A shorter range goes a
// block, then a word, at a time.
template <int Kind, bool Union, bool Weighted>
[[gnu::always_inline]] inline bool join_range(const uint32_t* __restrict clade, const uint32_t* __restrict a,
                                              const uint32_t* __restrict b, const int* __restrict weights, int begin,
                                              int end, const int64_t limit, int64_t& sum) {
  int64_t s = sum;
  int i = begin;
  if constexpr (!Weighted) {
    for (; i + 16 <= end; i += 16) {
      const V e0 = empty_marks<Kind>(_mm256_and_si256(load(clade + i), target_words<Union>(a, b, i)));
      const V e1 = empty_marks<Kind>(_mm256_and_si256(load(clade + i + 8), target_words<Union>(a, b, i + 8)));
      s += line_count<Kind>(e0, e1);
      if (s > limit) {
        sum = s;
        return false;
      }
    }
    // Fewer than sixteen words left of a range of sixteen or more: the
    // sixteen words that end the range, the lanes of words counted
    // already left out; but one whole block left (the packing pads the
    // kinds to whole blocks) goes as that block alone, below.
    if (end > i && end - i != 8 && end - begin >= 16) {
      const int at = end - 16;
      const V keep = lanes(i - at, 8), keep_high = lanes(i - at - 8, 8);
      const V e0 = _mm256_and_si256(
          keep, empty_marks<Kind>(_mm256_and_si256(load(clade + at), target_words<Union>(a, b, at))));
      const V e1 = _mm256_and_si256(
          keep_high, empty_marks<Kind>(_mm256_and_si256(load(clade + at + 8), target_words<Union>(a, b, at + 8))));
      s += line_count<Kind>(e0, e1);
      sum = s;
      return s <= limit;
    }
  }
  for (; i + 8 <= end; i += 8) {
    const V e = empty_marks<Kind>(_mm256_and_si256(load(clade + i), target_words<Union>(a, b, i)));
    if constexpr (Weighted) {
      // Counts of at most 16 times non-negative weights: exact as
      // unsigned 32 x 32 -> 64-bit products, even and odd words apart.
      const V n = bit_counts32(e);
      const V w = _mm256_loadu_si256(reinterpret_cast<const V*>(weights + i));
      const V even = _mm256_mul_epu32(n, w);
      const V odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), _mm256_srli_epi64(w, 32));
      s += sum64(_mm256_add_epi64(even, odd));
    } else {
      s += mark_count<Kind>(e);
    }
    if (s > limit) {
      sum = s;
      return false;
    }
  }
  for (; i < end; ++i) {
    const int64_t n = __builtin_popcount(empty_marks<Kind>(clade[i] & target_word<Union>(a, b, i)));
    if constexpr (Weighted) s += n * weights[i];
    else s += n;
    if (s > limit) {
      sum = s;
      return false;
    }
  }
  sum = s;
  return true;
}

template <bool Union, bool Weighted>
[[gnu::always_inline]] inline int64_t join_all(const uint32_t* clade, const uint32_t* a, const uint32_t* b,
                                               const int* weights, PackedRanges r, int64_t limit) {
  // The 4-bit range first: characters of three or four states step more
  // often a word than two-state ones (measured: DNA, real and simulated),
  // so a join passes its bound sooner. The 8-bit range last: its words
  // hold only four characters.
  int64_t sum = 0;
  if (join_range<1, Union, Weighted>(clade, a, b, weights, r.end2, r.end4, limit, sum) &&
      join_range<0, Union, Weighted>(clade, a, b, weights, 0, r.end2, limit, sum))
    join_range<2, Union, Weighted>(clade, a, b, weights, r.end4, r.end8, limit, sum);
  return sum;
}

int64_t join_steps(const uint32_t* clade, const uint32_t* a, const uint32_t* b, const int* weights, PackedRanges r,
                   int64_t limit) {
  if (b) return weights ? join_all<true, true>(clade, a, b, weights, r, limit)
                        : join_all<true, false>(clade, a, b, weights, r, limit);
  return weights ? join_all<false, true>(clade, a, b, weights, r, limit)
                 : join_all<false, false>(clade, a, b, weights, r, limit);
}

#include "engine/packed_list_joins.h"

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

int first_changed_pair(const int* now_first, const int* now_second, const int* was_first, const int* was_second,
                       int from, int to) {
  auto at = [](const int* p, int x) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p + x)); };
  auto differ = [&](int x) {
    return _mm256_or_si256(_mm256_xor_si256(at(now_first, x), at(was_first, x)),
                           _mm256_xor_si256(at(now_second, x), at(was_second, x)));
  };
  int x = from;
  // Sixteen at a time while nothing differs, then the first lane that does.
  for (; x + 16 <= to; x += 16) {
    const V d0 = differ(x), d1 = differ(x + 8);
    const V d = _mm256_or_si256(d0, d1);
    if (_mm256_testz_si256(d, d)) continue;
    const V zero = _mm256_setzero_si256();
    const unsigned same = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d0, zero)))) |
                          static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d1, zero))))
                              << 8;
    return x + __builtin_ctz(~same);
  }
  for (; x < to; ++x)
    if (now_first[x] != was_first[x] || now_second[x] != was_second[x]) return x;
  return to;
}

template <int Kind, bool Union>
uint32_t marks_range(const uint32_t* __restrict clade, const uint32_t* __restrict a, const uint32_t* __restrict b,
                     int begin, int end, uint32_t* __restrict marks) {
  int i = begin;
  V any = _mm256_setzero_si256();
  for (; i + 8 <= end; i += 8) {
    const V e = empty_marks<Kind>(_mm256_and_si256(load(clade + i), target_words<Union>(a, b, i)));
    store(marks + (i - begin), e);
    any = _mm256_or_si256(any, e);
  }
  uint32_t found = or32(any);
  for (; i < end; ++i) {
    const uint32_t e = empty_marks<Kind>(clade[i] & target_word<Union>(a, b, i));
    marks[i - begin] = e;
    found |= e;
  }
  return found;
}

template <int Kind>
uint32_t marks_of_kind(const uint32_t* clade, const uint32_t* a, const uint32_t* b, int begin, int end,
                       uint32_t* marks) {
  return b ? marks_range<Kind, true>(clade, a, b, begin, end, marks)
           : marks_range<Kind, false>(clade, a, b, begin, end, marks);
}

uint32_t join_marks(const uint32_t* clade, const uint32_t* a, const uint32_t* b, int kind, int begin, int end,
                    uint32_t* marks) {
  if (kind == 0) return marks_of_kind<0>(clade, a, b, begin, end, marks);
  if (kind == 1) return marks_of_kind<1>(clade, a, b, begin, end, marks);
  return marks_of_kind<2>(clade, a, b, begin, end, marks);
}

// ---- Path updates ------------------------------------------------------------
//
// A block of eight words at a time from the start of a run of words; the
// words left after the last whole block go as the block that ends with the
// run, whose first lanes are words of the run worked already (worked again,
// they give the values they now hold and count as unchanged); a run of
// fewer than eight words goes one word at a time. No word outside the run
// is read or written.

// The blocks of the walk (word i as bit i >> shift) of the lanes set in
// lanes8 of the block at word i.
inline uint64_t walk_blocks(uint32_t lanes8, int i, int shift) {
  if (shift >= 3) {
    // Eight words lie in at most two blocks: the lanes before the next block in
    // block b0, the rest in b1 (all in b0 when b0 == b1). No branch.
    const int b0 = i >> shift, b1 = (i + 7) >> shift;
    const uint32_t first = b0 == b1 ? 0xFFu : (1u << ((b1 << shift) - i)) - 1;
    return (uint64_t{(lanes8 & first) != 0} << b0) | (uint64_t{(lanes8 & ~first) != 0} << b1);
  }
  if (!lanes8) return 0;
  uint64_t blocks = 0;
  for (uint32_t m = lanes8; m; m &= m - 1) blocks |= uint64_t{1} << ((i + __builtin_ctz(m)) >> shift);
  return blocks;
}

inline uint32_t lane_marks(V v) { return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v))); }
inline V differs(V a, V b) { return _mm256_xor_si256(_mm256_cmpeq_epi32(a, b), _mm256_set1_epi32(-1)); }

// The old words of a block into a log: written in any case, kept (no
// branch to mispredict) when the block changed.
inline void note_block(WordLog* log, uint32_t* at, V old, bool keep) {
  const int k = log->size;
  store(log->words + 8 * static_cast<size_t>(k), old);
  log->at[k] = reinterpret_cast<uintptr_t>(at);
  log->size = k + (keep ? 1 : 0);
}
inline void note_word(WordLog* log, uint32_t* at) {
  log->at[log->size] = reinterpret_cast<uintptr_t>(at) | 1u;
  log->words[8 * static_cast<size_t>(log->size)] = *at;
  ++log->size;
}

// The lanes of fresh where m is set, of old elsewhere.
inline V select(V m, V fresh, V old) { return _mm256_or_si256(_mm256_and_si256(m, fresh), _mm256_andnot_si256(m, old)); }

// The climb's block at word i. Keep leaves the final words alone and, with
// a log, notes the old down-pass and union words of a block that changes;
// otherwise the final words of the lanes that change are cleared. Masked
// works only the lanes set in work (the others keep their words).
template <int Kind, bool Keep, bool Masked = false>
inline uint32_t climb_block(const uint32_t* __restrict x, const uint32_t* __restrict y, uint32_t* __restrict down,
                            uint32_t* __restrict uni, uint32_t* __restrict fin, int i, WordLog* log,
                            V work = _mm256_setzero_si256()) {
  const V a = load(x + i), b = load(y + i);
  const V c = _mm256_and_si256(a, b);
  const V m = spread_marks<Kind>(empty_marks<Kind>(c));
  const V both = _mm256_or_si256(a, b);
  const V d = _mm256_or_si256(c, _mm256_and_si256(both, m));
  const V u = Kind == 0 ? both : _mm256_or_si256(both, m);
  const V old_d = load(down + i), old_u = load(uni + i);
  V changed = _mm256_or_si256(differs(d, old_d), differs(u, old_u));
  if constexpr (Masked) changed = _mm256_and_si256(changed, work);
  const uint32_t lanes8 = lane_marks(changed);
  // Stored whether or not they changed (no branch to mispredict).
  if (Keep && log) {
    note_block(log, down + i, old_d, lanes8 != 0);
    note_block(log, uni + i, old_u, lanes8 != 0);
  }
  store(down + i, Masked ? select(changed, d, old_d) : d);
  store(uni + i, Masked ? select(changed, u, old_u) : u);
  if constexpr (!Keep) store(fin + i, _mm256_andnot_si256(changed, load(fin + i)));
  return lanes8;
}

template <int Kind, bool Keep>
uint64_t climb_range(const uint32_t* __restrict x, const uint32_t* __restrict y, uint32_t* __restrict down,
                     uint32_t* __restrict uni, uint32_t* __restrict fin, int begin, int end, int shift,
                     WordLog* log = nullptr) {
  uint64_t changed = 0;
  // The log's fields in registers: its stores could alias them.
  WordLog local = log ? *log : WordLog{nullptr, nullptr, 0};
  WordLog* const noted = log ? &local : nullptr;
  if (end - begin < 8) {
    for (int i = begin; i < end; ++i) {
      const uint32_t c = x[i] & y[i];
      const uint32_t m = spread_marks<Kind>(empty_marks<Kind>(c));
      const uint32_t d = c | ((x[i] | y[i]) & m);
      const uint32_t u = Kind == 0 ? (x[i] | y[i]) : (x[i] | y[i] | m);
      if (d == down[i] && u == uni[i]) continue;
      if (Keep && noted) {
        note_word(noted, down + i);
        note_word(noted, uni + i);
      }
      down[i] = d;
      uni[i] = u;
      if constexpr (!Keep) fin[i] = 0;
      changed |= uint64_t{1} << (i >> shift);
    }
  } else {
    int i = begin;
    for (; i + 8 <= end; i += 8) changed |= walk_blocks(climb_block<Kind, Keep>(x, y, down, uni, fin, i, noted), i, shift);
    if (i < end)
      changed |= walk_blocks(climb_block<Kind, Keep>(x, y, down, uni, fin, end - 8, noted), end - 8, shift);
  }
  if (log) log->size = local.size;
  return changed;
}

uint64_t climb_words(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin, int kind,
                     int begin, int end, int shift) {
  if (kind == 0) return climb_range<0, false>(x, y, down, uni, fin, begin, end, shift);
  if (kind == 1) return climb_range<1, false>(x, y, down, uni, fin, begin, end, shift);
  return climb_range<2, false>(x, y, down, uni, fin, begin, end, shift);
}

#include "engine/cluster_word_merge.h"

// The descent's block at word i: returns the lanes whose final word
// changed; with a log, first notes the old words of the final and branch
// words that change. Merge merges the branch words into the cluster's
// words (all of them: no branch to mispredict); otherwise the lanes listed
// as grown are added to the list. Masked works only the lanes set in work.
template <int Kind, bool Terminal, bool Merge, bool Masked = false>
inline uint32_t descend_block(const uint32_t* __restrict x, const uint32_t* __restrict su,
                              const uint32_t* __restrict pf, uint32_t* __restrict fin, uint32_t* __restrict branch,
                              int i, bool any_change, int* __restrict grown, int& listed, ClusterWords* cluster,
                              WordLog* log, V work = _mm256_setzero_si256()) {
  const V p = load(pf + i), a = load(x + i);
  const V m = spread_marks<Kind>(filled_marks<Kind>(_mm256_andnot_si256(a, p)));
  V nb;
  uint32_t fin_lanes = 0;
  if constexpr (Terminal) {
    nb = _mm256_or_si256(_mm256_and_si256(m, a), p);
  } else {
    V f = _mm256_or_si256(_mm256_and_si256(m, _mm256_or_si256(_mm256_and_si256(p, load(su + i)), a)),
                          _mm256_andnot_si256(m, p));
    nb = _mm256_or_si256(f, p);
    const V old_fin = load(fin + i);
    if constexpr (Masked) f = select(work, f, old_fin);
    fin_lanes = lane_marks(differs(f, old_fin));
    if (log) note_block(log, fin + i, old_fin, fin_lanes != 0);
    store(fin + i, f);
  }
  // Stored whether or not they changed (no branch to mispredict).
  const V old = load(branch + i);
  if constexpr (Masked) nb = select(work, nb, old);
  const uint32_t branch_lanes = lane_marks(differs(nb, old));
  if (log) note_block(log, branch + i, old, branch_lanes != 0);
  store(branch + i, nb);
  if constexpr (Merge) {
    // The cluster's words already cover the unchanged ones.
    const V cu = load(cluster->uni + i);
    const V nu = _mm256_or_si256(cu, nb);
    V moved = differs(nu, cu);
    store(cluster->uni + i, nu);
    if (cluster->inter) {
      const V ci = load(cluster->inter + i);
      const V ni = _mm256_and_si256(ci, nb);
      moved = _mm256_or_si256(moved, differs(ni, ci));
      store(cluster->inter + i, ni);
    }
    const uint32_t lanes = lane_marks(moved);
    const int lo = lanes ? i + __builtin_ctz(lanes) : cluster->first;
    const int hi = lanes ? i + 31 - __builtin_clz(lanes) : cluster->last;
    cluster->first = lo < cluster->first ? lo : cluster->first;
    cluster->last = hi > cluster->last ? hi : cluster->last;
  } else if (grown) {
    const uint32_t gained =
        any_change ? branch_lanes : lane_marks(differs(_mm256_andnot_si256(old, nb), _mm256_setzero_si256()));
    for (uint32_t g = gained; g; g &= g - 1) grown[listed++] = i + __builtin_ctz(g);
  }
  return fin_lanes;
}

template <int Kind, bool Terminal, bool Merge>
uint64_t descend_range(const uint32_t* __restrict x, const uint32_t* __restrict su, const uint32_t* __restrict pf,
                       uint32_t* __restrict fin, uint32_t* __restrict branch, int begin, int end, int shift,
                       bool any_change, int* __restrict grown, int* grown_count, ClusterWords* cluster = nullptr,
                       WordLog* log = nullptr) {
  uint64_t changed = 0;
  int listed = 0;
  // The log's and the cluster's fields in registers: their stores could
  // alias them.
  WordLog local = log ? *log : WordLog{nullptr, nullptr, 0};
  WordLog* const noted = log ? &local : nullptr;
  ClusterWords words = Merge ? *cluster : ClusterWords{nullptr, nullptr, 0, 0};
  if (end - begin < 8) {
    for (int i = begin; i < end; ++i) {
      const uint32_t p = pf[i];
      const uint32_t m = spread_marks<Kind>(filled_marks<Kind>(~x[i] & p));
      uint32_t nb;
      if constexpr (Terminal) {
        nb = (m & x[i]) | p;
      } else {
        const uint32_t f = (m & ((p & su[i]) | x[i])) | (~m & p);
        nb = f | p;
        if (f != fin[i]) {
          if (noted) note_word(noted, fin + i);
          fin[i] = f;
          changed |= uint64_t{1} << (i >> shift);
        }
      }
      const uint32_t old = branch[i];
      if (nb != old) {
        if (noted) note_word(noted, branch + i);
        branch[i] = nb;
        if constexpr (Merge)
          merge_word(&words, i, nb);
        else if (grown && ((nb & ~old) || any_change))
          grown[listed++] = i;
      }
    }
  } else {
    int i = begin;
    for (; i + 8 <= end; i += 8)
      changed |= walk_blocks(descend_block<Kind, Terminal, Merge>(x, su, pf, fin, branch, i, any_change, grown,
                                                                  listed, &words, noted),
                             i, shift);
    if (i < end)
      changed |= walk_blocks(descend_block<Kind, Terminal, Merge>(x, su, pf, fin, branch, end - 8, any_change, grown,
                                                                  listed, &words, noted),
                             end - 8, shift);
  }
  if (grown) *grown_count = listed;
  if (log) log->size = local.size;
  if constexpr (Merge) {
    cluster->first = words.first;
    cluster->last = words.last;
  }
  return changed;
}

template <int Kind>
uint64_t descend_kind(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                      bool terminal, int begin, int end, int shift, bool any_change, int* grown, int* grown_count) {
  if (terminal)
    return descend_range<Kind, true, false>(x, su, pf, fin, branch, begin, end, shift, any_change, grown,
                                            grown_count);
  return descend_range<Kind, false, false>(x, su, pf, fin, branch, begin, end, shift, any_change, grown, grown_count);
}

uint64_t descend_words(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                       bool terminal, int kind, int begin, int end, int shift, bool any_change, int* grown,
                       int* grown_count) {
  if (kind == 0)
    return descend_kind<0>(x, su, pf, fin, branch, terminal, begin, end, shift, any_change, grown, grown_count);
  if (kind == 1)
    return descend_kind<1>(x, su, pf, fin, branch, terminal, begin, end, shift, any_change, grown, grown_count);
  return descend_kind<2>(x, su, pf, fin, branch, terminal, begin, end, shift, any_change, grown, grown_count);
}

#include "engine/packed_block_runs.h"
#include "engine/packed_block_walks.h"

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

// The down-pass words of one block of a packed kind and its empty-field
// marks, from the children's words x and y. The marks of 8-bit fields are
// the top bits of their bytes, which pick the union bytes directly.
template <int Kind>
inline V down_value(V x, V y, V& e) {
  const V c = _mm256_and_si256(x, y);
  if constexpr (Kind == 0) {
    // A 2-bit field is empty where neither bit is set: both bits ORed into
    // the low one (the high bit takes the next field's low one, and is
    // dropped).
    e = _mm256_andnot_si256(_mm256_or_si256(c, _mm256_srli_epi32(c, 1)), splat(0x55555555u));
  } else {
    e = empty_marks<Kind>(c);
  }
  if constexpr (Kind == 2) return _mm256_blendv_epi8(c, _mm256_or_si256(x, y), e);
  else return _mm256_or_si256(c, _mm256_and_si256(_mm256_or_si256(x, y), spread_marks<Kind>(e)));
}

// The 32-bit characters of one block: its down-pass words, its empty
// fields all ones.
inline V wide_value(V x, V y, V& empty) {
  const V c = _mm256_and_si256(x, y);
  empty = _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
  return _mm256_blendv_epi8(c, _mm256_or_si256(x, y), empty);
}

// The 2-bit marks are the low bits of their fields: up to three blocks'
// marks add up in the fields themselves, then go to the 4-bit counts in
// one step (instead of two for every block).
inline V fold_twos(V fields, V twos) {
  const V pairs = splat(0x33333333u);
  return _mm256_add_epi32(fields, _mm256_add_epi32(_mm256_and_si256(twos, pairs),
                                                   _mm256_and_si256(_mm256_srli_epi32(twos, 2), pairs)));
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
