// The main window of the tests of the tree view: a fresh window system and
// shell state, the main window open, and its tree view showing tree 0,
// unlocked, with the layout steps the hand-worked positions assume.
#pragma once
#include <string>

#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"

// Reads the data and trees of commands, then opens the window on them.
inline void open_tree_view_on(const std::string& commands) {
  reset_window_system();
  reset_shell_state();
  clear_box_record();
  run_without_echo(commands);
  shell_running = 1;
  main_window = create_window("MyWin", "QOR", main_window_proc, 0, 0, {0, 0, 1000, 700});
  window_dc(main_window).select_font("Tred", 18);
  update_client_sizes(0);
  level_step = 30;
  row_step = 14;
  view_offset_x = view_offset_y = 20;
  tree_view_mode = 1;
  shown_tree = 0;
  view_locked = 0;
  undo_position = undo_wrapped = redo_count = 0;
  view_layout_stale = 1;
}
