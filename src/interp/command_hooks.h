// Where the interpreter lets the layers above it act: the steps that undo
// what an abandoned command leaves behind, and the small interfaces through
// which the command loop, the error reports and the interruptions reach the
// searches, the macro language and the shell. Each layer fills its part at
// start-up, in its own *_registration.cpp; a part left empty does nothing.
// All of them run once per command, per error or per poll of the user,
// never inside a search's inner loops.
#pragma once
#include <string>

#include "interp/command_table.h"

// What a command abandoned by an error, a refused warning or a stop leaves
// behind, undone in this order (the order is written here once). Steps
// marked "interp" are the interpreter's own; the others are registered by
// the layer named.
enum class AbandonStep : unsigned char {
  complexes,          // links: the score bound of complexes, rule counts, their lock
  landmark_reading,   // landmarks: a half-read landmark block
  input_requests,     // interp: pending requests for input
  macro_errors,       // macro: the macro language's error flags
  resampling,         // trees: weights and locks of a resampling
  log,                // interp: the log written out, fuzzy matching back to its setting
  macro_iterations,   // macro: the iterators back to the outermost level
  searches,           // search: sectorial levels left, the search state reset
  silence,            // interp: the silencing of the command lifted
  shell,              // win: the shell's flags of a replayed batch
  count
};
inline constexpr int abandon_step_count = static_cast<int>(AbandonStep::count);
void register_abandon_step(AbandonStep step, void (*undo)());
// The step registered (nullptr for none and for the interpreter's own).
void (*registered_abandon_step(AbandonStep step))();
// Runs the registered steps and the interpreter's own, in order.
void run_abandon_steps();

// The macro language as the interpreter sees it (filled by macro/).
struct MacroHooks {
  // Where in the macro's loops (or its file) the error happened.
  void (*print_loop_position)(int inside_file) = [](int) {};
  void (*print_context)() = [] {};
  int (*loop_level)() = [] { return 0; };
};
constinit inline MacroHooks macro_hooks;

// The searches as the interpreter sees them (filled by search/).
struct SearchHooks {
  // Before a command's handler runs (c: the first character of its text).
  void (*prepare_command)(CommandHandler handler, int c) = [](CommandHandler, int) {};
  // After every command, and after an abandoned one with after_error.
  void (*reset_state)(bool after_error) = [](bool) {};
  void (*hide_progress_window)() = [] {};
};
constinit inline SearchHooks search_hooks;

// The shell as the interpreter sees it (filled by win/).
struct ShellHooks {
  void (*leave_tree_view)() = [] {};
  // The name a recorded menu action is listed by.
  std::string (*recorded_action_name)(int n) = [](int) { return std::string(); };
  // Takes the clicks and keys on the progress window to the events polled.
  void (*pump_progress_dialog)() = [] {};
};
constinit inline ShellHooks shell_hooks;

// The engine as the interpreter sees it (filled by engine/).
struct EngineHooks {
  // The character weights a command changed for itself come back before
  // its error is reported.
  void (*restore_weights)() = [] {};
};
constinit inline EngineHooks engine_hooks;
