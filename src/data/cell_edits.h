// `xread =`: cells of the loaded matrix changed in place (one cell, or lists
// of characters and taxa), random cells made missing, and the minimum and
// maximum steps checked again.
#pragma once

// Runs after the "=" of `xread =`.
void edit_cells();

// What every change of cells in place ends with: the optimisation and search
// layers built from the old cells go, the weighting tables are stale, and,
// with recompute, the minimum and maximum steps of the characters marked
// minmax_dirty are computed again.
void cells_changed(bool recompute);
