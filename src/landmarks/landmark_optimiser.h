// Preparation of the landmark records and the optimisation of one landmark
// on a given tree: a Sankoff pass over a grid of candidate positions (with
// the terminals' points as extra candidates), shaking, nesting and the
// iterated Fermat points; the lower bound of a landmark's score.
#pragma once
#include "data/landmark_tables.h"
#include "landmarks/landmark_data.h"

// Builds landmark_records and the optimiser's work arrays (arena, under the
// tree-optimisation lock of the caller). Nothing without landmark data.
void prepare_landmarks();

// One set of work arrays per worker thread (arena, under the caller's
// lock), and a worker's taking of its set at the start of a job. The sets
// are made by the search set-up and forgotten when the search memory goes;
// worker_work_count says how many are there.
void prepare_worker_work(int threads);
void adopt_worker_work(int t);
void forget_worker_work();
int worker_work_count();
// The main thread's work arrays of the search data, kept apart from those
// of a later preparation for single trees, and their use while a search
// tree is scored.
void keep_search_work();
void enter_search_work();
void leave_search_work();
// The sorted candidate lists of the lookahead passes (lmark lookahead), for
// the main thread of a search; none when the setting is off. While a
// search tree is scored with them, the passes over the whole grid and the
// nested passes take the cheapest candidates of each child first.
void prepare_lookahead_work();

// The records of one configuration alone, with the terminal points taken
// from copies (one entry per taxon) instead of the data set: for the
// realignment, which scores moved copies. Inactive taxa count in the frame;
// every factor is 1.0.
void prepare_landmark_char(int config, const ConfigPoints* copies);

// The landmark's score on tree, whose node lists (first_child, next_sister,
// node_list) were built for it; writes the internal nodes' points.
double optimize_landmark(const int* tree, LandmarkRecord& record);
// The length of the current positions.
double score_node_points(const int* tree, const LandmarkRecord& record);
// The iterative Fermat pass, then the length.
double iterate_fermat_points(const int* tree, LandmarkRecord& record);
// Distance between candidates a and b (-1.0 when either is a missing
// terminal), for the current cell sizes.
double candidate_distance(const LandmarkRecord& record, int a, int b);
// Fills the record's distances for the current cell sizes.
void fill_distance_matrix(LandmarkRecord& record);
// Moves the point of a node with three or more children to where the sum of
// its distances to its parent and children is least (coordinate search).
void place_polytomy_point(const LandmarkRecord& record, int node, int parent, LandmarkPoint* point);

// The largest Fermat-tree length of three active observed terminals: a
// lower bound of the landmark's length on any tree.
double compute_landmark_minimum(LandmarkRecord& record);
// The same bound over n points, of those whose takes_part entry is set, with
// the current fermat_scale.
double largest_triple_tree(const LandmarkPoint* points, const unsigned char* takes_part, int n, int dims);

// Euclidean distance in the record's dimension.
double point_distance(const LandmarkPoint& a, const LandmarkPoint& b, int dims);
