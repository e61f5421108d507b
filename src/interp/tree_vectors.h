// Routines on trees held as parent vectors, and the small shared services
// that go with them (random orders, an index sort, binomials, arena blocks
// that grow in place).
//
// A tree vector has node_slots entries. Terminals are nodes 0 to ntax - 1
// (parent 0 = absent from the tree), the root is node ntax and its own entry
// holds the node count n; internal nodes are ntax + 1 to n - 1. Only entries
// below n are read. Lists end with -1 where said.
#pragma once
#include <cstddef>
#include <cstdint>

#include "interp/data_sizes.h"
#include "interp/node_arrays.h"

// The node count of a tree (its root entry), kept within the vector's
// length so that a damaged root entry cannot send a walk out of bounds.
int tree_node_count(const int* tree);

// Children lists: first_child and next_sister of every node below n (-1
// where there is none). Children are linked in the order of the highest
// terminal each holds, highest first.
void build_child_lists(const int* tree);
// The same, plus child_counts (children of each internal node, 0 for
// terminals) and the internal nodes top-down (root first, then breadth
// first along the child lists) into list; returns how many were listed.
int build_node_lists(int* list, const int* tree);
// list[0] = node, then breadth first every node j (first <= j < n) whose
// parent is already listed, children in increasing number; returns the
// number of entries.
int collect_subtree(int* list, const int* tree, int first, int node);
// list[0] = node, then breadth first (along the child lists) every
// descendant numbered bound or more; nodes below the bound are neither listed
// nor expanded. Builds the child lists itself. Returns the number of entries.
int list_descendants(int* list, const int* tree, int bound, int node);
// Internal nodes strictly below node (0 for a terminal).
int count_internal_below(const int* tree, int node);
// counts[t] = 1 for every terminal; every internal node gets the number of
// present terminals below it (the root: the terminals in the tree). Linear
// in the number of nodes whatever the tree's shape.
void count_terminals_below(const int* tree, int* counts);
inline void count_present_terminals(const int* tree, int* counts) { count_terminals_below(tree, counts); }
// The children of each internal node ntax .. n - 1; terminal entries are
// left as they are.
void count_children(const int* tree, int* counts);
// counts[t] = 1 when flags[t] <= 0, else 0; internal nodes sum their
// children. Needs the child lists and node_list of this tree.
void count_unflagged_below(const int* tree, const signed char* flags, int* counts);
// On scratch_tree: the first node on b's path to the root (b included) that
// lies on a's path (a included).
int common_ancestor(int a, int b);

// Canonical numbering of the internal nodes (first met walking up from the
// terminals in increasing order); the root entry becomes the new count. A
// companion array (one int, or 8 bytes, per node) is permuted alike.
void renumber_internal_nodes(int* tree, int* companion);
void renumber_internal_nodes_pairs(int* tree, void* companion);
// Roots the tree on the branch above node; 1 when it is so rooted afterwards
// (also when node's parent already is the root: then nothing changes), 0
// when node is absent, is the root or lies beyond the tree. A root with
// three or more children is made binary first (the vector must have room
// for one more node, which a tree with a polytomy always has).
int reroot_tree(int* tree, int node, int root);
// Removes the internal nodes marked non-zero (never the root); their
// children go to the nearest unmarked ancestor. The remaining internal nodes
// are numbered in the order first met walking up from the terminals taken
// from the last to the first.
void collapse_marked_nodes(int* tree, const int* marks);
// Keeps the present terminals whose flag is 0 or less; drops the nodes left
// with fewer than two kept branches, roots the tree at the common ancestor
// of the kept terminals and numbers it canonically. Fewer than two kept
// terminals: "Tree must have two or more taxa" (the tree is left as it was).
void reduce_tree(int* tree, const signed char* exclude);
// The node of tree2 whose clade holds exactly the terminals below node in
// tree1 (a terminal maps to itself; node beyond tree1: 0); 0 when those
// terminals are a union of some but not all children of one node of tree2;
// -1 when they conflict with tree2 (or none of them is in tree2).
int map_node(const int* tree1, int node, const int* tree2);
// scratch_tree := ((b, c), a) with its child arrays (first_child,
// second_child, next_sister pointing at the sibling).
void make_three_taxon_tree(int a, int b, int c);

// Random orders (the run-time generator; reseeded first unless random_seed
// is -1).
void random_permutation(int n, int* order, int keep, int first);
void random_addition_sequence(int n, int* order, int first, const signed char* include);
// index := positions of values in ascending order; equal values of one
// bucket come out in decreasing position. Values must be below 2.1e9.
void sort_index_by_double(const double* values, int* index, int n);
// Combinations of n things taken k at a time.
double binomial(int k, int n);
inline int int_abs(int v) { return v < 0 ? -v : v; }

// Arena blocks that grow in place: the block must be the newest low-end
// allocation (ram_extend), or a ram_rows block that is (ram_resize_rows,
// ram_resize_cols). The contents are kept.
void* ram_extend(void* block, size_t old_count, size_t new_count, size_t size);
unsigned char** ram_resize_rows(unsigned char** block, size_t old_rows, size_t new_rows, size_t columns,
                                size_t size);
unsigned char** ram_resize_cols(unsigned char** block, size_t rows, size_t old_columns, size_t new_columns,
                                size_t size);
