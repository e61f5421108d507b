// Random trees (`randtrees`) and all trees (`alltrees`).
#pragma once
#include <vector>

void cmd_randtrees();
void cmd_alltrees();
// Resolves each listed node of more than two children into a random binary
// resolution, every resolution equally likely; new nodes take the tree's
// next node numbers (its root entry grows). The caller renumbers the tree.
void resolve_polytomies_at_random(int* tree, const std::vector<int>& polytomies);
