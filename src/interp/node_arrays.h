// The arrays of one entry per node that the interpreter's tree routines
// and diagrams fill and read. The data set lays them out in the arena for
// its node count (data/dataset.cpp) and every layer shares them.
#pragma once

// Children lists (first_child, next_sister; second_child for binary child
// arrays), children counts, a list of nodes and a tree vector to work on.
inline int* first_child = nullptr;
inline int* second_child = nullptr;
inline int* next_sister = nullptr;
inline int* child_counts = nullptr;
inline int* node_list = nullptr;
inline int* scratch_tree = nullptr;
// The text a diagram prints on each node's branch (null: none).
inline char** node_labels = nullptr;
// The members of the last set of taxa named in a list.
inline int* taxon_marks = nullptr;
