/*
 * Keeps the process-wide state between the operating system's signals, the window backend and the
 * program: one event queue, one run-time clock, one progress window model and the record of
 * message boxes. Signal handlers only set atomics or write a wake-up byte; a Ctrl-C becomes an Esc
 * event later, when the event functions next look at the queue. Time spent in question boxes is
 * taken out of the clock that stamps events and interrupts. Changes to the progress model are
 * passed on through an observer, while boxes, sleeping and input checks go to the backend.
 */
#include "platform/platform.h"
#include "platform/window_backend.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::deque<BoxAnswer> queued_answers;
std::vector<MessageBoxRecord> box_record;
std::atomic<bool> interrupt_requested{false};
// Clock of the last Ctrl-C, so that one typed while no command ran is known
// as such. Stamps are on the run-time clock (question boxes left out), the
// clock that the console's line time is taken on.
std::atomic<uint64_t> interrupt_stamp{0};
// Stays set once an interrupt has arrived: a batch run then ends with a failure status.
std::atomic<bool> interrupt_seen{false};

const std::chrono::steady_clock::time_point clock_origin = std::chrono::steady_clock::now();

// Added to the offset at each clock reading, so time can advance by calls as well as by real time.
// With a step of 10, successive readings get 0, 10, 20 on top of the real milliseconds.
std::atomic<uint64_t> clock_step{0};
std::atomic<uint64_t> clock_offset{0};

uint64_t now_ms() {
  using namespace std::chrono;
  uint64_t real = static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - clock_origin).count());
  // fetch_add returns the offset from before the addition, so the first reading after a step is
  // set does not yet include it.
  return real + clock_offset.fetch_add(clock_step);
}

void on_interrupt(int) {
  // The stamp is stored before the flag: code that sees the request must find its time already in
  // place.
  interrupt_stamp = platform_clock_ms();
  interrupt_requested = true;
  interrupt_seen = true;
}

std::function<void()> wait_hook;
std::deque<PlatformEvent> event_queue;
DisplayWindowsModel display_model;
ProgressWindowModel progress_model;
int last_window_handle = 0;
std::function<void()> progress_observer;

// A Ctrl-C becomes an Esc key press on the main display.
void queue_console_interrupt() {
  // Test and clear are one atomic step, so a signal arriving in between is not lost. Several
  // Ctrl-C presses before this call give a single Esc event.
  if (!interrupt_requested.exchange(false)) return;
  PlatformEvent event;
  event.target = EventTarget::main_display;
  event.kind = EventKind::key_press;
  event.key = key_escape;
  event.stamp_ms = interrupt_stamp;
  event.from_console = 1;
  event_queue.push_back(event);
}

}  // namespace

BoxAnswer message_box(const std::string& text, const std::string& title, BoxButtons buttons, BoxIcon icon) {
  // Recorded before the answer is known, so boxes answered from the queue are listed too.
  box_record.push_back({text, title, buttons});
  if (!queued_answers.empty()) {
    BoxAnswer answer = queued_answers.front();
    queued_answers.pop_front();
    return answer;
  }
  // The wait for an answer is measured on the raw clock and then excluded: asked at 1000 and
  // answered at 4000, the run-time clock falls back by 3000.
  const uint64_t asked = now_ms();
  const BoxAnswer answer = window_backend().ask_box(text, title, buttons, icon);
  exclude_from_run_time(now_ms() - asked);
  return answer;
}

namespace {
std::atomic<uint64_t> question_ms{0};
}  // namespace

void exclude_from_run_time(uint64_t ms) { question_ms += ms; }

void queue_box_answer(BoxAnswer answer) { queued_answers.push_back(answer); }
const std::vector<MessageBoxRecord>& shown_boxes() { return box_record; }
void clear_box_record() {
  box_record.clear();
  queued_answers.clear();
}

void platform_beep() {
  std::fputc(7, stderr);
  std::fflush(stderr);
}

void install_interrupt_handler() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  // A Ctrl-C at the prompt must not break the read of the console line.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

namespace {
std::atomic<bool> termination_asked{false};
// The write end of the pipe that wakes a program blocked on its events.
std::atomic<int> termination_pipe_in{-1};
void on_termination(int) {
  // Set before the byte is written, so a program woken by the pipe finds the request already
  // there.
  termination_asked = true;
  const int fd = termination_pipe_in;
  if (fd >= 0) {
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
}
}  // namespace

// The pipe is made on the first call and kept for the life of the process; after a failure the
// next call tries again. Until it exists, the handler only sets its flag. Being non-blocking, it
// can neither stall the handler nor the draining loop.
int termination_wake_fd() {
  static int out = -1;
  if (out >= 0) return out;
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  out = ends[0];
  termination_pipe_in = ends[1];
  return out;
}

void drain_termination_wake_fd() {
  const int fd = termination_wake_fd();
  char bytes[64];
  // Stops when the empty pipe makes read return -1, so several wake-ups are swallowed together.
  while (fd >= 0 && read(fd, bytes, sizeof bytes) > 0) {
  }
}

void install_termination_handler() {
  struct sigaction action = {};
  action.sa_handler = on_termination;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

bool termination_requested() { return termination_asked; }
void clear_termination_request() { termination_asked = false; }

void ignore_file_size_signal() {
  // Past the file-size limit (ulimit -f) the write then fails with EFBIG,
  // which the file writers report, instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Shares its flag with the event queue: an interrupt taken here no longer becomes an Esc event,
// and one already queued is not reported here.
bool take_interrupt_request() { return interrupt_requested.exchange(false); }
void inject_interrupt_request() {
  interrupt_stamp = platform_clock_ms();
  interrupt_requested = true;
  interrupt_seen = true;
}
bool interrupt_ever_requested() { return interrupt_seen; }

void platform_sleep_ms(int ms) {
  // The hook runs before the sleep, so what it does comes on top of the requested time.
  if (wait_hook) wait_hook();
  window_backend().sleep_ms(ms);
}

bool platform_input_waiting() { return window_backend().input_waiting(); }

void set_wait_hook(std::function<void()> hook) { wait_hook = std::move(hook); }

uint64_t platform_clock_ms() { return now_ms() - question_ms; }
void set_clock_step_ms(uint64_t step) { clock_step = step; }

void post_event(EventTarget target, EventKind kind, int key) {
  PlatformEvent event;
  event.target = target;
  event.kind = kind;
  event.key = key;
  event.stamp_ms = platform_clock_ms();
  event_queue.push_back(event);
}

// Takes the oldest event for the target; events for other targets keep their order. When none is
// found, the output is left untouched.
bool take_event(EventTarget target, PlatformEvent* event) {
  queue_console_interrupt();
  for (auto it = event_queue.begin(); it != event_queue.end(); ++it) {
    if (it->target != target) continue;
    *event = *it;
    // Erasing invalidates the iterator, so the function must return without continuing the loop.
    event_queue.erase(it);
    return true;
  }
  return false;
}

bool take_event_of_kind(EventTarget target, EventKind kind, PlatformEvent* event) {
  queue_console_interrupt();
  for (auto it = event_queue.begin(); it != event_queue.end(); ++it) {
    if (it->target != target || it->kind != kind) continue;
    *event = *it;
    event_queue.erase(it);
    return true;
  }
  return false;
}

// A pending Ctrl-C is queued first and so counts for the main display.
int pending_events(EventTarget target) {
  queue_console_interrupt();
  int n = 0;
  for (const PlatformEvent& event : event_queue)
    if (event.target == target) ++n;
  return n;
}

void clear_events() {
  // Without this, a Ctrl-C not yet queued would reappear as an Esc after the clearing. The lasting
  // record of interrupts stays set.
  interrupt_requested = false;
  event_queue.clear();
}

DisplayWindowsModel& display_windows() { return display_model; }

ProgressWindowModel& progress_window_model() { return progress_model; }

void set_progress_observer(std::function<void()> observer) { progress_observer = std::move(observer); }
void progress_model_changed() {
  if (progress_observer) progress_observer();
}

// There is one model, so a new window replaces the former. Handles are not reused: once window 2
// exists, destroying window 1 does nothing.
int create_progress_window(ProgressKind kind) {
  progress_model = ProgressWindowModel{};
  progress_model.handle = ++last_window_handle;
  progress_model.kind = kind;
  progress_model.active = true;
  progress_model_changed();
  return progress_model.handle;
}

bool progress_window_exists(int handle) { return handle != 0 && progress_model.handle == handle; }

void destroy_progress_window(int handle) {
  if (!progress_window_exists(handle)) return;
  progress_model = ProgressWindowModel{};
  progress_model_changed();
}

bool progress_status_part_exists() { return progress_model.handle != 0 && progress_model.has_pause_button; }

void set_progress_item_text(int item, const char* text) {
  if (progress_model.handle == 0) return;
  if (item == progress_text_item) progress_model.message = text;
  else if (item == progress_button_item && progress_model.has_pause_button) progress_model.pause_button_text = text;
  // Reached for an unknown item or a missing button as well: the observer is then called with the
  // model unchanged.
  progress_model_changed();
}

void set_progress_title(const char* title) {
  if (progress_model.handle) progress_model.title = title;
  progress_model_changed();
}

void set_progress_bar_position(int position) {
  if (progress_model.kind == ProgressKind::bar) progress_model.bar_position = position;
  progress_model_changed();
}

// Command 102 turns the bar of the running-status window one step.
void send_progress_command(int command, int value) {
  if (progress_model.handle == 0 || command != progress_count_command) return;
  progress_model.count = value;
  if (progress_model.kind == ProgressKind::wait && progress_model.spinner.size() >= 5) {
    char c = progress_model.spinner[0];
    char next = c == '|' ? '/' : c == '/' ? '-' : c == '-' ? '\\' : '|';
    progress_model.spinner[0] = progress_model.spinner[2] = progress_model.spinner[4] = next;
  }
  progress_model_changed();
}

void move_progress_window(int dx, int dy) {
  progress_model.x += dx;
  progress_model.y += dy;
}

void activate_progress_window() {
  if (progress_model.handle) progress_model.active = true;
}

// This and the three functions below only count requests while a window exists, without calling
// the observer.
void update_progress_window() {
  if (progress_model.handle) ++progress_model.updates;
}

void repaint_progress_parts() {
  if (progress_model.handle) ++progress_model.repaints;
}

void redraw_progress_button() {
  if (progress_model.handle) ++progress_model.button_redraws;
}

void redraw_progress_items() {
  if (progress_model.handle) ++progress_model.item_redraws;
}
