// Run-mode settings of the housekeeping commands.
#pragma once

inline unsigned char report_on = 1;
inline unsigned char beep_on = 0;
inline unsigned char warn_dialogs = 0;
inline unsigned char naked = 1;
inline unsigned char taxname_on = 0;
inline unsigned char pause_on = 0;
inline unsigned char absincl_on = 0;
inline unsigned char kimp_on = 0;
// Number of decimals of printed reals.
inline int float_precision = 2;

void beep_if_enabled();
