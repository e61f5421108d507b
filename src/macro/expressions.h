// The value readers and the expression evaluator: one double accumulator,
// operators applied strictly from left to right, comparisons and logical
// operators taking only the next operand on their right.
#pragma once

// Reader state shared with the commands that evaluate expressions.
inline int expr_depth = 0;
// Set by `if` (and by read_value around "(...)"): the expression ends after
// its first operand at depth 1.
inline int paren_mode = 0;
// 1: the caller wants a variable's number; the read that sees it marks it 2.
inline int name_request = 0;
// Set when the number of the last read came from a variable's name: such a
// number is absolute and no shift is added.
inline int number_from_name = 0;
// An unrecognised name reads as -1 instead of stopping.
inline int missing_allowed = 0;
// The last value came from "(...)" (read_int_expr then truncates it).
inline int from_parens = 0;
// Operands and operators are shown while `if` evaluates with reports on.
inline int expr_echo = 0;

inline constexpr int value_token_size = 500;

// Character classes of the C locale, as the token scanner and the names of
// variables and loops use them.
inline bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_alnum(int c) { return is_letter(c) || (c >= '0' && c <= '9'); }
// Letters, digits and "_": the characters of variable and loop names.
inline bool is_name_char(int c) { return is_alnum(c) || c == '_'; }

double eval_expr();
// A variable number: a number (shifted by var_shift), an expression, or a
// name (absolute).
int read_var_number();
// A double as a 32-bit int, truncated; out of range stops.
int checked_int(double value);
