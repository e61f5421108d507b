// The searches' part in the interpreter: the prelude and the reset around
// every command, what they undo when a command is abandoned, the tree
// buffer, the blocks of the arena (the searches see every layer that
// holds one), and the weighting's searches for user minima and the
// landmarks' for their minima.
#include "data/constraint_records.h"
#include "data/data_change_hooks.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "interp/command_hooks.h"
#include "landmarks/landmark_command_hooks.h"
#include "landmarks/landmark_data.h"
#include "lik/lik_memory.h"
#include "search/keep_trees.h"
#include "search/landmark_minima_search.h"
#include "search/minima_search.h"
#include "search/search_state.h"
#include "search/duplicate_trees.h"
#include "search/swap_collapse.h"
#include "search/swapping.h"
#include "search/aw_swapping.h"
#include "search/tree_buffer_commands.h"
#include "search/sectors.h"
#include "search/xmult.h"
#include "trees/constraints.h"
#include "trees/tree_search_hooks.h"
#include "weights/weighting_command_hooks.h"
#include "interp/command_table.h"
#include "search/command_handlers.h"

namespace {

// Connects the searches to the layers beneath them by filling their hook tables with this folder's
// functions, and adds the folder's commands to the command table. Both happen during static
// initialisation: each constant is set by a lambda called on the spot for its side effects, and
// the true it returns carries no result. No search runs here; control comes back later through the
// stored pointers. C++ does not order dynamic initialisation across source files, so the hook
// tables must not be initialised dynamically after this, or the pointers would be overwritten.
[[maybe_unused]] const bool registered = [] {
  // For commands such as mult this only remembers the handler and its character;
  // run_deferred_search_prelude later does the real work. resample and randtrees go straight to
  // prepare_search.
  search_hooks.prepare_command = prepare_search_command;
  // The searches own the layers above the trees: when the tree buffer gives
  // them up, the weights that the packing multiplied go back and the
  // landmark workers stop.
  search_layer_release[release_packed_weights] = restore_char_weights;
  search_layer_release[release_landmark_threads] = release_search_workers;
  swap_collapsing.rule_spr = collapse_rule_spr;
  swap_collapsing.rule_tbr = collapse_rule_tbr;
  swap_collapsing.begin = begin_swap_collapsing;
  swap_collapsing.bremer = swap_collapse_bremer;
  // The flag passed in decides about hidden trees: with 50 hidden and none stored, ntrees returns
  // to 50 after an error but stays 0 after a normal end.
  search_hooks.reset_state = reset_search_state;
  search_hooks.hide_progress_window = hide_progress_window;
  // A lambda, so that the size is read at each call; a value copied here would stay at its
  // start-up state.
  search_hooks.vault_size = [] { return tree_vault_size; };
  search_hooks.report_seed_step = report_seed_step;
  search_hooks.vault_groups = [] { return vault_tree_groups; };
  tree_search_hooks.reset_keep_tree_hook = reset_keep_tree_hook;
  data_hooks.rebuild_tree_buffer = [] { return resize_tree_buffer(maxtrees, 0) != 0; };
  // The counts are taken afresh at each call, so a result kept across a change of maxtrees or ntax
  // is out of date.
  arena_hooks.layers = [] {
    ArenaLayers layers;
    layers.data_lock = data_lock;
    layers.data_loaded_lock = data_loaded_lock;
    layers.char_names_lock = char_names_lock;
    layers.constraint_lock = constraint_lock;
    layers.chars = nchar;
    layers.taxa = ntax;
    layers.trees = maxtrees;
    layers.vault = tree_vault_size;
    layers.likelihood = lik_memory_held != 0;
    return layers;
  };
  arena_hooks.search_layer_released = [] {
    unpack_stored_trees();
  };
  weighting_command_hooks.set_minima_by_search = set_minima_by_search;
  landmark_command_hooks.find_minima = find_landmark_minima;
  // A level left set would send the next command through check_sector_command and keep
  // prepare_search from zeroing the rearrangement counter.
  register_abandon_step(AbandonStep::searches, [] {
    if (seclevel) {
      // Cleared first, so leave_sector_levels runs with seclevel at 0 and cannot read the old
      // depth from it.
      seclevel = 0;
      leave_sector_levels();
    }
    // Passing true also closes a progress window that is still open.
    reset_search_state(true);
  });
  data_set_hooks.lay_out_sector_levels = alloc_sector_levels;
  data_set_hooks.set_default_search_level = set_default_search_level;
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  // A row alone does not give a command the search prelude: its handler must also be listed in
  // is_search_command, and in defers_prelude if its options are to be read first. Topics are
  // combined with |, so hold carries both the searching and the settings topic.
  register_commands({
      {"alltrees", cmd_alltrees, 0, topic_various | topic_trees},
      {"bbreak", cmd_bbreak, 1, topic_searching},
      {"best", cmd_best, 1, topic_diagnosis | topic_various | topic_trees},
      {"chkmoves", cmd_chkmoves, 1, topic_diagnosis | topic_compare | topic_consensus | topic_trees},
      {"condense", cmd_condense, 1, topic_diagnosis | topic_compare | topic_various | topic_trees},
      {"drift", cmd_drift, 1, topic_searching},
      {"hold", cmd_hold, 0, topic_searching | topic_settings},
      {"hybrid", cmd_hybrid, 1, topic_searching | topic_various},
      {"ienum", cmd_ienum, 1, topic_searching},
      {"mult", cmd_mult, 1, topic_searching},
      {"outgroup", cmd_outgroup, 0, topic_input | topic_settings},
      {"pfijo", cmd_pfijo, 1, topic_searching},
      {"pruntax", cmd_pruntax, 1, topic_various | topic_trees},
      {"qcollapse", cmd_qcollapse, 0, topic_searching | topic_settings},
      {"randtrees", cmd_randtrees, 1, topic_various | topic_trees},
      {"ratchet", cmd_ratchet, 1, topic_searching},
      {"rebuild", cmd_rebuild, 1, topic_searching},
      {"reroot", cmd_reroot, 1, topic_various | topic_trees},
      {"sectsch", cmd_sectsch, 1, topic_searching},
      {"sort", cmd_sort, 1, topic_diagnosis | topic_compare | topic_trees},
      {"sprdiff", cmd_sprdiff, 1, topic_diagnosis | topic_compare | topic_trees},
      {"subopt", cmd_subopt, 0, topic_searching | topic_settings},
      {"tchoose", cmd_tchoose, 0, topic_various | topic_trees},
      {"tequal", cmd_tequal, 1, topic_diagnosis | topic_compare | topic_trees},
      {"tfuse", cmd_tfuse, 1, topic_searching},
      {"tnodes", cmd_tnodes, 1, topic_diagnosis | topic_trees},
      {"tsize", cmd_tsize, 1, topic_diagnosis | topic_trees},
      {"tvault", cmd_tvault, 0, topic_input},
      {"xmult", cmd_xmult, 1, topic_searching},
      {"unique", cmd_unique, 1, topic_diagnosis | topic_compare},
  });
  return true;
}();

}  // namespace
