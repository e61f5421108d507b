// The expression functions of the likelihood code: the scores of one tree
// (mklik, fixlik, implik, simplik, mplik, smplik), the Jukes-Cantor "lik",
// and the matrix exponentials of a user array (matexp by the Pade
// approximant, mateexp by eigenvectors), which store e^(tM) in the variable
// being set.
#pragma once

// 1 when the eigenvalues of the last "mateexp" were all real, 0 otherwise
// (the value the expression "regr" gives after it).
inline double mateexp_real_eigenvalues = 1.0;

// The value of the function named name, reading its arguments; found is 0
// (and nothing is read) when the name is not one of these.
double eval_lik_function(const char* name, int& found);
// The help text of one of these functions, or null.
const char* lik_function_help(const char* name);
