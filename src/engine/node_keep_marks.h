// The keep marks of the tree being collapsed or matched: per node slot, 1
// when the branch below an internal node survives the collapse rule in
// force, 0 when it goes. The searches fill them before renumbering a tree to
// find duplicates, consensus and tree comparison before matching its groups.
#pragma once

inline int* node_keep_marks = nullptr;
