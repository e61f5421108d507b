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
  for (void (*hook)() : after_cell_width_set)
    if (hook) hook();
}
