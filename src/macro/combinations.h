// The enumerations of `combine`.
#pragma once
#include <functional>
#include <vector>

// The permutations of 0 to x - 1 in the order of their swap counters; visit
// returns false to stop. Returns false when stopped.
bool for_each_permutation(int x, const std::function<bool(const std::vector<int>&)>& visit);
// The placements of the values 0 to n - 1 in cols columns (-1 elsewhere),
// each once.
bool for_each_placement(int cols, int n, const std::function<bool(const std::vector<int>&)>& visit);
