// The expression functions: names that stand for values in expressions.
// Only the few that the scripts of the macro core need are evaluated here
// (ntax, nchar and ntrees as highest numbers, length, exstatus, macseed and
// freevars); the others stop as not built yet. The names of all of them are
// reserved: no variable may take one.
#pragma once

bool is_expression_function_name(const char* name);
// The value of the function named name, reading its arguments; found is 0
// (and nothing is read) when the name is not a function.
double eval_expr_function(const char* name, int& found);
