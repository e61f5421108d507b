// Landmark characters inside tree searches: the set-up of the search data,
// the exact landmark score of a search tree (on the worker threads when they
// run), the approximate costs of inserting a clade (Wagner addition and the
// swappers' reinsertions), the two-node point optimiser, the statistics of
// the approximation error with the staged margin, and what the landmark
// swapper and the perturbation with landmarks (search/landmark_swapping.h)
// read of the landmark scoring.
#pragma once
#include <vector>

#include "data/landmark_tables.h"
#include "data/landmark_use.h"
#include "engine/own_child_lists.h"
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

// Refuses a search under extended implied weighting when a weighting set
// has both landmark and other characters among its active members.
void check_landmark_wtsets();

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
// The staged margin within one swap: the stages begun so far, which never
// go back, and the margin in force (0 before the first stage).
struct MarginSchedule {
  int stage = 0;
  double margin = 0.0;
};
// Begins the stages due after done of total positions without improvement;
// true when one began, and the swap then counts its positions again, so
// that a whole cycle runs under the new margin. With the observed-error
// rule the last stage takes the margin update_error_margin gives.
bool advance_margin_stage(MarginSchedule& schedule, int done, int total);

// ---- What the landmark swapper (search/landmark_swapping.h) reads ----------

// The two children of every internal node of the tree being swapped, from
// its parent vector: the swapper builds them for each clip, the insertion
// costs read them.
inline OwnChildren landmark_kids;

// The margin the estimates of the swap in hand are discounted by; below 0
// the error margin is.
inline double landmark_margin_in_force = -1.0;
double active_landmark_margin();

// What an exact rescoring changes and a rejected move must give back: the
// points and lengths of the current tree.
struct LandmarkCurrentState {
  std::vector<std::vector<LandmarkPoint>> points;
  std::vector<double> lengths, scores, minima;
  void save();
  void restore();
};

// A move of the clipped clade: its packed part priced exactly by the
// caller, its landmark part estimated by price_landmark_moves.
struct PricedMove {
  double packed, landmark;
  int rooting, target;
};
// The landmark part of every move of the clade at x on tree, in one job for
// the workers; none when the margin in force is 100 percent.
void price_landmark_moves(const int* tree, int x, std::vector<PricedMove>& moves);

// The landmark part of the score with the clade at x clipped from beside
// sister, the cost of the clade's own place estimated as every move of the
// clade is, and the part without it.
struct ClipLandmarkCosts {
  double part, own, rest;
};
ClipLandmarkCosts clip_landmark_costs(const int* tree, int x, int sister);

// What the characters add to the score of the current tree and of a moved
// one, landmark by landmark (the packed characters as one sum): the
// relative fit difference of the move, (worse - better) / worse, 0 when
// nothing gets worse.
double landmark_move_fit_difference(double packed_change, const LandmarkCurrentState& current);
