// The matrix writer: the data set in memory printed in the program's own
// matrix format (`xread *`, `-`, `[`, `!`, `:`), so that the text reads
// back with `xread` into the same data set.
#pragma once
#include <cstdint>

// Extra blank taxa and characters appended by the next writing (set by the
// interface's save dialog; both go back to 0 after each writing).
inline int extra_blank_taxa = 0;
inline int extra_blank_chars = 0;

// One letter per DNA state set of the four bases (bits A, G, C, T).
inline char iupac_letters[16] = {};

// The writer. mode: '*' all taxa and characters; '-' active ones only;
// '[' mangled (active only, random names, random order of characters);
// '!' a selection of rows only; ':' as '!' with down-pass states at the
// internal nodes of a tree; '$' rows only, as '*' without the header lines.
// The mode character has been consumed; the options after it are read
// from the input. block_name (or null) goes into every block header.
void write_matrix(int mode, const char* block_name);

// Writes characters first to end - 1 (all of data type `type`) for every
// row; order (or null) gives the character written at each position.
void write_matrix_rows(int type, int first, int end, int mode, const int* order, const char* block_name);

// The text of continuous cell `cell` of character c in the padded layout.
void continuous_cell_text(int c, uint32_t cell, char* buffer, int size);

// Fills iupac_letters from the DNA symbol table, then rebuilds the symbol
// table of the current data type.
void build_iupac_letters();
