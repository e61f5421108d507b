// Checks before a search may use what is in memory: the stored trees made fit
// for a search (rooted on the outgroup, fulfilling the constraints, matching
// the active taxa, binary), and the constraints turned into the packed
// numbering of the search. With them the tests every join of a search goes
// through when constraints are in force.
#pragma once
#include <cstdint>

#include "engine/search_data.h"

// Constraint data of the search (0 or null when none are in force).
inline int search_constraints_on = 0;
inline int constraint_groups_on = 0;
inline int constraint_tree_on = 0;
inline int* constraint_tree = nullptr;
inline int floating_taxa = 0;
inline int pos_constraint_count = 0;
inline int pos_constraint_words = 0;
inline NodeSetRecord* pos_constraint_sets = nullptr;
inline uint32_t pos_last_word_mask = 0;
inline int neg_constraint_count = 0;
inline int neg_constraint_words = 0;
inline NodeSetRecord* neg_constraint_sets = nullptr;
inline uint32_t neg_last_word_mask = 0;
inline uint32_t* neg_group_fields = nullptr;

void check_start_trees();
void check_tree_rooting();
void check_trees_fulfil_constraints();
void check_trees_match_taxa();
void prepare_all_start_trees();
void prepare_search_constraints();

// Joins under constraints. Without constraints in force every join is
// allowed; searches with constraints are refused for now.
int join_allowed(int clade, int target);
int join_allowed_two_tier(int clade, int target);
int move_allowed(int origin, int clade, int* out);
void mark_move_allowed(int target, int clade, int flag);
void constraint_sets(int* tree);
void mark_constraint_path();
// Stops a search that would need constraints.
[[noreturn]] void refuse_search_constraints();
