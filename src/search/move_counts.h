// TBR move counts of `chkmoves`: how many rearrangements of each clade give
// a tree as short as the tree itself, how far the farthest of them moves it,
// and how deep inside a clade the tree can be rerooted.
#pragma once
#include <vector>

struct NodeMoves {
  int moves = 0;          // equally short TBR moves of the clade at the node
  int distance = 0;       // branches the farthest of them moves it
  int depth = 0;          // greatest depth of a rerooting on the node
  int rerooted_clade = -1;  // the clade rerooted on the node at that depth
};

// Per node of tree (its own numbering): the counts of the TBR swapper's
// move-counting mode. The tree must be binary, rooted on the outgroup, and
// hold exactly the active taxa; the tree scoring must be set up
// (begin_tree_scoring).
std::vector<NodeMoves> count_tbr_moves(const int* tree);
