// The layers above the interpreter fill its hooks before main; nothing names
// their registration files, so a build that leaves one out of a program
// would quietly stop resetting that layer after an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/format_readers.h"
#include "data/nexus_reader.h"
#include "data/resampling_marks.h"
#include "data/shrunk_trees.h"
#include "data/solo_character.h"
#include "data/state_permutation.h"
#include "data/taxon_renaming.h"
#include "engine/engine_interface.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/run_state.h"
#include "interp/tree_diagram.h"
#include "landmarks/landmark_data.h"
#include "macro/array_interface.h"
#include "macro/macro_language.h"
#include "search/search_state.h"
#include "test_support.h"
#include "trees/resampling.h"
#include "weights/auto_weighting.h"
#include "win/data_view_resets.h"
#include "win/progress_windows.h"
#include "win/shell.h"

// Checks the wiring between the interpreter and the layers above it from three sides. The first
// test compares registered pointers with the functions expected there, the second swaps the
// abandon steps for recorders to see which run and in what order, and the third sends a bad
// command through the interpreter and looks at the state left behind. The hooks and step tables
// are globals shared by the whole program, so a test that replaces an entry has to put the old one
// back before it ends.
TEST(LayerRegistrations, EveryLayerFillsItsPartBeforeMain) {
  EXPECT_EQ(engine_hooks.restore_weights, &restore_char_weights);
  EXPECT_EQ(macro_hooks.print_loop_position, &print_loop_position);
  EXPECT_EQ(macro_hooks.print_context, &print_macro_context);
  EXPECT_EQ(macro_hooks.loop_level, &get_loop_level);
  EXPECT_EQ(macro_hooks.cursor, &get_macro_cursor);
  EXPECT_EQ(macro_hooks.set_level_base, &set_level_base);
  EXPECT_EQ(macro_hooks.peek_nonblank, &peek_nonblank_macro);
  EXPECT_EQ(data_hooks.ends_nexus_block, &nexus_command_block_end);
  EXPECT_EQ(data_hooks.read_nexus_file, &read_nexus_file);
  EXPECT_EQ(data_hooks.wipe, &wipe_data_set);
  EXPECT_EQ(data_hooks.solo_character_off, &solo_character_off);
  EXPECT_EQ(diagram_shrinking.shrink, &shrink_diagram_tree);
  EXPECT_EQ(diagram_shrinking.unshrink, &unshrink_diagram_tree);
  EXPECT_EQ(data_hooks.rename_taxa, &rename_taxa);
  EXPECT_EQ(data_hooks.undo_xperm, &undo_xperm);
  EXPECT_EQ(weights_hooks.after_command, &aw_note_time_limits);
  EXPECT_EQ(arena_hooks.stop_threads, &release_search_workers);
  EXPECT_EQ(macro_hooks.copy_int_table, &copy_int_table_to_array);
  EXPECT_EQ(search_hooks.prepare_command, &prepare_search_command);
  EXPECT_EQ(search_hooks.reset_state, &reset_search_state);
  EXPECT_EQ(search_hooks.hide_progress_window, &hide_progress_window);
  EXPECT_EQ(shell_hooks.leave_tree_view, &leave_tree_view);
  EXPECT_EQ(shell_hooks.pump_progress_dialog, &pump_progress_dialog);
  EXPECT_EQ(shell_hooks.redraw_main_window, &redraw_main_window);
  EXPECT_EQ(shell_hooks.run_batch_file, &run_batch_file);
  EXPECT_EQ(shell_hooks.open_progress_bar, &open_progress_bar);
  EXPECT_EQ(shell_hooks.warn_unsaved_data, &warn_unsaved_data);
  EXPECT_EQ(shell_hooks.add_old_file, &add_old_file);
  EXPECT_EQ(shell_hooks.view_search, &shell_view_search);
  EXPECT_EQ(trees_hooks.forbid_in_resampling, &forbid_in_resampling);
  EXPECT_EQ(registered_abandon_step(AbandonStep::shell), &reduce_interface_flags);
  EXPECT_EQ(registered_abandon_step(AbandonStep::macro_errors), &clear_macro_error_flags);
  // These steps are checked only for being filled: a null entry fails, but a different function in
  // the slot would pass.
  for (AbandonStep step : {AbandonStep::complexes, AbandonStep::landmark_reading, AbandonStep::resampling,
                           AbandonStep::macro_iterations, AbandonStep::searches})
    EXPECT_NE(registered_abandon_step(step), nullptr) << static_cast<int>(step);
  // The cast walks the enum by number, which relies on the set-up steps being numbered from 0
  // without gaps up to the count.
  for (int step = 0; step < set_up_step_count; ++step)
    EXPECT_NE(registered_set_up_step(static_cast<SetUpStep>(step)), nullptr) << step;
}

namespace {

// Kept at namespace scope because a registered step is a plain function pointer without arguments
// and has nowhere else to leave its record.
std::vector<int> steps_run;
// The step is a template argument, so each instantiation is a separate function that knows its own
// number.
template <AbandonStep step>
void record_step() {
  steps_run.push_back(static_cast<int>(step));
}

}  // namespace

TEST(LayerRegistrations, AnAbandonedCommandUndoesEachLayerOnceInTheWrittenOrder) {
  using S = AbandonStep;
  // Both the list of steps to replace and the expected order of running; reordering it changes
  // what the test demands.
  const std::vector<S> layers = {S::complexes,      S::landmark_reading, S::macro_errors, S::resampling,
                                 S::macro_iterations, S::searches,        S::shell};
  std::vector<void (*)()> kept;
  // Has to run before the registrations below, which overwrite these pointers. Entry i of kept
  // belongs to layers[i].
  for (S step : layers) kept.push_back(registered_abandon_step(step));
  // Written out one by one because a template argument must be a constant, which a loop variable
  // is not.
  register_abandon_step(S::complexes, record_step<S::complexes>);
  register_abandon_step(S::landmark_reading, record_step<S::landmark_reading>);
  register_abandon_step(S::macro_errors, record_step<S::macro_errors>);
  register_abandon_step(S::resampling, record_step<S::resampling>);
  register_abandon_step(S::macro_iterations, record_step<S::macro_iterations>);
  register_abandon_step(S::searches, record_step<S::searches>);
  register_abandon_step(S::shell, record_step<S::shell>);
  feed_input("");
  // The counter may already be above zero from earlier commands, so only its growth is compared.
  const int abandoned = abandoned_commands;
  steps_run.clear();
  EXPECT_EQ(guarded_call([] { abandon_command(); }), 0);
  // Restored before the results are compared, so later tests in the same process find the real
  // steps again.
  for (size_t i = 0; i < layers.size(); ++i) register_abandon_step(layers[i], kept[i]);
  std::vector<int> expected;
  for (S step : layers) expected.push_back(static_cast<int>(step));
  // Comparing whole vectors catches a skipped, repeated or swapped step: one step run twice would
  // give eight entries against seven.
  EXPECT_EQ(steps_run, expected);
  EXPECT_EQ(abandoned_commands, abandoned + 1);
}

TEST(LayerRegistrations, AnErrorInACommandLeavesNoSectorLevelNorRunningSearch) {
  init_interpreter();
  // Both start non-zero so that the zeros expected at the end can only come from a reset.
  seclevel = 2;
  search_running = 1;
  std::string out = run_commands("bogus;");
  // Shows that the error was really raised, so the checks below concern the state after a failed
  // command.
  EXPECT_NE(out.find("Unknown command: bogus"), std::string::npos) << out;
  EXPECT_EQ(seclevel, 0);
  EXPECT_EQ(search_running, 0);
}
