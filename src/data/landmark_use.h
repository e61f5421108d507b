// Landmark characters in the scoring: whether they take part (read by the
// weighting, the engine and the searches, set by the landmark preparation),
// the flag that leaves them out of a full score, and what they added to the
// last one.
#pragma once

// 1 when some active character is a landmark character (after preparation).
inline int landmark_chars_used = 0;
// Set while the swappers price the packed part of a move alone: the
// engine's full score leaves the landmark characters (and the complexes
// weighted individually) out.
inline int skip_landmark_score = 0;
// The landmark part of the last full score of the engine.
inline double landmark_tree_part = 0.0;
