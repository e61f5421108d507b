/*
 * Clears the shared constraint record or rebases its pointers, so that it matches the arena layer
 * holding the constraints.
 */
#include "data/constraint_records.h"

#include <type_traits>

void forget_constraints() {
  constraint_lock = 0;
  constraint_set = ConstraintSet{};
  constraints_on = 0;
}

void move_constraint_layer(std::ptrdiff_t delta) {
  ConstraintSet& s = constraint_set;
  // A null pointer stays null, so a kind with no constraints still reads as absent.
  auto shift = [delta](auto*& p) {
    if (p) p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(reinterpret_cast<unsigned char*>(p) + delta);
  };
  shift(s.positive_rows);
  shift(s.positive_steps);
  shift(s.negative_rows);
  shift(s.negative_steps);
  shift(s.constraint_tree);
  shift(s.global_floaters);
  // final_rows lie outside the arena.
}
