// Reports on trees through the search engine's state: the tree a running
// swap works on, and the per-slot values of a tree on the search packing
// with the relative step difference of two trees built from them.
#pragma once

// The working tree of the search while a swapper works on it (search
// numbering), else null.
int* current_search_tree();
// One value per field slot of the search packing (packed_slot_count) for
// the tree (search numbering): weight x steps, or under implied weighting
// the slot's weighted fit.
void packed_slot_values(int* tree, double* values);
// (F - C) / F over the field slots, F the decreases of the values from
// tree_a to tree_b and C the increases. Without decreases: 0 when nothing
// changes, -1 when only increases.
double relative_step_difference(int* tree_a, int* tree_b);
