// The printf format of a fixed-point number with the chosen decimals, shared
// by the reports of scores, fits and tree statistics.
#pragma once
#include <cstdio>

// Whole numbers at start: scores are integers unless implied weighting is on.
inline char float_format[16] = "%.0f";
inline void make_float_format(int decimals) {
  std::snprintf(float_format, sizeof float_format, "%%.%if", decimals);
}
