// What the landmarks undo when a command is abandoned, their threads
// stopped before the arena block they use goes, the landmark blocks the
// matrix readers meet and the writer writes, the TPS form `export` writes,
// and their data reset with the data set.
#include "data/char_settings_hooks.h"
#include "data/data_change_hooks.h"
#include "data/export.h"
#include "data/landmark_block_readers.h"
#include "data/landmark_block_writers.h"
#include "interp/command_hooks.h"
#include "landmarks/landmark_blocks.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/tps_export.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::landmark_reading, [] { reset_landmark_reading(); });
  arena_hooks.stop_threads = stop_landmark_threads;
  tps_writer = write_tps;
  landmark_block_readers.read_block = read_landmark_block;
  landmark_block_readers.finish_data = finish_landmark_data;
  data_set_hooks.reset_landmark_data = reset_landmark_data;
  char_settings_hooks.invalidate_landmark_minima = [] {
    if (landmark_minima_set) invalidate_landmark_minima(0);
  };
  landmark_block_writers.write_block = write_landmark_block;
  landmark_block_writers.point_names = get_point_names;
  landmark_block_writers.char_weighted = landmark_char_weighted;
  return true;
}();

}  // namespace
