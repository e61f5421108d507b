// Merging of the matched characters of `dcomp`: their settings (additivity,
// weight, sequence of states), the recoding of both characters' cells into
// the fused state numbering, and the merging of every cell, continuous
// characters after rescaling the second file's values onto the first's.
#pragma once
#include "data/dcomp_state.h"

void compare_char_settings(DcompData& d);
void merge_all_cells(DcompData& d);
// A cell of a fused character in the fused numbering (through the state map).
uint32_t fused_cell(const CombinedChar& x, uint32_t cell, bool second);
