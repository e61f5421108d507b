// The landmark swapper and the perturbation (ratchet, drift) with landmark
// characters: they run on the landmark scoring's estimates
// (landmarks/landmark_search.h) and the searches' machinery.
#pragma once

// The landmark swapper: SPR (kind 0) or TBR (kind 1) of tree, the packed
// part of each move priced exactly, the landmark part estimated, the
// promising moves rescored exactly. While trees are collected (limit > 0)
// the final tree is kept in the buffer, from first_slot on, as the other
// swappers keep theirs. Returns the score of the final tree.
double swap_landmarks(int* tree, int kind, int first_slot, int limit);
// When set (by tests), called with every move the landmark swapper takes:
// the packed tree after the move and the score the move was taken with.
inline void (*landmark_move_taken)(const int* packed_tree, double score) = nullptr;

// Perturbation with landmark characters: for every clip (in a random order,
// until a sixth of the nodes went by without a move) the first admissible
// move of any rooting of the clade to any branch is applied. Without drift
// a move may be worse than the tree by 1.5 percent, the allowance shrinking
// by 0.1 percent with every move down to 0.1 percent; with drift a move
// worse by at most subopt is taken by chance, within rsubopt of relative
// fit difference, and the estimates are not discounted. Ends after
// max_moves moves or giveup percent of the clips; the caller rescores.
void swap_perturb_landmarks(int* tree, int drift, int max_moves, int giveup);
