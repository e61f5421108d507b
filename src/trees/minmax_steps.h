// Minimum and maximum possible steps of every character: the least and the
// greatest number of steps a character can take on any tree of the
// considered taxa, kept in its CharRecord and recomputed lazily for the
// characters marked with minmax_dirty.
#pragma once
#include "data/dataset.h"
#include <cstdint>

// 1 after compute_minmax_steps has run; cleared by every change of data,
// taxa, character settings, costs or weighting.
inline int minmax_valid = 0;
// 1: only the active taxa are considered; 0: every taxon.
inline int minmax_active_only = 0;
// A terminal counted by the min-max computation: every one, or the active
// ones only.
inline bool minmax_considered(int t) { return !minmax_active_only || (taxon_active && taxon_active[t]); }
// 1: minima of non-additive polymorphic characters are computed exactly
// (`nstates exactmin`).
inline int exact_minima = 0;
// 1 only while a character is scored on the bush of the considered taxa
// for its exact minimum.
inline int soft_minmax_mode = 0;
// max_states state sets, present only while the minima are computed: for
// state s, the intersection over the polymorphic terminals holding s of
// their other states (read by sankoff_min_steps).
inline uint32_t* poly_cooccur_sets = nullptr;
// Set at the first approximate Sankoff minimum; never cleared in a run.
inline int sankoff_approx_warned = 0;
// 1 when some character is a Sankoff character.
inline int any_sankoff = 0;
// One more than the number of the last active continuous character.
inline int active_continuous_end = 0;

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
