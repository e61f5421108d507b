// The list joins of the AVX2 and SSE word loops: the first item of a list
// of targets (or of pairs of targets, joined as their union) within the
// limit. Each of the two kernel files includes this inside its own unnamed
// namespace after its join_all, so that every version keeps a copy of its
// own, compiled for its instructions (as packed_block_walks.h).
#pragma once

// The list joins ask for the first two lines of the items this many places
// ahead, and, joining one item, for the lines after the first of the item
// they price (a join mostly stops within its first lines, and the branch
// words of large data are rarely in the core's own cache); Ahead off (the
// table's words fit that cache) asks for nothing: laurasiatherian's list
// joins measured 5 % faster so.
constexpr int list_prefetch_distance = 2, list_early_lines = 4;

// The items of place k: one, or two whose union is joined.
template <bool Union>
struct ListItems {
  WordTable table;
  const int* first;
  const int* second;
  const uint32_t* words(const int* items, int k) const {
    return table.words[static_cast<std::ptrdiff_t>(items[k]) * table.stride];
  }
};

template <bool Union, bool Weighted, bool Ahead>
int first_join_within_all(const uint32_t* clade, const ListItems<Union>& items, int count, const int* weights,
                          PackedRanges r, int64_t limit, int64_t* steps) {
  constexpr int words_per_line = 16;
  const int early_words = r.end8 < list_early_lines * words_per_line ? r.end8 : list_early_lines * words_per_line;
  const int ahead_words = early_words < 2 * words_per_line ? early_words : 2 * words_per_line;
  for (int k = 0; k < count; ++k) {
    if (Ahead && k + list_prefetch_distance < count) {
      const uint32_t* next = items.words(items.first, k + list_prefetch_distance);
      for (int w = 0; w < ahead_words; w += words_per_line) __builtin_prefetch(next + w);
      if constexpr (Union) {
        const uint32_t* other = items.words(items.second, k + list_prefetch_distance);
        for (int w = 0; w < ahead_words; w += words_per_line) __builtin_prefetch(other + w);
      }
    }
    const uint32_t* a = items.words(items.first, k);
    const uint32_t* b = nullptr;
    if constexpr (Union) {
      b = items.words(items.second, k);
    } else if constexpr (Ahead) {
      for (int w = words_per_line; w < early_words; w += words_per_line) __builtin_prefetch(a + w);
    }
    const int64_t sum = join_all<Union, Weighted>(clade, a, b, weights, r, limit);
    if (sum <= limit) {
      *steps = sum;
      return k;
    }
  }
  return -1;
}

// first_join_within_all with word weights or without, asking ahead as the
// table says.
template <bool Union>
int first_join_within_list(const uint32_t* clade, const ListItems<Union>& list, int count, const int* weights,
                           PackedRanges r, int64_t limit, int64_t* steps) {
  if (!list.table.ask_ahead)
    return weights ? first_join_within_all<Union, true, false>(clade, list, count, weights, r, limit, steps)
                   : first_join_within_all<Union, false, false>(clade, list, count, weights, r, limit, steps);
  return weights ? first_join_within_all<Union, true, true>(clade, list, count, weights, r, limit, steps)
                 : first_join_within_all<Union, false, true>(clade, list, count, weights, r, limit, steps);
}

int first_join_within(const uint32_t* clade, WordTable table, const int* items, int count, const int* weights,
                      PackedRanges r, int64_t limit, int64_t* steps) {
  return first_join_within_list(clade, ListItems<false>{table, items, nullptr}, count, weights, r, limit, steps);
}

int first_union_join_within(const uint32_t* clade, WordTable table, const int* first, const int* second, int count,
                            const int* weights, PackedRanges r, int64_t limit, int64_t* steps) {
  return first_join_within_list(clade, ListItems<true>{table, first, second}, count, weights, r, limit, steps);
}
