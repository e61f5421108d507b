// Completing trees that lack some taxa: every absent taxon is added, in a
// random order, at the branch where it costs least, as in a Wagner build.
// Tree hybridization crosses trees of different taxa and completes the
// hybrids with this.
#pragma once

// tree: a tree in the search numbering that is, or becomes, the working
// tree; absent taxa have entry 0, the present ones form a binary tree
// whose internal nodes are numbered from the root up to its entry (the
// node count) less one. On return every taxon is present and the node sets
// are those of the whole tree. Returns false when a stop was asked part of
// the way (the tree then still lacks taxa and must not be stored).
// With landmark characters each taxon goes where its join cost plus its
// landmark insertion cost (refined points, no error margin; the margin is
// restored afterwards) is least, the last of equal ones; the tree is then
// scored exactly.
// Refused: the outgroup is not the first taxon of the search; negative
// groups or a tree constraint are in force.
bool complete_trees(int* tree);
