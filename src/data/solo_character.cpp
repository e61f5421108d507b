/*
 * Swaps the active flags of all characters for a set with at most one on, keeping a single copy,
 * so each switch-on needs its switch-off before the next.
 */
#include "data/solo_character.h"

#include <cstddef>
#include <vector>

#include "data/dataset.h"

namespace {
std::vector<unsigned char> saved_active_flags;
}

void solo_character_on(int c) {
  saved_active_flags.assign(static_cast<size_t>(nchar > 0 ? nchar : 0), 0);
  for (int i = 0; i < nchar; ++i) {
    saved_active_flags[static_cast<size_t>(i)] = char_records[i].active;
    char_records[i].active = i == c;
  }
}

void solo_character_off() {
  if (!char_singled_out) return;
  const size_t n = saved_active_flags.size();
  // Both bounds count: nchar may differ from when the flags were saved.
  for (size_t i = 0; i < n && static_cast<int>(i) < nchar; ++i) char_records[i].active = saved_active_flags[i];
  saved_active_flags.clear();
  char_singled_out = 0;
}
