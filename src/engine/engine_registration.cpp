// The engine's part in the interpreter: the collapsing rule it starts with,
// and the weights a failed command gives back.
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/command_hooks.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  engine_hooks.restore_weights = restore_char_weights;
  register_set_up_step(SetUpStep::collapse_rule, [] {
    set_collapse_rule(3);
    temp_collapse = 1;
  });
  return true;
}();

}  // namespace
