// The search engine on the packed data: per-node state-set passes
// (node_passes.cpp), the tree edits and path repairs (tree_edits.cpp), the
// full score of a binary tree (packed_score.cpp), the dispatch slots of the
// joins (engine_slots.cpp), the join costs without implied weighting
// (join_costs.cpp), and the fit tables and joins under implied weighting
// (implied_joins.cpp).
#pragma once
#include <cstdint>

#include "engine/search_data.h"

// ---- Per-node passes -------------------------------------------------------

// Packed down-pass of one internal node from its two children: writes its
// down-pass and union words, returns its steps (see the variants' comments).
int downpass_node_packed(int node);          // unit weights
int downpass_node_word_weights(int node);    // word_weights per word
int downpass_node_field_weights(int node);   // slot weights
int downpass_node_char_steps(int node);      // counts current_steps; returns 0
int downpass_node_subtree_steps(int node);   // fills subtree_field_steps; returns 0
// Wide down-pass (16/32-bit, Sankoff, continuous parts): weighted steps.
int downpass_node_wide(int node);
int downpass_node_wide_counts(int node);
int downpass_node_wide_plain(int node);
// Continuous steps (thousandths x weight) summed by the wide down-passes.
inline double cont_total = 0.0;

// Up-pass: the root's final sets, then per node its final (internal) and
// branch sets from its parent's final sets.
void uppass_root_sets();
void uppass_node_packed(int node);
void uppass_node_wide(int node);

// The packed down-pass routine of the current weighting (chosen by
// select_downpass_routine, as score_tree chooses it).
using DownpassRoutine = int (*)(int node);
DownpassRoutine select_downpass_routine();

// ---- Tree edits ------------------------------------------------------------

// The parent vector all edits and passes work on (packed numbering).
inline int* work_tree = nullptr;
// Work list of the path repair: at most two entries per node.
inline int* path_list = nullptr;

void join_subtree(int clade, int target);
void clip_subtree(int clade);
void update_path_sets(int node, int mode);
void update_path_sets_clusters(int node, int mode);
void update_path_wide(int node, int mode);
void update_path_sankoff_finals(int node);

// ---- Full score ------------------------------------------------------------

// Modes 0, 1 score; 2 also final and branch sets of internal nodes; 3 also
// the terminals' branch sets; 4 only the sets.
double score_tree(int* tree, int mode);
// The rooted tree (a, (b, c)) in work_tree with its sets.
void build_wagner_start(int a, int b, int c);
// Rearrangements examined by the swappers.
inline uint64_t rearrangement_counter = 0;
double rearrangement_count();
// Score with terminal counts and subtree steps (tree fusing).
double score_tree_with_counts(int* tree, int copy_branches, int* counts);
double iw_tree_fit_with_counts();
// The implied-weighting fit from the current steps of every slot and
// continuous record (the sum that score_tree returns under implied weighting).
double sum_implied_fits();
// The score of the tree before landmarks were added, and their part.
inline double score_before_landmarks = 0.0;
inline double landmark_score_part = 0.0;

// ---- Dispatch slots --------------------------------------------------------

using JoinRoutine = void (*)();
using JoinUnionRoutine = void (*)(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
using WideJoinRoutine = void (*)(int clade, int target, int mode);
using WideJoinUnionRoutine = void (*)(int clade, int a, int b);
using ReferenceJoinRoutine = void (*)(int clade, int target);
using FitDifferenceRoutine = double (*)(int clade, int target);
using ClusterJoinRoutine = void (*)(int clade, int target, int clade_is_cluster);

inline JoinRoutine join_fn = nullptr;
inline JoinUnionRoutine join_union_fn = nullptr;
inline WideJoinRoutine wide_join_fn = nullptr;
inline WideJoinUnionRoutine wide_join_union_fn = nullptr;
inline ReferenceJoinRoutine reference_join_fn = nullptr;
inline FitDifferenceRoutine fit_difference_fn = nullptr;
inline ClusterJoinRoutine cluster_join_fn = nullptr;

// The join protocol: set join_bound, call a join slot, read join_result
// only when join_within_bound is 1.
inline double join_bound = 0.0;
inline int join_within_bound = 0;
inline double join_result = 0.0;
inline const uint32_t* join_clade_words = nullptr;
inline const uint32_t* join_branch_words = nullptr;
inline int inters_in_effect = 0;
// The first candidate of an insertion is priced without a bound.
inline constexpr double unbounded_join = 2147483647.0;

void select_engine_callbacks();

// ---- Join costs without implied weighting ----------------------------------

void ew_join_cost();
void ew_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void ww_join_cost();
void ww_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void fw_join_cost();
void fw_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void wide_join_cost(int clade, int target, int mode);
void wide_join_cost_union(int clade, int a, int b);

// ---- Implied weighting -----------------------------------------------------

// fit_values[s]: 0 up to fit_table_offset, then h / (kval + h) (or the user
// weighting table) at fit_table_offset + h; fit_increments[s] =
// fit_values[s + 1] - fit_values[s].
inline double* fit_values = nullptr;
inline double* fit_increments = nullptr;
inline int fit_table_offset = 0;
inline int fit_table_size = 0;
// Join steps are added from the clade's branch words instead of its
// down-pass words.
inline int add_steps_from_branch = 0;

void alloc_fit_tables();
void reset_step_max();
void reduce_min_steps(int c, int kind, uint32_t removed_states, int multiplier);
int running_step_max();
void iw_join_cost();
void iw_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void iw_wide_join_cost(int clade, int target, int mode);
void iw_wide_join_cost_union(int clade, int a, int b);
void iw_join_fit_packed();
double iw_remove_wide_steps(int clade, int target);
void iw_add_packed_steps(int clade, int target);
double iw_join_fit(int clade, int target);
