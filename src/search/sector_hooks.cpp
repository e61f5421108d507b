#include "search/sector_hooks.h"

// Sectorial searches are not built yet: there are no levels to leave.
void leave_sector_levels() { seclevel = 0; }

// No sector levels or search levels exist yet.
void alloc_sector_levels() {}
void set_default_search_level() {}
