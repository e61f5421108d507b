// Nested runs of stored command texts.
#pragma once

inline constexpr int stored_text_limit = 4127;
// Counts levels entered while a nested text runs; -1 ends the input.
inline int nested_text_depth = 0;
// Non-zero while resampling replicates or another nested analysis runs.
inline int nested_analysis = 0;
