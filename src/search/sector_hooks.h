// What error recovery needs of the sectorial searches.
#pragma once
// Depth of sectorial searches in progress (0 outside sectors).
inline int seclevel = 0;
inline int sector_stop_flag = 0;
void leave_sector_levels();
