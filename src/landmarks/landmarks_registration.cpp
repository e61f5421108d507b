// What the landmarks undo when a command is abandoned, and their threads
// stopped before the arena block they use goes.
#include "interp/command_hooks.h"
#include "landmarks/landmark_data.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::landmark_reading, [] { reset_landmark_reading(); });
  arena_hooks.stop_threads = stop_landmark_threads;
  return true;
}();

}  // namespace
