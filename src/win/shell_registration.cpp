// The shell's part in the interpreter: menu actions and their recording, the
// tree view left on an error, the progress windows and their events, the
// recent files, and what it undoes when a command is abandoned; and the
// search progress window, the views of the tree commands and the landmark
// viewer.
#include "data/tree_buffer.h"
#include "interp/command_hooks.h"
#include "interp/tree_report_settings.h"
#include "win/data_view_resets.h"
#include "win/progress_windows.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/tree_metafile.h"
#include "landmarks/landmark_views.h"
#include "search/search_progress_view.h"
#include "trees/tree_views.h"
#include "win/landmark_viewer.h"
#include "win/tree_layout.h"
#include "win/tree_view_edits.h"
#include "interp/command_table.h"
#include "win/command_handlers.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  // The batch dimensions follow every new layout of the tree buffer.
  after_tree_layout = batch_take_dimensions;
  shell_hooks.leave_tree_view = leave_tree_view;
  shell_hooks.recorded_action_name = recorded_action_name;
  shell_hooks.pump_progress_dialog = pump_progress_dialog;
  shell_hooks.leave_tree_view_once = leave_tree_view_once;
  shell_hooks.scroll_display_to_end = scroll_display_to_end;
  shell_hooks.redraw_main_window = redraw_main_window;
  shell_hooks.check_batch_room = check_batch_room;
  shell_hooks.init_action_scope = init_action_scope;
  shell_hooks.clear_search_mark = clear_search_mark;
  shell_hooks.set_menus_normal = set_menus_normal;
  shell_hooks.select_action_scope = select_action_scope;
  shell_hooks.batch_replay_ended = batch_replay_ended;
  shell_hooks.add_old_file = add_old_file;
  shell_hooks.run_batch_file = run_batch_file;
  shell_hooks.close_svg_file = close_svg_file;
  shell_hooks.open_wait_window = open_wait_window;
  shell_hooks.open_progress_bar = open_progress_bar;
  shell_hooks.reset_view_state = reset_view_state;
  shell_hooks.reset_data_editor = reset_data_editor;
  shell_hooks.warn_unsaved_data = warn_unsaved_data;
  shell_hooks.batch_take_dimensions = batch_take_dimensions;
  shell_hooks.view_search = shell_view_search;
  shell_hooks.open_tree_metafile = open_tree_metafile;
  shell_hooks.close_tree_metafile = close_tree_metafile;
  shell_hooks.show_tree = [](const int* tree, int start, const char* title, int* answer) {
    if (tree_metafile_open()) {
      draw_tree_to_metafile(tree, start);
      return false;
    }
    if (!(graphic_tree_window && shell_running)) return false;
    int key = edit_tags_interactively(const_cast<int*>(tree), start, tag_editing != 0, title);
    if (key == 2) return false;
    *answer = key == 0 ? 1 : key;
    return true;
  };
  search_progress_view.open = open_search_progress;
  search_progress_view.fill = fill_search_progress;
  search_progress_view.destroy = destroy_search_progress;
  tree_views.print_tags_as_colours = print_tags_as_colours;
  tree_views.note_needs_window_program = note_needs_window_program;
  landmark_views.running = [] { return shell_running != 0; };
  landmark_views.show = [](const int* tree, LandmarkRecord* records, int count, const char* caption) {
    preview_title = caption;
    return show_landmark_viewer(tree, records, count);
  };
  register_abandon_step(AbandonStep::shell, reduce_interface_flags);
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  register_commands({
      {"window", cmd_window, 0, topic_output | topic_various},
      {"getfname", cmd_getfname, 0, topic_scripts},
      {"opendlg", cmd_opendlg, 0, topic_scripts},
  });
  return true;
}();

}  // namespace
