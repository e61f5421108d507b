// Most parsimonious reconstructions of complexes on given trees.
#pragma once
#include <cstdint>

// The complexes' part of the reconstructions report: every most
// parsimonious reconstruction of each complex with a selected member, on
// each selected tree (one flag byte per character and per tree).
void list_complex_reconstructions(const signed char* chars, const signed char* trees);
// The number of most parsimonious reconstructions of complex k on tree.
int64_t count_complex_reconstructions(const int* tree, int k);
