// What the landmarks undo when a command is abandoned, their threads
// stopped before the arena block they use goes, and the TPS form `export`
// writes.
#include "data/export.h"
#include "interp/command_hooks.h"
#include "landmarks/landmark_data.h"
#include "landmarks/tps_export.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::landmark_reading, [] { reset_landmark_reading(); });
  arena_hooks.stop_threads = stop_landmark_threads;
  tps_writer = write_tps;
  return true;
}();

}  // namespace
