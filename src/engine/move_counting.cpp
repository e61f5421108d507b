// Bounded counting of one clade-target pair over the word lists that
// prepare_cluster_join leaves, and the upkeep of the missing-word bits.
#include "engine/move_counting.h"

#include <bit>
#include <cmath>

#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/child_arrays.h"
#include "engine/node_clusters.h"
#include "data/dataset.h"

namespace {

// The count climbs to this fixed ceiling, so each test against the bound compares with a constant.
constexpr int64_t count_top = 100000000;

// Truncates toward zero, so -2.5 gives -2. NaN gives 0, and huge values are clamped first because
// converting a double outside the int64_t range is undefined.
inline int64_t bound_floor(double b) {
  if (!(b == b)) return 0;
  if (b >= 1e15) return int64_t{1000000000000000};
  if (b <= -1e15) return -int64_t{1000000000000000};
  return static_cast<int64_t>(std::trunc(b));
}

// The words of one side for its wide part: a node's branch words (the
// first side's down-pass words while no swapper sees it from its branch),
// or the union words of a cluster.
inline const uint32_t* side_words(int x, bool cluster, bool first_side) {
  if (cluster) return node_clusters[x].uni;
  if (first_side && !swapping_flag) return node_sets[x].down;
  return node_sets[x].branch;
}

// join_within_bound is cleared on entry and set only at the end, so an early return means over the
// bound and leaves join_result untouched.
template <bool Split>
void count_lists(int first, int second, int mode) {
  const int* words = Split ? screen_words : full_words;
  const uint32_t* masks = Split ? screen_masks : full_masks;
  const int end2 = Split ? screen_end2 : full_end2;
  const int end4 = Split ? screen_end4 : full_end4;
  const int end8 = Split ? screen_end8 : full_end8;
  const int n16 = Split ? screen_n16 : full_n16;
  const int n32 = Split ? screen_n32 : full_n32;
  const int base = Split ? screen_base : full_base;
  join_within_bound = 0;
  // Starts below count_top by the steps still allowed: bound 12 and base 5 start at 99999993,
  // seven more steps are still within, the eighth is over.
  int64_t count = count_top - bound_floor(join_bound) + base;
  if (count > count_top) return;
  const uint32_t* a = join_clade_words;
  const uint32_t* b = join_branch_words;
  if (Split && inters_sorted) {
    // Entries ordered by their undecided fields: the rule by word number.
    for (int e = 0; e < end8; ++e) {
      const int w = words[e];
      // Setting the masked bits keeps fields already counted in the base from looking empty and
      // being counted twice.
      const uint32_t x = (a[w] & b[w]) | masks[e];
      uint32_t flags;
      // Each 2-bit field folds onto its upper bit and is inverted: 00 01 10 11 becomes 10 00 00
      // 00, one step.
      if (w < end_2bit_words)
        flags = (((x & 0x55555555u) << 1) | (x & 0xAAAAAAAAu)) ^ 0xAAAAAAAAu;  // on the odd bits
      else
        flags = w < end_4bit_words ? empty_field_marks<1>(x) : empty_field_marks<2>(x);
      count += std::popcount(flags);
      if (count > count_top) return;
    }
  } else {
    // Entries are grouped by field width here and e runs on, so the ends are positions in one
    // list, not lengths.
    int e = 0;
    for (; e < end2; ++e) {
      const int w = words[e];
      count += std::popcount(empty_field_marks<0>((a[w] & b[w]) | masks[e]));
      if (count > count_top) return;
    }
    for (; e < end4; ++e) {
      const int w = words[e];
      count += std::popcount(empty_field_marks<1>((a[w] & b[w]) | masks[e]));
      if (count > count_top) return;
    }
    for (; e < end8; ++e) {
      const int w = words[e];
      count += std::popcount(empty_field_marks<2>((a[w] & b[w]) | masks[e]));
      if (count > count_top) return;
    }
  }
  if (wide_char_count) {
    const bool c1 = mode >= 1, c2 = mode == 2;
    // The wide character numbers follow the packed entries in the same array and have no masks.
    const int* list = words + end8;
    const uint32_t* p = side_words(first, c1, true);
    const uint32_t* q = side_words(second, c2, false);
    if (n16) {
      for (int i = 0; i < n16; ++i) {
        const WideField f = wide16_field(list[i]);
        if (!(field_of(p, f) & field_of(q, f))) ++count;
        if (count > count_top) return;
      }
    }
    list += n16;
    if (n32) {
      for (int i = 0; i < n32; ++i) {
        const int w = end_16bit_words + list[i];
        if (!(p[w] & q[w])) ++count;
        if (count > count_top) return;
      }
    }
  }
  join_within_bound = 1;
  // With bound 12, base 5 and four steps found, the count is 99999997 and the result 12 - 3 = 9.
  join_result = join_bound - static_cast<double>(count_top - count);
}

}  // namespace

void move_steps_bounded(int first, int second, int mode) { count_lists<false>(first, second, mode); }
void move_steps_bounded_split(int first, int second, int mode) { count_lists<true>(first, second, mode); }

// Both children's bits must be current, so several nodes need updating children first.
void update_node_intersection(int node) {
  uint32_t* bits = missing_word_bits[node];
  const uint32_t* a = missing_word_bits[first_child[node]];
  const uint32_t* b = missing_word_bits[second_child[node]];
  for (int i = missing_word_len - 1; i >= 0; --i) bits[i] = a[i] & b[i];
}

// Starts at the parent, so the node's own bits must already be right.
void update_path_intersections(int node) {
  const int root = packed_ntax;
  for (int i = 0; i < missing_word_len; ++i) {
    for (int a = work_tree[node]; a >= 0 && a != root; a = work_tree[a]) {
      const uint32_t v = missing_word_bits[first_child[a]][i] & missing_word_bits[second_child[a]][i];
      // An unchanged value leaves the ancestors' inputs unchanged, so this word's climb can stop.
      if (v == missing_word_bits[a][i]) break;
      missing_word_bits[a][i] = v;
    }
  }
}
