// Minimum and maximum possible steps of every character, refreshed for the
// scoring, and the unit-step codes of Sankoff characters whose costs form a
// tree of unit steps.
#pragma once
#include <cstdint>

// Marks every active character as changed and recomputes its bounds quietly;
// with character links in force also stores the lowest and highest observed
// state of every active discrete character.
void refresh_min_max_steps();
// Per state from the lowest to the highest observed state, one bit for every
// unit step on its path from the lowest observed state.
inline uint32_t state_codes[32] = {};
uint32_t* sankoff_unit_step_codes(int c);
