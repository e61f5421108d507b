// Implicit enumeration (`ienum`): every shortest tree of small data sets by
// branch and bound over the taxa added in a fixed order.
#pragma once
#include <cstdint>

// Places priced by the last enumeration (partial and complete trees looked
// at), for the speed figures.
inline uint64_t ienum_places_priced = 0;
