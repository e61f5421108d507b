#include "trees/resampling_hooks.h"

// Resampling is not built yet; only its running flag exists.
void end_resampling() { resampling_active = 0; }
