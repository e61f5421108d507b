// The user minima of Sankoff characters found by searching (the "!" form
// of `usminmax`), and the shifting of the stored trees it relies on.
#pragma once

// One small search per active Sankoff character; its length on the tree
// found becomes the character's user minimum.
void set_minima_by_search();
// Moves every stored tree k slots up (k > 0) or -k slots down (k < 0);
// ntrees is not changed.
void shift_trees(int k);
