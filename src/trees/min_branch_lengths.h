// Branch lengths of given trees: the steps that must occur on each branch in
// the final reconstruction (`blength`), the cost of collapsing each branch
// (`blength /`), the largest increase and decrease of continuous characters
// on each branch (`blength <`, `blength >`), and the suboptimal limit that
// leaves a proportion of a tree's groups standing.
#pragma once
#include <vector>

void cmd_blength();

// Per node slot the minimum length of the branch below the node (-1 for the
// root and for nodes not in the tree); the tree's sets must be reconstructed
// with implied weighting off.
std::vector<double> min_branch_lengths(const int* tree);
// Per node slot the cost of collapsing the branch below each internal node
// other than the root (-1.0 elsewhere).
std::vector<double> branch_collapse_costs(const int* tree);
// Reads a tree number and an optional "/" with a proportion P and sets
// subopt so that the groups of the tree whose collapse costs more stay
// standing; rsubopt becomes 1.
void suboptimal_for_proportion();
