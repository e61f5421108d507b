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
#include "trees/tree_scores.h"
#include "trees/tree_tags.h"
#include "interp/command_table.h"
#include "trees/command_handlers.h"

namespace {

// The lambda is called on the spot, so initialising this constant does the registering; nothing
// reads the value, hence maybe_unused. It runs during static initialisation, where the order
// between source files is not fixed, so what it calls must not count on another file's constants
// being ready. Within this file it runs before commands_registered, which is defined after it.
[[maybe_unused]] const bool registered = [] {
  // The return type is spelled out because a plain return of nullptr would be deduced as
  // std::nullptr_t, not as the text pointer this check can also give back.
  register_slot_check([]() -> const char* {
    RETURN_IF_EMPTY(table_input_array_reader);
    return nullptr;
  });
  // Only stored here and run later at the float_format step. The lambda supplies the argument 0,
  // as the step itself is called with none.
  register_set_up_step(SetUpStep::float_format, [] { make_float_format(0); });
  // The function is handed over, not called, so nothing is ended at start-up; it runs when a
  // command is abandoned.
  register_abandon_step(AbandonStep::resampling, end_resampling);
  // From here on plain function pointers are set, so code that knows only the hook structures can
  // reach these routines without including this folder's headers. A later assignment to the same
  // hook would silently replace the one made here.
  trees_hooks.forbid_in_resampling = forbid_in_resampling;
  trees_hooks.set_float_format = make_float_format;
  trees_hooks.relocate_taxon_in_taxonomy = relocate_taxon_in_taxonomy;
  // The hook takes no argument, so the lambda fixes build_taxonomy's at 0.
  data_set_hooks.build_taxonomy = [] { build_taxonomy(0); };
  tree_scoring_hooks.check_tree_constraints = check_tree_constraints;
  diagram_legends_to_tags = copy_legends_to_tags;
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  // Topics are bits joined with |, so one command can stand under several: apo is timed (1) and
  // has three topics, while constrain has 0 and is not timed. A new row needs its handler declared
  // in command_handlers.h. The rows are not strictly alphabetical (matchtax stands before map,
  // unshared after xinact), so do not take the list as sorted.
  register_commands({
      {"apo", cmd_apo, 1, topic_mapping | topic_diagnosis | topic_characters},
      {"blength", cmd_blength, 1, topic_diagnosis | topic_compare | topic_trees},
      {"bsupport", cmd_bsupport, 1, topic_searching | topic_diagnosis | topic_supports},
      {"change", cmd_change, 1, topic_mapping | topic_diagnosis | topic_characters},
      {"chomo", cmd_chomo, 1, topic_diagnosis | topic_characters},
      {"comcomp", cmd_comcomp, 1, topic_consensus | topic_trees},
      {"constrain", cmd_constrain, 0, topic_searching | topic_various},
      {"cscores", cmd_cscores, 1, topic_diagnosis | topic_compare | topic_characters},
      {"dcomp", cmd_dcomp, 1, topic_input | topic_various},
      {"edit", cmd_edit, 1, topic_various | topic_trees},
      {"fit", cmd_fit, 1, topic_diagnosis | topic_characters},
      {"force", cmd_force, 0, topic_input | topic_searching | topic_settings},
      {"freqdifs", cmd_freqdifs, 1, topic_compare | topic_consensus},
      {"incltax", cmd_incltax, 0, topic_various},
      {"info", cmd_info, 0, topic_diagnosis | topic_various},
      {"kleex", cmd_kleex, 1, topic_searching | topic_various},
      {"length", cmd_length, 1, topic_diagnosis | topic_compare},
      {"majority", cmd_majority, 1, topic_consensus | topic_supports},
      {"matchtax", cmd_matchtax, 1, topic_diagnosis | topic_various},
      {"map", cmd_map, 1, topic_mapping | topic_diagnosis | topic_characters},
      {"minmax", cmd_minmax, 0, topic_diagnosis | topic_various | topic_characters},
      {"mixtrees", cmd_mixtrees, 1, topic_consensus | topic_trees},
      {"mono", cmd_mono, 1, topic_diagnosis | topic_compare | topic_trees},
      {"nelsen", cmd_nelsen, 1, topic_consensus | topic_trees},
      {"pcrprune", cmd_pcrprune, 1, topic_compare | topic_consensus | topic_trees},
      {"pruncom", cmd_pruncom, 1, topic_compare | topic_consensus | topic_trees},
      {"prunmajor", cmd_prunmajor, 1, topic_compare | topic_consensus | topic_supports | topic_trees},
      {"prunnelsen", cmd_prunnelsen, 1, topic_compare | topic_consensus | topic_supports | topic_trees},
      {"prupdn", cmd_prupdn, 1, topic_compare | topic_consensus | topic_supports | topic_trees},
      {"qnelsen", cmd_qnelsen, 1, topic_searching | topic_consensus},
      {"recons", cmd_recons, 1, topic_mapping | topic_diagnosis | topic_characters},
      {"resample", cmd_resample, 0, topic_searching | topic_diagnosis | topic_supports},
      {"resols", cmd_resols, 1, topic_diagnosis | topic_compare | topic_consensus | topic_trees},
      {"rfreqs", cmd_rfreqs, 1, topic_diagnosis | topic_compare | topic_consensus | topic_supports | topic_trees},
      {"scores", cmd_scores, 1, topic_diagnosis | topic_trees},
      {"shpcomp", cmd_shpcomp, 1, topic_diagnosis | topic_various},
      {"taxonomy", cmd_taxonomy, 1, topic_diagnosis | topic_compare | topic_trees},
      {"tcomp", cmd_tcomp, 1, topic_compare | topic_consensus | topic_trees},
      {"tplot", cmd_tplot, 1, topic_output | topic_save | topic_trees},
      {"tshrink", cmd_tshrink, 0, topic_output | topic_settings | topic_memory},
      {"ttags", cmd_ttags, 0, topic_output | topic_various | topic_supports},
      {"tzert", cmd_tzert, 0, topic_searching | topic_various | topic_trees},
      {"xcomp", cmd_xcomp, 1, topic_diagnosis | topic_compare | topic_various | topic_characters},
      {"xinact", cmd_xinact, 1, topic_settings | topic_characters},
      {"unshared", cmd_unshared, 0, topic_consensus | topic_settings},
  });
  // Gives the constant a value to hold; it does not report that the registering succeeded.
  return true;
}();

}  // namespace
