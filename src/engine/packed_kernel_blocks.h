// The word loops of the packed passes, joins and path updates on blocks of
// eight words, written once for every vector path over the block type V and
// its w_ operations (one definition per instruction set: packed_vector_avx2.h,
// packed_vector_sse.h). Each path's source includes its vector header and
// then this one inside its own unnamed namespace, so that every path keeps a
// copy of its own, compiled for its instructions, and everything here has
// internal linkage and uses only the intrinsics and its own helpers (an
// inline function of a shared header compiled here could be the copy the
// linker keeps for the whole program). The field rules are those of the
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

inline V load(const uint32_t* p) { return w_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void store(uint32_t* p, V v) { w_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V splat(uint32_t x) { return w_set1_epi32(static_cast<int>(x)); }

template <int Kind>
inline V empty_marks(V c) {
  if constexpr (Kind == 3) {
    return w_cmpeq_epi32(c, w_setzero_si256());
  } else if constexpr (Kind == 0) {
    const V odd = w_srli_epi32(w_and_si256(c, splat(0xAAAAAAAAu)), 1);
    return w_xor_si256(w_or_si256(odd, w_and_si256(c, splat(0x55555555u))), splat(0x55555555u));
  } else {
    constexpr uint32_t low = Kind == 1 ? 0x77777777u : 0x7F7F7F7Fu;
    constexpr uint32_t top = Kind == 1 ? 0x88888888u : 0x80808080u;
    const V carry = w_add_epi32(w_and_si256(c, splat(low)), splat(low));
    return w_andnot_si256(w_or_si256(c, carry), splat(top));
  }
}
template <int Kind>
inline V filled_marks(V x) {
  if constexpr (Kind == 3) {
    return w_xor_si256(w_cmpeq_epi32(x, w_setzero_si256()), w_set1_epi32(-1));
  } else if constexpr (Kind == 0) {
    return w_or_si256(w_srli_epi32(w_and_si256(x, splat(0xAAAAAAAAu)), 1),
                           w_and_si256(x, splat(0x55555555u)));
  } else {
    constexpr uint32_t low = Kind == 1 ? 0x77777777u : 0x7F7F7F7Fu;
    constexpr uint32_t top = Kind == 1 ? 0x88888888u : 0x80808080u;
    const V carry = w_add_epi32(w_and_si256(x, splat(low)), splat(low));
    return w_and_si256(w_or_si256(x, carry), splat(top));
  }
}
template <int Kind>
inline V spread_marks(V e) {
  if constexpr (Kind == 3) return e;
  else if constexpr (Kind == 0) return w_mullo_epi16(e, w_set1_epi16(3));
  else if constexpr (Kind == 1) return w_mullo_epi16(w_srli_epi32(e, 3), w_set1_epi16(15));
  else return w_mullo_epi16(w_srli_epi32(e, 7), w_set1_epi16(255));
}

// Per 32-bit word, its set bits.
inline V bit_counts32(V v) {
  const V pairs = w_maddubs_epi16(byte_counts(v), w_set1_epi8(1));
  return w_madd_epi16(pairs, w_set1_epi16(1));
}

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
  const V lane = lane_numbers();
  return w_andnot_si256(w_cmpgt_epi32(w_set1_epi32(from), lane), w_cmpgt_epi32(w_set1_epi32(to), lane));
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
    return w_add_epi32(fields, w_add_epi32(w_and_si256(e, ones),
                                                     w_and_si256(w_srli_epi32(e, 2), ones)));
  else if constexpr (Kind == 1)
    return w_add_epi32(fields, w_srli_epi32(e, 3));
  else
    return w_add_epi8(fields, w_srli_epi32(e, 7));
}

// The field counts of a run as four 64-bit sums.
template <int Kind>
inline V run_sums(V fields) {
  V bytes = fields;
  if constexpr (Kind != 2) {
    const V nibble = w_set1_epi8(0x0F);
    bytes = w_add_epi8(w_and_si256(fields, nibble), w_and_si256(w_srli_epi16(fields, 4), nibble));
  }
  return w_sad_epu8(bytes, w_setzero_si256());
}

// One block of the down-pass at word i; returns its empty-field marks.
template <int Kind, bool Marks, bool Union>
inline V down_block(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                    uint32_t* __restrict u, uint32_t* __restrict marks, int i) {
  const V x = load(a + i), y = load(b + i);
  const V c = w_and_si256(x, y);
  const V e = empty_marks<Kind>(c);
  const V m = spread_marks<Kind>(e);
  const V both = w_or_si256(x, y);
  store(d + i, w_or_si256(c, w_and_si256(both, m)));
  if constexpr (Union) store(u + i, Kind == 0 ? both : w_or_si256(both, m));
  if constexpr (Marks) store(marks + i, e);
  return e;
}

// One kind range; returns its count of empty fields as four 64-bit sums
// (zero when the marks are written instead).
template <int Kind, bool Marks, bool Union = true>
inline V down_range(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                    uint32_t* __restrict u, uint32_t* __restrict marks, int begin, int end, int limit) {
  V sums = w_setzero_si256();
  int i = begin;
  while (i + 8 <= end) {
    const int left = (end - i) >> 3;
    const int blocks = left < blocks_per_run<Kind>() ? left : blocks_per_run<Kind>();
    V fields = w_setzero_si256();
    for (int k = 0; k < blocks; ++k, i += 8) {
      const V e = down_block<Kind, Marks, Union>(a, b, d, u, marks, i);
      if constexpr (!Marks) fields = add_marks<Kind>(fields, e);
    }
    if constexpr (!Marks) sums = w_add_epi64(sums, run_sums<Kind>(fields));
  }
  if (i == end) return sums;
  // The marks of the lanes outside the range are left out of the count.
  TailBlock t;
  if (tail_block(begin, i, end, limit, t)) {
    const V e = down_block<Kind, Marks, Union>(a, b, d, u, marks, t.at);
    if constexpr (!Marks)
      sums = w_add_epi64(
          sums, run_sums<Kind>(add_marks<Kind>(w_setzero_si256(), w_and_si256(e, lanes(t.from, t.to)))));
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
  if constexpr (!Marks) sums = w_add_epi64(sums, first_sum64(steps));
  return sums;
}

template <bool Union>
int down_unit_all(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, PackedRanges r) {
  const V s0 = down_range<0, false, Union>(a, b, d, u, nullptr, 0, r.end2, r.end8);
  const V s1 = down_range<1, false, Union>(a, b, d, u, nullptr, r.end2, r.end4, r.end8);
  const V s2 = down_range<2, false, Union>(a, b, d, u, nullptr, r.end4, r.end8, r.end8);
  return static_cast<int>(sum64(w_add_epi64(w_add_epi64(s0, s1), s2)));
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
  const V m = spread_marks<Kind>(filled_marks<Kind>(w_andnot_si256(x, p)));
  const V fin = w_or_si256(w_and_si256(m, w_or_si256(w_and_si256(p, load(un + i)), x)),
                                w_andnot_si256(m, p));
  store(f + i, fin);
  store(br + i, w_or_si256(fin, p));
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
  const V m = spread_marks<Kind>(filled_marks<Kind>(w_andnot_si256(x, p)));
  store(br + i, w_or_si256(w_and_si256(m, x), p));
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
    const V c = w_and_si256(x, y), o = w_or_si256(x, y);
    const V empty = w_cmpeq_epi32(c, w_setzero_si256());
    store(d + j, w_or_si256(c, w_and_si256(o, empty)));
    store(u + j, w_or_si256(o, empty));
    w_storeu_si256(reinterpret_cast<V*>(disjoint + j), w_srli_epi32(empty, 31));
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
  V sum = w_setzero_si256();
  for (; j + 8 <= count; j += 8) {
    const V x = load(a + j), y = load(b + j);
    const V c = w_and_si256(x, y), o = w_or_si256(x, y);
    const V empty = w_cmpeq_epi32(c, w_setzero_si256());
    store(d + j, w_or_si256(c, w_and_si256(o, empty)));
    if constexpr (Union) store(u + j, w_or_si256(o, empty));
    const V w = w_loadu_si256(reinterpret_cast<const V*>(weights + j));
    sum = w_add_epi32(sum, w_and_si256(w, empty));
    V* t = reinterpret_cast<V*>(tally + j);
    w_storeu_si256(t, w_sub_epi32(w_loadu_si256(t), empty));
  }
  int steps = sum32(sum);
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
  if constexpr (Union) return w_or_si256(load(a + i), load(b + i));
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
  if constexpr (Kind == 0) return bit_count(w_or_si256(e0, w_slli_epi32(e1, 1)));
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
      const V e0 = empty_marks<Kind>(w_and_si256(load(clade + i), target_words<Union>(a, b, i)));
      const V e1 = empty_marks<Kind>(w_and_si256(load(clade + i + 8), target_words<Union>(a, b, i + 8)));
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
      const V e0 = w_and_si256(
          keep, empty_marks<Kind>(w_and_si256(load(clade + at), target_words<Union>(a, b, at))));
      const V e1 = w_and_si256(
          keep_high, empty_marks<Kind>(w_and_si256(load(clade + at + 8), target_words<Union>(a, b, at + 8))));
      s += line_count<Kind>(e0, e1);
      sum = s;
      return s <= limit;
    }
  }
  for (; i + 8 <= end; i += 8) {
    const V e = empty_marks<Kind>(w_and_si256(load(clade + i), target_words<Union>(a, b, i)));
    if constexpr (Weighted) {
      // Counts of at most 16 times non-negative weights: exact as
      // unsigned 32 x 32 -> 64-bit products, even and odd words apart.
      const V n = bit_counts32(e);
      const V w = w_loadu_si256(reinterpret_cast<const V*>(weights + i));
      const V even = w_mul_epu32(n, w);
      const V odd = w_mul_epu32(w_srli_epi64(n, 32), w_srli_epi64(w, 32));
      s += sum64(w_add_epi64(even, odd));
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


int first_changed_pair(const int* now_first, const int* now_second, const int* was_first, const int* was_second,
                       int from, int to) {
  auto at = [](const int* p, int x) { return w_loadu_si256(reinterpret_cast<const V*>(p + x)); };
  auto differ = [&](int x) {
    return w_or_si256(w_xor_si256(at(now_first, x), at(was_first, x)),
                           w_xor_si256(at(now_second, x), at(was_second, x)));
  };
  int x = from;
  // Sixteen at a time while nothing differs, then the first lane that does.
  for (; x + 16 <= to; x += 16) {
    const V d0 = differ(x), d1 = differ(x + 8);
    const V d = w_or_si256(d0, d1);
    if (w_testz_si256(d, d)) continue;
    const V zero = w_setzero_si256();
    const unsigned same = static_cast<unsigned>(w_movemask_ps(w_castsi256_ps(w_cmpeq_epi32(d0, zero)))) |
                          static_cast<unsigned>(w_movemask_ps(w_castsi256_ps(w_cmpeq_epi32(d1, zero))))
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
  V any = w_setzero_si256();
  for (; i + 8 <= end; i += 8) {
    const V e = empty_marks<Kind>(w_and_si256(load(clade + i), target_words<Union>(a, b, i)));
    store(marks + (i - begin), e);
    any = w_or_si256(any, e);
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

inline uint32_t lane_marks(V v) { return static_cast<uint32_t>(w_movemask_ps(w_castsi256_ps(v))); }
inline V differs(V a, V b) { return w_xor_si256(w_cmpeq_epi32(a, b), w_set1_epi32(-1)); }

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
inline V select(V m, V fresh, V old) { return w_or_si256(w_and_si256(m, fresh), w_andnot_si256(m, old)); }

// The climb's block at word i. Keep leaves the final words alone and, with
// a log, notes the old down-pass and union words of a block that changes;
// otherwise the final words of the lanes that change are cleared. Masked
// works only the lanes set in work (the others keep their words).
template <int Kind, bool Keep, bool Masked = false>
inline uint32_t climb_block(const uint32_t* __restrict x, const uint32_t* __restrict y, uint32_t* __restrict down,
                            uint32_t* __restrict uni, uint32_t* __restrict fin, int i, WordLog* log,
                            V work = w_setzero_si256()) {
  const V a = load(x + i), b = load(y + i);
  const V c = w_and_si256(a, b);
  const V m = spread_marks<Kind>(empty_marks<Kind>(c));
  const V both = w_or_si256(a, b);
  const V d = w_or_si256(c, w_and_si256(both, m));
  const V u = Kind == 0 ? both : w_or_si256(both, m);
  const V old_d = load(down + i), old_u = load(uni + i);
  V changed = w_or_si256(differs(d, old_d), differs(u, old_u));
  if constexpr (Masked) changed = w_and_si256(changed, work);
  const uint32_t lanes8 = lane_marks(changed);
  // Stored whether or not they changed where no branch is cheaper.
  if (store_unchanged_blocks || lanes8) {
    if (Keep && log) {
      note_block(log, down + i, old_d, lanes8 != 0);
      note_block(log, uni + i, old_u, lanes8 != 0);
    }
    store(down + i, Masked ? select(changed, d, old_d) : d);
    store(uni + i, Masked ? select(changed, u, old_u) : u);
    if constexpr (!Keep) store(fin + i, w_andnot_si256(changed, load(fin + i)));
  }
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
// words (all of them where no branch is cheaper, else those of a block
// that changed); otherwise the lanes listed
// as grown are added to the list. Masked works only the lanes set in work.
template <int Kind, bool Terminal, bool Merge, bool Masked = false>
inline uint32_t descend_block(const uint32_t* __restrict x, const uint32_t* __restrict su,
                              const uint32_t* __restrict pf, uint32_t* __restrict fin, uint32_t* __restrict branch,
                              int i, bool any_change, int* __restrict grown, int& listed, ClusterWords* cluster,
                              WordLog* log, V work = w_setzero_si256()) {
  const V p = load(pf + i), a = load(x + i);
  const V m = spread_marks<Kind>(filled_marks<Kind>(w_andnot_si256(a, p)));
  V nb;
  uint32_t fin_lanes = 0;
  if constexpr (Terminal) {
    nb = w_or_si256(w_and_si256(m, a), p);
  } else {
    V f = w_or_si256(w_and_si256(m, w_or_si256(w_and_si256(p, load(su + i)), a)),
                          w_andnot_si256(m, p));
    nb = w_or_si256(f, p);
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
    if (store_unchanged_blocks || branch_lanes) {
      const V cu = load(cluster->uni + i);
      const V nu = w_or_si256(cu, nb);
      V moved = differs(nu, cu);
      store(cluster->uni + i, nu);
      if (cluster->inter) {
        const V ci = load(cluster->inter + i);
        const V ni = w_and_si256(ci, nb);
        moved = w_or_si256(moved, differs(ni, ci));
        store(cluster->inter + i, ni);
      }
      const uint32_t lanes = lane_marks(moved);
      if constexpr (store_unchanged_blocks) {
        const int lo = lanes ? i + __builtin_ctz(lanes) : cluster->first;
        const int hi = lanes ? i + 31 - __builtin_clz(lanes) : cluster->last;
        cluster->first = lo < cluster->first ? lo : cluster->first;
        cluster->last = hi > cluster->last ? hi : cluster->last;
      } else if (lanes) {
        const int lo = i + __builtin_ctz(lanes), hi = i + 31 - __builtin_clz(lanes);
        if (lo < cluster->first) cluster->first = lo;
        if (hi > cluster->last) cluster->last = hi;
      }
    }
  } else if (grown) {
    const uint32_t gained =
        any_change ? branch_lanes : lane_marks(differs(w_andnot_si256(old, nb), w_setzero_si256()));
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

// ---- The score alone: the blocks both forms use -----------------------------

// The down-pass words of one block of a packed kind and its empty-field
// marks, from the children's words x and y. The marks of 8-bit fields are
// the top bits of their bytes, which pick the union bytes directly.
template <int Kind>
inline V down_value(V x, V y, V& e) {
  const V c = w_and_si256(x, y);
  if constexpr (Kind == 0) {
    // A 2-bit field is empty where neither bit is set: both bits ORed into
    // the low one (the high bit takes the next field's low one, and is
    // dropped).
    e = w_andnot_si256(w_or_si256(c, w_srli_epi32(c, 1)), splat(0x55555555u));
  } else {
    e = empty_marks<Kind>(c);
  }
  if constexpr (Kind == 2) return w_blendv_epi8(c, w_or_si256(x, y), e);
  else return w_or_si256(c, w_and_si256(w_or_si256(x, y), spread_marks<Kind>(e)));
}

// The 2-bit marks are the low bits of their fields: a few blocks' marks add
// up in the fields themselves, then go to the 4-bit counts in one step
// (instead of two for every block).
inline V fold_twos(V fields, V twos) {
  const V pairs = splat(0x33333333u);
  return w_add_epi32(fields, w_add_epi32(w_and_si256(twos, pairs), w_and_si256(w_srli_epi32(twos, 2), pairs)));
}
