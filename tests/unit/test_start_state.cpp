// Every test starts from the state of a fresh process: the command loop set
// up and quiet, no data and no stored trees, the next matrix read as at
// start (numbers, gaps as a state, room for cost matrices), and the settings
// of the readers, the weighting modes and the searches as they were before
// the first test ran.
// ctest runs each test in a process of its own; this keeps a run of the
// whole test program in one process (in any order, and more than once)
// telling the same story.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <tuple>

#include "data/auto_save.h"
#include "data/constraint_records.h"
#include "data/data_status.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/landmark_use.h"
#include "data/lik_settings.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/command_loop.h"
#include "interp/data_sizes.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "landmarks/realignment.h"
#include "links/iiw_settings.h"
#include "platform/platform.h"
#include "search/bbreak.h"
#include "search/drift.h"
#include "search/keep_trees.h"
#include "search/mult.h"
#include "search/pinon_fijo.h"
#include "search/ratchet.h"
#include "search/rebuild.h"
#include "search/search_progress.h"
#include "search/sectors.h"
#include "search/tree_fusing.h"
#include "search/xmult.h"
#include "trees/resampling.h"
#include "weights/auto_weighting.h"
#include "weights/costs.h"
#include "weights/implied_weights.h"

namespace {

// The settings a test may change through a command or by hand and that
// outlive it.
auto start_settings() {
  return std::tie(
      // Readers, output and the command loop.
      missing_mask, missing_test_mask, max_states, max_links, maxtrees, taxname_on, name_length,
      name_output_length, absincl_on, naked, narrow_trees, report_on, warn_dialogs, pause_on, silent_flags,
      output_mode, watch_on, break_on, from_gui, menu_scope, random_seed, screen_lines, screen_columns, stop_state,
      timeout, input_getc, input_ungetc, macros_on, macro_literal_quotes, shrink_on, optional_tables,
      print_int_table, print_real_table,
      // Weighting and the engine.
      kimp_on, xkimp_on, kval, aw_on, temp_collapse, collapse_rule_fn, swapping_flag, asymmetric_sankoff,
      add_steps_from_branch, node_steps, subtree_field_steps, subtree_cont_steps, held_trees, held_tree_capacity,
      // The searches' settings and what runs now.
      mult_settings, swap_settings, ratchet_settings, drift_settings, fuse_settings, pinon_settings,
      sector_settings, xmult_settings, rebuild_settings, resample_settings, qnelsen_settings, sibyl_settings,
      lik_settings, aw_settings, iiw_settings, ratchet_iteration_setting, subopt, rsubopt, randomize_insertion,
      outgroup_randomized, search_running, search_progress_meter, macro_progress_on, seclevel, sector_stop_flag,
      iterating_reconstructions, tables_to_arrays, keep_view, exstatus, scope_taxa, scope_chars, scope_trees,
      first_report_pending, header_suppressed, poll_clock, last_report_clock, search_start_clock,
      console_line_clock,
      // Constraints.
      constraints_on, two_tier_wagner, assume_compatible, search_constraints_on, constraint_state_kept,
      constraint_groups_on, constraint_tree_on, constraint_tree, floating_taxa, pos_constraint_count,
      pos_constraint_words, pos_constraint_sets, neg_constraint_count, neg_constraint_words, neg_constraint_sets,
      // Landmarks.
      lmark_lines, lmark_maxpoints, lmark_cells, lmark_intervals, lmark_shake, lmark_nest, lmark_nest_window,
      lmark_iterate, lmark_maxiters, lmark_itercut, lmark_maxprec, lmark_termpoints, lmark_termpoints_only,
      lmark_skip, lmark_shrink, lmark_inscale, lmark_lowmem, lmark_confsample, lmark_lookahead, lmark_refine_depth,
      lmark_refine_iters, lmark_slow_wagner, error_margin, error_stage_count, error_stage_stdd, lmark_report_errors,
      lmark_threads, xthreads, lmark_showhtus, lmark_showhtu_node, lmark_volume, non_landmark_warned, realign_cycles,
      realign_level, realign_scaling, realign_warned,
      // Auto-save and the batch files of the window program.
      auto_save_on, auto_save_name, auto_save_count, auto_save_stamp, data_changed, batch_max_taxa, batch_max_chars, batch_max_trees, batch_max_scoped, batch_use_names,
      batch_defined);
}
using StartValues = decltype(std::apply([](auto&... v) { return std::make_tuple(v...); }, start_settings()));

class StartState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    init_interpreter();
    // Taken before the first test, once the command loop is set up.
    if (!at_start) {
      at_start = start_settings();
      std::copy(std::begin(error_stage_start), std::end(error_stage_start), error_starts.begin());
      std::copy(std::begin(error_stage_margin), std::end(error_stage_margin), error_margins.begin());
    }
    // What an earlier test left unsent goes out before this one captures.
    out_flush();
    echo_on = 0;
    // A key press or Ctrl-C that an earlier test left unread is not this one's.
    clear_events();
    drop_stored_trees_from(0);
    discard_data();
    // Landmark tests that build their configurations by hand hold no data
    // lock: the engine would optimise their landmarks on the next tree.
    landmark_chars_used = 0;
    config_count = 0;
    start_settings() = *at_start;
    std::copy(error_starts.begin(), error_starts.end(), std::begin(error_stage_start));
    std::copy(error_margins.begin(), error_margins.end(), std::begin(error_stage_margin));
    // Step matrices outlive data sets.
    for (StepMatrix& matrix : step_matrices) matrix = StepMatrix{};
    seed_random();
    // A test that read DNA or proteins left the cell width of its states.
    if (cell_width != 2) interpreter_loop("nstates 16;");
    data_type = type_numeric;
    gaps_as_missing = 0;
    sankoff_allowed = 1;
  }

  std::optional<StartValues> at_start;
  std::array<int, max_error_stages + 1> error_starts{};
  std::array<double, max_error_stages + 1> error_margins{};
};

struct RegisterStartState {
  RegisterStartState() { ::testing::UnitTest::GetInstance()->listeners().Append(new StartState); }
};
const RegisterStartState register_start_state;

}  // namespace
