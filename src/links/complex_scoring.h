// Complexes optimised on given trees: the cost-vector down-pass and score,
// the final combination sets, random most parsimonious reconstructions and
// the member states and steps they give, and the cost of a branch.
#pragma once
#include <cstdint>
#include <vector>

// The per-node tables of the complexes, for node_slots nodes: terminal rows
// from the matrix (0 where a combination fits the taxon, infinite
// elsewhere). Called once the complexes are built for an analysis.
void prepare_complex_tables();
// Cost vector and combination set of complex k at a node.
int32_t* complex_node_costs(int k, int node);
uint32_t* complex_node_set(int k, int node);
inline std::vector<int> chosen_combination;

// Length (equal weights, less the outgroup steps) or fit (implied
// weighting) of complex k on tree.
double score_complex_on_tree(const int* tree, int k);
// The up-pass: the final sets of the internal nodes and the member cells
// of the internal rows.
void final_complex_sets(const int* tree, int k);
// One of the minimal entries, drawn at random, becomes 0 and the other
// minima infinite; returns its index.
int pick_random_minimum(int32_t* costs, int n);
void mark_cost_minima(int32_t* costs, int n);
void pick_random_reconstruction(const int* tree, int k);
int best_combination(int k, int node, int parent);
// Member states at the nodes and the members' steps of the reconstruction
// in chosen_combination.
void map_complex_reconstruction(const int* tree, int k);
double complex_branch_cost(int k, int node, int parent);
double sum_complex_branch_length(int node, const int* tree);

// The engine's per-character routines for a member c of a complex: the
// first member met scores (or reconstructs) the whole complex, the others
// give nothing.
bool scored_as_complex_member(int c);
double score_complex_member(const int* tree, int c);
void reconstruct_complex_member(const int* tree, int c);
