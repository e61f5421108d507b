#include "data/ckeep.h"

#include <cstring>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/progress.h"

namespace {

// With user-defined state priors the costs belong to the likelihood
// settings, and the kept records leave them alone.
bool costs_kept() { return sankoff_allowed && !lik_user_priors(); }

// The settings that `ckeep` keeps: additivity, activity, weight, Sankoff
// status, the two setting bytes, internal steps and, for a discrete
// character, its costs.
void copy_settings(CharRecord& to, const CharRecord& from) {
  to.additive = from.additive;
  to.active = from.active;
  to.weight = from.weight;
  to.sankoff = from.sankoff;
  to.outgroup_ancestral = from.outgroup_ancestral;
  to.user_setting = from.user_setting;
  to.internal_steps = from.internal_steps;
  const bool discrete = !from.is_continuous && from.char_type != type_landmark;
  if (discrete && costs_kept() && to.cost_matrix && from.cost_matrix)
    for (int i = 0; i < max_states; ++i)
      std::memcpy(to.cost_matrix[i], from.cost_matrix[i], static_cast<size_t>(max_states) * sizeof(int32_t));
}

void warn_costs(const char* verb) {
  if (!sankoff_allowed || !lik_user_priors()) return;
  warn_printf(
      "With \"lset sprior user\", storing character setting will\nnot %s character-state transformation costs "
      "(if some costs\nare different from 1, these will have to be defined separately).\nIf you wish to %s "
      "current set of costs, deactivate \n\"lset sprior user\" (e.g. with \"lset sprior equal\")",
      verb, verb);
}

}  // namespace

void cmd_ckeep() {
  need_data("storing ccode");
  warn_costs("store");
  for (int c = nchar - 1; c >= 0; --c) copy_settings(kept_char_records[c], char_records[c]);
}

void restore_char_settings() {
  need_data("resetting ccode");
  forbid_in_resampling();
  minmax_lock = 0;
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  warn_costs("retrieve");
  for (int c = 0; c < nchar; ++c) {
    char_records[c].minmax_dirty = 1;
    copy_settings(char_records[c], kept_char_records[c]);
  }
  minmax_valid = 0;
  update_minmax_cache();
}
