// Weighting's part in the interpreter: the concavity it starts with, the
// note after a command whose auto-weighted scores the time limit cut, and
// the min-max computation the model brings its cache up to date with.
#include "data/minmax_cache.h"
#include "interp/command_hooks.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"
#include "weights/minmax_steps.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::concavity, [] { kval = 3.0; });
  weights_hooks.after_command = aw_note_time_limits;
  minmax_cache_update = compute_minmax_steps;
  return true;
}();

}  // namespace
