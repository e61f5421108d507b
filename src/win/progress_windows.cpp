// The progress windows on the stand-in. The interpreter's progress routines
// keep the progress model (platform.h) up to date, console or not; while the
// window shell runs, every change of the model is copied into a modeless
// dialog of the matching template. The dialogs' Stop and Pause buttons (and
// Esc) turn into the events that poll_user watches, so the stop and pause
// paths are the same as on the console.
#include "win/progress_windows.h"

#include <vector>

#include "data/search_settings.h"
#include "interp/command_loop.h"
#include "interp/progress.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/search_progress.h"
#include "win/shell_state.h"

namespace {

using K = ControlKind;

const char* const progress_caption = "QOR running status... ";
const char* const running_status_template = "RunningStatusDB";
const char* const search_labels[7] = {"Replication : ", "Algorithm :", "Working on tree :", "Score : ",
                                      "Best Score :",   "Time : ",     "Rearrangs.Tried :"};

// The dialog that mirrors the model, the model's handle it mirrors, and the
// bar control of ProgressDB (a child without an id).
Handle mirror_dialog = 0;
int mirrored_handle = 0;
Handle bar_control = 0;

std::vector<DialogTemplate> progress_templates() {
  DialogTemplate bar{"ProgressDB",
                     progress_caption,
                     {{progress_message_id, K::label, "", {20, 10, 355, 30}},
                      {progress_stop_id, K::button, "Stop", {120, 75, 200, 97}},
                      {progress_pause_id, K::button, "Pause", {210, 75, 290, 97}}},
                     {0, 0, 380, 110}};
  DialogTemplate wait{running_status_template,
                      progress_caption,
                      {{progress_message_id, K::label, "", {20, 10, 355, 30}},
                       {progress_stop_id, K::button, "(abort)", {120, 75, 200, 97}},
                       {progress_spinner_id, K::label, "", {20, 40, 80, 60}}},
                      {0, 0, 380, 110}};
  DialogTemplate search{"SearchProgressDB", progress_caption, {}, {0, 0, 380, 250}};
  search.controls.push_back({id_cancel, K::button, "Stop", {60, 215, 140, 237}});
  search.controls.push_back({progress_pause_id, K::button, "Pause", {200, 215, 280, 237}});
  for (int i = 0; i < 7; ++i) {
    int top = 10 + 22 * i;
    search.controls.push_back({search_label_first_id + i, K::label, search_labels[i], {10, top, 130, top + 18}});
    search.controls.push_back({search_field_first_id + i, K::label, "", {140, top, 370, top + 18}});
  }
  search.controls.push_back({search_field_first_id + 7, K::label, "", {10, 166, 370, 184}});
  search.controls.push_back({search_field_first_id + 8, K::label, "", {10, 188, 370, 206}});
  return {bar, wait, search};
}

// The user's Stop, Pause and Esc in a progress window become the events of
// the progress model: Esc on the main display asks to stop, a click on the
// status part pauses or resumes.
long long forward_user_input(unsigned message, long long wparam) {
  if (message == msg_key_down && wparam == key_esc) {
    post_event(EventTarget::main_display, EventKind::key_press, key_escape);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == progress_stop_id || wparam == id_cancel) {
    post_event(EventTarget::main_display, EventKind::key_press, key_escape);
    return 1;
  }
  if (wparam == progress_pause_id) {
    post_event(EventTarget::progress_status, EventKind::left_button_up);
    return 1;
  }
  return 0;
}

// ProgressDB and SearchProgressDB: the Pause button shows only while pauses
// are enabled.
long long progress_dialog_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    show_item(dialog, progress_pause_id, pauses_allowed != 0);
    return 1;
  }
  return forward_user_input(message, wparam);
}

long long running_status_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_item_text(dialog, progress_spinner_id, "| | |");
    return 1;
  }
  return forward_user_input(message, wparam);
}

void drop_mirror() {
  if (mirror_dialog && window_exists(mirror_dialog)) destroy_window(mirror_dialog);
  mirror_dialog = 0;
  mirrored_handle = 0;
  bar_control = 0;
}

void open_mirror(const ProgressWindowModel& model) {
  drop_mirror();
  switch (model.kind) {
    case ProgressKind::bar:
      mirror_dialog = create_dialog("ProgressDB", main_window, progress_dialog_proc);
      if (mirror_dialog) bar_control = create_control(mirror_dialog, 0, K::progress, model.message, {20, 40, 355, 62});
      break;
    case ProgressKind::wait:
      mirror_dialog = create_dialog(running_status_template, main_window, running_status_proc);
      break;
    case ProgressKind::search:
      mirror_dialog = create_dialog("SearchProgressDB", main_window, progress_dialog_proc);
      break;
    case ProgressKind::none: break;
  }
  mirrored_handle = model.handle;
}

// Copies the model into the dialog.
void mirror_progress_model() {
  if (!shell_running) {
    drop_mirror();
    return;
  }
  const ProgressWindowModel& model = progress_window_model();
  if (model.handle == 0) {
    drop_mirror();
    return;
  }
  if (model.handle != mirrored_handle || !window_exists(mirror_dialog)) open_mirror(model);
  if (!mirror_dialog) return;
  set_window_text(mirror_dialog, model.title);
  if (model.kind != ProgressKind::search) set_item_text(mirror_dialog, progress_message_id, model.message);
  if (model.has_pause_button) {
    show_item(mirror_dialog, progress_pause_id, model.pause_button_shown);
    set_item_text(mirror_dialog, progress_pause_id, model.pause_button_text);
  }
  if (model.kind == ProgressKind::bar && bar_control) {
    set_control_step(bar_control, model.bar_step);
    set_control_range(bar_control, model.bar_low, model.bar_high);
    set_control_position(bar_control, model.bar_position);
  }
  if (model.kind == ProgressKind::wait && !model.spinner.empty())
    set_item_text(mirror_dialog, progress_spinner_id, model.spinner);
  if (model.kind == ProgressKind::search) {
    if (!model.first_label.empty()) set_item_text(mirror_dialog, search_label_first_id, model.first_label);
    for (size_t i = 0; i < model.search_fields.size() && i < search_field_count; ++i)
      set_item_text(mirror_dialog, search_field_first_id + static_cast<int>(i), model.search_fields[i]);
  }
}

}  // namespace

void register_progress_dialogs() {
  for (const DialogTemplate& dialog : progress_templates()) register_dialog_template(dialog);
  set_progress_observer(mirror_progress_model);
}

Handle progress_dialog() { return mirror_dialog && window_exists(mirror_dialog) ? mirror_dialog : 0; }

int open_search_progress() {
  if (!shell_running) return 0;
  int window = create_progress_window(ProgressKind::search);
  ProgressWindowModel& model = progress_window_model();
  model.title = progress_caption;
  model.has_pause_button = true;
  model.pause_button_shown = pauses_allowed != 0;
  model.pause_button_text = "Pause";
  model.search_fields.assign(search_field_count, "");
  // The ratchet counts iterations, not replications.
  if (search_algorithm == algo_ratchet) model.first_label = "Iteration:";
  progress_model_changed();
  // poll_user looks at the window's buttons from now on.
  progress_window = window;
  progress_shown = 1;
  return window;
}

void fill_search_progress(const std::string (&values)[7], const char* status_1, const char* status_2) {
  ProgressWindowModel& model = progress_window_model();
  if (model.handle == 0 || model.kind != ProgressKind::search) return;
  model.search_fields.assign(values, values + 7);
  // The combined search works on a tree not yet among those in memory: no
  // slot number of its own to show.
  if (!model.search_fields[2].empty() && model.search_fields[2][0] == '-') model.search_fields[2] = "(new tree)";
  model.search_fields.push_back(status_1 ? status_1 : "");
  model.search_fields.push_back(status_2 ? status_2 : "");
  ++model.updates;
  progress_model_changed();
}

void destroy_search_progress() {
  ProgressWindowModel& model = progress_window_model();
  if (model.handle == 0 || model.kind != ProgressKind::search) return;
  const int handle = model.handle;
  destroy_progress_window(handle);
  if (progress_window == handle) progress_window = 0;
  progress_shown = 0;
}

void pump_progress_dialog() {
  Handle dialog = progress_dialog();
  if (!dialog) return;
  QueuedMessage message;
  while (take_window_message(dialog, &message)) dispatch_message(message);
}
