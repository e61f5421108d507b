#include "trees/taxonomy_hooks.h"

// Taxonomies are not built yet: names are kept as they are.
void build_taxonomy(int) {}
