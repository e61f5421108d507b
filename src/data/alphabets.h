// State alphabets: how input symbols map to state sets (the symbol table of
// the readers), how states map back to symbols (the output alphabets), and
// the routines through which every report prints cells and characters.
#pragma once
#include <cstdint>

// State set of every input character code; 0 = not part of the alphabet.
inline uint32_t symbol_table[256] = {};
// For every state, the input code whose symbol-table entry is that single
// state (the last such code); 0 when none.
inline int state_symbol_code[32] = {};

// Output alphabets, one symbol per state (filled for the types read).
inline char numeric_alphabet[33] = "";
inline char dna_alphabet[6] = "";
inline char protein_alphabet[23] = "";

// The gap states of DNA (state 4) and proteins (state 21).
inline constexpr uint32_t dna_gap_state = 1u << 4;
inline constexpr uint32_t protein_gap_state = 1u << 21;

// Set by the matrix writer: continuous cells get the padded column layout
// of states_to_text.
inline int continuous_padded_layout = 0;

// Room that states_to_text needs in its buffer (the text is cut to fit).
inline constexpr int states_text_size = 128;

// missing_mask, missing_test_mask, symbol_table and state_symbol_code for
// the current cell_width and data_type.
void build_symbol_table();
// The output alphabets of the types whose bit is set in types_read.
void set_state_alphabets();
// Prints the cell of node row `row` for character c on the current line.
void writestates(int c, int row);
// The text of cell value `cell` of character c, ended by a zero byte, in a
// buffer of states_text_size bytes.
void states_to_text(int c, uint32_t cell, char* buffer);
// "Char. N", or the character's name and "(N)" when names are shown.
void print_char_label(int c);
