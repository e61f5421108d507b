// Most parsimonious reconstructions of complexes on given trees.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// The complexes' part of the reconstructions report: every most
// parsimonious reconstruction of each complex with a selected member, on
// each selected tree (one flag byte per character and per tree).
void list_complex_reconstructions(const signed char* chars, const signed char* trees);
// How that listing shows the reconstructions, set by the options of the
// reconstructions report for the command that runs: 1 draws the members'
// states as trees, 0 prints each member's homoplasy on each
// reconstruction; random_reconstruction 1 shows one reconstruction drawn at
// random per complex; recon_show_inapplicables 0 leaves inapplicable
// members out of the node labels; the widths cut character and state names
// in labels (0: whole names).
inline int print_recon_trees = 1;
inline int random_reconstruction = 0;
inline int recon_show_inapplicables = 1;
inline int recon_char_name_width = 0;
inline int recon_state_name_width = 0;
// The number of most parsimonious reconstructions of complex k on tree.
int64_t count_complex_reconstructions(const int* tree, int k);
// Prints the reconstruction of complex k held in chosen_combination for the
// internal nodes (terminals take their closest combinations) as number.
void print_complex_reconstruction(int tree_number, const int* tree, int k, int number);

// The macro iterator's entry: every most parsimonious reconstruction of
// complex k on tree t of the tree buffer (draws > 0: that many drawn at
// random, one tied combination at a time), with chosen_combination holding
// the combination of every node of the tree while visit runs. visit gets
// the reconstruction's number and returns false to stop. Scoring trees is
// refused meanwhile (the enumeration reads the scored tables).
void note_iiw_reconstruction_limit(int t, int k, int draws, const std::function<bool(int)>& visit);
// The steps of member m of the complex being iterated, on the
// reconstruction the body sees.
double get_member_recon_value(int m);
// The state of member m in combination i of complex k: the state number,
// -1 inapplicable (other negative values as the recoded-state table holds
// them).
int complex_member_state(int k, int i, int m);
// The combinations of the node's final set of complex k that are cheapest
// from the parent's chosen combination (every combination of the set when
// the parent has none), in recon_ties; returns their number. The part
// labels of terminals of sets of ambiguous homology are read from them.
inline std::vector<int> recon_ties;
int tied_combinations(int k, int node, int parent);
