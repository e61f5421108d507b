// Agreement subtrees (prunnelsen "+" and "!"): a largest set of taxa on
// which all the selected trees, pruned to them, have the same topology.
#pragma once

// mode 0 stores the subtree, 1 draws it, 2 lists the clades of the strict
// consensus to eliminate; flags 1 exact ("+"), 2 approximate ("!"). Reads
// the tree list. Returns the number of taxa of the agreement subtree.
int agreement_subtrees(int mode, int flags);
