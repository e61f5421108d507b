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
// Scores one tree vector character by character, leaving each character's
// steps and fit in its record; returns the total score.
double score_tree_by_chars(const int* tree);
// Installs the per-character scoring and reconstruction routines of the
// current cell width; every data reader calls it once the symbol table is
// built and before any cell is read.
void select_width_routines();
// Rebuilds the packed data, cost and weight tables of the current data set
// and the matrix rows of the internal nodes, under opt_lock.
void prepare_optimization();
