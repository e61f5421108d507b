// What the landmarks undo when a command is abandoned, their threads
// stopped before the arena block they use goes, the landmark blocks the
// matrix readers meet and the writer writes, the TPS form `export` writes,
// their data reset with the data set, and the landmark characters as the
// engine scores them.
#include "data/kept_data_set.h"
#include "data/char_settings_hooks.h"
#include "data/data_change_hooks.h"
#include "data/export.h"
#include "data/landmark_block_readers.h"
#include "data/landmark_block_writers.h"
#include "engine/character_kinds.h"
#include "interp/command_hooks.h"
#include "landmarks/landmark_blocks.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_queries.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_search.h"
#include "landmarks/landmark_threads.h"
#include "landmarks/tps_export.h"
#include "interp/command_table.h"
#include "landmarks/command_handlers.h"

namespace {

// Forgotten with the data set: a failed read puts them back.
[[maybe_unused]] const bool landmark_records_kept =
    keep_with_data_set(landmark_records, search_landmark_count, landmark_minima_set);

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::landmark_reading, [] { reset_landmark_reading(); });
  arena_hooks.stop_threads = release_search_workers;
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
  landmark_kind.score_char = score_landmark_char;
  landmark_kind.prepare = prepare_landmarks;
  landmark_kind.prepare_search = prepare_landmark_search;
  landmark_kind.tree_score = landmark_tree_score;
  landmark_kind.start_threads = start_search_threads;
  landmark_kind.branch_moves = test_landmark_move;
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  register_commands({
      {"lmark", cmd_lmark, 1, topic_diagnosis | topic_settings},
      {"lmbox", cmd_lmbox, 0, topic_output | topic_diagnosis},
      {"lmrealign", cmd_lmrealign, 1, topic_input | topic_settings},
  });
  return true;
}();

}  // namespace
