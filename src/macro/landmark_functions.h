// The expression functions of landmark characters (lmdims, lmnpoints,
// lmfactor, lmxcoord, lmscore, islmark and the rest).
#pragma once

// The value of the landmark function named name, reading its arguments;
// found is 0 (and nothing is read) when the name is none of them.
double eval_landmark_function(const char* name, int& found);
// Its help text (null for a name of another family).
const char* landmark_function_help(const char* name);

// Coordinate (lmxcoord, lmycoord, lmzcoord) of a landmark at a node of a
// tree from the last optimisation, and the grid cell size along an axis
// (lmxcell ...); the letter names the axis. Both read their bracketed
// arguments.
double eval_lmxcoord(char letter);
double eval_lmxcell(char letter);
