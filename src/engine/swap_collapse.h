// Swap-collapsing (collapse rules 5 and 6): a group is kept only when no
// SPR or TBR rearrangement of equal score (or within the suboptimal limit)
// breaks it.
#pragma once

using SwapperFn = double (*)(int* tree, int first_slot, int limit);

// The swappers of auto-weighted optimisation, of landmark characters and of
// individual implied weights in complexes keep the trees they reach in the
// tree buffer and report no moves to the swap-collapsing hooks: while one
// of them is in force this names it ("under auto-weighted optimization",
// "with landmark characters", ...), otherwise it is null. Swap-collapsing,
// move counts and Bremer supports by TBR fall back or refuse then.
const char* swapper_without_move_reports();

// tree in the full numbering; marks (one per node slot) gets 1 for every
// node that stays and 0 for every group some rearrangement breaks;
// excluded (per taxon, > 0 excluded, null none) leaves those taxa out of
// the judgement.
void swap_collapse(SwapperFn swapper, int* tree, int* marks, const signed char* excluded);

// The set-up of tree scoring for swap-collapsing the stored trees (the
// search packing); refuses, before any tree is touched, a stored tree that
// does not hold exactly the active taxa.
void begin_swap_collapsing();

// The Bremer form, always by TBR: for every internal node of the tree (full
// numbering) bremer_abs_costs receives the smallest score difference of an
// accepted rearrangement that breaks its group and bremer_rel_costs the
// relative fit difference recorded with it (bremer_unset where none did).
// relative 2 turns both into the combined support (a fraction). The two
// arrays hold node_slots doubles each.
void swap_collapse_bremer(int* tree, const signed char* excluded, int relative);
