// Search state shared by the command loop and the search commands.
#pragma once
#include <cstdint>
#include "interp/command_table.h"

inline int search_running = 0;
inline int search_progress_meter = 0;
// Set while a swapper runs: the passes also keep the node-cluster records.
inline int swapping_flag = 0;
// Size of the tree vault set by `hold N/V` (0 when none).
inline int tree_vault_size = 0;
// Tree-group bit sets of the vault trees, laid out like tree_groups.
inline uint32_t** vault_tree_groups = nullptr;

// Checks that a command may run now and prepares searches.
void prepare_search(CommandHandler handler, int c);
void reset_search_state();
void restore_taxon_names_ptr();
// Closes the progress window after a pause when its owner asked for it.
void hide_progress_window();
// Per-replication seed increment of multiple randomizations (`rseed :`);
// 0 = seeds drawn at random and made distinct.
inline unsigned int seed_step = 0;
// The ":" form of `rseed`: reads an optional step and reports it.
void report_seed_step();
// Taxon number of the current outgroup.
inline int outgroup = 0;
// The node-cluster size of `bbreak` (15 by default).
inline int clustersize = 15;
// Sets clustersize to the smaller of ntax and 15 (after every data read).
void reset_clustersize();
