// Continuous characters: how stored values map back to the user's values,
// and the operations of `nstates` that rescale them (fixing the current
// scale, shifting it, standardising, and the log scale).
//
// A continuous cell is read through the 32-bit view of the matrix: the low
// 16 bits hold the minimum and the high 16 bits the maximum, in thousandths
// of the stored value (0 to 65,535). A missing cell is 0xFFFF0000 (0 to
// 0xFFFF); a cell whose maximum is 0xFFFE is inapplicable. Continuous
// characters come before all other characters of the matrix.
#pragma once
#include <cstdint>

// One per character in scale_records; only the leading continuous
// characters use theirs.
struct ScaleRecord {
  double factor = 1.0;      // stored thousandths per user unit, relative to 1000
  double offset = 0.0;      // user value of stored 0
  double log_factor = 0.0;  // above 0 while the character is on a log scale
  double log_offset = 0.0;
};

// nchar records, or null when the data set has none (no continuous
// characters were read).
inline ScaleRecord* scale_records = nullptr;

// Reports show continuous values in the user's scale (`nstates [`) or as
// stored (`nstates ]`).
inline unsigned char show_user_scale = 1;

inline constexpr uint32_t cont_missing_cell = 0xFFFF0000u;
inline constexpr uint32_t cont_missing_high = 0xFFFF;
inline constexpr uint32_t cont_inapplicable_high = 0xFFFE;
// Largest stored end that the rescaling operations produce.
inline constexpr double cont_scale_span = 65000.0;

inline uint32_t cont_low(uint32_t cell) { return cell & 0xFFFFu; }
inline uint32_t cont_high(uint32_t cell) { return cell >> 16; }
inline uint32_t cont_cell(uint32_t low, uint32_t high) { return (high << 16) | (low & 0xFFFFu); }
// A cell that is neither missing nor inapplicable.
inline bool cont_known(uint32_t cell) { return cell < 0xFFFE0000u; }

// Number of leading continuous characters (0 unless cells are 4 bytes wide).
int leading_continuous_count();

// The user value of stored value v (in thousandths): exp(v x log_factor +
// log_offset) on a log scale, else v / (factor x 1000) + offset.
double unscale_continuous(int character, double v);

// The `nstates` forms; each reads its own arguments and an optional
// character list (empty = all characters).
void fix_scales();       // nstates fix
void shift_scales();     // nstates shift [-|+] S
void standardise();      // nstates stand [*] M
void log_standardise();  // nstates lstand M | nstates lstand -
