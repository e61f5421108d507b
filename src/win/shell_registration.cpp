// The shell's part in the interpreter: the tree view left on an error, the
// names of recorded menu actions, the progress window's events, and what it
// undoes when a command is abandoned.
#include "interp/command_hooks.h"
#include "win/progress_windows.h"
#include "win/shell.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  shell_hooks.leave_tree_view = leave_tree_view;
  shell_hooks.recorded_action_name = recorded_action_name;
  shell_hooks.pump_progress_dialog = pump_progress_dialog;
  register_abandon_step(AbandonStep::shell, reduce_interface_flags);
  return true;
}();

}  // namespace
