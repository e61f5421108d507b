// What the interpreter needs of the tree-length engine.
#pragma once
// Puts back weights that the search packing multiplied; harmless when
// nothing was packed.
void restore_char_weights();
void set_collapse_rule(int n);
// Lock tags of the tree optimisation and the search packing.
inline int opt_lock = 0;
inline int search_lock = 0;
inline unsigned char temp_collapse = 1;
