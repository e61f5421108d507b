// Likelihood of complexes that hold a set of ambiguous homology. Each
// allowed alignment of the set is realized as `hambaln =` realizes it and
// its block of combinations scored as an ordinary complex; no change leads
// from one alignment to another, so rates and transition probabilities are
// block-diagonal. The complex's likelihood is the greatest over its
// alignments of the likelihood of the realized complex: the alignment is a
// hypothesis about the whole tree, chosen as the best one, as parsimony
// takes the least length over the alignments, and the best alignment
// realized by `hambaln =` scores the tree exactly as the complex does. A
// sum over alignments would instead move with the number of alignments the
// set allows, and match none of them.
#pragma once

// Builds complex_lik[k] for complex k, which holds a set: one table per
// alignment, from the members' records and cells as the alignment realizes
// them. The priors of each block sum to 1 / (number of blocks). Returns 1
// when some block's eigen decomposition failed. Stops when the members an
// alignment keeps weigh differently.
int build_homology_lik_tables(int k);
// Whether combination i of complex_lik[k] fits the taxon (for a complex
// holding a set, in the cells as the combination's alignment realizes them).
bool complex_lik_fits(int k, int i, int taxon);
// L of complex k from its combinations' values already weighted by their
// priors: their sum, or for a complex holding a set the greatest over its
// alignments of the likelihood given the alignment.
double complex_likelihood_of(int k, const double* weighted);
// Leaves in the weighted values of complex k (holding a set) only the
// block of its most likely alignment; nothing for other complexes.
void keep_best_alignment(int k, double* weighted);
// Whether combination i of complex k lies in the block of its most likely
// alignment (always for a complex that holds no set).
bool in_best_alignment(int k, const double* weighted, int i);
