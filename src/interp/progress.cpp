#include "interp/progress.h"

#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/data_sizes.h"
#include "interp/errors.h"
#include "interp/nested_texts.h"
#include "interp/progress_row.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"

namespace {

bool window_open() { return progress_window != 0 && progress_window_exists(progress_window); }

bool second_since_refresh(int64_t now) { return now - progress_last_clock >= 1000; }

// About once a second: the auto-save, the time-out and the user's keys.
// True when this round found the time-out.
bool poll_round() {
  if (break_on == 1 && (seconds_since(poll_clock) > 1.0 || platform_input_waiting())) {
    data_hooks.auto_save();
    if (timeout != 0 && check_timeout()) return true;
    poll_user(1);
    stamp_clock(&poll_clock);
  }
  return false;
}

}  // namespace

int progress_poll() {
  poll_round();
  return stop_state != 0;
}

void progress_update(int done, int total, const char* text) {
  if (poll_round()) return;
  if (nested_analysis || !report_on) return;
  set_loop_row(text, done, total);
  int64_t now = static_cast<int64_t>(clock_ms());
  if (total == 0) {
    // Counter mode: the running-status window shows the count.
    if (search_running) return;
    if (!window_open()) {
      // Console runs show no meter.
      if (!from_gui) return;
      progress_window = shell_hooks.open_wait_window(text);
      progress_shown = 1;
      progress_last_clock = now;
      return;
    }
    if (!second_since_refresh(now)) return;
    progress_last_clock = now;
    set_progress_item_text(progress_text_item, text);
    send_progress_command(progress_count_command, done);
    update_progress_window();
    return;
  }
  if (total < 0) return;
  // The product is taken in 64 bits, so that large counts give the true
  // percentage; it is not capped above 100.
  long long wide = static_cast<long long>(done) * 100 / total;
  int p = wide < 0 ? 100 : wide > 2147483647LL ? 2147483647 : static_cast<int>(wide);
  if (p == progress_last_percent && window_open()) return;
  if (!second_since_refresh(now)) return;
  // Held back by a search that shows its own window, the meter was not
  // refreshed: its window opens with the next step that may show it.
  if (from_gui && search_running && !search_progress_meter) return;
  progress_last_clock = now;
  progress_last_percent = p;
  if (!from_gui) return;
  if (!window_open()) {
    int step = 100 / total;
    if (step < 1) step = 1;
    progress_window = shell_hooks.open_progress_bar(text, 0, 0, step, 0, 100);
    progress_shown = 1;
    return;
  }
  set_progress_item_text(progress_text_item, text);
  set_progress_bar_position(p);
  update_progress_window();
}

void progress_end() {
  if (!report_on || nested_analysis) return;
  end_loop_row();
  progress_last_clock = -100000;
  progress_last_percent = -1;
  if (!window_open()) return;
  // A search's own window stays; only the meter lets go of it.
  if (!(search_running && !search_progress_meter)) {
    destroy_progress_window(progress_window);
    progress_window = 0;
  }
  progress_shown = 0;
}

void progress_end_forced() {
  if (macro_progress_on) return;
  if (!report_on && !macros_on) return;
  unsigned char kept_report = report_on;
  int kept_nested = nested_analysis;
  report_on = 1;
  nested_analysis = 0;
  progress_end();
  report_on = kept_report;
  nested_analysis = kept_nested;
}

void progress_reset() {
  progress_last_percent = -1;
  progress_last_clock = -100000;
}

int need_trees() {
  int trees = ntrees;
  if (trees == 0) err_abort("Tree(s) are required");
  return trees;
}

int need_data(const char* action) {
  if (!data_hooks.loaded()) err_abort("Must read data before", action);
  return data_hooks.loaded_lock();
}

void warn_slow_algorithm() { warn_user("A slow algorithm will be used (no memory for faster one)"); }
