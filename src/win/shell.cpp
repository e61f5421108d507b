#include "win/shell.h"

#include <set>
#include <string>

#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

// What the interpreter asks of the window shell. The console program has no
// window (shell_running is 0): display updates do nothing and the recent
// files are not kept. Batch menus work in both.
void add_old_file(const char* name, int kind) {
  if (shell_running) add_old_file_entry(name, kind);
}

void leave_tree_view_once() {
  if (!keep_tree_view) tree_view_mode = 0;
  keep_tree_view = 1;
}

void leave_tree_view() { tree_view_mode = 0; }

void scroll_display_to_end() {
  if (!shell_running) return;
  scroll_display(-(display_line_count() + 1));
  scroll_display(page_lines);
  text_column = 0;
}

void redraw_main_window() {
  if (shell_running && window_exists(main_window)) send_message(main_window, msg_paint);
}

void clear_search_mark() { forget_last_hit(); }

void note_needs_window_program(const char* command) {
  if (shell_running) return;
  static std::set<std::string> said;
  if (!said.insert(command).second) return;
  out_printf("%s needs the window program qorw\n", command);
}

void close_svg_file() {}

// After an abandoned command: a batch run from a command file ends with it.
void reduce_interface_flags() { batch_replay_ended(); }

bool shell_view_search(const char* text) {
  if (!shell_running) return false;
  find_in_display(text);
  return true;
}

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
  progress_model_changed();
  return window;
}

int open_wait_window(const char* text) {
  int window = create_progress_window(ProgressKind::wait);
  ProgressWindowModel& model = progress_window_model();
  model.title = "QOR running status... ";
  model.message = text ? text : "";
  model.spinner = "| | |";
  progress_model_changed();
  return window;
}
