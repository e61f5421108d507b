// The character links' part in the interpreter: the complexes its list
// readers take, what the links undo when a command is abandoned, what the
// weighting's commands ask of them, and the complexes as the engine scores
// and packs them.
#include "data/char_settings_hooks.h"
#include "data/data_change_hooks.h"
#include "data/homology_set_hooks.h"
#include "data/link_tables.h"
#include "data/tree_scoring_hooks.h"
#include "engine/char_scoring.h"
#include "engine/character_kinds.h"
#include "interp/arena.h"
#include "interp/command_hooks.h"
#include "links/complex_scoring.h"
#include "links/complex_search.h"
#include "links/complexes.h"
#include "links/homology_sets.h"
#include "links/iiw_search.h"
#include "links/link_listing.h"
#include "links/links_parser.h"
#include "links/part_costs.h"
#include "weights/weighting_command_hooks.h"
#include "interp/command_table.h"
#include "links/command_handlers.h"

namespace {

// The lambda runs once, while this unit's static objects are initialized, and the bool exists only
// to give it an initializer. Order between units is not fixed, so a hook table filled here must
// not get its defaults from a dynamic initializer elsewhere, which could run later and wipe these
// entries.
[[maybe_unused]] const bool registered = [] {
  links_hooks.complex_count = [] {
    // Zero stands both for "not partitioned yet" and for "no complexes", so data without complexes
    // are partitioned again at each call.
    if (ncomplexes == 0) partition_complexes();
    return ncomplexes;
  };
  complex_kind.scored_as_member = scored_as_complex_member;
  complex_kind.score_member = score_complex_member;
  complex_kind.reconstruct_member = reconstruct_complex_member;
  complex_kind.clear_scored_flags = clear_complex_scored_flags;
  complex_kind.prepare = prepare_complexes;
  complex_kind.prepare_search = prepare_complex_search;
  complex_kind.check_for_search = check_complexes_for_search;
  complex_kind.fill_slot = fill_complex_slot;
  complex_kind.terminal_fits = complex_terminal_fits;
  complex_kind.score_offset = complex_score_offset;
  complex_kind.iiw_tree_score = iiw_search_score;
  // The table is looked up at each call instead of its address being stored once, and the const
  // view keeps callers from writing to it.
  links_hooks.char_complexes = [] { return static_cast<const int*>(char_complex); };
  // State that outlives an abandoned command is put back here, since that command may stop before
  // its own cleanup.
  register_abandon_step(AbandonStep::complexes, [] {
    complex_score_bound = -1.0;
    restore_rule_counts();
    ram_unlock_if_held(&complex_lock);
  });
  weighting_command_hooks.partition_complexes = partition_complexes;
  weighting_command_hooks.update_link_status = update_link_status;
  weighting_command_hooks.unlink_complexes = unlink_complexes;
  weighting_command_hooks.set_default_link = set_default_link;
  weighting_command_hooks.set_complex_missing_factors = set_complex_missing_factors;
  weighting_command_hooks.write_part_costs = write_part_costs;
  weighting_command_hooks.read_part_costs = read_part_costs;
  weighting_command_hooks.show_complex_hierarchy = show_complex_hierarchy;
  // This hook fixes the argument at 0, while callers of the weighting hook of the same name pass
  // their own.
  data_set_hooks.unlink_complexes = [] { unlink_complexes(0); };
  tree_scoring_hooks.score_tree_member_steps = [](const int* tree) {
    // The mapping must be a named local: it then lasts until scoring returns, where an unnamed
    // temporary would be destroyed before scoring began.
    MemberStepsMapping member_steps;
    score_tree_by_chars(tree);
  };
  char_settings_hooks.partition_complexes = partition_complexes;
  char_settings_hooks.update_link_status = update_link_status;
  char_settings_hooks.clear_complex_scored_flags = clear_complex_scored_flags;
  char_settings_hooks.map_complex_members = [](int on) { map_complex_members = on; };
  homology_set_hooks.count_align_sets = count_align_sets;
  homology_set_hooks.read_set_name = read_homology_set_name;
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  // Initializers within one unit run in order of definition, so the hooks above are set before
  // these commands are registered. Help topics are bits, joined with | when a command belongs to
  // two.
  register_commands({
      {"hambaln", cmd_hambaln, 1, topic_settings},
      {"vlinks", cmd_vlinks, 1, topic_settings | topic_characters},
      {"wtlinks", cmd_wtlinks, 0, topic_settings},
      {"xlinks", cmd_xlinks, 0, topic_settings | topic_characters},
  });
  return true;
}();

}  // namespace
