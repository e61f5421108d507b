#include "interp/timers.h"

#include <chrono>
#include <climits>
#include <cstdio>

#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "platform/platform.h"

namespace {

bool is_digit_char(int c) { return c >= '0' && c <= '9'; }

// Takes the user's messages to the main display. An Esc key press, or a
// left-button release while no stop is pending, asks for a stop; any other
// message found is removed without being handled. A Ctrl-C typed before the
// running command began was meant for nothing and is dropped.
bool stop_asked_on_display(int* found) {
  PlatformEvent event;
  while (take_event(EventTarget::main_display, &event)) {
    *found = 1;
    if (event.from_console && event.stamp_ms < console_line_clock) continue;
    if (event.kind == EventKind::key_press && event.key == key_escape) return true;
    if (event.kind == EventKind::left_button_up && stop_state == 0) return true;
  }
  return false;
}

// A click on the status part pauses until the next click there. The paused
// time is added to the command's clocks, so that it counts neither in the
// reported run time nor in the time-out.
void pause_until_resumed() {
  uint64_t start = clock_ms();
  DisplayWindowsModel& windows = display_windows();
  set_progress_item_text(progress_button_item, "Resume");
  set_progress_title("QOR is paused... ");
  move_progress_window(5, 5);
  windows.tree_window_shown = false;
  windows.main_display_shown = false;
  PlatformEvent event;
  while (!take_event_of_kind(EventTarget::progress_status, EventKind::left_button_up, &event)) {
    // The clicks on the shell's progress window become the events looked
    // for: its Resume ends the pause, and a stop asked for (its Stop, Esc,
    // Ctrl-C) ends it too, to act at once.
    shell_hooks.pump_progress_dialog();
    if (take_event_of_kind(EventTarget::main_display, EventKind::key_press, &event) && event.key == key_escape) {
      post_event(EventTarget::main_display, EventKind::key_press, key_escape);
      break;
    }
    redraw_progress_button();
    if (search_running) redraw_progress_items();
    platform_sleep_ms(1);
  }
  windows.tree_window_shown = true;
  windows.main_display_shown = true;
  ++windows.main_window_restores;
  move_progress_window(-5, -5);
  activate_progress_window();
  set_progress_item_text(progress_button_item, "Pause");
  set_progress_title("QOR running status... ");
  if (progress_hide_request) search_hooks.hide_progress_window();
  uint64_t paused = clock_ms() - start;
  command_clock += paused;
  action_clock += paused;
  last_pause_ms = paused;
}

// The stop itself: resets what a stopped command leaves behind, closes the
// command files, and abandons the command, or, while a search runs (or a
// sectorial search is inside a sector), leaves the search to end softly.
void stop_command() {
  if (from_gui) from_gui = 2;
  sector_stop_flag = 0;
  forced_stop = 0;
  output_mode = 0;
  out_reset_line();
  help_check = 0;
  menu_scope = 0;
  progress_shown = 0;
  if (nested_analysis) nested_analysis = 0;
  progress_end_forced();
  if (!search_running) {
    // The answer to the user's own stop shows also where the output is
    // silenced (the bodies of the macro iterations run silently).
    const unsigned char kept_silent = silent_flags;
    silent_flags = 0;
    out_newline();
    out_string("User interrupt...");
    out_endline();
    silent_flags = kept_silent;
  }
  macro_hooks.print_context();
  data_hooks.solo_character_off();
  pop_all_inputs();
  if (!search_running && !seclevel) abandon_command();
  stop_state = 1;
}

}  // namespace

uint64_t clock_ms() { return platform_clock_ms(); }

// A clock value later than now (set back by a test, or moved by a pause)
// gives a negative time rather than a wrapped one.
double seconds_since(uint64_t t) { return static_cast<double>(static_cast<int64_t>(clock_ms() - t)) * 0.001; }

uint64_t stamp_clock(uint64_t* t) { return *t = clock_ms(); }

const char* elapsed_hms() {
  static char text[40];
  int64_t ms = static_cast<int64_t>(clock_ms() - command_clock);
  long long secs = ms < 0 ? 0 : ms / 1000;
  std::snprintf(text, sizeof text, "%lli:%2i:%2i", secs / 3600, static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  for (char* p = text; *p; ++p)
    if (*p == ' ') *p = '0';
  return text;
}

int check_timeout() {
  // Callers test the setting first; 0 means no time-out all the same.
  if (timeout == 0) return 0;
  // Inside a sectorial level a stop ends the sector softly: its loops are
  // left to the sector's search.
  const bool abandons = !search_running && timed_loop_depth > 0 && !seclevel;
  if (!search_running && !abandons) return 0;
  int64_t ms = static_cast<int64_t>(clock_ms() - command_clock);
  long long t = ms < 0 ? 0 : ms / 1000;
  if (t < static_cast<long long>(timeout) || stop_state) return 0;
  stop_state = 3;
  out_endline();
  out_printf("\n\nInterrupting search (time is out!)\n\n");
  if (abandons) {
    // The command files go on with the next command, as after a search's
    // time-out; only the unfinished command is given up.
    progress_end_forced();
    abandon_command();
  }
  return 1;
}

int poll_user(int mode) {
  if (mode == 2 && forced_stop) forced_stop = 1;
  if (stop_state) return 0;
  int found = 0;
  if (!progress_shown) {
    if (mode == 2) {
      stop_command();
      return 0;
    }
    // The console has no progress window, but its Ctrl-C is the Esc of the
    // main display: only that is looked for.
    if (from_gui) return 0;
  } else {
    // The clicks and keys on the shell's progress window become the events
    // looked at below.
    shell_hooks.pump_progress_dialog();
    if (seconds_since(repaint_clock) > 0.75) {
      repaint_progress_parts();
      pump_messages();
      stamp_clock(&repaint_clock);
    }
    PlatformEvent event;
    if (pauses_allowed && progress_status_part_exists() &&
        take_event_of_kind(EventTarget::progress_status, EventKind::left_button_up, &event)) {
      found = 1;
      pause_until_resumed();
    }
  }
  if (stop_asked_on_display(&found)) {
    if (!confirm_stop_text()) return 0;
    progress_shown = 0;
    progress_end();
    stop_state = 1;
    stop_command();
    return found;
  }
  if (mode == 2 || (mode == 1 && stop_state)) stop_command();
  return found;
}

void pump_messages() {
  PlatformEvent event;
  if (seconds_since(pump_clock) >= 8.0) {
    for (int i = 0; i < 100 && take_event(EventTarget::main_window, &event); ++i) {
    }
    stamp_clock(&pump_clock);
  } else {
    take_event(EventTarget::main_window, &event);
  }
}

int confirm_stop_text() {
  if (!confirm_stop) return 1;
  return message_box(break_message, "Warning", BoxButtons::yes_no, BoxIcon::warning) != BoxAnswer::no;
}

int confirm_search_stop() {
  if (!search_running) return 1;
  return message_box("Are you sure you want to stop current search and move on?", "Warning", BoxButtons::yes_no,
                     BoxIcon::warning) != BoxAnswer::no;
}

void seed_random() {
  uint32_t seed = static_cast<uint32_t>(random_seed);
  if (random_seed == 0) {
    using namespace std::chrono;
    seed = static_cast<uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  }
  seed_generator(seed);
}

// [[[d:]h:]m:]s with no blanks around the colons; the last field read is the
// seconds. A total that does not fit the setting is refused like a time-out
// of more than a year.
unsigned int set_timeout(unsigned int current) {
  if (!is_digit_char(peek_nonblank())) return current;
  long long fields[4] = {0, 0, 0, 0};
  int count = 0;
  for (;;) {
    int c = input_getc();
    if (!is_digit_char(c)) err_wrong_argument(c);
    long long value = 0;
    int digits = 0;
    while (is_digit_char(c)) {
      ++digits;
      check_length(digits, 15, "Number");
      value = value * 10 + (c - '0');
      c = input_getc();
    }
    fields[count++] = value;
    if (c != ':') {
      input_ungetc();
      break;
    }
    if (count == 4) err_wrong_argument(c);
  }
  long long secs = 0, mins = 0, hours = 0, days = 0;
  secs = fields[count - 1];
  if (count > 1) mins = fields[count - 2];
  if (count > 2) hours = fields[count - 3];
  if (count > 3) days = fields[count - 4];
  const char* too_long = "Cannot set timeout to more than a year (isn't a year enough?!)";
  if (days > 365) err_abort(too_long);
  // Each field has at most 15 digits, so the sum fits in 64 bits.
  long long total = secs + 60 * mins + 3600 * hours + 86400 * days;
  if (total > static_cast<long long>(UINT_MAX)) err_abort(too_long);
  return static_cast<unsigned int>(total);
}

namespace {

void print_timeout(const char* heading, unsigned int value) {
  out_printf("%s %u:%02u:%02u", heading, value / 3600, value / 60 % 60, value % 60);
  if (value == 0) out_printf(" (i.e. no time-out!)");
  out_newline();
}

}  // namespace

void cmd_timeout() {
  if (expect_char('/')) {
    plot_timeout = set_timeout(plot_timeout);
    print_timeout("Time-out for tree-plotting is", plot_timeout);
  } else {
    timeout = set_timeout(timeout);
    print_timeout("Time-out for searches is", timeout);
  }
}
