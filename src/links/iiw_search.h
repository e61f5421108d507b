// Complexes weighted with individual implied weights inside tree searches.
// Such a complex has no cost-vector slot: its fit on a tree is the sum of
// its members' fits in the best reconstruction, which only a scoring of the
// whole tree gives. The engine's whole-tree scoring adds the complexes'
// fits (by the same routine that scores given trees); while such complexes
// take part the swappers (search/iiw_swapping.h) price every rearrangement
// of a clip by estimate (iiw_estimates.h) and score on the whole tree only
// the ones the estimate lets through: reported and stored scores are always
// exact.
#pragma once

// The summed fits of the complexes weighted individually on a tree in the
// packed numbering; 0 when none takes part.
double iiw_search_score(const int* packed_tree);
