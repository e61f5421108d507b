/*
 * Keeps a copy of the loaded data set while a reader replaces it, and restores that copy if an
 * exception ends the read. Static initialisers register one copier per variable in a single
 * process-wide list. The guard's constructor copies the arena and then runs each copier, which
 * returns the function that restores its variable. The destructor puts the arena back before the
 * variables, since many of them are pointers into it. A global that describes the data set but is
 * not registered keeps the failed read's value, so new ones must be registered by their layer.
 */
#include "data/kept_data_set.h"

#include "data/alphabets.h"
#include "data/char_names.h"
#include "data/constraint_records.h"
#include "data/continuous.h"
#include "data/data_change_hooks.h"
#include "data/data_status.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/landmark_use.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "data/nexus_reader.h"
#include "data/outgroup.h"
#include "data/state_permutation.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "interp/data_sizes.h"
#include "interp/name_similarity.h"
#include "interp/node_arrays.h"
#include "interp/run_state.h"

namespace {

// The list is a local static so that it exists as soon as the first registration needs it,
// whatever order the files' static initialisers run in.
std::vector<KeptVariableCopier>& kept_variables() {
  static std::vector<KeptVariableCopier> copiers;
  return copiers;
}

// The model's own description of the data set; the arrays themselves are in
// the arena.
[[maybe_unused]] const bool counts_kept =
    keep_with_data_set(ntax, nchar, node_slots, node_slots_less_one, ntrees, maxtrees, taxon_names, cell_width,
                       max_states, tag_length, tree_group_count, tree_group_words, block_count, missing_mask,
                       missing_test_mask, shrink_on, max_links, data_lock, data_loaded_lock, char_names_lock,
                       minmax_lock, opt_lock, search_lock, name_match_table, name_match_lock);
[[maybe_unused]] const bool arrays_kept = keep_with_data_set(
    first_child, second_child, next_sister, child_counts, node_list, scratch_tree, node_labels, taxon_marks,
    matrix_rows, char_records, kept_char_records, saved_taxon_names, taxon_active, taxon_groups, taxon_group_names,
    taxon_groups_defined, char_groups, char_group_names, char_groups_defined, char_names, show_char_names,
    state_names, block_names, tree_buffer, tree_groups, tree_group_names, tree_groups_defined, node_work_a,
    node_map, node_marks, node_work_b, node_work_c, char_work_doubles, char_work_pairs, char_pack_index,
    node_view_marks, diagram_work_a, diagram_work_b, diagram_work_c, diagram_taxa, diagram_work_d, diagram_work_e,
    view_node_a, view_node_b, saved_node_labels, undo_trees, taxon_work_bytes, weighting_table, char_concavity,
    char_wt_set, char_iw_flags, iw_char_records);
[[maybe_unused]] const bool reading_kept =
    keep_with_data_set(data_title, data_type, types_read, gaps_as_missing, continuous_count, block_names_given,
                       symbol_table, state_symbol_code, numeric_alphabet, dna_alphabet, protein_alphabet,
                       continuous_padded_layout, scale_records, names_end_mark, data_changed, nexus_usertype_count,
                       nexus_settings_pending);
[[maybe_unused]] const bool trees_kept =
    keep_with_data_set(tree_slot_records, tree_hash_table, tree_changed, tree_group_auto, tree_group_next,
                       tree_vault_size, vault_tree_groups, tree_vault, outgroup, taxonomic_outgroup,
                       taxonomic_outgroup_approx, tag_text_width, tag_texts, tag_tree, tag_terminal_counts,
                       tag_lowest_terminal, tree_tags_present, tag_title, shrink_groups, next_shrink_group,
                       shrunk_group_count, constraint_set, constraint_lock, constraints_on);
// Containers such as homology_sets and char_homology_set are copied element by element, while for
// pointers such as char_links only the address is kept and the contents return with the arena.
[[maybe_unused]] const bool links_kept = keep_with_data_set(
    links_in_effect, penalty_free_rules, serial_homologs_in_effect, dependent_inapplicables, homology_sets_in_effect,
    homology_sets_in_complexes, any_rooted_complex, char_links, char_costs, char_ncosts, char_complex,
    char_member_index, char_active_observed, trial_values, ancestor_values, homology_sets, char_homology_set,
    homology_set_counter, ncomplexes, complexes, complex_has_sets, activity_changed, new_state_cells,
    highest_new_state, new_state_pass);
[[maybe_unused]] const bool weights_kept =
    keep_with_data_set(xkimp_on, individual_concavities, char_constant_weight, wt_set_count, weighting_ready,
                       named_complex_mode, minmax_valid, poly_cooccur_sets, any_sankoff, active_continuous_end,
                       xperm_active, xperm_seed);
[[maybe_unused]] const bool landmarks_kept = keep_with_data_set(
    config_points, config_capacity, config_count, config_npoints, char_config, config_dims, config_first_landmark,
    landmark_count, landmark_weights, landmark_factors, landmark_minima, landmark_ambiguity, connection_count,
    landmark_reading, landmark_chars_used);

}  // namespace

void keep_with_data_set(KeptVariableCopier copier) { kept_variables().push_back(std::move(copier)); }

// With no data set loaded the guard stays empty, and the destructor then has nothing to put back
// or end.
KeepDataSetOnFailure::KeepDataSetOnFailure() {
  if (!data_loaded()) return;
  tree_file_.emplace();
  // What the searches and the scoring laid out over the data set is rebuilt
  // when next needed; the copy holds the data set alone.
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  // If the arena cannot be copied, kept_ stays false and the read goes on without a way back;
  // restoring variables alone would leave pointers that do not match the memory.
  if (!arena_.take()) return;
  put_back_.reserve(kept_variables().size());
  // The copiers run after the two locks are released, so the copies of search_lock and opt_lock
  // agree with the copied arena.
  for (const KeptVariableCopier& copy : kept_variables()) put_back_.push_back(copy());
  kept_ = true;
}

void KeepDataSetOnFailure::make_room_for(size_t estimate) {
  // The division guards the product 4 * estimate against overflow. For an estimate of 10 MB, a 40
  // MB block is requested when less than 40 MB is free.
  if (mxram_autoincrease && estimate <= SIZE_MAX / 4 && ram_free_bytes() < 4 * estimate)
    arena_.replace_block(4 * estimate);
}

KeepDataSetOnFailure::~KeepDataSetOnFailure() {
  // The exception count is compared with the one at construction, not with zero: 0 then 1 means
  // this scope failed, while 1 then 1 means the guard was made during an earlier unwinding and its
  // own read succeeded. The arena is put back last in the test, so a successful read leaves it
  // alone.
  const bool put_back = kept_ && std::uncaught_exceptions() > exceptions_ && arena_.put_back();
  if (put_back) {
    for (const std::function<void()>& put_back_variable : put_back_) put_back_variable();
    // Runs after the loop because cell_width is itself one of the restored variables.
    run_after_cell_width_set();
  }
  // The hold ends on success and failure alike, and is told whether the old data set came back.
  if (tree_file_) tree_file_->end(put_back);
}
