// Bremer-support comparison of `dcomp` ("&", "|"): how much each character
// that differs between the two files changes the Bremer supports of the
// groups of the strict consensus of the first (newer) file's trees.
#pragma once
#include "data/dcomp_state.h"

// Runs on the side-by-side data set (every character of both files, the
// trees reduced to the taxa both files hold), with the optimisation data
// prepared. Prints the table ("|") and writes "bremer_differences.svg" in
// the output file's directory with the tag tree ("&").
void compare_bremer_supports(const DcompData& d, int first_trees);
// Set when the last comparison wrote its image of support differences.
inline bool dcomp_bremer_svg_written = false;
