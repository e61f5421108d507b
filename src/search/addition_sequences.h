// Addition sequences other than the random one: informative taxa first
// (`ias`), and the Wagner build with selected sequences (`sas`: largest
// difference between best and worst location first, `cas`: closest taxa
// first, `fas`: furthest taxa first); and the exchange of the first taxon
// with another one, by which a build can start from a random taxon and be
// rerooted back on the first taxon afterwards.
#pragma once

// Reorders addition_order for `ias`: the start triple chosen as for `sas`,
// then at each position the taxon that makes the most characters informative.
void order_addition_sequence();
// Rewrites addition_order so that positions 1 to 3 hold the start triple
// chosen by the selected kind with the selected look-ahead.
void choose_start_triple();
// Builds one Wagner tree into tree with the `sas`, `cas` or `fas` sequence.
void build_selected_wagner_tree(int* tree, int data);
// Exchanges every per-taxon record of the search packing between terminal 0
// and terminal i, so that taxon i plays the part of terminal 0.
void swap_first_taxon_data(int i);
// In the working tree, exchanges the places of terminals 0 and i, then
// reroots the tree on the branch of terminal 0.
void swap_first_terminal(int i);
// Terminal rows of the 2-, 4- and 8-bit words: empties every field that holds
// all states (a missing entry); restore fills every empty field again.
void clear_missing_cells();
void restore_missing_cells();
// Reroots a binary parent vector (search numbering) so that terminal t (0
// for the first taxon) is a child of the root; the node numbers stay as
// they are.
void reroot_on_terminal(int* tree, int t);
void reroot_on_first_taxon(int* tree);
