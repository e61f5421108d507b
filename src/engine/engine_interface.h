// What the interpreter needs of the tree-length engine.
#pragma once
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/step_bounds.h"
// Puts back weights that the search packing multiplied; harmless when
// nothing was packed.
void restore_char_weights();
#include "engine/collapse.h"
inline unsigned char temp_collapse = 1;
