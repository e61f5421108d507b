// Before a search may use the stored trees: rooted on the outgroup,
// fulfilling the constraints in force, matching the active taxa, binary.
// Trees that fail are listed and discarded after a warning.
#pragma once

void check_start_trees();
void check_tree_rooting();
void check_trees_fulfil_constraints();
void check_trees_match_taxa();
void prepare_all_start_trees();
