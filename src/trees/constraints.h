// Topological constraints of the data set (`force`, `constrain`, `mono`):
// positive groups (must be groups of the tree), negative groups (must not
// be) and one constraint tree (every group of it must be present).
//
// Every group constraint is a two-state character with a two-bit code per
// taxon: 01 outside the group, 10 inside, 11 floating (never costs a step),
// 00 only as an empty intersection. Constraint c lives in word c / 16 of a
// row, bits 2 (c mod 16) and 2 (c mod 16) + 1; fields of the last word that
// no constraint uses hold 11 in every taxon row. A group is fulfilled when
// its character takes at most one step on the tree; a negative group when
// it does not apply to the tree (no taxa of the tree inside, or none
// outside) or takes two or more. The records and settings are
// data/constraint_records.h; here are the commands and the passes.
#pragma once
#include <cstddef>
#include <cstdint>

void cmd_force();
void cmd_constrain();
void cmd_mono();

// 1 when the tree (any tree vector, polytomies and absent taxa allowed)
// fulfils every defined constraint, else 0 (always 1 with none defined).
// Overwrites the step counters.
int check_tree_constraints(const int* tree);
// The number of constraints the tree violates.
int count_constraint_violations(const int* tree);
// marks: an int per node, 1 = the branch may be collapsed. Sets to 0 the
// mark of every node that a fulfilled positive constraint or a group of the
// constraint tree needs. Call alloc_constraint_arrays first.
void mark_constrained_nodes(const int* tree, int* marks);
// Work rows of the final sets, sized for the data set (kept outside the
// arena, so that no release of arena memory can leave them dangling).
void alloc_constraint_arrays();

// Fitch counting of the constraint characters over the tree: rows hold the
// taxa's codes (node_slots rows of `words` words), steps receives 16
// counters per word; with record the positive final_rows receive what the
// up pass needs.
void constraint_down_pass(const int* tree, uint32_t* rows, int* steps, int words, bool record);
// Final sets of the positive characters (after a recording down pass).
void constraint_up_pass(const int* tree);
// The listing of `force ;` (numbered 0) and of `force *` (numbered 1).
void list_constraints(int numbered);
