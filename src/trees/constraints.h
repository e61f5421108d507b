// Constraint definitions (force, positive and negative constraints).
#pragma once

// Lock tag of the constraint definitions (0 while none are defined).
inline int constraint_lock = 0;
