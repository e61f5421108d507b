// `riddup`: taxa whose rows are identical in every active character, made
// inactive and pruned from the stored trees, or put back beside the taxon
// they duplicate.
#pragma once
#include <vector>

// Per taxon: itself when no identical taxon was found; a lower number: the
// first taxon of its class; a higher number: it is the first of a class and
// that is its first duplicate.
inline std::vector<int> duplicate_of;
// The last deactivation kept two taxa of each class ("riddup *").
inline int riddup_kept_pairs = 0;

void cmd_riddup();
// Fills duplicate_of; with active_only only active taxa take part.
void find_duplicate_taxa(int active_only);
