#include "search/tree_buffer.h"
#include "trees/constraints.h"

// The constraint definitions set the hook when they are built.
int check_tree_constraints(const int* tree) {
  if (!count_constraint_violations_hook) return 1;
  return count_constraint_violations_hook(tree) == 0 ? 1 : 0;
}
