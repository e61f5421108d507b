// Branch lengths of the Mk model: the maximum-likelihood lengths of one tree
// (each branch changed in turn through q = 0.5 + 0.5 e^-t, starting from
// lengths derived from the parsimony reconstruction), and trees whose
// lengths are given, where only the branches given a negative length are
// optimised. Both return -ln L and leave the lengths in mk_tree.
// Both need prepare_mk_model() first.
#pragma once

double optimize_branch_lengths(const int* tree, int tree_number);
// Lengths from the array (one per node slot) when given, else from the
// tree tags; "For fixed branch-length likelihood calculations,\nmust give
// branch lengths as tags" when there are neither.
double fixed_branch_lengths(const int* tree, int tree_number, const double* lengths);

// t = -ln(2q - 1).
double length_from_q(double q);
// The length a tag text gives: a decimal number, optionally followed by "e"
// and an exponent; 0 for a text that does not begin with a digit or ".".
double length_from_tag(const char* text);
