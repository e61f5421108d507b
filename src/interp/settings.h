// Run-mode settings of the housekeeping commands. Start values are those the
// interpreter is set up with.
#pragma once
#include <cstdint>
#include <string>

// Progress meters and the "is ON"/"is OFF" confirmations are shown.
inline unsigned char report_on = 1;
// Searches report which sectorial algorithm runs (`report (` / `report )`).
inline int report_sectorial = 0;
// Intervals at which searches record their status (`report +S/R/T`);
// 0 = not by that measure.
inline int status_every_secs = 0;
inline int status_every_reps = 0;
inline int status_every_trees = 0;

inline unsigned char beep_on = 0;
inline unsigned char warn_dialogs = 0;
// Tree diagrams without node numbers; narrow format (`naked [` / `naked ]`).
inline unsigned char naked = 1;
inline int narrow_trees = 0;

// The longest name the readers take (`taxname +N`).
inline int name_length = 32;
// Taxa printed by name (on) or by number.
inline unsigned char taxname_on = 0;
// Output length of taxon names: 0 whole, N > 0 the first N characters,
// -1 the species only.
inline int name_output_length = 0;

inline unsigned char pause_on = 0;
inline unsigned char absincl_on = 0;
inline unsigned char kimp_on = 0;

// Number of decimals of printed reals (`tables /`), 0 to 10.
inline int float_precision = 2;
inline constexpr int float_precision_max = 10;
// The plain table printers (on) or the boxed ones (off) are installed.
inline unsigned char optional_tables = 0;

// Copy of random_seed made by every `rseed`; the Wagner-tree randomisations.
inline int last_seed = 1;
inline int randomize_insertion = 0;
inline int outgroup_randomized = 0;
inline int quick_randomization = 0;

// The stopwatch of `watch` (clock_ms at its start).
inline uint64_t watch_clock = 0;

// File name of the open log; empty when the log is the default stream.
inline std::string log_name;

void beep_if_enabled();
