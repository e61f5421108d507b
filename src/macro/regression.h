// Statistics of user arrays: linear regression and Pearson correlation
// (`var &`), Spearman rank correlation with an optional permutation test
// (the expression spearman), multidimensional scaling of a distance matrix
// into coordinates (`set :`), and the saving of drawn node positions of a
// tree picture into a user array.
#pragma once
// The last regression (regression_result, set_reg_values) is in
// interp/macro_results.h.
#include "interp/macro_results.h"

// Called by `var` after the "&".
void report_regression();
// The expression spearman, with the input at the "[" of its arguments.
double regress_vars();
// Called by `set` after the ":".
void mds_to_coords();

// The target of "xysave": a variable that holds node count x 2 values.
void read_svg_coords_var(int nodes);
// Row j of the target receives x[j] and y[j].
void store_svg_coords(const int* x, const int* y, int nodes);
