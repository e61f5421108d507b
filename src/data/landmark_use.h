// Whether landmark characters take part in the scoring: read by the
// weighting, the engine and the searches, set by the landmark preparation.
#pragma once

// 1 when some active character is a landmark character (after preparation).
inline int landmark_chars_used = 0;
