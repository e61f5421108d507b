// What the list parser needs of character links and complexes: the number of
// complexes defined and the complex of each character.
#pragma once

inline int ncomplexes = 0;
// Complex number of each character (nchar ints), null while none are built.
inline int* char_complex = nullptr;
// Groups the characters into complexes from the link rules.
void partition_complexes();
// Raised when characters are activated or deactivated; the complex scorers
// read and clear it.
inline int activity_changed = 0;

// One entry per character: its link rules (laid out by the links code).
struct CharLinks;
inline CharLinks* char_links = nullptr;
// The per-character rule tables of a new matrix of n characters; null when
// links are disabled (max_links 0) or n is 0. Readers store the result in
// char_links.
CharLinks* alloc_link_tables(int n);
// Removes the link rules: ask 1 reads a list of complexes, ask 0 removes
// every rule silently (before a data set is discarded).
void unlink_complexes(int ask);
// 1 when character c has link rules in use; such a character reads its
// cell's top state as "inapplicable".
int char_has_link_rules(int c);
