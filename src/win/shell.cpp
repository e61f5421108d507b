#include "win/shell.h"

#include "interp/errors.h"
#include "interp/timers.h"
#include "platform/platform.h"

// The console program has no window: display updates are no-ops, the recent
// files list is not kept and batch menus are refused.
void add_old_file(const char*, int) {}
void leave_tree_view_once() {}
void leave_tree_view() {}
void scroll_display_to_end() {}
void redraw_main_window() {}
void clear_search_mark() {}
int check_batch_room() { return 0; }
void init_action_scope() {}
void set_menus_normal() {}
void run_batch_file() { err_abort("Sorry, batch-menu files need the Windows interface"); }
void close_svg_file() {}
void reduce_interface_flags() {}

int open_progress_bar(const char* text, int left, int top, int step, int low, int high) {
  int window = create_progress_window(ProgressKind::bar);
  ProgressWindowModel& model = progress_window_model();
  model.title = "QOR running status... ";
  model.message = text ? text : "";
  model.bar_low = low;
  model.bar_high = high;
  model.bar_step = step;
  model.bar_position = low;
  model.has_pause_button = true;
  model.pause_button_shown = pauses_allowed != 0;
  model.pause_button_text = "Pause";
  move_progress_window(left, top);
  return window;
}

int open_wait_window(const char* text) {
  int window = create_progress_window(ProgressKind::wait);
  ProgressWindowModel& model = progress_window_model();
  model.title = "QOR running status... ";
  model.message = text ? text : "";
  model.spinner = "| | |";
  return window;
}
