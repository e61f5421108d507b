// The likelihood passes of character complexes, run alongside the Mk
// columns: per complex and node the partial likelihoods of the combinations
// below the node (down) and, for the rest of the tree, the joint
// probability of everything outside the node's clade with each combination
// at the top of its branch, root prior included (up). Transition matrices
// are P(parent combination -> child combination), so the rate matrices of
// complexes need not be reversible.
#pragma once
#include <vector>

// Sizes the vectors for the bound tree and fills the terminals' rows.
void complex_bind_tree(int slots);
void complex_release_work();
// Down step at node from its two children (into the up vectors of the node
// when to_up: the root's scratch result while a root branch changes).
void complex_down_step(int node, bool to_up);
// Whether any complex of the bound tree takes part in the passes.
bool complex_passes_in_use();
// The up pass over the whole tree, with the actual branch lengths.
void complex_up_pass();
// Σ over complexes of weight x ln L from the root's down (or up) vectors;
// with write_fits each member's fit gets -ln L / members.
double complex_root_loglik(bool from_up, bool write_fits);
// Σ over complexes of weight x ln L evaluated across the branch of node.
double complex_branch_loglik(int node);
// The marginal shares of the states of member c at internal node n (not
// the root) after a full evaluation: index = state, and one more entry at
// the end for "inapplicable"; empty when c is not a member of a complex.
std::vector<double> complex_member_marginals(int node, int c);
// The marginal shares of the combinations of complex k at internal node n
// (not the root).
std::vector<double> complex_combination_marginals(int node, int k);
