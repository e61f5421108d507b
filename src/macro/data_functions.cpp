#include "macro/expression_functions.h"
double eval_data_function(const char*, int& found) { found = 0; return 0.0; }
