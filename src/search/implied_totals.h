// The total implied-weighting fit of a tree from the per-character counters
// that the engine's passes leave: packed characters (step counters offset by
// fit_table_offset), Sankoff characters (extra cost), continuous characters
// (extra length in thousandths). Under extended implied weighting it also
// brings the weighting sets up to date: each set's homoplasy is summed from
// its members, constant-weight characters cost constant_step_cost per step,
// and characters may carry concavities of their own.
#pragma once
#include <cstdint>

// Weighting-set codes of the field slots and continuous records.
inline constexpr int set_code_constant = 0x10000001;     // member of the constant-weight set
inline constexpr int set_code_member_base = 0x30000000;  // + s: member of active weighting set s
inline constexpr int set_code_member_flag = 0x20000000;  // every code from here on is a set member
inline constexpr int set_code_number_mask = 0x0fffffff;
inline constexpr int sankoff_unit_limit = 0x10000000;    // Sankoff codes up to here are the smallest cost

// The sets of extended implied weighting as the total reads and writes them:
// one working homoplasy per active set (laid out by the weighting code), and
// the two routines of the weighting code that start the homoplasy from each
// set's saved value and recompute and sum the fits of the sets.
inline double* set_working_homoplasy = nullptr;
inline int active_weighting_sets = 0;
inline void (*reset_set_homoplasy)() = nullptr;
inline double (*total_implied_fit)() = nullptr;

// The total fit of the tree whose counters the engine left.
double implied_total_from_steps();
