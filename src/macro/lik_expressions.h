// The expression functions of the likelihood code: the scores of one tree
// (mklik, fixlik, implik, simplik, mplik, smplik), the Jukes-Cantor "lik",
// and the matrix exponentials of a user array (matexp by the Pade
// approximant, mateexp by eigenvectors), which store e^(tM) in the variable
// being set; mateexp leaves in "regr" 1 when every eigenvalue was real, 0
// otherwise.
#pragma once

// The value of the function named name, reading its arguments; found is 0
// (and nothing is read) when the name is not one of these.
double eval_lik_function(const char* name, int& found);
// The help text of one of these functions, or null.
const char* lik_function_help(const char* name);
