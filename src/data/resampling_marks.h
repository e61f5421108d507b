// The marks of a run of replicates (resampling, consensus estimation,
// stability indices; trees/resampling.h runs them), read by every command
// that must not run inside a replicate, by the tree buffer and by the timed
// auto-save.
#pragma once

// 1 while the replicates of resampling, consensus estimation or stability
// indices run; set by "allow" for one run to lift the guard.
inline int resampling_active = 0;
inline int resampling_allow = 0;
// While replicates run: the number done and one tree per replicate done
// (full numbering), which the timed auto-save writes as partial results.
inline int replicates_done = 0;
inline int** replicate_trees = nullptr;

// Stops the command while replicates run, unless the run was started with
// "allow".
void forbid_in_resampling();
// Stops a command that would wipe or replace the data set while replicates
// run, "allow" or not: the run reweights the data set it began on and puts
// the user's trees back into it.
void forbid_data_loss_in_resampling();
