#include "engine/step_bounds.h"

#include <bit>

#include "data/dataset.h"
#include "trees/minmax_steps.h"

void refresh_min_max_steps() {
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
  compute_minmax_steps();
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) char_records[c].minmax_dirty = 1;
  // The bounds just computed stay valid until something changes them.
  minmax_valid = 1;
}

uint32_t* sankoff_unit_step_codes(int c) {
  const CharRecord& r = char_records[c];
  for (uint32_t& code : state_codes) code = 0;
  if (!r.observed_states || !r.cost_matrix) return state_codes;
  const int lo = std::countr_zero(r.observed_states);
  int hi = 31 - std::countl_zero(r.observed_states);
  if (hi >= max_states) hi = max_states - 1;
  bool reached[32] = {};
  int queue[32];
  int head = 0, tail = 0, next_bit = 0;
  queue[tail++] = lo;
  reached[lo] = true;
  while (head < tail) {
    const int s = queue[head++];
    for (int j = lo + 1; j <= hi; ++j) {
      if (reached[j] || r.cost_matrix[s][j] != 1) continue;
      reached[j] = true;
      queue[tail++] = j;
      state_codes[j] = state_codes[s] | (next_bit < 32 ? uint32_t{1} << next_bit : 0);
      ++next_bit;
    }
  }
  return state_codes;
}
