// The state of the running search that every layer reads: the flags of a
// search in progress, the counters and limits that prepare_search resets,
// the seed step of replications and the node-cluster size. The searches
// (search/search_state.h) own it; the data set, the engine and the tree
// commands read it.
#pragma once
#include <cstdint>

// What runs now (search_running, seclevel, ...) is interp/run_state.h.
#include "interp/run_state.h"

// Set while a swapper runs: the passes also keep the node-cluster records.
inline int swapping_flag = 0;
inline void set_swapping_flag(int v) { swapping_flag = v; }

// ---- Counters and limits of the running search (reset by prepare_search) ----

// Best score of the running search; -1.0 = none yet.
inline double best_score = -1.0;
// Absolute and relative suboptimality.
inline double subopt = 0.0;
inline double rsubopt = 0.0;
// Score limit of the trees kept (best_score + subopt).
inline double keep_bound = 0.0;
// maxtrees as it was when the search started (searches lower it for a
// while and get it back from here).
inline int search_capacity = 0;
// Index of the running algorithm in the progress line (see algorithm_tags).
inline int search_algorithm = 0;
// Replication and tree slot of the progress line; -1 = none.
inline int current_replication = -1;
inline int current_tree_slot = -1;
// Clock (ms) at the start of the search; also the clock of the last timed
// report.
inline uint64_t search_start_clock = 0;
// Moves accepted (the value of `accepted`): +1 per move accepted when not
// collecting, and per move joined by a keep hook or keep_swapped_tree.
inline uint64_t accepted_moves = 0;
// Hits of the best score in the last `mult` or combined search.
inline double numhits = 0.0;
// Replicates whose Wagner tree had to be fixed (value of `fixwags`), and the
// counter the Wagner builds raise during the search.
inline double fixwags = 0.0;
inline unsigned int fixed_wagner_count = 0;
// A score handed to store_tree_slot so that it need not be recomputed;
// -1.0 when none.
inline double swap_result_score = -1.0;
// 1 when the running command is `xmult`.
inline int xmult_running = 0;
// The last-tree marker of the combined search driver (-1 = none).
inline int driver_last_tree = -1;
// Set by a command that wants the search packing dropped after it (ienum).
inline int drop_search_packing = 0;
// While `randtrees` builds constrained random trees without search data:
// the hidden character and configuration counts.
inline int characters_hidden = 0;
inline int hidden_nchar = 0;
inline int hidden_config_count = 0;
// Numbers of positive and negative constraint groups saved by the pre-check
// (temporary groups of autoconstraints and sectors are dropped on reset).
inline int saved_pos_constraint_count = 0;
inline int saved_neg_constraint_count = 0;
// Set once save_constraint_state ran in this command.
inline int constraint_state_kept = 0;
inline int* autoconstraint_tree = nullptr;
// The number of stored trees that the prelude of a command making its own
// trees (ienum, qnelsen, randtrees) hid by setting ntrees to 0; -1 when none.
// Such a command that writes into the buffer before storing its first tree
// sets it to -1 first, since the hidden trees are then lost.
inline int hidden_tree_count = -1;

// Per-replication seed increment of multiple randomizations (`rseed :`);
// 0 = seeds drawn at random and made distinct.
inline unsigned int seed_step = 0;
// Set while the reduced data set of a sector is built: the reading steps
// that depend on the user's data (kept character settings, search levels,
// the per-level buffers) leave it alone.
inline int building_sector_data = 0;
// The node-cluster size of `bbreak` (15 by default).
inline int clustersize = 15;
// Sets clustersize to the smaller of ntax and 15 (after every data read).
void reset_clustersize();
