#include "search/sector_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

#include "data/alphabets.h"
#include "data/command_handlers.h"
#include "data/constraint_records.h"
#include "data/continuous.h"
#include "data/data_status.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/state_permutation.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/collapse.h"
#include "engine/move_counting.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/name_similarity.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_blocks.h"
#include "landmarks/landmark_data.h"
#include "lik/lik_memory.h"
#include "links/complexes.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "engine/node_clusters.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/sectors.h"
#include "search/swap_moves.h"
#include "search/swapping.h"
#include "search/tree_compare.h"
#include "search/tree_fusing.h"
#include "search/wagner.h"
#include "trees/command_handlers.h"
#include "trees/constraints.h"
#include "weights/command_handlers.h"
#include "weights/minmax_steps.h"
#include "trees/tree_tags.h"
#include "search/tree_buffer_commands.h"
#include "trees/taxonomy.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

// Everything that describes the current data set and what was derived from
// it: the matrix and its records, names, groups and tree buffer, the
// optimisation and search packings, constraints, weighting arrays, the
// state of the running search and its progress report. A level saves these
// on entry and puts them back on leaving.
#define SECTOR_LEVEL_GLOBALS(X)                                                                                     \
  /* the data set */                                                                                                \
  X(ntax) X(nchar) X(node_slots) X(node_slots_less_one) X(cell_width) X(max_states) X(name_length) X(tag_length)     \
  X(tree_group_count) X(tree_group_words) X(block_count) X(missing_mask) X(missing_test_mask) X(sankoff_allowed)     \
  X(shrink_on) X(max_links) X(data_lock) X(data_loaded_lock) X(char_names_lock) X(minmax_lock) X(matrix_rows)        \
  X(char_records) X(kept_char_records) X(taxon_names) X(saved_taxon_names) X(taxon_active) X(taxon_groups)           \
  X(taxon_group_names) X(taxon_groups_defined) X(char_groups) X(char_group_names) X(char_groups_defined)             \
  X(char_names) X(show_char_names) X(state_names) X(block_names) X(data_title) X(data_type) X(types_read)            \
  X(continuous_count) X(block_names_given) X(ntrees) X(maxtrees) X(tree_buffer) X(tree_groups) X(tree_group_names)   \
  X(tree_groups_defined) X(first_child) X(second_child) X(scratch_tree) X(next_sister) X(node_list) X(child_counts)  \
  X(node_work_a) X(node_map) X(node_marks) X(node_work_b) X(node_work_c) X(char_work_doubles) X(char_work_pairs)     \
  X(char_pack_index) X(node_view_marks) X(diagram_work_a) X(diagram_work_b) X(diagram_work_c) X(diagram_taxa)        \
  X(diagram_work_d) X(diagram_work_e) X(view_node_a) X(view_node_b) X(node_labels) X(saved_node_labels)              \
  X(undo_trees) X(taxon_work_bytes) X(taxon_marks) X(weighting_table) X(char_concavity) X(char_wt_set)               \
  X(char_iw_flags) X(iw_char_records)                                                                               \
  X(symbol_table) X(state_symbol_code) X(numeric_alphabet) X(dna_alphabet) X(protein_alphabet)                       \
  X(continuous_padded_layout) X(scale_records) X(xperm_active) X(xperm_seed) X(xcomp_reference)                     \
  X(taxonomic_outgroup) X(data_changed) X(scope_taxa) X(scope_chars) X(scope_trees) X(name_match_table)              \
  X(name_match_lock)                                                                                                \
  /* tree buffer, tags and groups */                                                                                \
  X(tree_slot_records) X(tree_hash_table) X(tree_changed) X(tree_group_next) X(tag_text_width) X(tag_texts)          \
  X(tag_tree) X(tag_terminal_counts) X(tag_lowest_terminal) X(tree_tags_present) X(tag_title) X(tags_connected)      \
  X(shrink_groups) X(next_shrink_group) X(shrunk_group_count)                                                       \
  /* constraints, links, complexes, landmarks, weighting */                                                         \
  X(constraint_set) X(constraint_lock) X(constraints_on) X(search_constraints_on) X(constraint_groups_on)            \
  X(constraint_tree_on) X(constraint_tree) X(floating_taxa) X(pos_constraint_count) X(pos_constraint_words)          \
  X(pos_constraint_sets) X(pos_last_word_mask) X(neg_constraint_count) X(neg_constraint_words)                      \
  X(neg_constraint_sets) X(neg_last_word_mask) X(ncomplexes) X(char_complex) X(activity_changed) X(char_links)       \
  X(complex_score_bound) X(complex_lock) X(landmark_chars_used) X(landmark_minima_set) X(config_count)               \
  X(char_config) X(config_npoints) X(weighting_table_size) X(user_wt_values) X(user_wt_capacity) X(xkimp_on)        \
  X(char_constant_weight) X(wt_set_count) X(weighting_ready) X(weighting_sets) X(char_active_set)                 \
  X(active_set_map) X(active_set_count) X(sets_use_reduced_base)                                                    \
  X(minmax_valid) X(poly_cooccur_sets) X(any_sankoff) X(active_continuous_end)                                      \
  X(config_points) X(config_capacity) X(config_dims) X(config_first_landmark) X(landmark_count)                     \
  X(landmark_weights) X(landmark_factors) X(landmark_minima) X(landmark_ambiguity) X(landmark_connections)            \
  X(connection_count) X(landmark_records) X(search_landmark_count) X(taxonomy_on) X(taxonomy_tree)                  \
  X(category_names) X(taxonomy_order) X(taxonomy_order_count)                                                       \
  /* optimisation */                                                                                                \
  X(opt_lock) X(search_lock) X(char_packed) X(char_constant) X(char_sankoff_costs) X(rp_words2) X(rp_words)          \
  X(rp_nfields) X(rp_nfields2) X(rp_nfields_used) X(rp_rows) X(rp_near_sets) X(rp_field_char) X(rp_field_steps)      \
  X(rp_counters) X(cont_work_ints) X(cont_work_doubles) X(score_char_slot) X(reconstruct_char_slot)                 \
  X(record_cont_changes) X(cont_max_increase) X(cont_max_decrease) X(outgroup_row) X(skip_inactive_once)             \
  X(complex_score) X(lik_memory_held)                                                                              \
  /* the search packing and the engine */                                                                           \
  X(packed_ntax) X(packed_nodes) X(terminal_counts) X(clip_order) X(marked_only) X(clade_marks) X(clipped_node)        \
  X(addition_order) X(candidate_list) X(candidate_order) X(wagner_exchanged_taxon) X(move_stats) X(chkmoves_running)   \
  X(current_record) X(fuse_mark_state) X(fuse_slot_base) X(fuse_keep_seed)                                           \
  X(words_2bit) X(words_4bit) X(words_8bit) X(count_16bit) X(count_32bit) X(count_sank16) X(count_sank32)            \
  X(end_2bit_words) X(end_4bit_words) X(end_8bit_words) X(end_16bit_words) X(end_32bit_words) X(end_sank16_words)    \
  X(set_words) X(wide_char_count) X(packed_slot_count) X(first_16bit_slot) X(discrete_slot_count)                   \
  X(first_sank16_slot) X(packed_char_records) X(built_node_sets) X(node_sets) X(spare_node_sets) X(wide16_sets)      \
  X(wide32_sets) X(sank16_sets) X(sank32_sets) X(sankoff_char_count) X(asymmetric_sankoff) X(built_sankoff_costs)    \
  X(search_sankoff_costs) X(sankoff_slots) X(unit_weights) X(field_weights) X(word_weights) X(common_weight)         \
  X(packing_weights_multiplied) X(constant_steps) X(constant_cont_steps) X(cont_char_count)                         \
  X(cont_informative_count) X(cont_records) X(cont_ranges) X(packed_char_count) X(single_state_masks) X(slot_work)   \
  X(cont_work) X(iiw_in_effect) X(unslacked_slot_count) X(unslacked_set_words) X(sector_buffer_count)               \
  X(iw_fuse_disabled) X(node_cluster_count) X(node_steps) X(subtree_field_steps) X(count_node_steps)                 \
  X(fuse_node_steps) X(fuse_field_steps) X(full_to_packed) X(packed_to_full) X(trees_packed) X(full_collapse_marks)  \
  X(collapse_in_consensus) X(bbreak_inters) X(full_word_masks) X(mask_words) X(fuse_cont_steps) X(packed_tree_work)  \
  X(search_memory_start) X(sankoff_state_counts) X(cont_total) X(subtree_cont_steps) X(work_tree) X(path_list)       \
  X(score_before_landmarks) X(landmark_score_part) X(join_fn) X(join_union_fn) X(wide_join_fn)                      \
  X(wide_join_union_fn) X(reference_join_fn) X(fit_difference_fn) X(cluster_join_fn) X(join_bound)                  \
  X(join_within_bound) X(join_result) X(join_clade_words) X(join_branch_words) X(inters_in_effect) X(fit_values)     \
  X(fit_increments) X(fit_table_offset) X(fit_table_size) X(add_steps_from_branch) X(reference_char_costs)           \
  X(reference_cont_dists) X(reference_char_fits) X(reference_cont_fits) X(reference_cost) X(reference_rooted_cost)   \
  X(node_clusters) X(cluster_union_column) X(cluster_targets_made) X(cluster_count) X(cluster_capacity)              \
  X(node_cluster) X(node_cluster_copy) X(cluster_sizes)                                                              \
  X(target_cluster_list) X(target_cluster_total) X(clip_cluster_list) X(clip_cluster_total) X(changed_cluster_list)  \
  X(changed_cluster_total) X(cluster_records_live) X(cluster_intersections) X(screen_words) X(screen_masks)         \
  X(screen_end2) X(screen_base) X(full_words) X(full_masks) X(full_end2) X(full_base) X(inters_sorted)               \
  X(missing_word_bits) X(missing_word_len) X(cluster_scratch) X(swap_collapse_mode) X(swap_collapse_marks)          \
  X(node_keep_marks) X(search_collapse_rule) X(search_collapse_test) X(tree_checksum) X(collapsed_reference)         \
  X(last_search_best)                                                                                               \
  /* the running search, its trees kept and its progress report */                                                 \
  X(search_running) X(search_progress_meter) X(swapping_flag) X(tree_vault_size) X(best_score) X(keep_bound)         \
  X(search_capacity) X(search_algorithm) X(current_replication) X(current_tree_slot) X(search_start_clock)           \
  X(swap_result_score) X(xmult_running) X(driver_last_tree) X(drop_search_packing) X(characters_hidden)             \
  X(hidden_nchar) X(hidden_config_count) X(saved_pos_constraint_count) X(saved_neg_constraint_count)                \
  X(constraint_state_kept) X(autoconstraint_tree) X(hidden_tree_count) X(outgroup) X(clustersize) X(held_trees)      \
  X(held_tree_capacity) X(keep_tree_hook) X(swap_margin) X(swapped_slot) X(next_swap_tree) X(keep_every_tree)       \
  X(tbr_reroot_pending) X(keep_hook_running) X(held_record_index) X(swap_move_limit) X(node_depth)                  \
  X(swap_tree_keep_marks) X(swap_exclusion_marks) X(report_active) X(first_report_pending) X(header_suppressed)      \
  X(last_report_clock) X(traditional_ratchet_phase) X(wagner_percent) X(best_score_update_off) X(search_window_open) \
  X(random_seed)

template <class T>
void copy_value(T& to, const T& from) {
  if constexpr (std::is_array_v<T>)
    std::copy(std::begin(from), std::end(from), std::begin(to));
  else
    to = from;
}

struct LevelGlobals {
#define SECTOR_LEVEL_FIELD(name) std::remove_cv_t<decltype(::name)> name##_;
  SECTOR_LEVEL_GLOBALS(SECTOR_LEVEL_FIELD)
#undef SECTOR_LEVEL_FIELD

  void capture() {
#define SECTOR_LEVEL_CAPTURE(name) copy_value(name##_, ::name);
    SECTOR_LEVEL_GLOBALS(SECTOR_LEVEL_CAPTURE)
#undef SECTOR_LEVEL_CAPTURE
  }
  void put_back() const {
#define SECTOR_LEVEL_PUT_BACK(name) copy_value(::name, name##_);
    SECTOR_LEVEL_GLOBALS(SECTOR_LEVEL_PUT_BACK)
#undef SECTOR_LEVEL_PUT_BACK
  }
};

// What one level keeps of the level above it.
struct LevelRecord {
  LevelGlobals globals;
  SectorSettings settings;
  int safesank = 1, single_tree = -1, dss_centre = 0, dss_diameter = 0;
  int buffer_terms = 0, terminal_count = 0, user_instructions = 0, level = 0;
  uint64_t rearrangements = 0;  // examined before the level: the level's own add to them
  std::shared_ptr<SectorPackingState> packing;
  SearchPreludeKeep prelude;
  // The locks held on entry: their owners' tags are cleared while the level
  // runs (the level builds layers of its own above them), and the lock
  // entries point at stand-in tags meanwhile.
  std::vector<int*> held_tags;
  std::unique_ptr<int[]> stand_in_tags;
  int level_lock = 0;
};
std::vector<std::unique_ptr<LevelRecord>> level_records;

// Enters a level on construction and leaves it on destruction, however the
// scope ends: an error inside the level unwinds through here, and every
// frame of the outer level then finds its own data set again.
class LevelScope {
 public:
  LevelScope() {
    auto record = std::make_unique<LevelRecord>();
    LevelRecord& r = *record;
    r.globals.capture();
    r.settings = sector_settings;
    r.safesank = safesank;
    r.single_tree = sector_single_tree;
    r.dss_centre = ::dss_centre;
    r.dss_diameter = ::dss_diameter;
    r.buffer_terms = sector_buffer_terms;
    r.terminal_count = sector_terminal_count;
    r.user_instructions = sector_user_instructions;
    r.level = seclevel;
    r.rearrangements = rearrangement_counter;
    r.packing = take_sector_packing_state();
    r.prelude = search_prelude_keep();
    const int held = ram_arena.lock_count;
    r.stand_in_tags = std::make_unique<int[]>(static_cast<size_t>(held) + 1);
    for (int i = 1; i <= held; ++i) {
      int* tag = ram_arena.locks[i].tag;
      r.held_tags.push_back(tag);
      r.stand_in_tags[static_cast<size_t>(i)] = i;
      ram_arena.locks[i].tag = &r.stand_in_tags[static_cast<size_t>(i)];
      if (tag) *tag = 0;
    }
    level_records.push_back(std::move(record));
    try {
      ram_lock(&level_records.back()->level_lock);
    } catch (...) {
      leave();
      throw;
    }
    // The level starts with no search of its own running.
    set_search_prelude_keep(SearchPreludeKeep{});
    trees_packed = 0;
    swapping_flag = 0;
    keep_every_tree = 0;
    keep_hook_running = 0;
    hidden_tree_count = -1;
    characters_hidden = 0;
    drop_search_packing = 0;
    best_score = -1.0;
    best_score_update_off = 0;
    search_running = 0;
    rearrangement_counter = 0;
  }

  ~LevelScope() { leave(); }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;

 private:
  void leave() {
    LevelRecord& r = *level_records.back();
    // Everything the level built goes with its lock.
    const int n = r.level_lock;
    if (n > 0 && n <= ram_arena.lock_count && ram_arena.locks[n].tag == &r.level_lock) {
      // What the outer level took after its last lock (the sector packing)
      // stays taken.
      unsigned char* const low = ram_arena.locks[n].low;
      unsigned char* const high = ram_arena.locks[n].high;
      ram_unlock(&r.level_lock);
      ram_arena.low = low;
      ram_arena.high = high;
    }
    for (size_t i = 0; i < r.held_tags.size(); ++i) {
      int* tag = r.held_tags[i];
      ram_arena.locks[i + 1].tag = tag;
      if (tag) *tag = static_cast<int>(i) + 1;
    }
    r.globals.put_back();
    sector_settings = r.settings;
    safesank = r.safesank;
    sector_single_tree = r.single_tree;
    ::dss_centre = r.dss_centre;
    ::dss_diameter = r.dss_diameter;
    sector_buffer_terms = r.buffer_terms;
    sector_terminal_count = r.terminal_count;
    sector_user_instructions = r.user_instructions;
    seclevel = r.level;
    rearrangement_counter += r.rearrangements;
    give_back_sector_packing_state(*r.packing);
    set_search_prelude_keep(r.prelude);
    // The work rows of the positive constraints lie outside the arena: a
    // level that defined constraints of its own resized them.
    if (constraint_set.positive_words) alloc_constraint_arrays();
    // The windows on the wide sets came back with the packing's globals.
    if (search_lock) select_engine_callbacks();
    seed_random();
    level_records.pop_back();
  }
};

// Copies a Sankoff character's costs (states x states) into a record's
// matrix; the smallest cost between two different states is kept.
void copy_costs(CharRecord& record, const PackedCharRecord& packed, int states) {
  if (!record.cost_matrix || !packed.cost_rows) return;
  int smallest = 0;
  for (int a = 0; a < states && a < max_states; ++a)
    for (int b = 0; b < states && b < max_states; ++b) {
      const int cost = packed.cost_rows[a][b];
      record.cost_matrix[a][b] = cost;
      if (a != b && (smallest == 0 || cost < smallest)) smallest = cost;
    }
  record.sankoff = 1;
  record.smallest_cost = std::max(smallest, 1);
}

// The sector's reduced data set becomes the current one: its terminals are
// the sector's boundary nodes, its characters the columns of the sector
// packing, its tree buffer holds the sector tree.
void build_sector_data_set(const std::vector<SectorColumn>& columns, const std::vector<std::string>& names,
                           const std::vector<int>& tree) {
  // The data set is built one level deeper already: inside the levels the
  // bounds of the characters are those of the packed characters, which the
  // records below take over.
  struct Building {
    Building() {
      building_sector_data = 1;
      ++seclevel;
    }
    ~Building() {
      building_sector_data = 0;
      --seclevel;
    }
  } building;
  const int n = static_cast<int>(names.size());
  int widest = 2, continuous = 0;
  for (const SectorColumn& c : columns) {
    widest = std::max(widest, c.states);
    continuous += c.continuous;
  }
  // The scales of the whole data set's continuous characters, and their
  // cells (read through the 32-bit view of the matrix).
  const ScaleRecord* const whole_scales = scale_records;
  data_type = type_numeric;
  cell_width = widest > 16 || continuous ? 4 : 2;
  max_states = 8 * cell_width;
  build_symbol_table();
  select_width_routines();
  ntax = n;
  nchar = static_cast<int>(columns.size());
  node_slots = 2 * n - 1;
  node_slots_less_one = 2 * n - 2;
  block_count = 0;
  continuous_count = continuous;
  const size_t needed = data_set_bytes(usize(nchar), usize(ntax), usize(cell_width), usize(max_states));
  if (ram_free_bytes() < needed) err_abort("Sorry, not enough memory to continue");
  // A user weighting function stays that of the whole data set.
  double* const weighting_values = user_wt_values;
  const int weighting_capacity = user_wt_capacity;
  allocate_data_set();
  if (user_wt_function) {
    user_wt_values = weighting_values;
    user_wt_capacity = weighting_capacity;
  }
  reset_new_data_records();
  if (continuous) scale_records = ram_new<ScaleRecord>(usize(nchar));
  for (int c = 0; c < nchar; ++c) {
    const SectorColumn& column = columns[usize(c)];
    const PackedCharRecord& packed = column.record;
    CharRecord& record = char_records[c];
    record.weight = static_cast<uint32_t>(std::max(packed.weight, 1));
    if (scale_records)
      scale_records[c] = column.continuous && whole_scales ? whole_scales[packed.character] : ScaleRecord{};
    // The steps are those of the packed character (inside the levels the
    // bounds are not computed again): under implied weighting its steps
    // outside the sector, with its minimum, give the fits of the whole tree.
    record.internal_steps = packed.internal_steps;
    if (column.continuous) {
      record.char_type = type_continuous;
      record.is_continuous = 1;
      record.additive = 1;
      record.cont_min_steps = packed.min_steps * 0.001;
      record.cont_max_steps = record.cont_min_steps + 1.0;
      for (int t = 0; t < n; ++t) set_cell(t, c, column.cells[usize(t)]);
      continue;
    }
    record.char_type = type_numeric;
    record.min_steps = packed.min_steps;
    record.max_steps = packed.min_steps + 1;
    record.nstates = static_cast<uint32_t>(column.states);
    record.nstates_all = record.nstates;
    if (column.sankoff && record.cost_matrix) copy_costs(record, packed, column.states);
    const uint32_t all = column.states >= 32 ? 0xffffffffu : (1u << column.states) - 1;
    for (int t = 0; t < n; ++t) {
      const uint32_t v = column.cells[usize(t)];
      set_cell(t, c, v == column.missing || (v & all) == all ? missing_mask : v);
    }
  }
  for (int t = 0; t < n; ++t) {
    const std::string& name = names[usize(t)];
    const size_t length = std::min(name.size(), usize(name_length - 1));
    std::memcpy(taxon_names[t], name.data(), length);
    taxon_names[t][length] = 0;
  }
  types_read = continuous ? type_numeric | type_continuous : type_numeric;
  set_state_alphabets();
  char_links = alloc_link_tables(nchar);
  // The reduced data set has no landmark tables (those of the whole data
  // set come back on leaving).
  reset_landmark_data();
  finish_landmark_data();
  std::snprintf(data_title, sizeof data_title, "Sector of %i terminals", n);
  complete_data_set();
  std::copy(tree.begin(), tree.end(), tree_buffer[0]);
  ntrees = 1;
}

// The names of the sector terminals: at the first level the base stands for
// the rest of the tree ("ROOT"), taxa keep their names and internal nodes
// are named by their number in the search; deeper every terminal is "Tax_%i".
std::vector<std::string> sector_names(const SectorProblem& sector) {
  std::vector<std::string> names;
  const int taxa = whole_packed_ntax();
  char text[64];
  for (int i = 0; i < sector.terminals; ++i) {
    const int node = sector.from_sector[usize(i)];
    if (seclevel > 0) {
      std::snprintf(text, sizeof text, "Tax_%i", i);
      names.emplace_back(text);
    } else if (i == 0) {
      names.emplace_back("ROOT");
    } else if (node < taxa) {
      names.emplace_back(taxon_names[packed_to_full[node]]);
    } else {
      std::snprintf(text, sizeof text, "HTU_%i", node);
      names.emplace_back(text);
    }
  }
  return names;
}

// The best tree the instructions left (the lowest score, a later tree
// winning ties), binary and rooted on the base terminal, in `best`; true
// when it differs from the sector's starting tree.
bool choose_sector_tree(const std::vector<int>& start, const CharRecord* records, std::vector<int>& best) {
  // Instructions that read another data set leave no tree of the sector.
  const int n = (static_cast<int>(start.size()) + 1) / 2;
  if (ntrees <= 0 || char_records != records || ntax != n) return false;
  prepare_optimization();
  double lowest = 0.0;
  int chosen = -1;
  for (int t = ntrees - 1; t >= 0; --t) {
    const double s = score_tree_by_chars(tree_buffer[t]);
    if (chosen < 0 || s < lowest - 1e-9) {
      lowest = s;
      chosen = t;
    }
  }
  std::vector<int> tree(tree_buffer[chosen], tree_buffer[chosen] + node_slots);
  for (int& v : tree) v &= entry_mask;
  prepare_start_trees(tree.data(), 0, 1, 1);
  if (tree[usize(n)] != 2 * n - 1 || tree[0] != n) return false;
  for (int v = 1; v < 2 * n - 1; ++v)
    if (v != n && (tree[usize(v)] < n || tree[usize(v)] >= 2 * n - 1)) return false;
  renumber_internal_nodes(tree.data(), nullptr);
  std::vector<int> first(start);
  renumber_internal_nodes(first.data(), nullptr);
  if (same_tree(tree.data(), first.data())) return false;
  best = tree;
  return true;
}

}  // namespace

bool run_sector_instructions(const SectorProblem& sector, std::vector<int>& best) {
  if (seclevel >= sector_settings.levels)
    err_printf("Cannot recurse more than %i levels (change settings)", sector_settings.levels);
  const std::string text = sector_instruction_text(seclevel);
  const bool tracking = seclevel == 0 && sector_settings.track;
  const std::vector<SectorColumn> columns = sector_matrix_columns();
  if (columns.empty()) return false;
  const std::vector<std::string> names = sector_names(sector);
  const int capacity = maxtrees;
  // The level draws its own seed; the outer one comes back with the level.
  LevelScope level;
  random_seed = next_random();
  build_sector_data_set(columns, names, sector.tree);
  const CharRecord* const sector_records = char_records;
  // A tracked sector keeps the whole data set's room for trees.
  if (tracking && capacity > maxtrees) resize_tree_buffer(capacity, 0);
  ++seclevel;
  run_sector_commands(text.c_str());
  if (tracking) ntrees = 0;
  return choose_sector_tree(sector.tree, sector_records, best);
}

void check_sector_command(CommandHandler handler) {
  // A comparison of data sets would write its combined file before the
  // "nstates" that file starts with is refused: it is refused here, before
  // it writes anything.
  for (CommandHandler refused : {cmd_blocks, cmd_cnames, cmd_xperm, cmd_xcomp, cmd_tshrink, cmd_cstree, cmd_nstates,
                                 cmd_mxram, cmd_dcomp})
    if (handler == refused) {
      silent_flags = 0;
      out_endline();
      err_printf("Command %s is not valid within sectorial searches", current_command);
    }
}

double bigntax_value() {
  if (seclevel != 1 || level_records.empty() || !level_records.front()->settings.track)
    err_abort("Expression \"bigntax\" invalid in present context");
  return level_records.front()->globals.ntax_ - 1;
}
