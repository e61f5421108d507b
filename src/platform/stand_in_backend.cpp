// The stand-in back-end: nothing is shown, no input arrives but what tests
// post, and questions are asked on the console (or get their default answer).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "platform/window_backend.h"

namespace {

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

class StandInBackend final : public WindowBackend {
 public:
  void window_created(Handle) override {}
  void window_changed(Handle) override {}
  void window_destroyed(Handle) override {}
  void window_invalidated(Handle) override {}
  void window_part_invalidated(Handle, Rect) override {}
  void menu_changed(Handle) override {}
  void modal_loop(Handle, bool) override {}
  // The text stays with the platform's own record of the clipboard.
  void clipboard_changed(const std::string&) override {}
  // Nobody else can post: a loop waiting for more would wait for ever.
  bool wait_for_messages() override { return false; }
  // The tests' input is looked at by the once-a-second poll only.
  bool input_waiting() override { return false; }
  void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  BoxAnswer ask_box(const std::string& text, const std::string& title, BoxButtons buttons, BoxIcon) override {
    std::fflush(stdout);
    std::fprintf(stderr, "\n[%s]\n%s\n", title.c_str(), text.c_str());
    if (buttons != BoxButtons::ok && isatty(STDIN_FILENO)) return ask_terminal(buttons);
    return default_answer(buttons);
  }

  std::optional<std::string> ask_file(const FileDialogRequest& request) override {
    if (isatty(0)) {
      std::cout << request.title << " (file name, empty to cancel): " << std::flush;
      std::string line;
      if (std::getline(std::cin, line) && !line.empty()) return line;
    }
    return std::nullopt;
  }

  // No font dialog and no printer of its own: cancelled, and nothing printed
  // but what print_document records.
  std::optional<FontChoice> ask_font(const FontChoice&) override { return std::nullopt; }
  std::optional<int> ask_printer() override { return std::nullopt; }
  void print(const PrintedDocument&) override {}
  bool write_pdf(const std::string&, const PrintedDocument&, int, int) override { return false; }
};

StandInBackend stand_in;
WindowBackend* current = &stand_in;

}  // namespace

WindowBackend& window_backend() { return *current; }
void set_window_backend(WindowBackend* backend) { current = backend ? backend : &stand_in; }
