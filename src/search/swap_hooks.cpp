#include "search/swap_hooks.h"

#include "engine/search_engine.h"

// Until the swappers exist, a "swap" leaves the tree as it is and gives its
// score; `mult` does not call them while branch_swapping_built() is 0.
int branch_swapping_built() { return 0; }


double run_ratchet(int* tree, unsigned int, int, int* iterations_done, int) {
  if (iterations_done) *iterations_done = 0;
  return score_tree(tree, 1);
}

double run_drift(int* tree, unsigned int, int, int* iterations_done, int) {
  if (iterations_done) *iterations_done = 0;
  return score_tree(tree, 1);
}
