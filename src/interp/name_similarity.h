// Closest-name matching ("Did you mean").
#pragma once

// Non-null while closest-name matching is switched on (by `help`).
inline int* name_match_table = nullptr;
inline int name_match_lock = 0;
inline double name_match_threshold = 0.75;
// 0 when the user accepts the name, 1 otherwise; Cancel stops the command.
int confirm_closest_name(const char* word, const char* name, const char* kind);
void alloc_name_match_table(int rows, int columns);
