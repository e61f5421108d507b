// The macro language's part in the interpreter: its error context, its loop
// level, and what it undoes when a command is abandoned.
#include "interp/command_hooks.h"
#include "macro/macro_language.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  macro_hooks.print_loop_position = print_loop_position;
  macro_hooks.print_context = print_macro_context;
  macro_hooks.loop_level = get_loop_level;
  register_abandon_step(AbandonStep::macro_errors, clear_macro_error_flags);
  register_abandon_step(AbandonStep::macro_iterations, [] { select_iter_level(0); });
  return true;
}();

}  // namespace
