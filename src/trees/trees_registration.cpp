// The tree routines' part in the interpreter: the format of printed scores,
// the refusals inside resamplings, the taxonomy kept with renamed taxa,
// what they undo when a command is abandoned, and the min-max computation
// the layers below bring the cache up to date with.
#include "data/minmax_cache.h"
#include "data/resampling_marks.h"
#include "engine/search_calls.h"
#include "interp/command_hooks.h"
#include "trees/constraints.h"
#include "trees/minmax_steps.h"
#include "trees/resampling.h"
#include "trees/taxonomy.h"
#include "trees/tree_routines.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::float_format, [] { make_float_format(0); });
  register_abandon_step(AbandonStep::resampling, end_resampling);
  trees_hooks.forbid_in_resampling = forbid_in_resampling;
  trees_hooks.set_float_format = make_float_format;
  trees_hooks.relocate_taxon_in_taxonomy = relocate_taxon_in_taxonomy;
  minmax_cache_update = compute_minmax_steps;
  engine_search_calls.check_tree_constraints = check_tree_constraints;
  return true;
}();

}  // namespace
