// The tree routines' part in the interpreter: the format of printed scores,
// and what they undo when a command is abandoned.
#include "interp/command_hooks.h"
#include "trees/resampling.h"
#include "trees/tree_routines.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::float_format, [] { make_float_format(0); });
  register_abandon_step(AbandonStep::resampling, end_resampling);
  return true;
}();

}  // namespace
