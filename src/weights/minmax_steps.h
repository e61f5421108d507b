// Minimum and maximum possible steps of every character: the least and the
// greatest number of steps a character can take on any tree of the
// considered taxa, kept in its CharRecord and recomputed lazily for the
// characters marked with minmax_dirty. The cache's flags and settings are
// data/minmax_cache.h.
#pragma once

// Recomputes every marked character; nothing when minmax_valid is set.
void compute_minmax_steps();
// Observed and shared states, nstates, nstates_all and at_most_two_states
// of one character (widening additive polymorphic cells into ranges).
void char_state_census(int c);
// min_steps, max_steps and informative of one character whose census is
// current (the continuous doubles for continuous characters).
void char_minmax_steps(int c);
void continuous_minmax_steps(int c);
// Census and values of one character at once; clears its minmax_dirty.
void char_minmax_expr(int c);
