// Landmark characters inside tree searches: the set-up of the search data,
// the exact landmark score of a search tree (on the worker threads when they
// run), the approximate costs of inserting a clade (Wagner addition and the
// swappers' reinsertions), the two-node point optimiser, the statistics of
// the approximation error with the staged margin, the landmark swapper and
// the perturbation (ratchet, drift) with landmarks.
#pragma once
#include "data/landmark_tables.h"
#include "data/landmark_use.h"
#include "landmarks/landmark_data.h"

// Called by the search packing when active landmark characters of non-zero
// weight take part: builds the search's landmark records, the workers' work
// arrays, and starts the workers.
void prepare_landmark_search();

// The exact landmark part of the score of a tree in the packed numbering:
// the same value that scoring the tree outside the search gives. Keeps the
// internal nodes' points of the tree for the approximations.
double landmark_tree_score(const int* packed_tree);
// The engine calls it through its landmark kind for every full score, and
// keeps the value in landmark_tree_part (data/landmark_use.h).

// The approximate landmark cost of joining the clade at x (rerooted at r; r
// = x for SPR and for a terminal) on the branch above t of the tree without
// it, discounted by the error margin. The points are those of the last
// exact score (and of the nodes placed since, during a Wagner build).
double score_clade_insertion(const int* tree, int x, int r, int t);
// Wagner builds: the new connector of the first three taxa, the connector
// of the taxon just joined, and the refinement of the partial tree.
void place_new_node_points(const int* tree, int a, int b, int c);
void place_joined_node_points(const int* tree, int b);
// Completing a tree: the insertions are priced from the lengths of the tree
// as last scored exactly (each placement adds its own estimate).
void start_landmark_insertions();
void refine_wagner_points(const int* tree);

// Two adjacent internal nodes P (joined to a, b) and Q (joined to c, d):
// positions making the five branches shortest; returns that length, and
// leaves p_out, q_out as they were when no start gives a length below
// 99999999.0.
double optimize_two_nodes(const LandmarkRecord& r, const LandmarkPoint& a, const LandmarkPoint& b,
                          const LandmarkPoint& c, const LandmarkPoint& d, LandmarkPoint* p_out,
                          LandmarkPoint* q_out);

// Approximation errors, in percent, of the estimates against the exact
// scores.
void reset_landmark_error_stats();
void reset_landmark_stage_stats();
void record_approximation_error(double estimate, double exact, double base);
// Print flag 1: the report after a search; 0: the statistic (0 mean,
// 1 spread, 2 min, 3 max, 4 cases) for the expression lmerror.
double report_landmark_error(int print, int statistic);
void update_error_margin();
// The margin of the share done of a swap cycle (staged schedule).
double staged_error_margin(int done, int total);

// The landmark swapper: SPR (kind 0) or TBR (kind 1) of tree, the packed
// part of each move priced exactly, the landmark part estimated, the
// promising moves rescored exactly. While trees are collected (limit > 0)
// the final tree is kept in the buffer, from first_slot on, as the other
// swappers keep theirs. Returns the score of the final tree.
double swap_landmarks(int* tree, int kind, int first_slot, int limit);
// When set (by tests), called with every move the landmark swapper takes:
// the packed tree after the move and the score the move was taken with.
inline void (*landmark_move_taken)(const int* packed_tree, double score) = nullptr;

// Perturbation with landmark characters: for every clip (in a random order,
// until a sixth of the nodes went by without a move) the first admissible
// move of any rooting of the clade to any branch is applied. Without drift
// a move may be worse than the tree by 1.5 percent, the allowance shrinking
// by 0.1 percent with every move down to 0.1 percent; with drift a move
// worse by at most subopt is taken by chance, within rsubopt of relative
// fit difference, and the estimates are not discounted. Ends after
// max_moves moves or giveup percent of the clips; the caller rescores.
void swap_perturb_landmarks(int* tree, int drift, int max_moves, int giveup);
