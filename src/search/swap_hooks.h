// What the replicated searches need of branch swapping, the ratchet and
// tree drifting. `mult` keeps its Wagner trees while
// branch_swapping_built() is 0; the ratchet and drifting drivers stand in
// here until they exist.
#pragma once
#include "search/swapping.h"  // swap_spr, swap_tbr

// The switches of `bbreak` that `mult` reads.
struct SwapSettings {
  int skipspr = 1;         // no SPR pre-pass when one tree is kept per replication
  int preproc = 0;         // preprocessing of the TBR swappers (2 = in use)
  int tbr_move_limit = 0;  // TBR moves limited to this many nodes (0 = none)
};
inline SwapSettings swap_settings;

// 1 once `mult` hands its Wagner trees to the swappers.
int branch_swapping_built();
// The ratchet and drifting drivers of one replication.
double run_ratchet(int* tree, unsigned int seed, int first_slot, int* iterations_done, int report);
double run_drift(int* tree, unsigned int seed, int first_slot, int* iterations_done, int report);
