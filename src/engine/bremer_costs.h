// What swap-collapsing records for Bremer supports: per node of the tree
// being swapped, the cheapest accepted rearrangement that breaks its group,
// measured from the tree's own score, and the settings of the combined
// support it computes from them.
#pragma once

// The value of a support, cost or score that nothing has set.
inline constexpr double bremer_unset = 2100000000.0;

// 0 absolute or plain relative; 1 relative counting only trees within the
// absolute support; 2 combined.
inline int bremer_mode = 0;

// X and F of the combined formulas, and which of them: 1 the "|" formula,
// 0 the "&" one.
inline double bremer_delprob = 0.36;
inline double bremer_factor = 1.0;
inline int bremer_alt_formula = 0;

// Per node of the tree being swapped (search numbering while the swap
// runs): the smallest score difference of an accepted rearrangement that
// breaks the node's group, and the relative value recorded with it (a
// fraction; the combined support in the combined mode). bremer_unset where
// no rearrangement broke the group. They point at storage of the running
// computation and are null outside it.
inline double* bremer_abs_costs = nullptr;
inline double* bremer_rel_costs = nullptr;

// The score of the tree being swapped, from which the hook measures moves.
inline double bremer_reference_score = 0.0;
