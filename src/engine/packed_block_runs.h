// The walks of the path updates over the runs of blocks of a change mask,
// shared by the three versions of the word loops: every run of consecutive
// blocks, kind by kind, goes to the version's climb_range or descend_range
// (shift the log2 of the words a block), and the kernel table's entry
// points. Each kernel file includes this inside its own unnamed namespace
// after its climb_range and descend_range, and then defines climb_all and
// descend_all (declared here): the portable loops walk the runs alone; the
// AVX2 and SSE ones go block by block where a block is eight words (see
// packed_block_walks.h). Every version keeps a copy of its own, compiled
// for its instructions.
#pragma once

// Calls f(lo, hi) for every run of consecutive blocks of mask, cut to the
// words begin to end - 1.
template <class F>
inline void for_block_runs(uint64_t mask, int begin, int end, int shift, F&& f) {
  if (begin >= end) return;
  const int first = begin >> shift, last = (end - 1) >> shift;
  if (last < 63) mask &= (uint64_t{1} << (last + 1)) - 1;
  mask &= ~((uint64_t{1} << first) - 1);
  while (mask) {
    const int k = __builtin_ctzll(mask);
    const int run = __builtin_ctzll(~(mask >> k));
    mask = k + run >= 64 ? 0 : mask & ~(((uint64_t{1} << run) - 1) << k);
    const int lo = k << shift, hi = (k + run) << shift;
    f(lo > begin ? lo : begin, hi < end ? hi : end);
  }
}

// The end of the words of the block kernels: the packed words, then the
// 32-bit words up to end32.
inline int words_end(PackedRanges r, int end32) { return end32 > r.end8 ? end32 : r.end8; }

// The climb over the runs of mask among the words [0, end).
template <bool Keep>
uint64_t climb_runs(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                    PackedRanges r, int end, uint64_t mask, int shift, WordLog* log) {
  uint64_t changed = 0;
  for_block_runs(mask, 0, r.end2, shift,
                 [&](int lo, int hi) { changed |= climb_range<0, Keep>(x, y, down, uni, fin, lo, hi, shift, log); });
  for_block_runs(mask, r.end2, r.end4, shift,
                 [&](int lo, int hi) { changed |= climb_range<1, Keep>(x, y, down, uni, fin, lo, hi, shift, log); });
  for_block_runs(mask, r.end4, r.end8, shift,
                 [&](int lo, int hi) { changed |= climb_range<2, Keep>(x, y, down, uni, fin, lo, hi, shift, log); });
  for_block_runs(mask, r.end8, end, shift,
                 [&](int lo, int hi) { changed |= climb_range<3, Keep>(x, y, down, uni, fin, lo, hi, shift, log); });
  return changed;
}

// The descent over the runs of mask among the words [0, end), the grown
// words of all runs listed in word order.
template <bool Terminal, bool Merge>
uint64_t descend_runs(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                      PackedRanges r, int end, uint64_t mask, int shift, bool any_change, int* grown, int* grown_count,
                      ClusterWords* cluster, WordLog* log) {
  uint64_t changed = 0;
  int listed = 0;
  auto run = [&]<int Kind>(int lo, int hi) {
    int count = 0;
    changed |= descend_range<Kind, Terminal, Merge>(x, su, pf, fin, branch, lo, hi, shift, any_change,
                                                    grown ? grown + listed : nullptr, &count, cluster, log);
    if (grown) listed += count;
  };
  for_block_runs(mask, 0, r.end2, shift, [&](int lo, int hi) { run.template operator()<0>(lo, hi); });
  for_block_runs(mask, r.end2, r.end4, shift, [&](int lo, int hi) { run.template operator()<1>(lo, hi); });
  for_block_runs(mask, r.end4, r.end8, shift, [&](int lo, int hi) { run.template operator()<2>(lo, hi); });
  for_block_runs(mask, r.end8, end, shift, [&](int lo, int hi) { run.template operator()<3>(lo, hi); });
  if (grown) *grown_count = listed;
  return changed;
}

// Each version's own walks, defined after this header.
template <bool Keep>
uint64_t climb_all(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                   PackedRanges r, int end, uint64_t mask, int shift, WordLog* log);
template <bool Terminal, bool Merge>
uint64_t descend_all(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                     PackedRanges r, int end, uint64_t mask, int shift, bool any_change, int* grown, int* grown_count,
                     ClusterWords* cluster, WordLog* log);

uint64_t climb_blocks(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                      PackedRanges r, int end32, uint64_t mask, int shift) {
  return climb_all<false>(x, y, down, uni, fin, r, words_end(r, end32), mask, shift, nullptr);
}

uint64_t climb_blocks_noting(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, PackedRanges r,
                             int end32, uint64_t mask, int shift, WordLog* log) {
  return climb_all<true>(x, y, down, uni, nullptr, r, words_end(r, end32), mask, shift, log);
}

uint64_t descend_blocks_logged(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin,
                               uint32_t* branch, bool terminal, PackedRanges r, int end32, uint64_t mask, int shift,
                               bool any_change, int* grown, int* grown_count, WordLog* log) {
  const int end = words_end(r, end32);
  if (terminal)
    return descend_all<true, false>(x, su, pf, fin, branch, r, end, mask, shift, any_change, grown, grown_count,
                                    nullptr, log);
  return descend_all<false, false>(x, su, pf, fin, branch, r, end, mask, shift, any_change, grown, grown_count,
                                   nullptr, log);
}

uint64_t descend_blocks(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                        bool terminal, PackedRanges r, int end32, uint64_t mask, int shift, bool any_change, int* grown,
                        int* grown_count) {
  return descend_blocks_logged(x, su, pf, fin, branch, terminal, r, end32, mask, shift, any_change, grown, grown_count,
                               nullptr);
}

uint64_t descend_blocks_merging(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin,
                                uint32_t* branch, bool terminal, PackedRanges r, int end32, uint64_t mask, int shift,
                                ClusterWords* cluster, WordLog* log) {
  const int end = words_end(r, end32);
  if (terminal)
    return descend_all<true, true>(x, su, pf, fin, branch, r, end, mask, shift, false, nullptr, nullptr, cluster, log);
  return descend_all<false, true>(x, su, pf, fin, branch, r, end, mask, shift, false, nullptr, nullptr, cluster, log);
}
