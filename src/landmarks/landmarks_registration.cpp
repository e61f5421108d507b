// What the landmarks undo when a command is abandoned, their threads
// stopped before the arena block they use goes, and the landmark characters
// as the engine scores them.
#include "engine/character_kinds.h"
#include "interp/command_hooks.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_search.h"
#include "landmarks/landmark_threads.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::landmark_reading, [] { reset_landmark_reading(); });
  arena_hooks.stop_threads = stop_landmark_threads;
  landmark_kind.score_char = score_landmark_char;
  landmark_kind.prepare = prepare_landmarks;
  landmark_kind.prepare_search = prepare_landmark_search;
  landmark_kind.start_threads = start_search_threads;
  return true;
}();

}  // namespace
