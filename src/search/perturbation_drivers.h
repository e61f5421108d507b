// What the replicated searches need of branch swapping, the ratchet and
// tree drifting. The drivers live in ratchet.cpp and drift.cpp.
#pragma once
#include "search/bbreak.h"    // swap_settings
#include "search/swapping.h"  // swap_spr, swap_tbr

// The ratchet and drifting drivers of one replication: the best score;
// tree ends as the best tree found; first_slot < 0 keeps no trees (the
// caller keeps the tree), else trees go to the buffer from there; report 1
// reports progress by iteration.
double run_ratchet(int* tree, unsigned int seed, int first_slot, int* iterations_done, int report);
double run_drift(int* tree, unsigned int seed, int first_slot, int* iterations_done, int report);
