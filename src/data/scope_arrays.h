// The scopes of menu actions: a flag per node slot, per tree and per
// character, laid out with the tree buffer for every data set.
#pragma once

inline int* scope_taxa = nullptr;
inline int* scope_chars = nullptr;
inline int* scope_trees = nullptr;
