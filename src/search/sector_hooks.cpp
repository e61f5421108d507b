#include "search/sector_hooks.h"

// Sectorial searches are not built yet: there are no levels to leave.
void leave_sector_levels() { seclevel = 0; }
