// The expression functions that compare groups and trees: gfreq, gcomp,
// simgroup, splitgroup, the Robinson-Foulds distances (rfdist, rrfdist,
// rfdistp, rrfdistp), the group-to-group distances (grpdist, agrpdist),
// the triplet, clustering-information and group-character measures
// (tripdist, tripdistp, atripdist, clusdist, aclusdist, discoeff, symcoeff,
// symcoeffp, osr), flip distances (flipd) and SPR distances (sprdiff,
// sprsim).
#pragma once

// The value of the function called name; found := 0 when name is none of
// them.
double eval_tree_comparison_function(const char* name, int& found);
// The help text of one of them, or null.
const char* tree_comparison_function_help(const char* name);
