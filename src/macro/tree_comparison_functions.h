// The expression functions that compare groups and trees: gfreq, gcomp,
// simgroup, splitgroup, the Robinson-Foulds distances (rfdist, rrfdist,
// rfdistp, rrfdistp) and the group-to-group distances (grpdist, agrpdist).
#pragma once

// The value of the function called name; found := 0 when name is none of
// them.
double eval_tree_comparison_function(const char* name, int& found);
