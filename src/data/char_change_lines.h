// The lines that list the character changes on a branch of a tree diagram.
#pragma once
#include <cstdint>

// One line of a character change on a branch: the character, its state set
// at the ancestor and at the descendant. A member of a complex whose value
// at the descendant is the top state of the cell (the complex's "no state")
// prints nothing.
void print_char_change(int c, uint32_t ancestor, uint32_t descendant, int in_complex);
// Prints a state set of character c as the matrix prints cells.
void print_state_in_row(int c, uint32_t value);
