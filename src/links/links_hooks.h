// What the list parser needs of character links and complexes: the number of
// complexes defined and the complex of each character.
#pragma once

inline int ncomplexes = 0;
// Complex number of each character (nchar ints), null while none are built.
inline int* char_complex = nullptr;
// Groups the characters into complexes from the link rules.
void partition_complexes();
