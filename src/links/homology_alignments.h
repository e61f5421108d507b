// Realized alignments of sets of ambiguous homology (`hambaln`): one chosen
// alignment of a set moves the data of its later parts into the reference
// characters they are aligned with, so that the set is analysed as plain
// characters; un-realizing gives the data back.
#pragma once
#include <vector>

struct HomologySet;

// Applies set.realization to the matrix (the set must not be realized).
void realize_homology_set(HomologySet& set);
// Undoes realize_homology_set exactly (the set must be realized).
void unrealize_homology_set(HomologySet& set);
// Whether an alignment (rows 1 .. ntypes - 1 of reference part -> part)
// keeps the set's constraints (order of non-invertible sets, adjacency,
// parts that may not be homologized); refuses alignments that are badly
// formed. name is the variable's, for the refusals.
bool alignment_allowed(const HomologySet& set, const std::vector<std::vector<int>>& alignment, const char* name);
