#include "interp/name_similarity.h"

// Closest-name matching is only switched on by `help`; until it is built
// no name is ever offered, so every question counts as declined.
int confirm_closest_name(const char*, const char*, const char*) { return 1; }

void alloc_name_match_table(int, int) {}
