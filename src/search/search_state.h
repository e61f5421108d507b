// Search state shared by the command loop, the search commands, the search
// strategies and the support measures: the prelude and reset around every
// search command, the counters and limits of the running search, seeds for
// replications, score texts, start trees and the slot store of new trees.
#pragma once
#include <cstdint>
#include "interp/command_table.h"
#include "interp/run_state.h"

// Set while a swapper runs: the passes also keep the node-cluster records.
inline int swapping_flag = 0;
inline void set_swapping_flag(int v) { swapping_flag = v; }
// Size of the tree vault set by `hold N/V` (0 when none).
inline int tree_vault_size = 0;
// Tree-group bit sets of the vault trees, laid out like tree_groups.
inline uint32_t** vault_tree_groups = nullptr;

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
// Taxon number of the current outgroup.
inline int outgroup = 0;
// The node-cluster size of `bbreak` (15 by default).
inline int clustersize = 15;
// Sets clustersize to the smaller of ntax and 15 (after every data read).
void reset_clustersize();

// ---- Prelude and reset ------------------------------------------------------

// Called by the command loop with the handler and the first non-blank
// character after the keyword: refuses what cannot be searched, resets the
// search state, packs the data and the stored trees. Stops the command on
// refusal (reset_search_state then gives everything back).
void prepare_search(CommandHandler handler, int c);
// What the command loop calls before a command: prepare_search, except that
// the search commands that read options (mult, bbreak, xmult, sectsch,
// ratchet, drift, tfuse, rebuild, pfijo, ienum) have it put off; each runs
// it through run_deferred_search_prelude once its options are accepted and
// before it changes anything (which does nothing when no prelude waits).
void prepare_search_command(CommandHandler handler, int c);
void run_deferred_search_prelude();
// After every command and on every error: unpacks the trees, restores the
// engine's defaults and maxtrees. After an error it also gives back the trees
// that the prelude hid, unless the command stored trees of its own.
void reset_search_state(bool after_error = false);
void restore_taxon_names_ptr();
// What the prelude of the running search keeps for its reset (maxtrees and
// the constraint counts to give back, the constraint state of
// autoconstrained cycles). A recursion level of sectorial searches sets it
// aside while the commands of the level run their own preludes.
struct SearchPreludeKeep {
  int capacity_saved = 0;
  int constraints_on = 0;
  int constraint_tree_on = 0;
  int* constraint_tree = nullptr;
};
SearchPreludeKeep search_prelude_keep();
void set_search_prelude_keep(const SearchPreludeKeep& keep);
// Called on a pause: closes the progress window so that the next report
// opens it again without a header.
void hide_progress_window();

// ---- Search support routines ------------------------------------------------

// Copies a stored tree into the engine's working tree without collapse
// marks; returns the working tree.
int* schgettree(const int* tree);
// Gives replication r its seed: seeds holds those of replications 0 to r-1;
// seed comes in drawn by the caller and leaves as the replication's seed.
void next_replication_seed(unsigned int* seeds, int r, unsigned int* seed);
// The ":" form of `rseed`: reads an optional step and reports it.
void report_seed_step();
// A score as text (one shared buffer, overwritten by the next call).
const char* score_text(double score);
// Rearrangements examined, as a double (the value of `rearrangs`).
double rearrangements_examined();
void print_rearrangements();
void print_period();
void note_fixed_wagner_trees();
void note_collapse_duplicates();
void note_constraints_enforced();
// Constraint state of autoconstrained cycles.
void save_constraint_state();
void restore_constraint_state();
void set_autoconstraint(const int* tree_a, const int* tree_b);
// Strict consensus of two trees (packed numbering) into out.
void strict_consensus_of_two(const int* tree_a, const int* tree_b, int* out);

// ---- Start trees and tree slots ----------------------------------------------

// Makes a stored tree (full numbering) binary and rooted on the outgroup;
// 1 when it rerooted or dichotomized it.
int prepare_start_trees(int* tree, int seed, int reroot, int quiet);
// Puts a and b under a new node taken from the root's entry.
void join_under_new_node(int a, int b, int* tree);
// Stores a tree (packed numbering) into slot i unless it duplicates a kept
// tree; 1 when stored (ntrees := i + 1).
int store_tree_slot(const int* tree, int i);
// The duplicate test of store_tree_slot without storing: 1 when new.
int check_tree_slot(const int* tree, int i);
