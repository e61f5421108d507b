// The engine's part in the interpreter's recovery from an error.
#include "engine/engine_interface.h"
#include "interp/command_hooks.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  engine_hooks.restore_weights = restore_char_weights;
  return true;
}();

}  // namespace
