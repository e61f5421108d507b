// The data set that the tree targets read their trees against: eight named
// taxa, so that trees may name taxa or number them.
#pragma once

namespace fuzz {
inline const char* const tree_data =
    "xread 4 8 Alpha 0011 Beta 0101 Gamma 1100 Delta 1010 Epsilon 0110 Zeta 1001 Eta 0000 Theta 1111;"
    "tread (Alpha (Beta (Gamma (Delta (Epsilon (Zeta (Eta Theta)))))));";
}
