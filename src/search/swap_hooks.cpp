#include "search/swap_hooks.h"

#include "engine/search_engine.h"

// Until the ratchet and drifting exist, they leave the tree as it is and give
// its score; `mult` does not call them.

double run_ratchet(int* tree, unsigned int, int, int* iterations_done, int) {
  if (iterations_done) *iterations_done = 0;
  return score_tree(tree, 1);
}

double run_drift(int* tree, unsigned int, int, int* iterations_done, int) {
  if (iterations_done) *iterations_done = 0;
  return score_tree(tree, 1);
}
