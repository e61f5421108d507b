// Whether the likelihood code holds memory of the arena.
#pragma once

// Non-zero while likelihood structures are allocated in the arena.
inline int lik_memory_held = 0;
