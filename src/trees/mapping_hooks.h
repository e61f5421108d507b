// What the rest of the program needs of the character reports.
#pragma once

// Set while a reference for the character-fit comparison is defined.
inline int xcomp_reference = 0;
