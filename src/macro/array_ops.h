// The whole-array forms of `set`: element-wise operations ("set *"), the
// sorting order ("set !"), a column copied out ("set ~") and a list made
// square ("set ^"). Each reads the rest of the command after its character.
#pragma once

void parse_array_op();
void set_order_array();
void extract_column();
void reshape_square();
// A random integer from 0 to n - 1 (n >= 1) from the macro generator; ranges
// of 32767 and more are drawn in two steps (a chunk, then a value in it).
int macro_random_below(int n);
