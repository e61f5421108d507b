#include "search/search_state.h"

// Searches are not built yet: no command needs preparing, and there is no
// search state to reset beyond the running flag.
void prepare_search(CommandHandler, int) {}

void reset_search_state() {
  search_running = 0;
  search_progress_meter = 0;
}

void restore_taxon_names_ptr() {}
