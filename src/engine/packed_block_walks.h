// The walks of the path updates over the blocks of a change mask, shared by
// the AVX2 and the SSE word loops: how the climb and the descent go block
// by block where a block of the mask is eight words (a block inside one
// kind's words as one kernel block, a block a kind's end cuts as its
// masked pieces), and by runs (packed_block_runs.h) otherwise. Each of the
// two kernel files includes this inside its own unnamed namespace after
// its block kernels (climb_block, climb_range, descend_block, descend_range,
// lanes) and packed_block_runs.h, so that every version keeps a copy of its
// own, compiled for its instructions.
#pragma once

// The blocks of eight words of mask that hold words of [begin, end).
inline uint64_t blocks_from(uint64_t mask, int begin, int end) {
  const int first = begin >> 3, last = (end - 1) >> 3;
  if (last < 63) mask &= (uint64_t{1} << (last + 1)) - 1;
  return mask & ~((uint64_t{1} << first) - 1);
}

// The climb where a block of the mask is eight words (shift 3), block by
// block as the descent's below. Wide works the 32-bit words too (an
// instance of its own: their loop costs the packed words' loop registers).
template <bool Keep, bool Logged, bool Wide>
uint64_t climb_each_block(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                          PackedRanges r, int end, uint64_t mask, WordLog* log) {
  uint64_t changed = 0;
  WordLog local = Logged ? *log : WordLog{nullptr, nullptr, 0};
  WordLog* const noted = Logged ? &local : nullptr;
  // The 32-bit words after the packed ones first, in a loop of their own
  // (a block the packed words' end cuts is worked in both, each its own
  // lanes), so that nothing of theirs stays live through the packed loop.
  for (uint64_t wide = Wide ? blocks_from(mask, r.end8, end) : 0; wide; wide &= wide - 1) {
    const int k = __builtin_ctzll(wide);
    const int lo = k << 3, hi = lo + 8;
    const int from = lo > r.end8 ? lo : r.end8, to = hi < end ? hi : end;
    uint32_t lanes;
    if (from == lo && to == hi) {
      lanes = climb_block<3, Keep>(x, y, down, uni, fin, lo, noted);
    } else if (end >= 8) {
      const int at = hi <= end ? lo : end - 8;
      lanes = climb_block<3, Keep, true>(x, y, down, uni, fin, at, noted, ::lanes(from - at, to - at));
    } else {
      WordLog log_copy = local;
      changed |= climb_range<3, Keep>(x, y, down, uni, fin, from, to, 3, Logged ? &log_copy : nullptr);
      local = log_copy;
      continue;
    }
    changed |= uint64_t{lanes != 0} << k;
  }
  const int blocks = (r.end8 + 7) >> 3;
  if (blocks < 64) mask &= (uint64_t{1} << blocks) - 1;
  auto piece = [&]<int Kind>(int lo, int hi) {
    if (lo >= hi) return;
    WordLog log_copy = local;
    changed |= climb_range<Kind, Keep>(x, y, down, uni, fin, lo, hi, 3, Logged ? &log_copy : nullptr);
    local = log_copy;
  };
  while (mask) {
    const int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    const int lo = k << 3, hi = lo + 8;
    uint32_t lanes;
    if (hi <= r.end2)
      lanes = climb_block<0, Keep>(x, y, down, uni, fin, lo, noted);
    else if (lo >= r.end2 && hi <= r.end4)
      lanes = climb_block<1, Keep>(x, y, down, uni, fin, lo, noted);
    else if (lo >= r.end4 && hi <= r.end8)
      lanes = climb_block<2, Keep>(x, y, down, uni, fin, lo, noted);
    else if (r.end8 >= 8) {
      const int at = hi <= r.end8 ? lo : r.end8 - 8, e = hi < r.end8 ? hi : r.end8;
      lanes = 0;
      auto part = [&]<int Kind>(int from, int to) {
        if (from < to)
          lanes |= climb_block<Kind, Keep, true>(x, y, down, uni, fin, at, noted, ::lanes(from - at, to - at));
      };
      split_by_kind(lo, e, r, part);
    } else {
      const int e = hi < r.end8 ? hi : r.end8;
      split_by_kind(lo, e, r, piece);
      continue;
    }
    changed |= uint64_t{lanes != 0} << k;
  }
  if (Logged) log->size = local.size;
  return changed;
}

template <bool Keep>
uint64_t climb_all(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                   PackedRanges r, int end, uint64_t mask, int shift, WordLog* log) {
  if (shift == 3)
    return end > r.end8 ? (Keep && log ? climb_each_block<Keep, true, true>(x, y, down, uni, fin, r, end, mask, log)
                                       : climb_each_block<Keep, false, true>(x, y, down, uni, fin, r, end, mask, log))
                        : (Keep && log ? climb_each_block<Keep, true, false>(x, y, down, uni, fin, r, end, mask, log)
                                       : climb_each_block<Keep, false, false>(x, y, down, uni, fin, r, end, mask, log));
  return climb_runs<Keep>(x, y, down, uni, fin, r, end, mask, shift, log);
}

// The descent where a block of the mask is eight words (shift 3): every
// block inside one kind's words is one block of the kernel, worked where it
// stands; a block that a kind's end cuts goes as its pieces. Wide as the
// climb's.
template <bool Terminal, bool Merge, bool Logged, bool Wide>
uint64_t descend_each_block(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin,
                            uint32_t* branch, PackedRanges r, int end, uint64_t mask, bool any_change, int* grown,
                            int* grown_count, ClusterWords* cluster, WordLog* log) {
  uint64_t changed = 0;
  int listed = 0;
  // The log's and the cluster's fields in registers: their stores could
  // alias them. Their addresses go to no call (the word-by-word pieces get
  // copies), so that they stay there.
  WordLog local = Logged ? *log : WordLog{nullptr, nullptr, 0};
  WordLog* const noted = Logged ? &local : nullptr;
  ClusterWords words = Merge ? *cluster : ClusterWords{nullptr, nullptr, 0, 0};
  const uint64_t wide_mask = Wide ? blocks_from(mask, r.end8, end) : 0;
  const int blocks = (r.end8 + 7) >> 3;
  if (blocks < 64) mask &= (uint64_t{1} << blocks) - 1;
  auto piece = [&]<int Kind>(int lo, int hi) {
    if (lo >= hi) return;
    int count = 0;
    WordLog log_copy = local;
    ClusterWords words_copy = words;
    changed |= descend_range<Kind, Terminal, Merge>(x, su, pf, fin, branch, lo, hi, 3, any_change,
                                                    grown ? grown + listed : nullptr, &count, &words_copy,
                                                    Logged ? &log_copy : nullptr);
    local = log_copy;
    words = words_copy;
    if (grown) listed += count;
  };
  // The 32-bit words after the packed ones, as the climb's: first where no
  // grown words are listed (those go in word order), else after them.
  auto wide_blocks = [&] {
    for (uint64_t wide = wide_mask; wide; wide &= wide - 1) {
      const int k = __builtin_ctzll(wide);
      const int lo = k << 3, hi = lo + 8;
      const int from = lo > r.end8 ? lo : r.end8, to = hi < end ? hi : end;
      uint32_t lanes;
      if (from == lo && to == hi) {
        lanes = descend_block<3, Terminal, Merge>(x, su, pf, fin, branch, lo, any_change, grown, listed, &words, noted);
      } else if (end >= 8) {
        const int at = hi <= end ? lo : end - 8;
        lanes = descend_block<3, Terminal, Merge, true>(x, su, pf, fin, branch, at, any_change, grown, listed, &words,
                                                        noted, ::lanes(from - at, to - at));
      } else {
        piece.template operator()<3>(from, to);
        continue;
      }
      changed |= uint64_t{lanes != 0} << k;
    }
  };
  if constexpr (Wide && Merge) wide_blocks();
  while (mask) {
    const int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    const int lo = k << 3, hi = lo + 8;
    uint32_t lanes;
    if (hi <= r.end2)
      lanes = descend_block<0, Terminal, Merge>(x, su, pf, fin, branch, lo, any_change, grown, listed, &words, noted);
    else if (lo >= r.end2 && hi <= r.end4)
      lanes = descend_block<1, Terminal, Merge>(x, su, pf, fin, branch, lo, any_change, grown, listed, &words, noted);
    else if (lo >= r.end4 && hi <= r.end8)
      lanes = descend_block<2, Terminal, Merge>(x, su, pf, fin, branch, lo, any_change, grown, listed, &words, noted);
    else if (r.end8 >= 8) {
      // A block a kind's end cuts (or the last, cut short): eight words
      // from lo, or ending with the last word, each kind's lanes worked
      // apart.
      const int at = hi <= r.end8 ? lo : r.end8 - 8, e = hi < r.end8 ? hi : r.end8;
      lanes = 0;
      auto part = [&]<int Kind>(int from, int to) {
        if (from < to)
          lanes |= descend_block<Kind, Terminal, Merge, true>(x, su, pf, fin, branch, at, any_change, grown, listed,
                                                              &words, noted, ::lanes(from - at, to - at));
      };
      split_by_kind(lo, e, r, part);
    } else {
      const int e = hi < r.end8 ? hi : r.end8;
      split_by_kind(lo, e, r, piece);
      continue;
    }
    changed |= uint64_t{lanes != 0} << k;
  }
  if constexpr (Wide && !Merge) wide_blocks();
  if (grown) *grown_count = listed;
  if (Logged) log->size = local.size;
  if constexpr (Merge) {
    cluster->first = words.first;
    cluster->last = words.last;
  }
  return changed;
}

template <bool Terminal, bool Merge>
uint64_t descend_all(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                     PackedRanges r, int end, uint64_t mask, int shift, bool any_change, int* grown, int* grown_count,
                     ClusterWords* cluster, WordLog* log) {
  if (shift == 3) {
    auto each = [&]<bool Logged, bool Wide>() {
      return descend_each_block<Terminal, Merge, Logged, Wide>(x, su, pf, fin, branch, r, end, mask, any_change, grown,
                                                               grown_count, cluster, log);
    };
    if (end > r.end8) return log ? each.template operator()<true, true>() : each.template operator()<false, true>();
    return log ? each.template operator()<true, false>() : each.template operator()<false, false>();
  }
  return descend_runs<Terminal, Merge>(x, su, pf, fin, branch, r, end, mask, shift, any_change, grown, grown_count,
                                       cluster, log);
}
