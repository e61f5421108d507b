#include "data/dataset.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "data/ckeep.h"
#include "data/constraint_records.h"
#include "data/continuous.h"
#include "data/cut_names.h"
#include "data/data_change_hooks.h"
#include "data/landmark_tables.h"
#include "data/landmark_use.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/data_status.h"
#include "data/state_permutation.h"
#include "data/tree_buffer.h"
#include "data/tree_files.h"
#include "interp/tree_report_settings.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tree_report_settings.h"
#include "data/weighting_state.h"

namespace {


// count objects of T from the low end, each constructed with its defaults.
template <class T>
T* ram_construct(size_t count) {
  T* p = ram_new<T>(count);
  for (size_t i = 0; i < count; ++i) new (p + i) T{};
  return p;
}

// count rows of `width` bytes, row pointers first.
char** ram_text_rows(size_t count, size_t width) {
  return reinterpret_cast<char**>(ram_rows_zero(count, width, 1));
}

int** ram_int_rows(size_t count, size_t ints) { return reinterpret_cast<int**>(ram_rows(count, ints, sizeof(int))); }

// A Sankoff cost matrix of M x M costs: 1 between different states, 0 on
// the diagonal.
int32_t** new_cost_matrix() {
  auto rows = reinterpret_cast<int32_t**>(ram_rows(usize(max_states), usize(max_states), sizeof(int32_t)));
  for (int i = 0; i < max_states; ++i)
    for (int j = 0; j < max_states; ++j) rows[i][j] = i == j ? 0 : 1;
  return rows;
}

void name_groups(char** names, int count) {
  for (int g = 0; g < count; ++g) std::snprintf(names[g], usize(name_length), "Group_%i", g);
}

}  // namespace

size_t data_set_bytes(size_t chars, size_t taxa, size_t width, size_t states) {
  // In 64 bits: the products of large matrices do not fit 32.
  const size_t N = chars, T = taxa, S = taxa > 0 ? 2 * taxa - 1 : 0, L = usize(name_length);
  const size_t W = width, M = states, G = usize(tag_length);
  size_t b = 112 * N + 96 * L;
  if (sankoff_allowed) b += 4 * N + N * 4 * M * M;
  b += 12 * S + T * N * W + T * L + 77 * S + 8 * T + 8 * L * S + S * G + 512;
  return b;
}

size_t estimate_data_memory() {
  const size_t N = usize(nchar), W = usize(cell_width);
  size_t e = 5 * (data_set_bytes(N, usize(ntax), W, usize(max_states)) / 4);
  if (max_links > 0) {
    const size_t K = usize(max_links);
    e += 8 * N + 8 * K * N + 32 * W * K * N + 8 * W * W * K * N;
  }
  if (mxram_proportion > 0.0) e = static_cast<size_t>(static_cast<double>(e) * mxram_proportion);
  out_printf("Matrix (%ix%i, %i states). ", nchar, ntax, max_states);
  out_string("Memory required for data: ");
  print_mbytes(e);
  out_newline();
  if (mxram_proportion > 0.0) {
    out_printf("N.B.: allocating no less than %.2f of expected RAM", mxram_proportion);
    out_newline();
  }
  return e;
}

void allocate_data_set() {
  // 1. Flags of the previous data set.
  wt_set_count = 0;
  block_names_given = 0;
  tree_vault_size = 0;
  ncomplexes = 0;
  char_links = nullptr;
  char_complex = nullptr;
  forget_constraints();
  any_sankoff = 0;

  const size_t N = usize(nchar), T = usize(ntax), S = usize(node_slots), L = usize(name_length);

  // 2. Character records and group names.
  char_records = ram_construct<CharRecord>(N);
  kept_char_records = ram_construct<CharRecord>(N);
  tree_groups_defined = ram_new_zero<uint32_t>(usize(tree_group_words));
  tree_group_names = ram_text_rows(usize(tree_group_count), L);
  taxon_group_names = ram_text_rows(32, L);
  char_group_names = ram_text_rows(32, L);

  // 3. Cost matrices of Sankoff characters.
  if (sankoff_allowed) {
    for (size_t c = 0; c < N; ++c) {
      for (CharRecord* record : {&char_records[c], &kept_char_records[c]}) {
        record->cont_max_steps = -1.0;
        record->cont_min_steps = -1.0;
        record->continuous_score = 0.0;
        record->cost_matrix = new_cost_matrix();
      }
    }
  }

  // 4. The matrix: a row pointer per node slot, rows for the terminals.
  matrix_rows = ram_new_zero<unsigned char*>(S);
  const size_t row_bytes = N * usize(cell_width);
  for (int t = ntax - 1; t >= 0; --t) matrix_rows[t] = static_cast<unsigned char*>(ram_alloc(row_bytes));

  // 5.
  detect_named_complexes(0);

  // 6. Names.
  taxon_names = ram_new_zero<char*>(S + 1);
  undo_trees = ram_int_rows(10, S);
  for (int t = ntax - 1; t >= 0; --t) {
    taxon_names[t] = static_cast<char*>(ram_alloc(L));
    taxon_names[t][0] = 0;
  }
  saved_taxon_names = taxon_names;

  // 7.
  taxon_active = static_cast<unsigned char*>(ram_alloc(S));
  taxon_work_bytes = static_cast<unsigned char*>(ram_alloc(S));

  // 8. Work arrays.
  node_work_c = ram_new<int>(S);
  first_child = ram_new<int>(S + 1);
  second_child = ram_new<int>(S + 1);
  scratch_tree = ram_new<int>(S);
  next_sister = ram_new<int>(S);
  node_work_a = ram_new<int>(S);
  child_counts = ram_new<int>(S);
  node_map = ram_new<int>(S);
  node_list = ram_new<int>(S);
  node_marks = ram_new<int>(S);
  node_work_b = ram_new<int>(S);
  char_work_doubles = ram_new<double>(N);
  char_work_pairs = static_cast<unsigned char*>(ram_alloc_aligned(N * 8, 8));
  char_pack_index = ram_new<int>(N);
  node_view_marks = static_cast<unsigned char*>(ram_alloc_zero(S));
  taxon_marks = ram_new<int>(T);

  // 9. Groups of tshrink.
  shrink_groups = nullptr;
  next_shrink_group = 0;
  shrunk_group_count = 0;
  // A reference of `xcomp` belongs to the data it was taken on.
  xcomp_reference = 0;
  if (shrink_on) {
    shrink_on = 1;
    shrink_groups = ram_construct<ShrinkGroup>(T);
    const size_t words = (T + 31) / 32;
    for (int t = ntax - 1; t >= 0; --t) {
      shrink_groups[t].taxa = ram_new_zero<uint32_t>(words);
      shrink_groups[t].name = static_cast<char*>(ram_alloc_zero(L));
    }
  }

  // 10. Text diagrams and the tree view.
  diagram_work_a = ram_new<int>(S);
  diagram_work_b = ram_new<int>(S);
  diagram_work_c = ram_new<int>(S);
  diagram_taxa = ram_new<int>(T);
  diagram_work_d = ram_new<int>(S);
  diagram_work_e = ram_new<int>(S);
  node_labels = ram_text_rows(S, 2 * L);
  saved_node_labels = node_labels;
  view_node_a = ram_new<int>(S);
  view_node_b = ram_new<int>(S);

  // 11.
  alloc_tree_tags();

  // 12. Implied weighting.
  data_set_hooks.lay_out_weighting();

  // 13.
  data_set_hooks.lay_out_sector_levels();
}

void complete_data_set() {
  if (!building_sector_data) make_cut_names_unique();
  data_set_hooks.build_taxonomy();
  minmax_valid = 0;
  update_minmax_cache();
  // The reduced data set of a sector takes none of the user's kept
  // character settings (its characters are the sector's fields).
  if (!building_sector_data) {
    // ckeep needs loaded data; the data set counts as loaded for the call.
    struct LoadedForCall {
      LoadedForCall() { data_loaded_lock = -1; }
      ~LoadedForCall() { data_loaded_lock = 0; }
    } loaded;
    cmd_ckeep();
  }
  outgroup = 0;
  ram_lock(&data_lock);

  // The loaded-data layer: tree buffer, slot records, hash chains, groups,
  // selections.
  maxtrees = 100;
  ntrees = 0;
  const size_t S = usize(node_slots), trees = usize(maxtrees);
  tree_buffer = ram_int_rows(trees, S);
  tree_slot_records = ram_construct<TreeSlotRecord>(trees);
  for (size_t i = 0; i < trees; ++i) tree_slot_records[i].tree = tree_buffer[i];
  tree_hash_table = ram_construct<TreeSlotRecord>(tree_hash_size);
  tree_groups = reinterpret_cast<uint32_t**>(ram_rows_zero(trees, usize(tree_group_words), sizeof(uint32_t)));
  taxon_groups = ram_new_zero<uint32_t>(usize(ntax));
  char_groups = ram_new_zero<uint32_t>(usize(nchar));
  name_groups(tree_group_names, tree_group_count);
  name_groups(taxon_group_names, 32);
  name_groups(char_group_names, 32);
  std::memset(tree_groups_defined, 0, usize(tree_group_words) * sizeof(uint32_t));
  taxon_groups_defined = 0;
  char_groups_defined = 0;
  scope_taxa = ram_new_zero<int>(S);
  scope_trees = ram_new<int>(trees);
  for (size_t i = 0; i < trees; ++i) scope_trees[i] = 1;
  scope_chars = ram_new_zero<int>(usize(nchar));
  // The closest-name table goes with the loaded data unless it is held below
  // them under its own lock.
  if (name_match_table && name_match_lock == 0) {
    name_match_table = nullptr;
    alloc_name_match_table(26, 26);
  }
  ram_lock(&data_loaded_lock);

  reset_clustersize();
  // The settings that follow the user's data stay those of the whole data
  // set while a sector's reduced data set is current.
  if (building_sector_data) return;
  data_set_hooks.reset_weighting_function();
  data_set_hooks.set_default_search_level();
  shell_hooks.batch_take_dimensions();
}

namespace {

// The arena's block is given back (mxram, a reader that grows the arena):
// the data set goes first, as with xwipe, and every pointer of the data set
// into the old block is forgotten, so that nothing reads freed memory.
void release_data_with_arena() {
  discard_data();
  for (char*** names : {&taxon_names, &saved_taxon_names, &taxon_group_names, &char_group_names, &char_names,
                        &block_names, &tree_group_names, &node_labels, &saved_node_labels})
    *names = nullptr;
  for (int** ints : {&first_child, &second_child, &scratch_tree, &next_sister, &node_list, &child_counts,
                     &node_work_a, &node_map, &node_marks, &node_work_b, &node_work_c, &char_pack_index,
                     &diagram_work_a, &diagram_work_b, &diagram_work_c, &diagram_taxa, &diagram_work_d,
                     &diagram_work_e, &view_node_a, &view_node_b, &taxon_marks, &scope_taxa, &scope_trees,
                     &scope_chars, &char_wt_set})
    *ints = nullptr;
  for (unsigned char** bytes : {&taxon_active, &taxon_work_bytes, &char_work_pairs, &node_view_marks, &char_iw_flags,
                                &char_constant_weight})
    *bytes = nullptr;
  for (uint32_t** words : {&taxon_groups, &char_groups, &tree_groups_defined}) *words = nullptr;
  for (double** values : {&char_work_doubles, &weighting_table, &char_concavity}) *values = nullptr;
  state_names = nullptr;
  char_records = kept_char_records = iw_char_records = nullptr;
  matrix_rows = nullptr;
  tree_buffer = undo_trees = nullptr;
  tree_groups = nullptr;
  tree_slot_records = tree_hash_table = nullptr;
  shrink_groups = nullptr;
  scale_records = nullptr;
  wt_set_count = 0;
  data_set_hooks.forget_weighting_tables();
  forget_link_tables();
}

const bool data_set_follows_arena = on_arena_recreation(release_data_with_arena);

}  // namespace

void discard_data() {
  if (data_lock == 0) return;
  data_set_hooks.unlink_complexes();
  // The link tables lie under the data lock.
  forget_link_tables();
  data_set_hooks.forget_individual_concavities();
  taxonomic_outgroup = -1;
  tree_vault_size = 0;
  data_set_hooks.reset_landmark_data();
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&data_lock);
  tree_tags_present = 0;
  data_lock = 0;
  data_loaded_lock = 0;
  tree_group_next = 0;
  search_lock = 0;
  char_names_lock = 0;
  minmax_lock = 0;
  forget_constraints();
  opt_lock = 0;
  minmax_valid = 0;
  config_count = 0;
  landmark_chars_used = 0;
  ntrees = 0;
  block_count = 0;
  tree_file_data_discarded();
  forget_xperm();
  // What pointed into the released layers is gone with them.
  char_names = nullptr;
  state_names = nullptr;
  block_names = nullptr;
  relock_name_match_table();
}

void relock_name_match_table() {
  if (!name_match_table || name_match_lock) return;
  // The old table went with the layer it lay in.
  name_match_table = nullptr;
  const size_t table_bytes = 27 * 27 * 4 * sizeof(int) + 64;
  if (ram_free_bytes() < table_bytes) return;  // no room: matching goes off
  alloc_name_match_table(26, 26);
  ram_lock(&name_match_lock);
}

void wipe_data_set() {
  forbid_data_loss_in_resampling();
  discard_data();
  ntax = nchar = node_slots = node_slots_less_one = 0;
  // The tree view and the editor showed the data set that went.
  shell_hooks.reset_view_state();
  shell_hooks.reset_data_editor();
}

void cmd_xwipe() {
  forbid_data_loss_in_resampling();
  if (data_loaded()) {
    warn_user("Data from:\n\n      ", data_title, "\n\nwill be erased from memory");
    shell_hooks.warn_unsaved_data("erasing it");
  }
  wipe_data_set();
}

void reset_new_data_records() {
  block_names = nullptr;
  state_names = nullptr;
  char_names = nullptr;
  scale_records = nullptr;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& record = char_records[c];
    int32_t** costs = record.cost_matrix;
    record = CharRecord{};
    record.cost_matrix = costs;
    if (sankoff_allowed) {
      record.cont_min_steps = -1.0;
      record.cont_max_steps = -1.0;
      record.continuous_score = 0.0;
      if (costs)
        for (int i = 0; i < max_states; ++i)
          for (int j = 0; j < max_states; ++j) costs[i][j] = i == j ? 0 : 1;
    }
  }
  std::memset(taxon_active, 1, static_cast<size_t>(node_slots));
}

void begin_new_data_set() {
  forbid_data_loss_in_resampling();
  if (data_lock)
    discard_data();
  else
    data_set_hooks.reset_landmark_data();
  // The closest-name table is laid out again with the new data set.
  if (name_match_table) ram_unlock_if_held(&name_match_lock);
  shell_hooks.reset_view_state();
  shell_hooks.reset_data_editor();
  data_changed = 0;
  landmark_chars_used = 0;
  continuous_count = 0;
  types_read = 0;
}

void forget_partial_data_set() {
  if (data_lock && !data_loaded_lock) ram_unlock_if_held(&data_lock);
  data_lock = 0;
  ntax = nchar = node_slots = node_slots_less_one = 0;
  block_count = 0;
  ntrees = 0;
  block_names = nullptr;
  scale_records = nullptr;
  // What the failed read took goes; the closest-name table comes back.
  ram_drop_temporaries();
  relock_name_match_table();
}

void restore_taxon_names_ptr() {}
