// Landmark characters: configurations of 2-D or 3-D points given for every
// taxon. The per-landmark optimisation records, the landmark settings and
// the landmark random streams; the points and tables of the data set are
// data/landmark_tables.h.
#pragma once
#include <cstdint>

#include "data/landmark_tables.h"
#include "data/landmark_use.h"

// ---- The optimisation record of one landmark ------------------------------

struct LandmarkRecord {
  double maxdist = 0.0;
  double factor = 0.0;
  double eff_weight = 0.0;
  double minimum = 0.0;
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 0;
  double min2_x = 0, max2_x = 0, min2_y = 0, max2_y = 0, min2_z = 0, max2_z = 0;
  double score = 0.0;
  double clip_score = 0.0;
  double trial_score = 0.0;
  double weight = 0.0;
  // The last optimised length (weighted without implied weighting).
  double length = 0.0;
  double* distances = nullptr;  // candidates x candidates (own, or the shared one)
  int dims = 2;
  int grid_points = 0;
  int config = 0;
  int point = 0;
  int char_number = 0;
  LandmarkPoint* node_points = nullptr;  // node_slots points
  LandmarkPoint* trial_points = nullptr;
  LandmarkPoint* saved_points = nullptr;
  // The cell sizes the own distances were filled for (refilled on change).
  double filled_cells[3] = {-1.0, -1.0, -1.0};
};

inline LandmarkRecord* landmark_records = nullptr;
inline int search_landmark_count = 0;
// Set when minima were last computed by searches (`lmark usmin =!`).
inline int landmark_minima_set = 0;

// ---- Settings (kept across data sets) -------------------------------------

inline int lmark_maxpoints = 500;
inline int lmark_cells = 6;
inline int lmark_intervals = 5;
inline int lmark_shake = 0;
inline int lmark_nest = 1;
inline double lmark_nest_window = 1.0;
inline int lmark_iterate = 1;
inline int lmark_maxiters = 100000;
inline double lmark_itercut = 0.000001;
inline double lmark_maxprec = 0.0;
inline int lmark_termpoints = 1;
inline int lmark_termpoints_only = 0;
inline int lmark_skip = 0;
inline int lmark_shrink = 0;
inline int lmark_inscale = 0;
inline int lmark_lowmem = 0;
inline int lmark_confsample = 0;
inline int lmark_lookahead = 0;
inline int lmark_refine_depth = 5;
inline int lmark_refine_iters = 2;
inline int lmark_slow_wagner = 0;
inline double error_margin = 0.15;
inline constexpr int max_error_stages = 5;
inline int error_stage_count = 2;
inline int error_stage_start[max_error_stages + 1] = {15, 66};
inline double error_stage_margin[max_error_stages + 1] = {0.05, 0.15};
inline int error_stage_stdd = 0;
inline int lmark_report_errors = 0;
inline int lmark_threads = -1;
inline int xthreads = 0;
inline int lmark_showhtus = 0;
inline int lmark_showhtu_node = -1;
inline int lmark_volume = 0;
// The map warns once per run of the program about chosen characters that
// are not landmark configurations.
inline bool non_landmark_warned = false;

// The elements the views draw (`lmark lines`, `lmbox lines`).
struct LandmarkLines {
  int show_numbers = 0;      // n
  int overlap_ancestor = 0;  // o (a in lmbox)
  int descendant_paths = 0;  // d
  int default_lines = 1;     // l
  int apomorphy_paths = 1;   // p
  int user_lines = 0;        // s
  int show_grid = 0;         // g
  int show_frame = 1;        // f
  int show_connectors = 1;   // c
};
inline LandmarkLines lmark_lines;
// The flag of one letter of `lines` (null for other letters); letter 'a'
// is accepted when alias_a is set (lmbox).
int* landmark_line_flag(int letter, bool alias_a);

// Score modes asked of optimize_landmark by some callers.
inline int raw_landmark_scores = 0;
inline int factor_only_scores = 0;
// Copies every landmark's score into clip_score during character scoring.
inline int store_clip_scores = 0;

// Landmark worker threads of searches (landmark_threads.h); 0: serial.
inline int thread_count = 0;
// Tells the landmark worker threads to exit and joins them.
void stop_landmark_threads();
// The release of the search memory: the workers' work arrays, which live
// there, are forgotten (a pool that `lmark xthreads` keeps up outlives
// them), then the pool stops as stop_landmark_threads says.
void release_search_workers();

// ---- Random streams --------------------------------------------------------

inline int landmark_seed = 1;
// The main stream; every thread has its own, so that a worker's draws never
// touch the main thread's.
inline thread_local uint32_t landmark_rng_state = 0;
inline uint32_t* thread_rng_states = nullptr;
// Seeds worker t's stream (t >= 0) or the main one: landmark_seed, or the
// time in seconds when it is 0.
void seed_landmark_random(int t);
// x = x * 1103515245 + 12345; returns (x >> 16) & 0x7fff.
int landmark_random(int t);

// ---- Life cycle ------------------------------------------------------------

// Stops the workers and forgets every configuration.
void reset_landmark_data();
// Drops a half-read landmark table (error recovery); returns 0.
int reset_landmark_reading();
