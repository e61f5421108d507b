// Branch swapping under auto-weighted optimisation, with every move scored
// exactly, and the score of a tree in the search numbering.
#pragma once
#include "engine/aw_packed_score.h"

// Swaps tree (search numbering) by SPR, or TBR with rerootings of the
// clipped clade, taking every improving move until none is left; returns
// the final score. While trees are collected (limit above 0) every tree
// met within subopt of the best is kept in the tree buffer, and a better
// tree replaces the trees of the run from first_slot beyond the new bound;
// a negative limit (hold-1 mode) keeps none.
double aw_swap(int* tree, int first_slot, int limit, bool tbr);
// The perturbation phase of ratchet and drift: at most max_moves moves
// taken in random clip order, each to a tree of the same score or better
// (drift: also worse, within subopt, by chance); ends after a whole round of
// clips without a move or, with give_up_percent above 0, after that share of
// the clips. Returns the score of the tree (under the weights in force).
double aw_swap_limited(int* tree, bool drift, int max_moves, int give_up_percent);
// Under auto-weighted optimisation with quickrat on: whether the perturbed
// tree scores exactly best, so that ratchet and drift skip its swapping.
bool aw_skips_swap_of_perturbed(const int* tree, double best);
// Moves are estimated first and only those within the error margin above
// the best score are scored exactly; false scores every move exactly (the
// reference for tests and benchmarks).
inline bool aw_estimate_moves = true;
// For the benchmarks: moves scored exactly, and the searches of characters
// cut by the time limit while estimating and while scoring exactly.
inline long long aw_exact_moves = 0, aw_limits_estimating = 0, aw_limits_exact = 0;
// The note of bbreak under TBR on how far clipped clades are rerooted.
void aw_note_not_rerooted();
