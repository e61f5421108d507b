// The searches' part in the interpreter: the prelude and the reset around
// every command, and what they undo when a command is abandoned; the
// weighting's searches for user minima and the landmarks' for their minima.
#include "interp/command_hooks.h"
#include "landmarks/landmark_command_hooks.h"
#include "search/landmark_minima_search.h"
#include "search/minima_search.h"
#include "search/search_state.h"
#include "search/sectors.h"
#include "weights/weighting_command_hooks.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  search_hooks.prepare_command = prepare_search_command;
  search_hooks.reset_state = reset_search_state;
  search_hooks.hide_progress_window = hide_progress_window;
  weighting_command_hooks.set_minima_by_search = set_minima_by_search;
  landmark_command_hooks.find_minima = find_landmark_minima;
  register_abandon_step(AbandonStep::searches, [] {
    if (seclevel) {
      seclevel = 0;
      leave_sector_levels();
    }
    reset_search_state(true);
  });
  return true;
}();

}  // namespace
