// Complexes weighted with individual implied weights inside tree searches:
// the swappers that price every rearrangement of a clip by estimate (the
// other characters' exact join cost plus the complexes' estimated one,
// links/iiw_estimates.h) and score on the whole tree only the ones the
// estimate lets through (links/iiw_search.h): reported and stored scores
// are always exact.
#pragma once

// SPR (kind 0) or TBR (kind 1) of tree: of the moves of a clip that the
// estimates expect to improve the tree, the one whose exact score improves
// it most is taken (the first in the clip's order among equal ones); when a
// whole cycle of clips finds none, a cycle rescores also the moves expected
// to leave the score as it is, and the swap ends when that finds none
// either. While trees are collected (limit > 0) the final tree is kept in
// the buffer from first_slot on. Returns the final score.
double swap_iiw(int* tree, int kind, int first_slot, int limit);

// Perturbation (ratchet, drift) with such complexes: clips in a random
// order, each taking the first move (any rooting, any branch; from a random
// start among those the estimates let through) whose exact score is no
// worse than the tree's (with drift: worse by at most subopt);
// ends after max_moves moves, after giveup percent of the clips, or after a
// whole cycle without a move. The caller rescores the tree.
void swap_perturb_iiw(int* tree, int drift, int max_moves, int giveup);
