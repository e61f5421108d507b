// Tree shapes: every unlabelled rooted binary shape of the ingroup, one tree
// per shape (`alltrees *`).
#pragma once

// The number of unlabelled rooted binary shapes with n leaves
// (Wedderburn-Etherington numbers; 1 for n of 3 or less).
long long count_tree_shapes(int n);
// Fills the tree buffer from slot 0 with one tree per shape (at most
// maxtrees): taxon 0 is the outgroup at the root, leaf position p >= 1 of
// the shape is taxon p and position 0 the last taxon.
void enumerate_tree_shapes();
