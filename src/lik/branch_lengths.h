// Branch lengths of the Mk model: the maximum-likelihood lengths of one tree
// (each branch changed in turn through q = 0.5 + 0.5 e^-t, starting from
// lengths derived from the parsimony reconstruction, then each branch
// searched exactly in turn from those lengths and from other starts, since
// the likelihood can have several maxima and saturated plateaus), and trees whose
// lengths are given, where only the branches given a negative length are
// optimised. Both return -ln L and leave the lengths in mk_tree.
// Both need prepare_mk_model() first.
#pragma once

double optimize_branch_lengths(const int* tree, int tree_number);
// Lengths from the array (one per node slot) when given, else from the
// user variable whose first cell is var_cell (one cell per node) when
// var_cell >= 0, else from the tree tags; "For fixed branch-length
// likelihood calculations,\nmust give branch lengths as tags" when there
// are none of them.
double fixed_branch_lengths(const int* tree, int tree_number, int var_cell, const double* lengths);

// The internal rows of matrix_rows get the parsimony final state sets of
// the tree, scored without implied weighting (the switch is put back).
void reconstruct_parsimony_sets(const int* tree);

// t = -ln(2q - 1).
double length_from_q(double q);
// The length a tag text gives: a decimal number, optionally followed by "e"
// and an exponent; 0 for a text that does not begin with a digit or ".".
double length_from_tag(const char* text);
