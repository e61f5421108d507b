// Most parsimonious reconstructions of complexes on given trees.
#pragma once
#include <cstdint>

// The complexes' part of the reconstructions report: every most
// parsimonious reconstruction of each complex with a selected member, on
// each selected tree (one flag byte per character and per tree).
void list_complex_reconstructions(const signed char* chars, const signed char* trees);
// The number of most parsimonious reconstructions of complex k on tree.
int64_t count_complex_reconstructions(const int* tree, int k);
// Prints the reconstruction of complex k held in chosen_combination for the
// internal nodes (terminals take their closest combinations) as number.
void print_complex_reconstruction(int tree_number, const int* tree, int k, int number);
