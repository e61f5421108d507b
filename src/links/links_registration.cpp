// What the character links undo when a command is abandoned.
#include "interp/arena.h"
#include "interp/command_hooks.h"
#include "links/complexes.h"
#include "data/link_tables.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_abandon_step(AbandonStep::complexes, [] {
    complex_score_bound = -1.0;
    restore_rule_counts();
    ram_unlock_if_held(&complex_lock);
  });
  return true;
}();

}  // namespace
