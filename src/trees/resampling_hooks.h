// What error recovery needs of resampling.
#pragma once
inline int resampling_active = 0;
// While replicates run: the number done and the store of one tree per
// replicate done (full numbering), which the timed auto-save writes as
// partial results.
inline int replicates_done = 0;
inline int** replicate_trees = nullptr;
// Clean-up after an interrupted resampling run.
void end_resampling();
// Stops the command while a resampling or consensus-estimation run is under way.
void forbid_in_resampling();
// Tree comparisons set aside the taxa that are not in both trees.
inline unsigned char ignore_unshared = 1;
