// Our stand-in for the window system on a console: message boxes shown as
// text, questions answered from the terminal or with the default answer,
// the beep, and the poll for Esc (Ctrl-C on the console).
#pragma once
#include <deque>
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
bool take_interrupt_request();
void inject_interrupt_request();
// Milliseconds of sleep.
void platform_sleep_ms(int ms);
