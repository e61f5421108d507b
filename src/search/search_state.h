// Search state shared by the command loop, the search commands, the search
// strategies and the support measures: the prelude and reset around every
// search command (the counters and limits it resets are data/search_settings.h),
// score texts, start trees and the slot store of new trees (the seeds of
// replications are trees/replication_seeds.h).
#pragma once
#include <cstdint>
#include "interp/command_table.h"
#include "interp/run_state.h"
#include "trees/replication_seeds.h"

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
