/*
 * Clears the landmark tables, maps option letters to display flags and runs the random streams.
 * Both resets share one helper that nulls pointers and zeroes counts without freeing anything. The
 * full reset joins the workers first, while the error-recovery one acts only during an unfinished
 * read, so a completed table survives it. Seeding and drawing pick a stream by the same test: slot
 * t when t >= 0 and the array exists, otherwise the calling thread's own state.
 */
#include "landmarks/landmark_data.h"

#include <ctime>

#include "data/landmark_tables.h"
#include "landmarks/landmark_blocks.h"

int* landmark_line_flag(int letter, bool alias_a) {
  LandmarkLines& l = lmark_lines;
  switch (letter) {
    case 'a': return alias_a ? &l.overlap_ancestor : nullptr;
    case 'o': return &l.overlap_ancestor;
    case 'c': return &l.show_connectors;
    case 'd': return &l.descendant_paths;
    case 'f': return &l.show_frame;
    case 'g': return &l.show_grid;
    case 'l': return &l.default_lines;
    case 'n': return &l.show_numbers;
    case 'p': return &l.apomorphy_paths;
    case 's': return &l.user_lines;
    default: return nullptr;
  }
}

void seed_landmark_random(int t) {
  const uint32_t seed = landmark_seed != 0 ? static_cast<uint32_t>(landmark_seed)
                                           : static_cast<uint32_t>(std::time(nullptr));
  if (t >= 0 && thread_rng_states) thread_rng_states[t] = seed;
  else landmark_rng_state = seed;
}

int landmark_random(int t) {
  uint32_t& state = t >= 0 && thread_rng_states ? thread_rng_states[t] : landmark_rng_state;
  // The unsigned product wraps modulo 2^32, which the generator relies on: state 1 becomes
  // 1103527590 and the draw is 16838.
  state = state * 1103515245u + 12345u;
  return static_cast<int>((state >> 16) & 0x7fff);
}

namespace {
// Everything that points into the data set's landmark tables.
void forget_tables() {
  config_points = nullptr;
  config_capacity = 0;
  config_count = 0;
  config_npoints = nullptr;
  char_config = nullptr;
  config_dims = nullptr;
  config_first_landmark = nullptr;
  landmark_count = 0;
  landmark_weights = nullptr;
  landmark_factors = nullptr;
  landmark_minima = nullptr;
  landmark_ambiguity = nullptr;
  landmark_connections = nullptr;
  connection_count = 0;
  landmark_records = nullptr;
  search_landmark_count = 0;
  landmark_minima_set = 0;
  forget_block_reading();
}
}  // namespace

void reset_landmark_data() {
  // The workers must be joined before the tables they may be reading are dropped.
  stop_landmark_threads();
  forget_tables();
  landmark_reading = 0;
}

int reset_landmark_reading() {
  if (landmark_reading) {
    landmark_reading = 0;
    forget_tables();
  }
  return 0;
}
