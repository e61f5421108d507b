// What error recovery needs of resampling.
#pragma once
inline int resampling_active = 0;
// Clean-up after an interrupted resampling run.
void end_resampling();
// Stops the command while a resampling or consensus-estimation run is under way.
void forbid_in_resampling();
// Tree comparisons set aside the taxa that are not in both trees.
inline unsigned char ignore_unshared = 1;
