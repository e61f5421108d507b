// Most parsimonious reconstructions of discrete characters: every
// assignment of one state to each internal node that gives the character
// its fewest steps on the tree (`recons`, one diagram per reconstruction).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

void cmd_recons();

// Calls visit with the states of every most parsimonious reconstruction of
// character c on the tree (one single-state set per node slot; terminals
// hold their data), the root's states tried in increasing order, then the
// other internal nodes breadth first. visit returns the step: 1 goes on, 0
// stops, a negative value turns the walk backwards (decreasing states).
// The tree's final sets must be in the internal rows; they are left as
// they were. Returns the last step.
int enumerate_reconstructions(const int* tree, int c, const std::function<int(const std::vector<uint32_t>&)>& visit);
