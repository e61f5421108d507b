// Three small comparisons of trees: coefficients that map the matrix
// representation (one two-state character per group) of one tree onto
// another, the Observed Success of Resolution of one tree against another
// rescaled to 0 .. 1, and the flip distance of a tree to the data: the
// fewest cell changes that make every binary character agree with a group.
#pragma once

// The retention index of the groups of reference coded as characters,
// mapped onto tree.
double distortion_coefficient(const int* reference, const int* tree, const signed char* excluded);
// (G - S) / (G - M) over both trees' group characters, each mapped onto
// the other tree; with pectinate_max G comes from two pectinate trees.
double symmetric_coefficient(const int* tree_a, const int* tree_b, const signed char* excluded, bool pectinate_max);
// The frame of tcomp "=", "==" and "=!": one row per tree of the first
// list (print), or the largest value over the pairs.
double list_mrp_coefficients(bool print, bool symmetric);

// 0.5 x (1 + (shared - conflicting) / groups) of stored trees a and b,
// counting the groups of both; 0 when neither has a group.
double osr_value(int a, int b, signed char* excluded);
// tcomp "|": "first [/ second [/ taxa]]"; the largest value over the pairs.
double list_osr_values(bool print);

// The flip distance of tree to the active characters of the data (all
// binary, none Sankoff); cost01 < 0 counts every change as 1, else a taxon
// outside the group scored 1 costs cost01 and one inside it not scored 1
// costs cost10.
int list_flip_distances(const int* tree, int cost01, int cost10);
