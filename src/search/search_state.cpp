#include "search/search_state.h"

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"

#include "interp/progress.h"

// Searches are not built yet: no command needs preparing, and there is no
// search state to reset beyond the running flag.
void prepare_search(CommandHandler, int) {}

void reset_search_state() {
  search_running = 0;
  search_progress_meter = 0;
}

void restore_taxon_names_ptr() {}

// Searches have no window of their own yet: outside a search the window is
// the progress meter's.
void hide_progress_window() {
  if (!search_running) progress_end();
}

// Multiple randomizations are not built yet; the step is kept for them.
void report_seed_step() {
  expect_char(':');
  long long step = read_int();
  if (step > 4294967295LL) err_printf("Seed step of %lld is too large (max.: 4294967295)", step);
  if (step >= 0) seed_step = static_cast<unsigned int>(step);
  if (seed_step == 0) out_string("Checking random seed for each randomization");
  else out_printf("In multiple randomizations, seed increases %u per replication", seed_step);
  out_newline();
}

#include "data/dataset.h"

void reset_clustersize() { clustersize = ntax < 15 ? ntax : 15; }
