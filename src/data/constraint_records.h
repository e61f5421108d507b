// The records of the topological constraints of the data set (`force`,
// `constrain`, `mono`; trees/constraints.h reads and checks them):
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
// outside) or takes two or more.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t code_outside = 1;
inline constexpr uint32_t code_inside = 2;
inline constexpr uint32_t code_floating = 3;

// The constraints of the one data set; all of it lives in the arena under
// constraint_lock. Rows are node_slots rows of `words` 32-bit words laid out
// one after the other (rows of internal nodes are work space of the passes).
struct ConstraintSet {
  uint32_t* positive_rows = nullptr;
  int positive_words = 0;
  int positive_count = 0;
  int* positive_steps = nullptr;  // 16 per word: steps counted by the last down pass
  uint32_t* negative_rows = nullptr;
  int negative_words = 0;
  int negative_count = 0;
  int* negative_steps = nullptr;
  int* constraint_tree = nullptr;  // null when there is no tree constraint
  int constraint_tree_nodes = 0;   // its root entry (node count); 0 when none
  int tree_floaters = 0;           // some taxon is absent from the constraint tree
  unsigned char* global_floaters = nullptr;  // per taxon: bit 0 floats in positive, bit 1 in negative groups
  uint32_t* final_rows = nullptr;  // final sets of the positive characters: work rows outside the arena
  uint32_t last_word_mask = 0;     // fields of the last positive word in use
};
inline ConstraintSet constraint_set;

// Lock tag of the constraint definitions (0 while none are defined).
inline int constraint_lock = 0;

// Settings of `constrain`.
inline int constraints_on = 0;      // searches enforce the constraints
inline int two_tier_wagner = 0;     // constrained Wagner trees in two tiers
inline int skip_addseq_check = 0;   // no check of addition sequences with both kinds
inline int alt_addseq_check = 0;    // the alternative check of addition sequences
inline int assume_compatible = 1;   // constraints not tested for compatibility before searches

// The arena layer of the constraints was moved by delta bytes (a multiple
// of 4): its pointers follow.
void move_constraint_layer(std::ptrdiff_t delta);

// Nothing is defined any more: called when the data set, and with it the
// arena layer of the constraints, is discarded.
void forget_constraints();
