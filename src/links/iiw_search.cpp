// The fits of the complexes weighted individually that the engine's
// whole-tree scoring adds.
#include "links/iiw_search.h"

#include "links/iiw_estimates.h"

double iiw_search_score(const int* packed_tree) { return iiw_score_packed(packed_tree, -1, false); }
