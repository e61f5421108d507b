// Commands whose handlers are not written yet. Each one stops with the same
// message naming the command, so that a command file that uses it fails
// cleanly instead of doing something half-way. When a command is built,
// delete its line here and define the handler in its own file.
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/errors.h"

namespace {

[[noreturn]] void unbuilt_command() {
  err_abort("Sorry, command", current_command, "is not built yet");
}

}  // namespace

#define QOR_UNBUILT(name) \
  void name() { unbuilt_command(); }

QOR_UNBUILT(cmd_getfname)
QOR_UNBUILT(cmd_opendlg)

#undef QOR_UNBUILT
