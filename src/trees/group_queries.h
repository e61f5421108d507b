// Questions about single groups that the expressions ask: how often a group
// of one tree occurs among the stored trees, how two groups relate, and
// among which nodes of another tree a group is split.
#pragma once

// The percentage (integer division) of the stored trees that hold the group
// of internal node of stored tree t; tree t itself counts unless temporary
// collapsing removes the node there.
int group_frequency(int t, int node);

// How the group of node1 in tree1 relates to the group of node2 in tree2.
enum GroupRelation { groups_conflict = 0, first_includes = 1, second_includes = 2, groups_equal = 3,
                     groups_disjoint = 4 };
int group_relation(const int* tree1, int node1, const int* tree2, int node2);

// The internal nodes of tree2 among which the group of node in tree1 is
// split: nodes where at least the share limit of the terminals are group
// members, each standing for its qualifying children when most of its
// children qualify. Writes them into out (children before parents) and
// returns their number.
int split_group_nodes(const int* tree1, int node, const int* tree2, int* out, double limit);
