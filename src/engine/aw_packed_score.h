// The auto-weighted score of a tree in the search numbering, and the two
// steps that bring such a tree (which may hold collapsed nodes) to the form
// the auto-weighted scoring and swapping take.
#pragma once
#include <vector>

// The auto-weighted score of a tree in the search numbering.
double aw_score_packed_tree(const int* tree);
// A node left with one child is taken out and every node with more than two
// children is resolved with the nodes so freed, so that the tree is binary.
void make_packed_tree_binary(int* tree);
// A copy of a tree's N entries, with a 0 after them: the trees handed in
// have no entry at N (the collapsing rules' vectors end there).
void copy_packed_tree(const int* tree, int N, std::vector<int>& out);
