// The macro language and the shell fill, before main, the interfaces through
// which the layers below them store results in user arrays and show views.
// Their defaults do nothing, so a registration left out would quietly drop
// a command's results or its window.
#include <gtest/gtest.h>

#include <string>

#include "interp/macro_results.h"
#include "landmarks/landmark_views.h"
#include "macro/array_interface.h"
#include "macro/macro_language.h"
#include "macro/tag_variables.h"
#include "macro/user_vars.h"
#include "search/search_progress_view.h"
#include "trees/tree_views.h"
#include "win/progress_windows.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_view_edits.h"

TEST(ResultAndViewRegistrations, TheMacroLanguageTakesTheResultsOfTheLayersBelow) {
  EXPECT_EQ(macro_results.check_result_1d, &check_result_1d);
  EXPECT_EQ(macro_results.check_result_2d, &check_result_2d);
  EXPECT_EQ(macro_results.read_var_target, &read_var_target);
  EXPECT_EQ(macro_results.read_1d_var, &read_1d_var);
  EXPECT_EQ(macro_results.read_align_groups_var, &read_align_groups_var);
  EXPECT_EQ(macro_results.cell_value, &cell_value);
  EXPECT_EQ(macro_results.store_cell, &store_cell);
  EXPECT_EQ(macro_results.cells_are_integers, &cells_are_integers);
  EXPECT_EQ(macro_results.var_name, &var_name);
  EXPECT_EQ(macro_results.read_int_expr, &read_int_expr);
  EXPECT_EQ(macro_results.copy_var_to_tags, &copy_var_to_tags);
  EXPECT_EQ(macro_results.copy_tags_to_var, &copy_tags_to_var);
  EXPECT_EQ(macro_results.swap_trees_and_vars, &swap_trees_and_vars);
}

TEST(ResultAndViewRegistrations, TheShellShowsTheViewsOfTheLayersBelow) {
  EXPECT_EQ(search_progress_view.open, &open_search_progress);
  EXPECT_EQ(search_progress_view.fill, &fill_search_progress);
  EXPECT_EQ(search_progress_view.destroy, &destroy_search_progress);
  EXPECT_EQ(tree_views.print_tags_as_colours, &print_tags_as_colours);
  EXPECT_EQ(tree_views.note_needs_window_program, &note_needs_window_program);

  // The landmark maps go to the viewer only while the shell runs, and the
  // caption becomes the title of the view (no records: nothing to show).
  const int kept_running = shell_running;
  const std::string kept_title = preview_title;
  shell_running = 0;
  EXPECT_FALSE(landmark_views.running());
  shell_running = 1;
  EXPECT_TRUE(landmark_views.running());
  EXPECT_EQ(landmark_views.show(nullptr, nullptr, 0, "Tree 0, char. 1"), 1);
  EXPECT_EQ(preview_title, "Tree 0, char. 1");
  shell_running = kept_running;
  preview_title = kept_title;
}
