// The settings of the macro language and the commands that switch it on and
// off and change them (macro, macfloat, macreport, macseed, resettime).
#pragma once
#include <cstdint>

inline int var_count = 1000;
inline int loop_count = 15;
// 0, 1 or 2: levels 1 and 2 keep array sizes and check subscripts; level 2
// also refuses to re-set arrays.
inline int macro_protection = 2;
// Cells are 32-bit integers instead of doubles.
inline int integer_macros = 0;
// The printf format of floats and its decimals.
inline char float_format_macro[16] = "%f";
inline int float_digits_macro = 6;
inline unsigned char macro_reports = 0;
inline unsigned char names_as_numbers = 0;
// Set by `macro &`: "//" does not start a comment.
inline unsigned char double_slash_off = 0;
inline uint32_t macro_seed = 1;
inline double macro_timer = 0.0;

// Most decimals a float format may ask for: a value printed with them stays
// well inside the conversion buffer.
inline constexpr int max_float_digits = 100;

void enable_macros();
void switch_macros(int on);
// x = x * 1103515245 + 12345; bits 16 to 30 of the new seed.
int macro_random();
// Refuses a macro command typed as an abbreviation, and one run while macros
// are off (unless it is `macro`).
void check_macro_command(const char* keyword);
void check_full_word(const char* keyword);
