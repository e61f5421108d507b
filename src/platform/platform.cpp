#include "platform/platform.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

std::deque<BoxAnswer> queued_answers;
std::vector<MessageBoxRecord> box_record;
std::atomic<bool> interrupt_requested{false};

void on_interrupt(int) { interrupt_requested = true; }

BoxAnswer default_answer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::yes_no:
    case BoxButtons::yes_no_cancel: return BoxAnswer::yes;
    default: return BoxAnswer::ok;
  }
}

const char* button_prompt(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::yes_no: return "[y]es/[n]o";
    case BoxButtons::yes_no_cancel: return "[y]es/[n]o/[c]ancel";
    case BoxButtons::ok_cancel: return "[o]k/[c]ancel";
    default: return "press Enter";
  }
}

// Reads the answer from the terminal; the first letter decides.
BoxAnswer ask_terminal(BoxButtons buttons) {
  std::fprintf(stderr, "%s? ", button_prompt(buttons));
  std::fflush(stderr);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return default_answer(buttons);
  char c = line[0] | 0x20;
  switch (buttons) {
    case BoxButtons::ok: return BoxAnswer::ok;
    case BoxButtons::ok_cancel: return c == 'c' ? BoxAnswer::cancel : BoxAnswer::ok;
    case BoxButtons::yes_no: return c == 'n' ? BoxAnswer::no : BoxAnswer::yes;
    case BoxButtons::yes_no_cancel:
      return c == 'n' ? BoxAnswer::no : c == 'c' ? BoxAnswer::cancel : BoxAnswer::yes;
  }
  return default_answer(buttons);
}

}  // namespace

BoxAnswer message_box(const std::string& text, const std::string& title, BoxButtons buttons, BoxIcon) {
  box_record.push_back({text, title, buttons});
  if (!queued_answers.empty()) {
    BoxAnswer answer = queued_answers.front();
    queued_answers.pop_front();
    return answer;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "\n[%s]\n%s\n", title.c_str(), text.c_str());
  if (buttons != BoxButtons::ok && isatty(STDIN_FILENO)) return ask_terminal(buttons);
  return default_answer(buttons);
}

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
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool take_interrupt_request() { return interrupt_requested.exchange(false); }
void inject_interrupt_request() { interrupt_requested = true; }

void platform_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
