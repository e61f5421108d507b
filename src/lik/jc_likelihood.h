// The likelihood of stored trees under the Jukes-Cantor model: four states
// (the states 0 to 3 of each cell; for DNA the four nucleotides), one rate,
// equal state frequencies, one length per branch optimised for all the
// characters. The command `lik` prints one line per tree; the expression
// "lik" returns the value of one tree. Values are -ln L.
#pragma once
#include <vector>

// The last "initial error": how far the value predicted from the first
// pass's single-branch changes was from the final value, in percent of it.
inline double initial_error = 0.0;

void cmd_lik();
// After "lik", "[" and the tree number: an optional character list and the
// closing "]" ("need closing brackets!"); returns -ln L of the tree.
double lik_value(int tree_number);
// The branch lengths of the last tree evaluated (one per node slot).
const std::vector<double>& jc_branch_lengths();
