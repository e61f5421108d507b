// Constraint definitions (force, positive and negative constraints).
#pragma once

// Lock tag of the constraint definitions (0 while none are defined).
inline int constraint_lock = 0;

// 1 when the tree fulfils every defined topological constraint, else 0
// (with no constraints defined every tree fulfils them).
int check_tree_constraints(const int* tree);
