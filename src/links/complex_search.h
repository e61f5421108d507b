// Complexes in tree searches. The search packing gives every complex one
// cost-vector slot of the engine (the slots of step-matrix characters), whose
// states are the complex's combinations: the engine's down and up passes,
// path repairs, join, clip and move costs and sector packings then price the
// complex with the others, node by node.
#pragma once
#include <cstdint>

struct PackedCharRecord;

// The most combinations a complex may have to take part in searches (the
// states of the engine's cost vectors).
inline constexpr int search_complex_max_combinations = 255;

// Stops the command when some complex cannot be packed for searches (too
// many combinations, or costs beyond what the engine's relative cost
// vectors hold). Called by the search packing once the complexes are built.
void check_complexes_for_search();
// The number of complexes that get a slot of their own.
int searched_complex_count();
// Complex k's slot record and its cost rows (copied into the search
// memory, so that later rebuilds of the complexes leave them alone).
void fill_complex_slot(int k, PackedCharRecord& slot);
// Whether taxon (full numbering) fits combination i of complex k.
bool complex_terminal_fits(int k, int i, int taxon);
// What the packing adds to every score under equal weights: the complexes'
// steps forced by the outgroup are not counted (as on given trees).
int complex_score_offset();
// Whether some complex has asymmetric costs (exclusive sectors cannot take
// it); complexes weighted individually do not count.
bool any_asymmetric_complex();
