// Engine routines declared ahead of their implementation: each throws until
// its real definition replaces its line here.
#include <stdexcept>

#include "engine/search_engine.h"

[[noreturn]] static void engine_pending(const char* name) { throw std::logic_error(name); }

void setup_search_data(int, int) { engine_pending("setup_search_data"); }  // PENDING setup_search_data
void strip_single_taxon_states() { engine_pending("strip_single_taxon_states"); }  // PENDING strip_single_taxon_states
int sankoff_uniform_cost(int) { engine_pending("sankoff_uniform_cost"); }  // PENDING sankoff_uniform_cost
void build_packed_numbering() { engine_pending("build_packed_numbering"); }  // PENDING build_packed_numbering
void pack_tree_numbering() { engine_pending("pack_tree_numbering"); }  // PENDING pack_tree_numbering
void mark_trees_packed() { engine_pending("mark_trees_packed"); }  // PENDING mark_trees_packed
void unpack_tree_numbering() { engine_pending("unpack_tree_numbering"); }  // PENDING unpack_tree_numbering
void pack_tree(int*) { engine_pending("pack_tree"); }  // PENDING pack_tree
void unpack_tree(int*, int*) { engine_pending("unpack_tree"); }  // PENDING unpack_tree
void unpack_tree_pairs(int*, const int*, int*) { engine_pending("unpack_tree_pairs"); }  // PENDING unpack_tree_pairs
void ensure_packed_data() { engine_pending("ensure_packed_data"); }  // PENDING ensure_packed_data
void alloc_search_arrays() { engine_pending("alloc_search_arrays"); }  // PENDING alloc_search_arrays
void link_wide_set_windows() { engine_pending("link_wide_set_windows"); }  // PENDING link_wide_set_windows
int downpass_node_packed(int) { engine_pending("downpass_node_packed"); }  // PENDING downpass_node_packed
int downpass_node_word_weights(int) { engine_pending("downpass_node_word_weights"); }  // PENDING downpass_node_word_weights
int downpass_node_field_weights(int) { engine_pending("downpass_node_field_weights"); }  // PENDING downpass_node_field_weights
int downpass_node_char_steps(int) { engine_pending("downpass_node_char_steps"); }  // PENDING downpass_node_char_steps
int downpass_node_subtree_steps(int) { engine_pending("downpass_node_subtree_steps"); }  // PENDING downpass_node_subtree_steps
int downpass_node_wide(int) { engine_pending("downpass_node_wide"); }  // PENDING downpass_node_wide
int downpass_node_wide_counts(int) { engine_pending("downpass_node_wide_counts"); }  // PENDING downpass_node_wide_counts
int downpass_node_wide_plain(int) { engine_pending("downpass_node_wide_plain"); }  // PENDING downpass_node_wide_plain
void uppass_root_sets() { engine_pending("uppass_root_sets"); }  // PENDING uppass_root_sets
void uppass_node_packed(int) { engine_pending("uppass_node_packed"); }  // PENDING uppass_node_packed
void uppass_node_wide(int) { engine_pending("uppass_node_wide"); }  // PENDING uppass_node_wide
DownpassRoutine select_downpass_routine() { engine_pending("select_downpass_routine"); }  // PENDING select_downpass_routine
void join_subtree(int, int) { engine_pending("join_subtree"); }  // PENDING join_subtree
void clip_subtree(int) { engine_pending("clip_subtree"); }  // PENDING clip_subtree
void update_path_sets(int, int) { engine_pending("update_path_sets"); }  // PENDING update_path_sets
void update_path_sets_clusters(int, int) { engine_pending("update_path_sets_clusters"); }  // PENDING update_path_sets_clusters
void update_path_wide(int, int) { engine_pending("update_path_wide"); }  // PENDING update_path_wide
void update_path_sankoff_finals(int) { engine_pending("update_path_sankoff_finals"); }  // PENDING update_path_sankoff_finals
double score_tree(int*, int) { engine_pending("score_tree"); }  // PENDING score_tree
void build_wagner_start(int, int, int) { engine_pending("build_wagner_start"); }  // PENDING build_wagner_start
double rearrangement_count() { engine_pending("rearrangement_count"); }  // PENDING rearrangement_count
double score_tree_with_counts(int*, int, int*) { engine_pending("score_tree_with_counts"); }  // PENDING score_tree_with_counts
double iw_tree_fit_with_counts() { engine_pending("iw_tree_fit_with_counts"); }  // PENDING iw_tree_fit_with_counts
double sum_implied_fits() { engine_pending("sum_implied_fits"); }  // PENDING sum_implied_fits
void select_engine_callbacks() { engine_pending("select_engine_callbacks"); }  // PENDING select_engine_callbacks
void ew_join_cost() { engine_pending("ew_join_cost"); }  // PENDING ew_join_cost
void ew_join_cost_union(const uint32_t*, const uint32_t*, const uint32_t*) { engine_pending("ew_join_cost_union"); }  // PENDING ew_join_cost_union
void ww_join_cost() { engine_pending("ww_join_cost"); }  // PENDING ww_join_cost
void ww_join_cost_union(const uint32_t*, const uint32_t*, const uint32_t*) { engine_pending("ww_join_cost_union"); }  // PENDING ww_join_cost_union
void fw_join_cost() { engine_pending("fw_join_cost"); }  // PENDING fw_join_cost
void fw_join_cost_union(const uint32_t*, const uint32_t*, const uint32_t*) { engine_pending("fw_join_cost_union"); }  // PENDING fw_join_cost_union
void wide_join_cost(int, int, int) { engine_pending("wide_join_cost"); }  // PENDING wide_join_cost
void wide_join_cost_union(int, int, int) { engine_pending("wide_join_cost_union"); }  // PENDING wide_join_cost_union
void alloc_fit_tables() { engine_pending("alloc_fit_tables"); }  // PENDING alloc_fit_tables
void reset_step_max() { engine_pending("reset_step_max"); }  // PENDING reset_step_max
void reduce_min_steps(int, int, uint32_t, int) { engine_pending("reduce_min_steps"); }  // PENDING reduce_min_steps
int running_step_max() { engine_pending("running_step_max"); }  // PENDING running_step_max
void iw_join_cost() { engine_pending("iw_join_cost"); }  // PENDING iw_join_cost
void iw_join_cost_union(const uint32_t*, const uint32_t*, const uint32_t*) { engine_pending("iw_join_cost_union"); }  // PENDING iw_join_cost_union
void iw_wide_join_cost(int, int, int) { engine_pending("iw_wide_join_cost"); }  // PENDING iw_wide_join_cost
void iw_wide_join_cost_union(int, int, int) { engine_pending("iw_wide_join_cost_union"); }  // PENDING iw_wide_join_cost_union
void iw_join_fit_packed() { engine_pending("iw_join_fit_packed"); }  // PENDING iw_join_fit_packed
double iw_remove_wide_steps(int, int) { engine_pending("iw_remove_wide_steps"); }  // PENDING iw_remove_wide_steps
void iw_add_packed_steps(int, int) { engine_pending("iw_add_packed_steps"); }  // PENDING iw_add_packed_steps
double iw_join_fit(int, int) { engine_pending("iw_join_fit"); }  // PENDING iw_join_fit
