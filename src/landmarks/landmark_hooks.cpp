#include "landmarks/landmark_hooks.h"

// No landmark workers exist yet, so there is nothing to stop.
void stop_landmark_threads() {}
// No minima are known yet.
void invalidate_landmark_minima(int) {}

#include "interp/errors.h"

// Landmark data cannot be stored yet, so a landmark block is refused rather
// than read into nothing.
int read_landmark_block(int, int, int, int) {
  err_abort("Sorry, landmark data cannot be read yet");
}
void finish_landmark_data() {}
void reset_landmark_data() {
  stop_landmark_threads();
  config_count = 0;
}
int reset_landmark_reading() { return 0; }
