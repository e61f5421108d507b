// The matrix reader: `xread` and the program's own matrix text format, plain
// or in blocks of numeric, DNA, protein, continuous and landmark data.
#pragma once

// Set by name_compare_length for the last name it was given: the name ends
// its compared part with "..." (it stands for every taxon whose name begins
// with that part), and the length of the compared part ("...", "____" or the
// whole name).
inline int name_abbreviated = 0;
inline int name_significant_length = 0;

// Handler of `xread`.
void cmd_xread();
// Reads a matrix from the current input (all counts 0), or, with counts,
// makes a new matrix of `chars` characters (the first `continuous` of them
// continuous) and `taxa` taxa with every cell missing. A new matrix's
// `width` (1, 2 or 4 bytes a cell; 0: the cell width as set) is taken, with
// the data type cleared, only once the data set loaded before is given up,
// so that a refusal leaves that data set readable as it was stored.
void read_matrix(int chars, int taxa, int continuous, int width = 0);

// Decides or checks the type of a character of a DNA or protein block from
// one of its symbols.
void check_cell_type(int symbol, int taxon, int character);
// The same check on a type kept by the caller (0: not settled yet), for a
// reader that has no character records yet; true when it settled the type.
bool settle_symbol_type(int symbol, unsigned char& type, const char* taxon, int character);
// A gap read in DNA or protein data while gaps are a state of their own:
// says so once after the program starts.
void note_gaps_as_state();
// Stops at a symbol inside brackets that has no state set.
void check_polymorphic_symbol(int symbol, int taxon, int character);
// The name's length; sets name_abbreviated and name_significant_length.
int name_compare_length(const char* name);
// Rescales the continuous characters among the first `count` whose values
// were collected in low_values / high_values (per character, null when not
// rescaled; ntax values in thousandths each, missing as -2e9 and 2e9,
// inapplicable as 0 and 2e9) into the 0-65 range of the cells.
void finish_continuous_scales(int count, double* const* low_values, double* const* high_values);
// The block-name array enlarged from old_size to new_size entries at the
// high end of the arena (new entries null).
char** grow_name_array(char** names, int old_size, int new_size);
