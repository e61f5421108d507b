#include "search/swap_hooks.h"

#include "engine/search_engine.h"

// Until tree drifting exists it leaves the tree as it is and gives its
// score; `mult` does not call it.
double run_drift(int* tree, unsigned int, int, int* iterations_done, int) {
  if (iterations_done) *iterations_done = 0;
  return score_tree(tree, 1);
}
