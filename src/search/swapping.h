// Branch swapping of the working tree by SPR and TBR: every move is priced
// through the engine's join slots against a bound that tightens with each
// better move; equally good and suboptimal trees go to the keep hook while
// trees are collected.
#pragma once
#include <cstdint>
#include <vector>

// Swap tree (a parent vector in the search numbering; it holds the final
// tree on return). first_slot: the first buffer slot of the run. limit: 0
// keeps nothing ("mulpars off"), positive collects trees, negative (TBR)
// is the hold-one mode. Returns the score of the final tree.
double swap_spr(int* tree, int first_slot, int limit);
double swap_tbr(int* tree, int first_slot, int limit);

// With the move limit of the swap settings: for the clade clipped at v
// whose sister was s, the targets (nodes standing for the branch above
// them) and the rootings of the clade within the limit of the old position.
void list_limited_moves(int v, int s, std::vector<int>& targets, std::vector<int>& rootings);
// Adds the TBR rearrangements of one clip to rearrangement_counter.
void count_clip_rearrangements(int node);
// Fills clip_order with the clips most likely to improve the tree first.
void order_clips_by_changes();
// Stops the command when constraints with floating taxa are in force.
void refuse_floating_constraints(const char* method);

// Clipping sequence by position (null: node order).
inline int* clip_order = nullptr;
// Clips between two progress reports.
inline int progress_interval = 10;
// Cost of the best rejoin found so far for the current clip.
inline double best_move_cost = 0.0;
// While set (completing trees), the next TBR clips only nodes whose
// clade_marks byte is set (packed numbering); that swap clears it.
inline int marked_only = 0;
inline unsigned char* clade_marks = nullptr;
// The clade clipped last.
inline int clipped_node = -1;

// The cost TBR gives to joining the clade clipped at v, seen from the
// branch above q (q = v for a terminal), on the branch above r of the rest
// of the tree: clip_subtree(v) and update_path_sets(sister, v) done while
// swapping_flag is set, as the swapper does them. The unbounded join.
double tbr_join_price(int v, int q, int r);
// The same clip priced as the swapper prices it under any weighting (the
// steps of the parts taken off and put back under implied weighting; s the
// clade's sister before the clip): the cost of putting the clade back, the
// cost of the move to rooting q at r, under implied weighting the exact fit
// of the moved tree that the swapper's rescoring gives, and (subopt above
// 0) the move's relative fit difference against the clade's place.
struct TbrMovePrice {
  double initial = 0.0, cost = 0.0, exact = 0.0, fit_difference = 0.0;
};
TbrMovePrice tbr_move_price(int v, int s, int q, int r);
// The relative fit difference of joining the clade of the batch being
// settled on the branch above target, against its place before the clip
// (for the keep hooks, under a relative suboptimality); 0 when the hook was
// not called by a swapper, as implicit enumeration calls it.
double batch_fit_difference(int target);
// Whether TBR prices the clades of the current packing in every rooting
// (not with asymmetric Sankoff costs, nor costs without the triangle
// inequality: those clades keep their rooting).
bool tbr_reroots_clades();

// Perturbs tree by moves of no cost increase: every clip takes the last
// cheapest move found (drift 1: the first admissible move, where a move
// worse by at most subopt is admissible by chance, within rsubopt and the
// drift xfactor), and the call ends after max_moves moves, after giveup percent of the
// clips (0 = no limit) or after a whole cycle of clips without a move. The
// result is 0; the caller rescores the tree.
double swap_perturb(int* tree, int drift, int max_moves, int giveup);
// Set by swap_perturb: 1 when, not drifting, it made no move in a whole
// cycle of clips.
inline int perturb_found_none = 0;
