// Scoring with every polytomy read as soft: an unresolved group costs what
// its best binary resolution would cost. The internal rows of matrix_rows
// receive the soft down-pass sets. Sankoff characters, characters in
// complexes, landmark characters and auto-weighted optimisation are refused.
#pragma once

// The soft score of the tree (length, or fit under implied weighting); every
// active character's steps (or continuous score) go into its record.
double score_soft_polytomies(const int* tree);
// Weight x steps (score, or fit under implied weighting) of one character.
double score_soft_one_char(const int* tree, int c);
// The soft steps of character c on the tree whose node lists were built
// (nodes internal nodes); under implied weighting an additive character's
// fit is left in its record as well.
double score_soft_char(int c, int nodes);
// For an additive character under implied weighting, adds to costs[v] (one
// double per node) the fit that collapsing the branch below internal node v
// costs. The tree must be binary and its node lists built.
void soft_char_sets(int c, const int* tree, double* costs);
