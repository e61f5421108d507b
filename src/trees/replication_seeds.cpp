/*
 * Gives each replication its random seed: a fixed step from the previous one or, without a step, a
 * value not used by earlier replications.
 */
#include "trees/replication_seeds.h"

#include "data/search_settings.h"
#include "interp/bits_strings.h"

void next_replication_seed(unsigned int* seeds, int r, unsigned int* seed) {
  unsigned int candidate = *seed;
  if (seed_step != 0 && r > 0) {
    candidate = seeds[r - 1] + seed_step;
  } else {
    for (int i = 0; i < r;) {
      if (seeds[i] != candidate) {
        ++i;
        continue;
      }
      unsigned int b = 0;
      while ((b = static_cast<unsigned int>(next_random())) == 0) {
      }
      unsigned int c = static_cast<unsigned int>(next_random());
      candidate = (candidate * c) / b;
      if (candidate == 0) candidate = 1;
      // A new candidate must be compared with all earlier seeds again.
      i = 0;
    }
  }
  *seed = candidate;
  seeds[r] = candidate;
}
