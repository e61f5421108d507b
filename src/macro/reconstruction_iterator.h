// `iterrecs`: runs a body once for each most parsimonious reconstruction of
// one discrete character on one tree.
#pragma once
#include <functional>
#include <vector>

// The cost of a change from state a to state b of character c (its
// Sankoff costs, |a - b| for additive, 1 for different nonadditive states).
int state_change_cost(int c, int a, int b);
// Every most parsimonious reconstruction of character c on the tree, with
// the terminals' states (a missing terminal takes its parent's state; a
// polymorphic one each of its states of least change from its parent's):
// one state per node, -1 for terminals absent from the tree. visit returns
// false to stop. Needs the tree's final sets in the internal rows. Returns
// the reconstructions' cost.
int for_each_full_reconstruction(const int* tree, int c,
                                 const std::function<bool(const std::vector<int>&)>& visit);
