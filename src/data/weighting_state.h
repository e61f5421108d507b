// The weighting state of the data set: the switches of implied weighting
// that follow the data, the weighting sets and the name-based complexes
// (weights/ weighs with them; the concavity and the weighting function are
// weights/implied_weights.h).
#pragma once

// Extended implied weighting (off whenever data were read without implied
// weighting).
inline unsigned char xkimp_on = 0;
// Characters carry their own concavities (more than one weighting function).
inline unsigned char individual_concavities = 0;
// Per character: 1 for members of the constant-weight set (null unless the
// data were read with implied weighting on).
inline unsigned char* char_constant_weight = nullptr;
// Number of weighting sets of implied weighting defined for the data set.
inline int wt_set_count = 0;
// Set when the weighting tables are ready; cleared whenever cells change.
inline int weighting_ready = 0;
// Mode of name-based character complexes: -1 in force, 0 not, 1 after
// `smatrix` conversions.
inline int named_complex_mode = 0;

// -2 decides the mode from the character names; -1 or 0 and above set it.
void detect_named_complexes(int mode);
