// What the replicated searches need of branch swapping, the ratchet and
// tree drifting. The ratchet and drifting drivers stand in here until they
// exist: `mult` says so and keeps the swapped trees.
#pragma once
#include "search/bbreak.h"    // swap_settings
#include "search/swapping.h"  // swap_spr, swap_tbr

// The ratchet and drifting drivers of one replication.
double run_ratchet(int* tree, unsigned int seed, int first_slot, int* iterations_done, int report);
double run_drift(int* tree, unsigned int seed, int first_slot, int* iterations_done, int report);
