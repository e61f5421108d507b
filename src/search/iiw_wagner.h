// Wagner insertions while complexes weighted with individual implied
// weights take part: each branch of the partial tree is priced by the
// engine's join of the other characters plus the complexes' join estimate
// for the taxon there, from the sets of a focus scoring of the partial
// tree (taxa not yet added are left out of it).
#pragma once
#include "search/wagner.h"

// Refreshes the complexes' sets for the partial working tree, after a change
// at node (its start or the join of a taxon).
void refresh_iiw_wagner_sets(const int* tree, int node);
// The branch of the working tree where terminal b (not in it) costs least,
// read in the order and with the replacement rule of best_insertion_branch.
// Under constraints only allowed branches, else the cheapest second choice.
int best_iiw_insertion_branch(int b, InsertionVerdict verdict);
// The cost of terminal b joined on the branch above v (engine join plus the
// complexes' estimate); a large value when the engine's join is refused.
double iiw_insertion_cost(int b, int v);
