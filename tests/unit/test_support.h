// Helpers shared by the unit tests: the interpreter set up once, text fed
// to the input stack, and the printed output captured.
#pragma once
#include <string>

#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"

// Collects every line sent to the display while it lives.
class OutputCapture {
 public:
  OutputCapture() {
    text().clear();
    display_capture = [](const char* line) { text() += line; };
  }
  ~OutputCapture() { display_capture = nullptr; }
  const std::string& str() const { return text(); }
  void clear() { text().clear(); }

 private:
  static std::string& text() {
    static std::string captured;
    return captured;
  }
};

// Sets the interpreter up once and makes the bottom level hold the text.
inline void feed_input(const char* text) {
  init_interpreter();
  make_bottom_level(text);
}

// Runs a whole command text through the command loop; returns what it printed.
inline std::string run_commands(const char* text) {
  init_interpreter();
  OutputCapture capture;
  interpreter_loop(text);
  return capture.str();
}
