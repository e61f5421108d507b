// Tree hybridization: two trees are crossed by finding a node in each whose
// taxa below are nearly the same and about half of all taxa (a piece), and
// building two hybrids, each tree taking over the other's piece; taxa of a
// piece that the other lacks are left out and put back at their best places
// afterwards. The engine hybridize_trees runs rounds of such crossings on a
// list of trees; the command `hybrid` crosses two stored trees by hand and
// completes trees that lack taxa.
#pragma once

// Hybridizes the *count trees of list (search numbering); listlen vectors
// are available, hybrids are written after the trees in use. Stops at a
// score at or below target (-1.0 = none). per_round: hybridizations per
// round; swap: completed hybrids are swapped with TBR. Returns the best
// score; *count receives the trees in use at the end.
double hybridize_trees(int* count, int** list, double target, int per_round, int listlen, int swap);

void cmd_hybrid();
