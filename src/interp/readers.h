// Argument readers shared by the command handlers, the range checks, and
// parse_list, the one parser of lists of taxa, characters, trees and the rest.
#pragma once
#include <cstdint>

inline int range_first = 0;
inline int range_last = 0;
inline int taxon_ref_count = 0;
inline int taxa_read_count = 0;

// A decimal digit (the one test of the number readers).
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Unsigned numbers; -1 / -1.0 when no number follows. Numbers are 64-bit;
// callers range-check what they set.
long long read_int();
double read_real();
int read_token();
long long read_bracket_number();
void read_range(int lo, int hi, const char* what);
int read_taxon_ref();
// Characters of a taxon name (letters, digits and "_.:@?"), as read_taxon_ref
// and the tree reader read them.
bool taxon_name_char(int c);
// True when the next input character continues the word just begun (it is
// neither a blank nor ";"); nothing is consumed. An option character that a
// file name may begin with ("/", ".") starts the name when this holds.
bool next_char_continues_word();
// Refuses a number that runs on into a word ("1e308", "10k"): read as far
// as its digits, the rest would run as a command after the setting had
// changed. Call it before the number is used.
void refuse_number_run_on();
void switch_setting(unsigned char& flag, const char* name);
void switch_setting(int& flag, const char* name);
void order_pair(int& a, int& b);
int starts_with_nocase(const char* a, const char* b);
int prefix_match_nocase(const char* word, const char* name);
int contains_nocase(const char* text, const char* part);
void check_length(long long length, long long maximum, const char* what);
// The longest name, word or label taken from a data file: a longer one is a
// damaged file or a stream without end, which would otherwise be taken into
// memory without bound.
inline constexpr long long data_word_max = 65535;
[[noreturn]] void err_wrong_argument(int c);

// Range checks: a negative number means that none was given.
void require_number(long long value, const char* what);
void check_below_limit(long long value, long long limit, const char* what_capitalised);
void check_tree_number(long long t);
void check_node_number(long long n, long long t);
void check_taxon_number(long long x);
void check_char_number(long long c);

// Fills one signed byte per item (0 not named, 1 named, -1 named after "-").
int parse_list(signed char* flags, int n, const char* kind, char* const* names);
