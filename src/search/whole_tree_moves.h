// Clade moves for the swappers that score every moved tree whole (landmark
// characters, complexes weighted individually). They work on a tree's
// parent vector in the packed numbering with its own child lists
// (engine/own_child_lists.h): each move built on a copy, and the constraint
// test of the moved tree.
#pragma once
#include <vector>

#include "engine/own_child_lists.h"

// out := base with the clade at x clipped, rerooted at r (x: as it is) and
// joined on the branch above t; path is scratch.
void move_clade_on_copy(const OwnChildren& kids, const int* base, int* out, int x, int r, int t,
                        std::vector<int>& path);

// Whether a moved tree keeps the groups the search enforces (its own words
// over the whole tree: the engine's join tests need a clip state that these
// swappers do not keep).
bool moved_tree_keeps_constraints(int* moved);
