// Small routines on trees that consensus, comparison and several reports
// share: clade sizes with a representative taxon per node, the node of one
// tree that equals a node of another, the node-to-node correspondence of two
// trees (with them, the shared fixed-point number format of the reports).
#pragma once
#include "interp/float_format.h"

// counts: the non-excluded terminals below each node; representatives: one
// of them (-1 when none). Builds first_child, next_sister and node_list
// (internal nodes, root first) of the tree, which stay for the caller.
// Returns the number of internal nodes listed.
int count_clade_taxa(const int* tree, int* counts, int* representatives, const signed char* excluded);
// The same counting every terminal, with the internal nodes root first
// into list; returns their number.
int count_clade_terminals(const int* tree, int* counts, int* representatives, int* list);
// The node of tree2 with exactly the terminals of node in tree1, or -1; a
// terminal is returned unchanged; -1 when node is beyond tree1.
int corresponding_node(const int* tree1, int node, const int* tree2);
// For every node of target the equal node of source (-1 when none) into
// map. mode 1 prints target with those numbers as node texts; 0 does not
// print and maps the shared, included terminals to themselves; a negative
// mode is 0 without preparing the exclusions.
void print_tree_with_marks(const int* source, const int* target, int* map, signed char* excluded, int mode);
