// Child arrays of trees held as parent vectors: the binary builder of the
// search's packed numbering, the builder of any tree in the full numbering,
// and the root-first list of internal nodes with the terminal counts.
#pragma once

// The packed numbering of a search: active taxa are nodes 0 to
// packed_ntax - 1, the root is node packed_ntax, packed_nodes =
// 2 x packed_ntax - 1. Set when the search data are packed.
inline int packed_ntax = 0;
inline int packed_nodes = 0;
// Per packed node, the terminals in its clade; terminals hold 1 (set by the
// search data set-up), list_internal_nodes fills the internal nodes.
inline int* terminal_counts = nullptr;

// A binary tree in the packed numbering: first_child and second_child of
// every internal node, next_sister of every node (the two children of a
// node name each other). Absent taxa (entry 0) are skipped.
void build_child_arrays(const int* tree);
// Any tree in the full numbering: first_child is the first child met,
// second_child the last, the children form a chain through next_sister
// ending with -1. Returns 1 when no node has more than two children.
int build_child_arrays_partial(const int* tree);
// With the child arrays of a binary packed tree built: the root and then,
// breadth first, every internal node into list; terminal_counts of every
// listed node from its two children. Returns the number listed.
int list_internal_nodes(const int* tree, int* list);
