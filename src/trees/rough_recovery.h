// Rough recovery of groups: for a group of one tree, the most similar group
// of another tree, with a similarity between 0 and 1 that charges the taxa
// the other group lacks and the foreign taxa it holds. On it rest the rough
// frequencies of rfreqs, the group-to-group distance of two trees
// (tcomp ":", expressions grpdist and agrpdist) and the expression simgroup.
#pragma once

// Settings (changed by prunmajor): the largest share of a group's taxa that
// may be missing from the matching group, and of the taxa outside it that
// may be added; the costs of a missing and of a foreign taxon.
inline double group_proportion = 0.333;
inline int missing_taxon_cost = 1;
inline int extra_taxon_cost = 1;
// 1: group distances are normalised by two resolved trees (tcomp ":!",
// agrpdist), 0: by the groups of the two trees.
inline int group_distance_per_tree = 0;

// The similarity of a group of c taxa to a node holding l taxa, h of them
// from the group, with n taxa taken into account (0 when the node does
// not qualify).
double group_similarity(int c, int l, int h, int n);

// The internal node of tree2 (not the root) most similar to the group of
// node in tree1, or 0 when none has a similarity above 0. The shared,
// missing and added taxa of that node are left in the regression registers
// (r, alfa, beta).
int most_similar_group(const int* tree1, int node, const int* tree2);

// values (one per node slot) := for every internal node k of the reference
// tree, the sum over the listed trees of the best similarity of k's group to
// any internal node of the tree.
void sum_best_similarities(const int* reference, const signed char* tree_list, const signed char* excluded,
                           double* values);

// The group-to-group distance of stored trees a and b.
double group_distance(int a, int b, const signed char* excluded);
// tcomp ":" (print set: the table; returns 0) and the expressions grpdist
// and agrpdist (print clear: the smallest distance, 1000.0 when none).
double list_group_distances(bool print);

void cmd_rfreqs();
