// The constraints turned into the packed numbering of the search, and the
// tests every join of a search goes through when constraints are in force.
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

void prepare_search_constraints();
// The errors of the constraints a search would enforce, found before the
// search changes anything.
void check_search_constraints();

// The tests every join of a search goes through while constraints are in
// force (each is 1, allowed, when none are). join_allowed_two_tier gives -1
// when only a negative group would be left monophyletic;
// join_keeps_positive_groups does not test the negative groups.
int join_allowed(int clade, int target);
int join_allowed_two_tier(int clade, int target);
int join_keeps_positive_groups(int clade, int target);
// After a clade was clipped from below origin: the sets of both parts, the
// counters of both; the joins tested next place that clade.
int move_allowed(int origin, int clade, int* out);
// After the clade was joined again: with flag, the sets of the whole tree.
void mark_move_allowed(int target, int clade, int flag);
// The sets of a whole tree (made the working tree), or of the partial tree
// being built.
void constraint_sets(int* tree);
void constraint_sets_of_partial_tree();
// Negative groups monophyletic on the current tree, and after a join.
int violated_negative_groups();
// 1 when no positive group takes more than one step on the current tree.
int positive_groups_hold();
int violated_negative_groups_after_join(int clade, int target);
