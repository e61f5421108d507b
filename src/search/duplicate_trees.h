// Duplicate trees: the canonical numbering of a tree in search numbering that
// encodes which branches survive collapsing, its hash and checksum, the
// comparison of two such trees, the collapse tests of searches, and the
// filters that run after a search.
#pragma once
#include <cstdint>
#include "engine/node_keep_marks.h"
#include "engine/tree_entry_bits.h"

using SearchCollapseTest = void (*)(int* tree, int* keep_marks);
inline int search_collapse_rule = 3;
void keep_all_branches(int* tree, int* keep_marks);
void keep_branches_max_length(int* tree, int* keep_marks);
void keep_branches_amb(int* tree, int* keep_marks);
void keep_branches_min_length(int* tree, int* keep_marks);
inline SearchCollapseTest search_collapse_test = keep_branches_min_length;
// Checksum of the last renumbered tree.
inline uint32_t tree_checksum = 0;
// Nearest kept ancestors of one reference tree (null = none).
inline int* collapsed_reference = nullptr;

// Rewrites the tree in canonical numbering; returns the hash 0..127.
int canonical_renumber(int* tree, const int* keep_marks);
int same_tree_collapsed(const int* a, const int* b);
// Fills the buffer (packed_nodes ints) for the canonically numbered tree.
void build_collapsed_reference(const int* tree, int* reference);
void clear_collapse_marks(int* tree);
void set_search_collapse();
void mark_changed_branches(int* tree, int* keep_marks);
// Rescores, collapses and removes duplicates and trees beyond the bound;
// returns the best score (2100000000.0 on an empty buffer).
double filter_found_trees(const char* label);
// The same filter keeping trees of every score: removes only the second and
// later copies of a tree.
double drop_duplicate_trees(const char* label);
void discard_trees_beyond_bound(double best);
void copy_tree_vector(const int* from, int* to);
void clear_tree_hash();
// Pushes every slot 0 .. ntrees - 1 in front of its chain, in slot order.
void rebuild_tree_hash();
// The search packing for scoring the stored trees, after making them
// binary, rooted on the outgroup and of the active taxa.
void begin_tree_scoring();
// The same set-up leaving the stored trees as they are.
void begin_scoring_stored_trees();
// The last search's best score, as recorded by filter_found_trees.
inline double last_search_best = -1.0;
// The value searches use for a score not yet known.
inline constexpr double no_score = 2100000000.0;
