// Merging of the matched characters of `dcomp`: their settings (additivity,
// weight, sequence of states), the recoding of both characters' cells into
// the fused state numbering, and the merging of every cell, continuous
// characters after rescaling the second file's values onto the first's.
#pragma once
#include <string>

#include "data/dcomp_state.h"

void compare_char_settings(DcompData& d);
void merge_all_cells(DcompData& d);
// A cell of a fused character in the fused numbering (through the state map).
uint32_t fused_cell(const CombinedChar& x, uint32_t cell, bool second);
// The name of state s of a character in the fused numbering: through its
// state map the first file's name of the pair, else the partner's (partner
// may be null for an unmatched character); "" when unnamed.
std::string fused_state_name(const CombinedChar& x, const DcompChar* partner, int s);
// The states named in the fused numbering (the map's pairs, or its own names).
int fused_state_count(const CombinedChar& x, const DcompChar* partner);
