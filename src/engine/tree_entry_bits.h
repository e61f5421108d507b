// The bits of a tree entry in search numbering: the parent in the low bits,
// the top bit set when the node's branch collapses.
#pragma once
#include <cstdint>

inline constexpr uint32_t collapsed_bit = 0x80000000u;
inline constexpr int entry_mask = 0x7fffffff;
