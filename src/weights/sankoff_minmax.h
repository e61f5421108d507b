// The parts of Sankoff characters that the minimum and maximum possible
// steps need: the repair of cost matrices that break the triangle
// inequality, the completion of polymorphic terminals with intermediate
// states, the minimum steps of a character (estimated for general costs,
// exact for costs that are path lengths on a tree of unit steps) and the
// user maximum state.
#pragma once
#include <cstdint>

#include "weights/costs.h"
#include "weights/user_minima.h"

struct CharRecord;

// Costs at or above this value stand for infinity in the minimum-steps
// routines.
inline constexpr int sankoff_infinity = 32700;

// The settings read here (fill_sankoff, user_max_applied) live with the
// costs and the user minima.

// Visits every marked, active Sankoff character and relaxes its costs until
// no cost exceeds the cost of a detour through a third state; the first
// repair of a call prints a warning with an example.
void fix_triangle_inequality();

// The cell of the taxon for the character, completed with every state that
// lies on a cheapest path between two of its states; a completed cell is
// written back into the matrix and reported.
uint32_t add_intermediate_states(int taxon, int c);

// Estimated minimum steps of a Sankoff character whose costs do not form a
// tree of unit steps: the cost of a cheap tree of state changes, grown from
// each root state and improved. mono_union holds the states of the
// monomorphic terminals, poly_union those of the polymorphic ones. A user
// minimum replaces the estimate. Reads poly_cooccur_sets.
int sankoff_min_steps(uint32_t mono_union, uint32_t poly_union, CharRecord& record);

// Exact minimum steps of a character whose costs form a tree of unit steps:
// the number of unit steps of that tree on which the taxa differ. Stores it
// in min_steps and returns it.
int unit_tree_min_steps(int c);

// The binary codes of the states of a character whose costs form a tree of
// unit steps: code[s] holds one bit for every unit step on the path from
// the lowest observed state to s. Fills 32 entries. False when the unit
// steps among the states from the lowest to the highest observed one do not
// reach every such state.
bool unit_step_codes(const CharRecord& record, uint32_t code[32]);

// For a Sankoff character after its census: a user maximum state in force
// sets nstates and nstates_all.
void apply_user_max_state(CharRecord& record);
