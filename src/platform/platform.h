// Our stand-in for the window system on a console: message boxes shown as
// text, questions answered from the terminal or with the default answer,
// the beep, a small message queue of key presses and button releases
// (Ctrl-C on the console is an Esc on the main display), and a model of the
// progress window that long loops keep up to date.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

enum class BoxButtons { ok, yes_no, yes_no_cancel, ok_cancel };
enum class BoxIcon { none, error, warning, information, question };
enum class BoxAnswer { ok, yes, no, cancel };

struct MessageBoxRecord {
  std::string text;
  std::string title;
  BoxButtons buttons;
};

// Shows a message box and returns the answer. With queued test answers the
// next one is taken; on a terminal the user is asked; otherwise the default
// answer (the first button) is returned.
BoxAnswer message_box(const std::string& text, const std::string& title, BoxButtons buttons,
                      BoxIcon icon = BoxIcon::none);

// Test hooks: answers to give, and every box shown.
void queue_box_answer(BoxAnswer answer);
const std::vector<MessageBoxRecord>& shown_boxes();
void clear_box_record();

void platform_beep();

// Esc or Ctrl-C: install the console handler; take a pending request.
void install_interrupt_handler();
// SIGTERM asks the window program to end (whatever is open); the back-end
// reads the request and ends it.
void install_termination_handler();
bool termination_requested();
// A file descriptor that becomes readable when SIGTERM arrives, so that a
// program blocked on its events wakes for it (-1 if no pipe could be made);
// drain it once woken.
int termination_wake_fd();
void drain_termination_wake_fd();
void clear_termination_request();
bool take_interrupt_request();
// Whether a Ctrl-C (or an injected interrupt) has arrived since start-up.
bool interrupt_ever_requested();
// A write past the file-size limit fails (EFBIG) instead of ending the program.
void ignore_file_size_signal();
void inject_interrupt_request();
// Milliseconds of sleep. While a wait hook is set it runs before each sleep
// (tests use it to act "while" the program waits).
void platform_sleep_ms(int ms);
void set_wait_hook(std::function<void()> hook);
// Called often by long runs: lets the window back-end take the user's input
// and tells whether a stop or pause is waiting for the run (the stand-in:
// never, its input is looked at by the once-a-second poll).
bool platform_input_waiting();

// The monotonic clock in milliseconds from the start of the program.
uint64_t platform_clock_ms();
// Time a person spent answering a question (a box, a file dialog): the
// clock above leaves it out, so that run times and time-outs count the
// program's work only.
void exclude_from_run_time(uint64_t ms);
// Tests: every reading of the clock moves it on by step milliseconds more
// (0 = the real clock only), so that a long run passes without waiting.
void set_clock_step_ms(uint64_t step);

// ---- Message queue -------------------------------------------------------

// Windows that receive user input: the main window (its own housekeeping
// messages), the main display (Esc and stop clicks) and the status part of
// the progress window (pause clicks).
enum class EventTarget { main_window, main_display, progress_status };
enum class EventKind { key_press, left_button_up, other };
inline constexpr int key_escape = 27;

struct PlatformEvent {
  EventTarget target = EventTarget::main_window;
  EventKind kind = EventKind::other;
  int key = 0;
  // Clock when the event happened.
  uint64_t stamp_ms = 0;
  // 1 for a Ctrl-C typed at the console.
  int from_console = 0;
};

// Puts an event at the end of the queue (the user's key press or click).
void post_event(EventTarget target, EventKind kind, int key = 0);
// Removes the first event for the target (of the kind, when one is given)
// into *event; false when there is none. A pending Ctrl-C is queued first.
bool take_event(EventTarget target, PlatformEvent* event);
bool take_event_of_kind(EventTarget target, EventKind kind, PlatformEvent* event);
int pending_events(EventTarget target);
void clear_events();

// ---- Windows of the display ----------------------------------------------

struct DisplayWindowsModel {
  bool main_display_shown = true;
  bool tree_window_shown = true;
  int main_window_restores = 0;
};
DisplayWindowsModel& display_windows();

// ---- The progress window -------------------------------------------------

enum class ProgressKind { none, bar, wait, search };

struct ProgressWindowModel {
  int handle = 0;  // 0 while no progress window exists
  ProgressKind kind = ProgressKind::none;
  std::string title;
  std::string message;  // the text item 267
  // The bar control (ProgressDB only).
  int bar_low = 0, bar_high = 0, bar_step = 0, bar_position = 0;
  // Button 101 (Pause/Resume); the running-status window has none.
  bool has_pause_button = false;
  bool pause_button_shown = false;
  std::string pause_button_text;
  // The last count sent with command 102, and the turning bar.
  int count = 0;
  std::string spinner;
  // The search progress window: the first label (200) and the value
  // fields 210 to 216, 217 and 218.
  std::string first_label;
  std::vector<std::string> search_fields;
  // Offset from the place where the window opened.
  int x = 0, y = 0;
  bool active = false;
  // What the poll did to the window.
  int repaints = 0, updates = 0, button_redraws = 0, item_redraws = 0;
};

inline constexpr int progress_text_item = 267;
inline constexpr int progress_button_item = 101;
inline constexpr int progress_count_command = 102;

ProgressWindowModel& progress_window_model();
// Called after every change of the progress window (while the window shell
// runs, it keeps its dialog in step); null = none.
void set_progress_observer(std::function<void()> observer);
// Tells the observer that the model changed (callers that write the model
// directly).
void progress_model_changed();
// The handle of a new progress window of the kind (the old one is replaced).
int create_progress_window(ProgressKind kind);
bool progress_window_exists(int handle);
void destroy_progress_window(int handle);
// The status part that takes pause clicks exists (the window has button 101).
bool progress_status_part_exists();
void set_progress_item_text(int item, const char* text);
void set_progress_title(const char* title);
void set_progress_bar_position(int position);
void send_progress_command(int command, int value);
void move_progress_window(int dx, int dy);
void activate_progress_window();
void update_progress_window();
void repaint_progress_parts();
void redraw_progress_button();
void redraw_progress_items();
