#include "interp/progress.h"

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/timers.h"

namespace {
uint64_t poll_clock = 0;
}

void progress_update(int, int, const char*) {
  // The console shows no meter; it only polls for a stop and the time-out.
  if (break_on != 1 || seconds_since(poll_clock) <= 1.0) return;
  if (timeout != 0 && check_timeout()) return;
  poll_user(1);
  stamp_clock(&poll_clock);
}

void progress_end() { progress_shown = 0; }
void progress_end_forced() { progress_end(); }
void progress_reset() {}

int need_trees() {
  if (ntrees == 0) err_abort("Tree(s) are required");
  return ntrees;
}

int need_data(const char* action) {
  if (!data_loaded()) err_abort("Must read data before", action);
  return data_loaded_lock;
}

void warn_slow_algorithm() { warn_user("A slow algorithm will be used (no memory for faster one)"); }
