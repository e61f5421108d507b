// What the rest of the program needs of the likelihood code.
#pragma once

// Non-zero while likelihood structures are allocated in the arena.
inline int lik_memory_held = 0;
