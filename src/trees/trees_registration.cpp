// The tree routines' part in the interpreter: the format of printed scores,
// the refusals inside resamplings, the taxonomy kept with renamed taxa,
// and what they undo when a command is abandoned.
#include "data/data_change_hooks.h"
#include "data/resampling_marks.h"
#include "data/tree_scoring_hooks.h"
#include "interp/command_hooks.h"
#include "interp/diagram_tag_legends.h"
#include "trees/constraints.h"
#include "trees/resampling.h"
#include "trees/taxonomy.h"
#include "trees/tree_routines.h"
#include "trees/tree_tags.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::float_format, [] { make_float_format(0); });
  register_abandon_step(AbandonStep::resampling, end_resampling);
  trees_hooks.forbid_in_resampling = forbid_in_resampling;
  trees_hooks.set_float_format = make_float_format;
  trees_hooks.relocate_taxon_in_taxonomy = relocate_taxon_in_taxonomy;
  data_set_hooks.build_taxonomy = [] { build_taxonomy(0); };
  tree_scoring_hooks.check_tree_constraints = check_tree_constraints;
  diagram_legends_to_tags = copy_legends_to_tags;
  return true;
}();

}  // namespace
