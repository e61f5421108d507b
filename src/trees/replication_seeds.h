// The seeds of the replications of a search or a resampling: each one
// differs from those before it, or follows the last by the step `rseed :`
// sets (seed_step).
#pragma once

// Gives replication r its seed: seeds holds those of replications 0 to r-1;
// seed comes in drawn by the caller and leaves as the replication's seed.
void next_replication_seed(unsigned int* seeds, int r, unsigned int* seed);
