// The engine's part in the interpreter: the collapsing rule it starts with,
// the weights a failed command gives back, and the weighting's preparation
// and reports that score given trees, and the search trees the auto-save
// writes.
#include "data/auto_save.h"
#include "data/data_change_hooks.h"
#include "data/tree_scoring_hooks.h"
#include "engine/char_scoring.h"
#include "engine/character_kinds.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/optimisation.h"
#include "engine/packed_reports.h"
#include "engine/search_data.h"
#include "engine/weighting_set_reports.h"
#include "interp/command_hooks.h"
#include "weights/weighting_command_hooks.h"
#include "interp/command_table.h"
#include "engine/command_handlers.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  engine_hooks.restore_weights = restore_char_weights;
  weighting_command_hooks.prepare_optimization = prepare_optimization;
  weighting_command_hooks.set_reports = report_weighting_sets;
  auto_save_search_trees.packed = [] { return trees_packed != 0; };
  auto_save_search_trees.current = [] { return static_cast<const int*>(current_search_tree()); };
  auto_save_search_trees.unpack = unpack_tree_copy;
  register_set_up_step(SetUpStep::collapse_rule, [] {
    set_collapse_rule(3);
    temp_collapse = 1;
  });
  // Every reader installs the routines of its cell width through the model.
  after_cell_width_set[cell_width_scoring_routines] = select_width_routines;
  tree_scoring_hooks.prepare_optimization = prepare_optimization;
  tree_scoring_hooks.score_tree_by_chars = score_tree_by_chars;
  tree_scoring_hooks.score_chars = score_chars;
  tree_scoring_hooks.reconstruct_chars = reconstruct_chars;
  // What the landmarks, the complexes and the searches fill for the engine.
  register_slot_check([]() -> const char* {
    RETURN_IF_EMPTY(landmark_kind.score_char);
    RETURN_IF_EMPTY(landmark_kind.prepare);
    RETURN_IF_EMPTY(landmark_kind.prepare_search);
    RETURN_IF_EMPTY(landmark_kind.tree_score);
    RETURN_IF_EMPTY(landmark_kind.start_threads);
    RETURN_IF_EMPTY(landmark_kind.branch_moves);
    RETURN_IF_EMPTY(complex_kind.scored_as_member);
    RETURN_IF_EMPTY(complex_kind.score_member);
    RETURN_IF_EMPTY(complex_kind.reconstruct_member);
    RETURN_IF_EMPTY(complex_kind.clear_scored_flags);
    RETURN_IF_EMPTY(complex_kind.prepare);
    RETURN_IF_EMPTY(complex_kind.prepare_search);
    RETURN_IF_EMPTY(complex_kind.check_for_search);
    RETURN_IF_EMPTY(complex_kind.fill_slot);
    RETURN_IF_EMPTY(complex_kind.terminal_fits);
    RETURN_IF_EMPTY(complex_kind.score_offset);
    RETURN_IF_EMPTY(complex_kind.iiw_tree_score);
    RETURN_IF_EMPTY(swap_collapsing.rule_spr);
    RETURN_IF_EMPTY(swap_collapsing.rule_tbr);
    RETURN_IF_EMPTY(swap_collapsing.begin);
    RETURN_IF_EMPTY(swap_collapsing.bremer);
    return nullptr;
  });
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  register_commands({
      {"collapse", cmd_collapse, 0, topic_searching | topic_compare | topic_settings},
  });
  return true;
}();

}  // namespace
