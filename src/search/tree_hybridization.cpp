#include "search/tree_hybridization.h"

#include "interp/errors.h"

double hybridize_trees(int*, int**, double, int, int, int) {
  err_abort("Sorry, tree hybridization is not built yet");
}
