// tcomp "!": per-taxon PCR (positional congruence) or leaf stability
// values over the triplets of a set of compared taxa.
#pragma once

// Reads the rest of the command (options, tree list, "/" taxon list,
// ">G" / "<G") and prints the table.
void list_leaf_stability();
