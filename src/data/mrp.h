// `mrp`: the matrix representation of the trees in the tree buffer, one
// binary character per group of each tree, as the new data set.
#pragma once

// Handler of `mrp` ("mrp;" adds the taxon "ROOT", "mrp -;" does not).
void cmd_mrp();
