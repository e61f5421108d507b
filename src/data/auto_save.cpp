#include "data/auto_save.h"

// The timed auto-save is not built yet: it is never switched on, and saving
// does nothing.
void auto_save_trees() {}
