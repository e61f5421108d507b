// Where the interpreter lets the layers above it act: the steps that undo
// what an abandoned command leaves behind, and the small interfaces through
// which the command loop, the error reports and the interruptions reach the
// searches, the macro language and the shell. Each layer fills its part at
// start-up, in its own *_registration.cpp; a part left empty does nothing.
// All of them run once per command, per error or per poll of the user,
// never inside a search's inner loops.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "interp/command_table.h"

// What a command abandoned by an error, a refused warning or a stop leaves
// behind, undone in this order (the order is written here once). Steps
// marked "interp" are the interpreter's own; the others are registered by
// the layer named.
enum class AbandonStep : unsigned char {
  complexes,          // links: the score bound of complexes, rule counts, their lock
  landmark_reading,   // landmarks: a half-read landmark block
  input_requests,     // interp: pending requests for input
  macro_errors,       // macro: the macro language's error flags
  resampling,         // trees: weights and locks of a resampling
  log,                // interp: the log written out, fuzzy matching back to its setting
  macro_iterations,   // macro: the iterators back to the outermost level
  searches,           // search: sectorial levels left, the search state reset
  silence,            // interp: the silencing of the command lifted
  shell,              // win: the shell's flags of a replayed batch
  count
};
inline constexpr int abandon_step_count = static_cast<int>(AbandonStep::count);
void register_abandon_step(AbandonStep step, void (*undo)());
// The step registered (nullptr for none and for the interpreter's own).
void (*registered_abandon_step(AbandonStep step))();
// Runs the registered steps and the interpreter's own, in order.
void run_abandon_steps();

// The macro language as the interpreter sees it (filled by macro/).
struct MacroHooks {
  // Where in the macro's loops (or its file) the error happened.
  void (*print_loop_position)(int inside_file) = [](int) {};
  void (*print_context)() = [] {};
  int (*loop_level)() = [] { return 0; };
  // The macro reader's place in the input levels, kept per level by the
  // input stack: its cursor, its pool of loop variables, its private
  // variables (see macro/macro_language.h).
  char* (*cursor)() = [] { return static_cast<char*>(nullptr); };
  void (*set_cursor)(char* p) = [](char*) {};
  void* (*pool_mark)() = [] { return static_cast<void*>(nullptr); };
  void (*release_pool_to_mark)(void* mark) = [](void*) {};
  int (*private_var_top)() = [] { return 0; };
  int (*var_shift)() = [] { return 0; };
  void (*set_level_base)(int loop_level, int var_mark) = [](int, int) {};
  void (*restore_private_top)(int mark) = [](int) {};
  // Text read without macro expansion (on 1) or with it again (0); the
  // calls nest (see RawMacroReading).
  void (*set_raw_reading)(int on) = [](int) {};
  int (*peek_nonblank)() = [] { return 0; };
  void (*set_float_digits)(int n) = [](int) {};
  // At `exit`: graph and bar-plot files left open are finished.
  void (*finish_open_pictures)() = [] {};
  // Help on bar plots (`help barplot`) and on expressions (`help+`).
  void (*print_barplot_help)() = [] {};
  void (*help_expressions)() = [] {};
  // Tables printed into user arrays (`tables =`) go through these.
  void (*copy_int_table)(int n, const int* values) = [](int, const int*) {};
  void (*copy_real_table)(int n, const double* values) = [](int, const double*) {};
  // Where results go in the user's arrays: a variable reference read with
  // its subscripts (returns the cell), the target made ready for n values
  // (after which they go from result_cell() on), one value stored.
  int (*read_var_ref)(int& var, int& cell) = [](int&, int&) { return 0; };
  void (*prepare_result_array)(int var, int cell, int n, const char* what) = [](int, int, int, const char*) {};
  int (*result_cell)() = [] { return 0; };
  void (*store_int_cell)(int cell, int index, int value) = [](int, int, int) {};
};
constinit inline MacroHooks macro_hooks;

// Holds the macro reader's expansions off for a scope (text read as typed,
// such as a data file or the text skipped to a label), also when an error
// unwinds it.
struct RawMacroReading {
  RawMacroReading() { macro_hooks.set_raw_reading(1); }
  ~RawMacroReading() { macro_hooks.set_raw_reading(0); }
  RawMacroReading(const RawMacroReading&) = delete;
  RawMacroReading& operator=(const RawMacroReading&) = delete;
};

// The searches as the interpreter sees them (filled by search/).
struct SearchHooks {
  // Before a command's handler runs (c: the first character of its text).
  void (*prepare_command)(CommandHandler handler, int c) = [](CommandHandler, int) {};
  // After every command, and after an abandoned one with after_error.
  void (*reset_state)(bool after_error) = [](bool) {};
  void (*hide_progress_window)() = [] {};
  // The tree vault: its slots and their tree-group sets.
  int (*vault_size)() = [] { return 0; };
  uint32_t** (*vault_groups)() = [] { return static_cast<uint32_t**>(nullptr); };
  // `rseed`: the step of the seeds of replications is reported.
  void (*report_seed_step)() = [] {};
};
constinit inline SearchHooks search_hooks;

// The shell as the interpreter sees it (filled by win/).
struct ShellHooks {
  void (*leave_tree_view)() = [] {};
  // The name a recorded menu action is listed by.
  std::string (*recorded_action_name)(int n) = [](int) { return std::string(); };
  // Takes the clicks and keys on the progress window to the events polled.
  void (*pump_progress_dialog)() = [] {};
  // Around menu actions and their recording.
  void (*leave_tree_view_once)() = [] {};
  void (*scroll_display_to_end)() = [] {};
  void (*redraw_main_window)() = [] {};
  int (*check_batch_room)() = [] { return 1; };
  void (*init_action_scope)() = [] {};
  void (*clear_search_mark)() = [] {};
  void (*set_menus_normal)() = [] {};
  void (*select_action_scope)(int k) = [](int) {};
  void (*batch_replay_ended)() = [] {};
  // A file read as commands joins the recent files (kind 0).
  void (*add_old_file)(const char* name, int kind) = [](const char*, int) {};
  // `proc :` runs the batch of recorded menu actions.
  void (*run_batch_file)() = [] {};
  // At `exit`: the SVG file left open is closed.
  void (*close_svg_file)() = [] {};
  // Progress windows: a wait window (counter) and a bar; 0 for none.
  int (*open_wait_window)(const char* text) = [](const char*) { return 0; };
  int (*open_progress_bar)(const char* text, int left, int top, int step, int low, int high) =
      [](const char*, int, int, int, int, int) { return 0; };
  // When the data are replaced or erased: the tree view and the data editor
  // start again, the warning about unsaved data, the batch dimensions.
  void (*reset_view_state)() = [] {};
  void (*reset_data_editor)() = [] {};
  void (*warn_unsaved_data)(const char* action) = [](const char*) {};
  void (*batch_take_dimensions)() = [] {};
  // `view :`: the shell finds the text in its display (false: no shell).
  bool (*view_search)(const char* text) = [](const char*) { return false; };
  // `log &`: the tree diagrams also go to a metafile (false: not opened,
  // with the reason in *error as WrittenFile gives it, 0 when none).
  bool (*open_tree_metafile)(const std::string& name, int* error) = [](const std::string&, int*) { return false; };
  void (*close_tree_metafile)() = [] {};
  // A tree diagram about to be printed: an open tree metafile gets the
  // picture (false: the text follows); with the graphic tree output the
  // window shell's preview shows it instead (true, and *answer is what the
  // diagram returns: 1 next tree, -1 previous, 0 leave). The title is the
  // diagram's own ("Tree 0:", "Strict consensus of 5 trees"), or empty.
  bool (*show_tree)(const int* tree, int start, const char* title, int* answer) =
      [](const int*, int, const char*, int*) { return false; };
  // The frequency curve of a group (values 1 to 49, by percent) in the
  // window shell's graph window; 0 when the user wants no further graphs
  // (and always without a window shell).
  int (*show_freq_graph)(const double* values, int tree, int node, int mode, int marked, double slope) =
      [](const double*, int, int, int, int, double) { return 0; };
  // `var +` without a graph file: the scatter plot in a window of the shell
  // (false: there is none, the text plot stands alone).
  bool (*show_xy_plot)(int first, int second, int index_flag, double x_max, double y_max, double x_min,
                       double y_min, int points, int marker_size, int frame_mode) =
      [](int, int, int, double, double, double, double, int, int, int) { return false; };
};
constinit inline ShellHooks shell_hooks;

// The names that head the items of printed tables.
enum class NameList : unsigned char { states, characters, taxa };

// The groups that a list names between "{" and "}": how many there are,
// their names (null when none), and who belongs to group g: bit g of the
// item's word for taxa and characters, bit g of the tree's row of words for
// trees.
enum class GroupList : unsigned char { taxa, characters, trees };
struct ListGroups {
  int count = 0;
  char** names = nullptr;
  const uint32_t* words = nullptr;
  uint32_t** rows = nullptr;
};
// The data blocks that a list of characters names after "@": blocks 1 to
// count (0 stands for every character), and their names, 0 to count (null
// when none).
struct DataBlocks {
  int count = 0;
  char** names = nullptr;
};

// The data set as the interpreter sees it (filled by data/).
struct DataHooks {
  // The word ends a NEXUS block of commands (and is consumed as a command).
  bool (*ends_nexus_block)(const char* word) = [](const char*) { return false; };
  // The readers of `proc`: a NEXUS file, a FASTA file (lines of n; 0 any),
  // a Newick tree file.
  void (*read_nexus_file)() = [] {};
  void (*read_fasta_file)(int n) = [](int) {};
  void (*read_newick_file)() = [] {};
  // About once a second while a command runs, and at `exit`: the auto-save
  // of the trees, when it is on.
  void (*auto_save)() = [] {};
  // A data set is read; its lock tag. (Its counts and taxon names are in
  // interp/data_sizes.h.)
  bool (*loaded)() = [] { return false; };
  int (*loaded_lock)() = [] { return 0; };
  // The tree buffer made again at its size (with the closest-name table
  // when matching is on); false when the memory is short. Filled where the
  // tree buffer lives.
  bool (*rebuild_tree_buffer)() = [] { return false; };
  // `mxram`: the data set and its trees go before the arena is made anew.
  void (*wipe)() = [] {};
  // The states of taxa a and b over the active characters, gaps left out,
  // for the edit cost of two sequences; refuses data other than DNA and
  // proteins.
  void (*sequence_states)(int a, int b, std::vector<uint32_t>& first, std::vector<uint32_t>& second) =
      [](int, int, std::vector<uint32_t>&, std::vector<uint32_t>&) {};
  // Table heads: the state names of a character, the character names (when
  // shown) or the taxon names, null when there are none; and how many
  // entries such a list has.
  char** (*names)(NameList list, int character) = [](NameList, int) { return static_cast<char**>(nullptr); };
  int (*name_count)(NameList list) = [](NameList) { return 0; };
  // Decimals of a character's real value in a table of characters: 3 for
  // continuous characters, 0 for the others while there are continuous
  // ones, else (and for landmarks) the precision setting.
  int (*char_decimals)(int character, int precision) = [](int, int precision) { return precision; };
  // When an error, a refused warning or an interruption abandons a report
  // that singled out one character, the others are made active again.
  void (*solo_character_off)() = [] {};
  // What the list readers look up, once per list or per item named: a
  // stored tree (null when there is no tree buffer), the groups of a kind,
  // the data blocks, and where block b (1 to count) lies among the first n
  // characters.
  const int* (*stored_tree)(int t) = [](int) { return static_cast<const int*>(nullptr); };
  ListGroups (*list_groups)(GroupList list) = [](GroupList) { return ListGroups{}; };
  DataBlocks (*blocks)() = [] { return DataBlocks{}; };
  void (*block_extent)(int block, int n, int& first, int& size) = [](int, int, int& first, int& size) {
    first = 0;
    size = 0;
  };
  // `taxname /`: reads the rest of the command and renames the taxa.
  void (*rename_taxa)() = [] {};
  // Before `rseed` changes the seed: a permutation of `xperm` in force is
  // undone (nothing when none is).
  void (*undo_xperm)() = [] {};
};
constinit inline DataHooks data_hooks;

// The blocks the layers hold in the arena, for its memory report: their lock
// tags (0 for none) and what they hold.
struct ArenaLayers {
  int data_lock = 0, data_loaded_lock = 0, char_names_lock = 0, constraint_lock = 0;
  int chars = 0, taxa = 0, trees = 0, vault = 0;
  // The optimisation's block holds likelihood calculations too.
  bool likelihood = false;
};
// What the arena needs of the layers that hold its blocks (filled by
// search/, above every layer these come from).
struct ArenaHooks {
  ArenaLayers (*layers)() = [] { return ArenaLayers{}; };
  // A release that takes the search layer: the stored trees go back to the
  // full numbering first.
  void (*search_layer_released)() = [] {};
  // Before a block the landmark threads may use goes, they stop.
  void (*stop_threads)() = [] {};
};
constinit inline ArenaHooks arena_hooks;

// The tree routines as the interpreter's own commands see them (filled by
// trees/).
struct TreesHooks {
  // Refuses a command that may not run inside a resampling.
  void (*forbid_in_resampling)() = [] {};
  // The format of printed scores: decimals (0: whole numbers).
  void (*set_float_format)(int decimals) = [](int) {};
  // A renamed or moved taxon keeps its place in the taxonomy.
  void (*relocate_taxon_in_taxonomy)() = [] {};
};
constinit inline TreesHooks trees_hooks;

// Character links as the interpreter's list readers see them (filled by
// links/): the number of complexes (the characters are partitioned first
// when none are), and the complex of each character (null: none).
struct LinksHooks {
  int (*complex_count)() = [] { return 0; };
  const int* (*char_complexes)() = [] { return static_cast<const int*>(nullptr); };
};
constinit inline LinksHooks links_hooks;

// Weighting as the interpreter sees it (filled by weights/).
struct WeightsHooks {
  // After every command: scores that the time limit of auto-weighted
  // optimisation cut are noted once.
  void (*after_command)() = [] {};
};
constinit inline WeightsHooks weights_hooks;

// What the layers set up with the interpreter, once, in this order (written
// here once); each runs at its place among the interpreter's own set-up.
enum class SetUpStep : unsigned char {
  float_digits,   // macro: digits of printed reals
  float_format,   // trees: the format of printed scores
  data_defaults,  // data: the sizes and counts of an empty data set
  tree_limits,    // data: maxtrees
  concavity,      // weights: the concavity of implied weighting
  collapse_rule,  // engine: rule 3, temporary collapsing on
  count
};
inline constexpr int set_up_step_count = static_cast<int>(SetUpStep::count);
void register_set_up_step(SetUpStep step, void (*set_up)());
void run_set_up_step(SetUpStep step);
void (*registered_set_up_step(SetUpStep step))();

// Every slot of the layers' registrations either has a default that does
// nothing or is filled at start-up and called without a test: a layer that
// offers slots of the second kind registers a check naming the first of
// them left empty (null when all are filled), and the interpreter's set-up
// stops the program on one, before any command runs.
void register_slot_check(const char* (*first_empty)());
// The first empty slot any registered check names, or null.
const char* first_empty_slot();
// In a slot check: names the slot when it is empty.
#define RETURN_IF_EMPTY(slot) \
  if (!(slot)) return #slot

// The engine as the interpreter sees it (filled by engine/).
struct EngineHooks {
  // The character weights a command changed for itself come back before
  // its error is reported.
  void (*restore_weights)() = [] {};
};
constinit inline EngineHooks engine_hooks;
