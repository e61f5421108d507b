// The arena lock tags of the engine's two layers above the data set: the
// tree optimisation (engine/optimisation.h) and the search packing. A data
// change that invalidates them releases them; 0 while a layer is not laid out.
#pragma once

// Lock tags of the tree optimisation and of the search packing.
inline int opt_lock = 0;
inline int search_lock = 0;
