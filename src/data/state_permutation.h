// `xperm`: the cells of chosen characters shuffled among chosen taxa. Only the
// seed of the shuffle is kept, so undoing it draws the same orders again and
// moves every cell back.
#pragma once

// A permutation is in force, and the seed it was drawn with.
inline int xperm_active = 0;
inline int xperm_seed = 0;

// Handler of `xperm`.
void cmd_xperm();
// Puts the permuted cells back; nothing when no permutation is in force.
void undo_xperm();
// The data set went: its permutation cannot be undone and is forgotten.
void forget_xperm();
