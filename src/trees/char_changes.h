// Character changes: the fewest and the most times a transformation (from a
// set of states to another) occurs among the most parsimonious
// reconstructions of a character on a tree (`change`, and the totals that
// the expression functions mintrans and maxtrans return).
#pragma once
#include <cstdint>

void cmd_change();
// Reads "trees / chars. / from to" and counts; prints when print is set,
// else returns the total over the trees and characters with the direction
// ('-' fewest, '+' most). mode is '[' (per tree), ']' (per character) or 0.
int64_t count_changes(bool print, int direction, int mode);
// Branches of the tree on which character c goes from a state of from_set
// to a state of to_set, in a most parsimonious reconstruction chosen to
// have the fewest ('-') or the most ('+') such branches.
int count_char_changes(int direction, int c, uint32_t from_set, uint32_t to_set, const int* tree);
