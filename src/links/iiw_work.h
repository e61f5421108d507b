// What the "paths" method of individual implied weights uses of the work
// state of the complex being scored (individual_weights.cpp): the tree's
// node lists, the down-pass of the combinations' costs under the current
// cost matrix, random most parsimonious reconstructions and their counted
// fits, and the combination sets left at the internal nodes.
#pragma once
#include <cstdint>
#include <vector>

namespace iiw_work {

const int* tree();
int complex_number();
// Internal nodes, root first; children of every node.
const std::vector<int>& internal_order();
const std::vector<std::vector<int>>& children();
void down_pass();
// Down-pass costs of a node (terminals: 0 where a combination fits).
const int32_t* down_costs(int node);
// Cost matrix from the members' current weights.
void rebuild_costs();
// Draws reconstructions under the current costs (after down_pass); returns
// the best sum of fits and leaves it counted.
double sample_reconstructions();
double score_current_reconstruction();
void member_fits(std::vector<double>& fits, std::vector<int>& steps);
// Adds the combination set of each internal node (words per node) to the
// result sets.
void add_result_sets(const std::vector<uint32_t>& sets);
// The sets of the current reconstruction.
void add_current_reconstruction();
// While reconstructions are being listed: whether more are wanted, and
// offering one (a combination per node; terminals keep theirs), printed
// when it reaches the best score and is new.
bool listing_open();
void offer_reconstruction(const std::vector<int>& choice);

}  // namespace iiw_work

// The "paths" method: the best sum of fits of complex k on tree, with each
// member's steps and fit left in its record. Returns false (with nothing
// scored) when the method cannot be used: too many paths or regions, or a
// polytomous tree under `nopolypaths`.
bool score_complex_paths(const int* tree, int k, double* score);
