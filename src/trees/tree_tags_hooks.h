// What the data set needs of the tree tags and the groups of `tshrink`.
#pragma once
#include <cstdint>

// Set when a tree with tags was read while no tags were in effect.
inline int tree_tags_present = 0;
// Allocates the tree tags for the current data set (after its counts are
// known; they live under the data set's lock).
void alloc_tree_tags();

// A group of `tshrink`: its taxa (a bit per taxon), name, size and the two
// flags that must both be set for it to be shrunk.
struct ShrinkGroup {
  uint32_t* taxa = nullptr;
  char* name = nullptr;
  int count = 0;
  int shrunk = 0;
  int active = 0;
};
// One per terminal while shrinking is on (shrink_on), else null.
inline ShrinkGroup* shrink_groups = nullptr;
