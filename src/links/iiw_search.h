// Complexes weighted with individual implied weights inside tree searches.
// Such a complex has no cost-vector slot: its fit on a tree is the sum of
// its members' fits in the best reconstruction, which only a scoring of the
// whole tree gives. So the searches score every candidate tree exactly: the
// engine's whole-tree scoring adds the complexes' fits (by the same routine
// that scores given trees), and while such complexes take part the
// swappers rescore every rearrangement of a clip on the whole tree.
#pragma once

// The summed fits of the complexes weighted individually on a tree in the
// packed numbering; 0 when none takes part.
double iiw_search_score(const int* packed_tree);

// SPR (kind 0) or TBR (kind 1) of tree with every move scored exactly;
// the best improving move of each clip is taken, until a whole cycle of
// clips finds none. While trees are collected (limit > 0) the final tree
// is kept in the buffer from first_slot on. Returns the final score.
double swap_iiw(int* tree, int kind, int first_slot, int limit);

// Perturbation (ratchet, drift) with such complexes: clips in a random
// order, each taking the first move (any rooting, any branch) whose exact
// score is no worse than the tree's (with drift: worse by at most subopt);
// ends after max_moves moves, after giveup percent of the clips, or after a
// whole cycle without a move. The caller rescores the tree.
void swap_perturb_iiw(int* tree, int drift, int max_moves, int giveup);
