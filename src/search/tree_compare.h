// Condensing and comparing the stored trees: `condense`, `tequal`, `unique`
// and `best`, and the small routines that other code shares with them.
#pragma once

// Runs the current collapse rule and inverts its marks: afterwards 1 marks a
// node to collapse and the root carries 0 (the form collapse_marked_nodes
// takes). Returns marks.
int* mark_unsupported_nodes(int* tree, int* marks);
int* mark_unsupported_nodes_with(int* tree, int* marks, const signed char* excluded);
// 1 when the two vectors have the same node count and the same entries below
// it.
int same_tree(const int* a, const int* b);
// Removes slot i: the later trees and group rows move down one slot.
void delete_tree_slot(int i);

// Collapses the chosen trees (chosen null = all) by the current rule;
// excluded (null or one flag per taxon) taxa are pruned afterwards. mode 1
// keeps the groups fixed by constraints. Prints the closing line. An error
// leaves the buffer exactly as it was before the call.
void condense_chosen_trees(int mode, const signed char* chosen, const signed char* excluded);
// The rule form of `condense` after its optional "[": reads the list of trees
// and the excluded taxa and condenses.
void condense_trees(int mode);
void condense_by_nodes();

void cmd_condense();
void cmd_tequal();
void cmd_unique();
void cmd_best();
