// Services that let other commands drive the swapping machinery: installing
// their own tree as the one being swapped, the keep hook that measures how
// far the moves of equal score reach (for `chkmoves`), and the distance of
// an SPR move counted on a saved copy of the tree.
#pragma once
#include "search/keep_trees.h"

// Per node of the swapped tree: what the move-reporting hook measures.
struct MoveStats {
  int rooting_depth = 0;  // greatest depth of a rerooting inside the clade
  int reserved_a = 0;
  int reserved_b = 0;
  int moves = 0;          // moves of the clade within the bound
  int max_distance = 0;   // greatest distance of such a move, in branches
};
// Owned by the command that asks for the report (one record per node).
inline MoveStats* move_stats = nullptr;
// Set while report_swap_move rejoins and measures.
inline int chkmoves_running = 0;
// The held record being measured (-1 outside).
inline int current_record = -1;
// The score of the tree whose moves are counted: a move that shortens it
// does not keep its score.
inline double counted_tree_score = 0.0;

// The working tree of the engine, the keep hooks and the searches.
void set_swap_tree(int* tree);
// The keep hook of `chkmoves`: for every held move of clade v (rooted on q,
// clipped from beside s) raises the greatest rooting depth of q and the
// greatest move distance of v, and counts v's moves. Needs node_depths of
// the tree with v in place. Always 0.
int report_swap_move(HeldTreeRecord* end, HeldTreeRecord* best, int v, int q, int s);
// Copies the working tree for spr_move_distance.
void save_tree_copy();
// Branches between the place of the clipped clade v (former sister s) and
// the branch above t, counted on the saved copy with node_depth; v stays
// clipped.
int spr_move_distance(int v, int s, int t);
