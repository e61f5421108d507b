// matchtax: correspondences between the taxa present in only one of two
// trees.
#pragma once
#include <vector>

// The expression's form: reads the options of matchtax (after the taxon)
// and returns every taxon that taxon is matched to in some optimal set, in
// increasing number, then -1 when it is unmatched in some set; nothing for
// a taxon present in both trees or in neither. heuristic: the "!" form.
std::vector<int> match_taxa_synonyms(int taxon, bool heuristic);
