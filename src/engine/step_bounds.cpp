#include "engine/step_bounds.h"

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "weights/sankoff_minmax.h"

// Searches and implied weighting see the active taxa only: so must the
// bounds that decide which characters are constant, which states one taxon
// shows and how many steps a character needs at least.
void refresh_min_max_steps() {
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
  const int all_taxa = !minmax_active_only;
  minmax_active_only = 1;
  try {
    update_minmax_cache();
  } catch (...) {
    if (all_taxa) minmax_active_only = 0;
    throw;
  }
  if (all_taxa) minmax_active_only = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) char_records[c].minmax_dirty = 1;
  // The bounds just computed stay valid until something changes them.
  minmax_valid = 1;
}

// Fills state_codes from the Sankoff bounds' unit_step_codes.
uint32_t* sankoff_unit_step_codes(int c) {
  unit_step_codes(char_records[c], state_codes);
  return state_codes;
}
