// Landmark queries for the rest of the program: changes and lengths along a
// branch, the cost of a branch, and the per-landmark values behind the
// expression functions. All read the node points that the last
// optimisation left in the records; callers optimise the tree first.
#pragma once

// 1 when point p of configuration c moves between nodes a and b.
int test_landmark_change(int a, int b, int c, int p);
// The landmark length of the branch below node n (0 for the root).
double get_landmark_branch_length(int n, const int* parents);
// 1 when some landmark of an active character moves along the branch below n.
int test_landmark_branch(int n, const int* parents);
// The same between node n and a given ancestor.
int test_landmark_move(int n, int ancestor);
// The score cost of the branch below n.
double get_landmark_branch_cost(int n, const int* parents);
// The record's factor, the landmark's weight (1.0 when unset), the record's
// maxdist; the records are prepared first when none are held.
double get_landmark_factor(int c, int p);
double get_landmark_weight(int c, int p);
double get_landmark_maxdist(int c, int p);
// 1 for a continuous character, 0 for another non-landmark one, else the
// configuration's dimension.
int get_landmark_dims(int c);
