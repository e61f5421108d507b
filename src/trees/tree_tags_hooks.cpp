#include "trees/tree_tags_hooks.h"

// The tree tags are not built yet: nothing to allocate.
void alloc_tree_tags() {}
