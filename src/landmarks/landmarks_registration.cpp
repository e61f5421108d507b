// What the landmarks undo when a command is abandoned.
#include "interp/command_hooks.h"
#include "landmarks/landmark_data.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::landmark_reading, [] { reset_landmark_reading(); });
  return true;
}();

}  // namespace
