// Table printers: one number per taxon, character, tree or state, printed as
// a boxed grid of ten values to a row (code-page-437 box characters) or as
// plain lines of item numbers over lines of values (`tables =`).
#pragma once

// The title of the next table; the caller writes it before printing.
inline constexpr int table_title_size = 1024;
inline char table_title[table_title_size] = "";

// Per-table settings, set by the caller just before printing; cleared by the
// printers as noted and all by reset_table_state.
// The integers hold ranges: minimum in the low 16 bits, maximum in the high
// 16 bits, 0xFFFF for none. Cleared by the integer printers.
inline int table_ranges = 0;
// With table_ranges: when set, the values hold the minima and this array
// (indexed alike) the maxima, each a full int; a negative minimum means
// none. Cleared with table_ranges.
inline const int* table_range_highs = nullptr;
// The items are the characters / the taxa.
inline int char_value_table = 0;
inline int taxon_value_table = 0;
// The items are the states of this character, headed by its state names
// (plain real tables); -1 when none. Reset after use.
inline int state_name_char = -1;

// Value codes of integer tables.
inline constexpr int table_none = -1;   // "--"
inline constexpr int table_yes = -2;    // "Y"
inline constexpr int table_no = -3;     // "N"
inline constexpr int table_blank = -4;  // nothing
inline constexpr int table_cross = -5;  // "X"

// Each prints items first to end - 1 of an array indexed by item number
// under table_title, or copies them to the macro language's array while
// tables_to_arrays is set; each returns 1.
int print_boxed_int_table(int first, int end, const int* values);
int print_boxed_real_table(int first, int end, const double* values);
int print_plain_int_table(int first, int end, const int* values);
int print_plain_real_table(int first, int end, const double* values);

using IntTablePrinter = int (*)(int first, int end, const int* values);
using RealTablePrinter = int (*)(int first, int end, const double* values);
inline IntTablePrinter print_int_table = print_boxed_int_table;
inline RealTablePrinter print_real_table = print_boxed_real_table;

// Installs the plain pair (flag non-zero) or the boxed pair (0).
void select_table_printers(int flag);
// True while the plain pair is installed (the `tables` setting).
bool plain_tables_selected();

// Clears the per-table settings; run between commands and after an error.
void reset_table_state();
