// Asking for a join's words before the join comes. On large data the branch
// words of the whole tree do not fit the core's own cache, and a join that
// meets them there waits for its first lines one after the other; the
// loops that price a list of targets know the next targets and ask for
// their first lines a few joins ahead, so that the wait overlaps the joins
// in between. A join mostly stops within its first few lines.
#pragma once
#include <cstdint>

#include "engine/search_data.h"

// How many targets ahead the pricing loops ask for words.
inline constexpr int join_prefetch_distance = 2;

// The first cache lines of a word array (16 words a line).
inline void prefetch_join_words(const uint32_t* words) {
  constexpr int words_per_line = 16, early_lines = 2;
  const int end = set_words < early_lines * words_per_line ? set_words : early_lines * words_per_line;
  for (int w = 0; w < end; w += words_per_line) __builtin_prefetch(words + w);
}

// The first lines of a node's branch words.
inline void prefetch_branch_words(int node) { prefetch_join_words(node_sets[node].branch); }
