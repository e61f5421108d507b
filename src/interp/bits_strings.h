// Bit tables over state sets, the string routines of the parsers, the keyword
// test that decides every abbreviation, and the random draws.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/svg_text.h"

extern unsigned char bit_count_table[65536];
extern unsigned char lowest_bit_table[256];
extern signed char highest_bit_table[256];
void init_bit_tables();

// Inline: they sit in the inner loops of scoring and the state census.
inline int bit_count(uint32_t w) { return std::popcount(w); }
inline int lowest_bit(uint32_t w) { return w == 0 ? 32 : std::countr_zero(w); }
inline int highest_bit(uint32_t w) { return w == 0 ? -1 : 31 - std::countl_zero(w); }
inline uint32_t state_bit(int s) { return uint32_t{1} << s; }

char* copy_string_end(const char* src, char* dst);
char* string_end(char* s);
const char* string_end(const char* s);
int string_length(const char* s);
// 1 while fuzzy option matching is on (see prefix_match).
inline int fuzzy_matching = 0;
int prefix_match(const char* word, const char* keyword);
int compare_nocase(const char* a, const char* b);
unsigned char* set_bytes(long long n, int value, unsigned char* dst);
void fill_ascending(long long n, int first, unsigned char* dst);
char* right_justify(int width, char* text);
int stream_is_console(FILE* stream);
// A name as one word of a command text: its blanks written "^" (the command
// reader reads "^" back as a blank).
std::string blanks_as_carets(std::string name);
// A count as a size; negative counts are 0.
inline size_t usize(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// The run-time generator: x = x * 1103515245 + 12345, result (x >> 16) & 0x7fff.
inline constexpr int random_max = 32767;
void seed_generator(uint32_t seed);
int next_random();
int random_below(int n);
void cumulative_power_table(double* table, double x, int n);
