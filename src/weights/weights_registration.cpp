// Weighting's part in the interpreter: the concavity it starts with, and the
// note after a command whose auto-weighted scores the time limit cut.
#include "interp/command_hooks.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::concavity, [] { kval = 3.0; });
  weights_hooks.after_command = aw_note_time_limits;
  return true;
}();

}  // namespace
