// The cache of the minimum and maximum possible steps of every character
// (kept in the character records; weights/minmax_steps.h computes them): its
// validity, its settings and the work state of the computation. The data
// set brings it up to date after every change through update_minmax_cache.
#pragma once
#include <cstdint>

#include "data/dataset.h"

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

// Recomputes the marked characters (and what follows every change of data
// or types); the min-max computation fills it at start-up.
inline void (*minmax_cache_update)() = nullptr;
inline void update_minmax_cache() { minmax_cache_update(); }
