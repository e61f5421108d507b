// Swap-collapsing (collapse rules 5 and 6): a group is kept only when no
// SPR or TBR rearrangement of equal score (or within the suboptimal limit)
// breaks it. The search registration hands these to the engine's
// swap_collapsing (engine/collapse.h), through which the tree commands
// below the searches reach them.
#pragma once

using SwapperFn = double (*)(int* tree, int first_slot, int limit);

// Set while the swap of a swap-collapsing run looks for Stop and the
// time-out, as the searches do: always in the Bremer form (its caller
// abandons the run), in the plain form only where a stop abandons the
// command, so that a stop never leaves the marks of a part of the swap.
// Inside a search or a sectorial level, where a stop only ends the search
// softly, the plain swap runs to its end.
inline bool swap_collapse_polls = false;

// tree in the full numbering; marks (one per node slot) gets 1 for every
// node that stays and 0 for every group some rearrangement breaks;
// excluded (per taxon, > 0 excluded, null none) leaves those taxa out of
// the judgement.
void swap_collapse(SwapperFn swapper, int* tree, int* marks, const signed char* excluded);

// Rules 5 and 6 (see CollapseRuleFn): by SPR and by TBR, falling back to
// the sets where the swappers report no moves.
void collapse_rule_spr(int* tree, int* marks, const signed char* excluded);
void collapse_rule_tbr(int* tree, int* marks, const signed char* excluded);

// The set-up of tree scoring for swap-collapsing the stored trees (the
// search packing); refuses, before any tree is touched, a stored tree that
// does not hold exactly the active taxa.
void begin_swap_collapsing();

// The Bremer form, always by TBR (see SwapCollapsing::bremer). The two
// arrays hold node_slots doubles each.
void swap_collapse_bremer(int* tree, const signed char* excluded, int relative);
