// Whether tree comparisons set aside the taxa that are not in both trees:
// the tree reader and the comparisons above it read the same switch.
#pragma once

inline unsigned char ignore_unshared = 1;
