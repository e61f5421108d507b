// What the layers above the model do when a reader changes the data set,
// filled by each layer at start-up and run in the order of their slots.
#pragma once

// Once a reader has set the cell width (and built the symbol table), before
// any tree is scored.
enum CellWidthHook : int {
  cell_width_scoring_routines,  // the engine installs the routines of the width
  cell_width_hook_count
};
inline void (*after_cell_width_set[cell_width_hook_count])() = {};
inline void run_after_cell_width_set() {
  for (void (*hook)() : after_cell_width_set) hook();
}

// What the layers above do at the model's steps of a data set's life, filled
// by each layer at start-up; each runs once per data set laid out, completed
// or discarded.
struct DataSetHooks {
  // Laying out: the tables of implied weighting (or their absence), then,
  // last, the levels of sectorial searches.
  void (*lay_out_weighting)() = [] {};
  void (*lay_out_sector_levels)() = [] {};
  // Completing: the taxonomy first; for the user's data set (not a
  // sector's) the weighting function and the default search level, last.
  void (*build_taxonomy)() = [] {};
  void (*reset_weighting_function)() = [] {};
  void (*set_default_search_level)() = [] {};
  // Discarding: the complexes unlinked first, then the individual
  // concavities forgotten and the landmark data reset (also for a new data
  // set when none was held).
  void (*unlink_complexes)() = [] {};
  void (*forget_individual_concavities)() = [] {};
  void (*reset_landmark_data)() = [] {};
  // The arena's block given back: the weighting forgets its tables there.
  void (*forget_weighting_tables)() = [] {};
};
constinit inline DataSetHooks data_set_hooks;
