// The expression functions of complexes of linked characters (nnucs,
// chartonuc, nuccost, nucsonlist, nucsmatrix and the rest) and of the sets of
// characters of ambiguous homology (ncharaln, charalnparts, charalnto and
// the rest).
#pragma once

// The value of the function named name, reading its arguments; found is 0
// (and nothing is read) when the name is none of them.
double eval_complex_function(const char* name, int& found);
// Its help text (null for a name of another family).
const char* complex_function_help(const char* name);
