// What error recovery needs of the sectorial searches.
#pragma once
// Depth of sectorial searches in progress (0 outside sectors).
inline int seclevel = 0;
inline int sector_stop_flag = 0;
void leave_sector_levels();
// Allocates the per-level buffers of sectorial searches (the last step of
// allocate_data_set).
void alloc_sector_levels();
// After a new matrix: the ratchet, drift and combined-search settings of the
// default level, from ntax.
void set_default_search_level();
