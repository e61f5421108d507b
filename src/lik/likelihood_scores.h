// Likelihood scores of one stored tree, one entry point per model. Each
// builds the likelihood state afresh, runs the model, writes every
// character's fit (its -ln L) and, while `report` is on, prints a titled
// table of the characters' values or of the branch lengths. All return
// -ln L (positive; smaller is better). The tree number is checked by the
// caller.
#pragma once

// Mk model, one length per branch, optimised (with `lset perturb N R`, the
// best of R optimisations from perturbed starts).
double score_mk(int tree_number);
// Mk model with the lengths given by an array (one per node slot), a user
// variable (var_cell its first cell) or the tree tags; negative lengths are
// optimised.
double score_fixlik(int tree_number, int var_cell, const double* lengths);
// One probability of change per character: all paths / single path.
double score_implik(int tree_number);
double score_simplik(int tree_number);
// One probability of change for all characters: all paths / single path.
double score_mplik(int tree_number);
double score_smplik(int tree_number);
