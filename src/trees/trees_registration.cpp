// What the tree routines undo when a command is abandoned.
#include "interp/command_hooks.h"
#include "trees/resampling.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::resampling, end_resampling);
  return true;
}();

}  // namespace
