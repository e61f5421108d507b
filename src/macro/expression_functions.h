// The expression functions: names that stand for values in expressions
// (numeric, statistical and string functions, those of the environment and
// the variables, of the data set and its characters, of tree scores,
// weighting and the search state, of the shape and groups of the stored
// trees, and of likelihood, landmarks, complexes of linked characters and
// sets of ambiguous homology). Their names are reserved: no variable may
// take one.
#pragma once
// The count of the last list made (listsize) is kept where the commands
// below that make lists reach it.
#include "interp/macro_results.h"

bool is_expression_function_name(const char* name);
// The value of the function named name, reading its arguments; found is 0
// (and nothing is read) when the name is not a function.
double eval_expr_function(const char* name, int& found);

// The help of `help+`: ";" lists the names, "*" every help text, names the
// help of the functions they begin. Reads the rest of the command.
void help_expressions();

// Argument readers shared by the functions.
[[noreturn]] void need_open_bracket();
void expect_close_bracket();
// "[" and an integer argument.
int read_bracketed_int();
[[noreturn]] void err_give_number();
// The numeric, statistical and string functions, and those of the
// environment and the variables; found as above.
double eval_numeric_function(const char* name, int& found);
double eval_environment_function(const char* name, int& found);
// The functions of the data set and its characters, of the tree scores,
// weighting and search state, and of the shape and groups of the stored
// trees; found as above.
double eval_data_function(const char* name, int& found);
double eval_score_function(const char* name, int& found);
double eval_tree_function(const char* name, int& found);
// Their help texts (null for a name of another family).
const char* data_function_help(const char* name);
const char* score_function_help(const char* name);
const char* tree_function_help(const char* name);
