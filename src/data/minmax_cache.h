// The cache of the minimum and maximum possible steps of every character
// (kept in the character records; trees/minmax_steps.h computes them), as
// the layers below the computation bring it up to date.
#pragma once

// Recomputes the marked characters (nothing while the cache is valid); the
// min-max computation fills it at start-up.
inline void (*minmax_cache_update)() = nullptr;
inline void update_minmax_cache() {
  if (minmax_cache_update) minmax_cache_update();
}
