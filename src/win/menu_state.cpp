// Which menu items are available and which carry a check mark, recomputed
// from the program state on every paint of the main window. While menus are
// set to batch every item stays available, so that any action can be
// recorded, except the ones that make no sense in a batch.
#include "data/constraint_records.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/link_tables.h"
#include "data/tree_files.h"
#include "interp/tree_report_settings.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "interp/command_loop.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/display_buffer.h"
#include "interp/timers.h"
#include "macro/macro_language.h"
#include "search/keep_trees.h"
#include "interp/tree_report_settings.h"
#include "landmarks/landmark_data.h"
#include "data/link_tables.h"
#include "trees/constraints.h"
#include "trees/taxonomy.h"
#include "weights/implied_weights.h"
#include "win/data_view_resets.h"
#include "win/shell_state.h"
#include "win/tree_metafile.h"
#include "win/window_shell.h"

namespace {

bool batch_flag_cleared = false;

bool in_batch() { return recording_actions && !batch_flag_cleared; }

void enable_all(bool available, std::initializer_list<int> ids) {
  for (int id : ids) enable_menu_id(available, id);
}

void direct(bool enabled, std::initializer_list<int> ids) {
  for (int id : ids) enable_menu_item(main_menu, id, enabled);
}

// The rows that both modes apply through the wrappers (from 654 on).
void common_rows() {
  const bool data = data_loaded();
  const bool output_open = !log_name.empty();
  enable_all(data && nchar > 0, {654});
  enable_all(data && nchar > 0, {656, 707});
  enable_all(nchar > 1, {914});
  enable_all(data && sankoff_allowed, {209});
  enable_all(tree_file != nullptr, {892, 721});
  enable_all(tree_file == nullptr, {934, 935, 936, 891});
  enable_all(output_open, {502, 832});
  enable_all(data, {641, 712, 715, 689, 294, 763, 725});
  enable_all(ntrees > 1, {829, 281, 750, 688, 693, 820});
  enable_all(ntrees > 1 || (ntrees == 1 && !aw_on), {618});
  enable_all(char_names != nullptr, {708, 706});
}

void normal_rows() {
  const bool data = data_loaded();
  const bool landmarks = config_count > 0;
  // Character dependences.
  if (!data || max_links != 0) {
    direct(true, {995});
    enable_menu_id(data && named_complex_mode != -1, 990);
    check_menu_id(!(max_links > 1 || named_complex_mode < 1), 990);
    enable_menu_id(!data, 988);
    check_menu_id(max_links != 0, 988);
    enable_menu_id(max_links != 0, 996);
    // Rules stay defined while links are switched off, so the items that
    // switch them back on stay enabled.
    bool rules_defined = false;
    for (int c = 0; data && char_links && c < nchar && !rules_defined; ++c) rules_defined = char_has_link_rules(c) != 0;
    const bool complexes_defined = max_links != 0 && rules_defined;
    enable_all(complexes_defined, {989, 991, 992, 993, 994, 998});
    check_menu_id(complexes_defined && !links_inactive, 994);
  } else {
    enable_menu_item(main_menu, 995, false);
  }
  enable_all(tree_tags_present != 0, {997, 962, 963, 803, 978, 944});
  enable_all(data, {655, 657, 697, 747, 654, 656, 707, 708, 798, 789, 790, 910, 975, 597, 918});
  enable_all(true, {985, 974, 24, 150, 827, 871, 872, 851, 174, 847, 206, 929});
  enable_all(continuous_count > 0, {982});
  enable_all(data && ntrees > 0 && char_names != nullptr, {981});
  enable_all(data, {987});
  enable_all(data && kimp_on && !aw_on, {970});
  enable_all(!landmarks && !aw_on, {270});
  enable_all(landmarks, {946, 968, 948, 977});
  enable_all(ntrees > 0, {971, 346, 132, 953, 954, 952, 789, 903, 612, 729, 719, 18, 283, 694, 740});
  enable_all(tree_metafile_open(), {593});
  enable_all(continuous_count == 0 && !landmarks, {104, 976});
  enable_all(!tree_view_mode && display_shown_count() > 0, {267});
  enable_all(!aw_on, {671});
  enable_all(constraint_lock != 0 && ntrees > 0, {672});
  enable_all(!tree_view_mode, {924});
  enable_all(action_count > 0, {814, 826, 811, 812, 813});
  enable_all(constraint_lock != 0, {790});
  enable_all(nchar > 0, {798});
  enable_all(block_count > 0, {470, 911});
  enable_all(block_count > 0 && nchar > 0, {905});
  enable_all(taxonomy_on != 0, {950, 957});
  enable_all(xcomp_reference != 0, {901, 902});
  common_rows();
  enable_all(true, {822, 824, 830, 711, 831, 930, 949, 845, 809});
  enable_all(false, {810});
}

void batch_rows() {
  batch_flag_cleared = true;
  enable_all(false, {995, 986, 985, 982, 981, 974, 970, 946, 24,  150, 950, 957, 267, 789, 918, 814,
                     827, 871, 870, 872, 851, 174, 847, 470, 132, 929, 910, 206, 924, 962, 963, 822, 824, 830});
  enable_all(true, {971, 968, 948, 593, 104, 976, 977, 671, 672, 346, 790});
  enable_all(action_count > 0, {826, 811, 812, 813});
  batch_flag_cleared = false;
  common_rows();
  direct(false, {106, 831, 930, 830, 740, 798, 747, 809, 711, 641, 949});
  direct(true, {763, 810});
  bool dimensions_fit = batch_max_trees > 0 && batch_max_taxa == ntax;
  direct(dimensions_fit, {612, 845});
}

void check_marks() {
  check_menu_id(show_user_scale && continuous_count > 0, 982);
  check_menu_id(name_output_length < 0, 956);
  check_menu_id(gaps_as_missing, 945);
  check_menu_id(new_line_every_tag, 24);
  check_menu_id(report_on, 751);
  check_menu_id(cell_width == 1 && types_read == type_dna, 896);
  check_menu_id(cell_width == 4 && types_read == type_protein, 900);
  check_menu_id(cell_width == 1 && types_read == type_numeric, 897);
  check_menu_id(cell_width == 2 && types_read == type_numeric, 898);
  check_menu_id(cell_width == 4 && types_read == type_numeric, 899);
  check_menu_id(view_locked, 174);
  check_menu_id(optional_tables, 703);
  check_menu_id(silent_flags & 1, 929);
  check_menu_id(tag_storing, 802);
  check_menu_id(absincl_on, 700);
  check_menu_id(auto_shift, 930);
  check_menu_id(preview_trees, 711);
  check_menu_id(tools_shown, 835);
  check_menu_id(macros_on, 675);
  check_menu_id(pauses_allowed, 949);
  check_menu_id(quick_collapse, 557);
  check_menu_id(!naked, 302);
  check_menu_id(action_watch_on, 704);
  check_menu_id(warn_dialogs, 705);
  check_menu_id(taxname_on, 821);
  check_menu_id(store_new_files, 824);
  check_menu_id(colour_mapping, 830);
  check_menu_id(kimp_on, 969);
  check_menu_id(show_char_names, 706);
  check_menu_id(tree_view_mode, 612);
}

}  // namespace

void enable_menu_id(int available, int id) {
  enable_menu_item(main_menu, id, available || in_batch());
}

void check_menu_id(int on, int id) { check_menu_item(main_menu, id, on != 0); }

void update_menu_state() {
  if (!main_menu) return;
  if (recording_actions) batch_rows();
  else normal_rows();
  check_marks();
  draw_menu_bar(main_window);
}
