/*
 * Reads values from the input and evaluates expressions while reading them, without precedence:
 * 2+3*4 gives 20. eval_expr loops over operands and operators, read_value reads one operand, and
 * each calls the other where brackets nest. read_int_expr and read_var_number add checks around
 * read_value. All of them share the flags declared in the header, which nested reads overwrite, so
 * an outer level has to save or clear them. A character that ends a token is put back for the next
 * reader.
 */
#include "macro/expressions.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "macro/expression_functions.h"
#include "macro/macro_language.h"
#include "macro/macro_reader.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// Characters that cannot start a value.
bool is_value_symbol(int c) { return c != 0 && std::strchr("&|+@-*/()!=><;[].{}", c) != nullptr; }

// Characters that end a name.
bool ends_name(int c) { return c <= 32 || std::strchr("&|+@-*/()!=><;[]{}:'\",", c) != nullptr; }

// The test is written as a negation so that a NaN fails it too. The step through int64_t is needed
// because converting a negative double straight to an unsigned type is undefined. The result is
// signed: 4294967295 becomes -1, and so 4294967295 & 4294967295 gives -1.
int32_t to_bits(double v) {
  double t = std::trunc(v);
  if (!(t >= -2147483648.0 && t <= 4294967295.0)) err_abort("Number out of range for a bitwise operation");
  // Values up to 2^32 - 1 keep their low 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(t)));
}

double apply_operator(int op, double value, double accumulator) {
  switch (op) {
    case '+':
      return accumulator + value;
    case '-':
      return accumulator - value;
    case '*':
      return accumulator * value;
    case '/':
      if (value == 0) err_abort("Can't divide by zero");
      return accumulator / value;
    case '&':
      return to_bits(accumulator) & to_bits(value);
    case '|':
      return to_bits(accumulator) | to_bits(value);
    case '^':
      return to_bits(accumulator) ^ to_bits(value);
    default:
      return accumulator;
  }
}

// Packs two characters into one int that can be a case label: '>' and a blank give 62 * 256 + 32 =
// 15904.
constexpr int pair_code(int a, int b) { return a * 256 + b; }

// The two-character operators; a single ">" or "<" is held with a blank.
bool is_comparison_pair(int code) {
  switch (code) {
    case pair_code('=', '='):
    case pair_code('>', '='):
    case pair_code('<', '='):
    case pair_code('>', ' '):
    case pair_code('<', ' '):
    case pair_code('!', '='):
    case pair_code('&', '&'):
    case pair_code('|', '|'):
      return true;
    default:
      return false;
  }
}

// Gives 1 or 0. Equality is exact, with no tolerance for rounding. The "&&" and "||" pairs are not
// handled here, as eval_expr works them out through its logical variable.
double apply_comparison(int code, double left, double right) {
  switch (code) {
    case pair_code('=', '='):
      return left == right;
    case pair_code('!', '='):
      return left != right;
    case pair_code('>', ' '):
      return left > right;
    case pair_code('<', ' '):
      return left < right;
    case pair_code('>', '='):
      return left >= right;
    case pair_code('<', '='):
      return left <= right;
    default:
      return 0;
  }
}

void echo_text(const char* text) {
  if (expr_echo) out_string(text);
}

// The number of a taxon or character name (names read as numbers), or -1.
int name_as_number(const char* name) {
  // Taxa are searched before characters, so a name that both have gives the taxon's number. A null
  // table ends its loop at once, and null entries are skipped.
  for (int i = 0; taxon_names && i < ntax; ++i)
    if (taxon_names[i] && compare_nocase(taxon_names[i], name) == 0) return i;
  for (int i = 0; char_names && i < nchar; ++i)
    if (char_names[i] && compare_nocase(char_names[i], name) == 0) return i;
  return -1;
}

// Parentheses, subscripts and function arguments nest by recursion: a depth
// far beyond any real expression is refused before the stack runs out.
constexpr int max_expression_nesting = 2000;
int expression_nesting = 0;

// read_value and eval_expr each hold one of these while they run, so the count follows the calls
// and not the brackets in the text. The limit is tested before the increment, as no destructor
// runs for an object whose constructor did not finish.
struct NestingLevel {
  NestingLevel() {
    if (expression_nesting >= max_expression_nesting) err_abort("Expression nested too deeply");
    ++expression_nesting;
  }
  ~NestingLevel() { --expression_nesting; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

}  // namespace

// The negated test also refuses a NaN. It has to come before the cast, which is undefined for a
// double outside the range of int.
int checked_int(double value) {
  if (!(value >= -2147483648.0 && value <= 2147483647.0)) err_abort("Number out of range:", real_text(0, 0, value));
  return static_cast<int>(value);
}

// Reads a single operand with at most one minus sign. A name is tried as a user variable, then as
// a function, then as a taxon or character name, and the first that knows it wins.
double read_value() {
  NestingLevel level;
  // Only the read that finds a 1 owns the request and may set number_from_name. Reads nested in it
  // see 2 and leave that flag alone, so the variable number (a+1) counts as a plain number even
  // when a is a variable's name.
  bool own_request = name_request == 1;
  if (own_request) {
    name_request = 2;
    number_from_name = 0;
  } else if (name_request != 2) {
    name_request = 0;
  }
  struct RequestEnd {
    bool own;
    ~RequestEnd() {
      if (own) name_request = 0;
    }
  } request_end{own_request};
  from_parens = 0;

  int c = next_nonblank();
  double sign = 1.0;
  if (c == '-') {
    sign = -1.0;
    c = next_nonblank();
  }
  if (c == ';') return -1.0;
  if (c == '(') {
    // The nested evaluation changes all three, so they are put back afterwards. Starting at depth
    // 1, eval_expr goes to 2 and the ')' brings it back to 1, which is above 0 and returns the
    // value; a ';' inside the brackets is an error because paren_mode is set.
    int kept_mode = paren_mode, kept_depth = expr_depth, kept_request = name_request;
    paren_mode = 1;
    expr_depth = 1;
    double v = eval_expr();
    name_request = kept_request;
    expr_depth = kept_depth;
    paren_mode = kept_mode;
    from_parens = 1;
    return sign * v;
  }
  if (c == '{') {
    // Each number in the braces sets one bit: {0 3} gives 1 + 8 = 9. A repeated number changes
    // nothing, and empty braces give 0.
    uint32_t set = 0;
    while (peek_nonblank() != '}') {
      int bit = read_int_expr();
      if (bit < 0) err_printf("Cannot set negative bits: -%i", -bit);
      if (bit >= 30) err_abort("Can't store more than 30 bits (0-29) in variables");
      set |= uint32_t{1} << bit;
    }
    input_getc();
    return sign * set;
  }
  if (!is_digit(c) && is_value_symbol(c))
    err_printf("Symbol '%c' found when expecting number or expression", c);

  char text[value_token_size + 1];
  int length = 0;
  text[length++] = static_cast<char>(c);
  // The first character decides the kind of token. A number is digits with at most one dot, so
  // "1e5" is read as 1 and "e5" stays in the input.
  const bool number = is_digit(c);
  int dots = 0;
  int d;
  {
    FlagRaise suspended(subst_suspended);
    for (;;) {
    d = input_getc();
    if (number) {
      if (d == '.' && dots == 0) ++dots;
      else if (!is_digit(d)) break;
    } else {
      if (ends_name(d)) break;
      if (d == '.' && ++dots > 1) break;
    }
    if (length >= value_token_size) break;
    text[length++] = static_cast<char>(d);
    }
  }
  // Every way out of the loop has read one character too many; it may be the operator or bracket
  // that the next reader needs.
  input_ungetc();
  text[length] = 0;
  if (number) return sign * std::strtod(text, nullptr);

  if (macros_on) {
    // A variable's name gives the number of the variable, not what the variable holds.
    int v = find_named_var(text);
    if (v >= 0) {
      if (own_request) number_from_name = 1;
      return sign * v;
    }
  }
  int found = 0;
  double value = eval_expr_function(text, found);
  if (found) return sign * value;
  if (names_as_numbers) {
    int n = name_as_number(text);
    if (n >= 0) return sign * n;
  }
  if (missing_allowed) return -1.0;
  err_abort("Unrecognized variable:", text);
}

int read_int_expr() {
  double v = read_value();
  if (missing_allowed && v == -1.0) return -1;
  double t = std::trunc(v);
  // A fraction is accepted only from brackets: (7/2) gives 3, while 3.5 stops.
  if (t != v && !from_parens) err_abort("Expected integral number");
  return checked_int(t);
}

int read_var_number() {
  name_request = 1;
  number_from_name = 0;
  int n = read_int_expr();
  name_request = 0;
  // With var_shift 10, a 3 means variable 13, but the name of variable 3 still means 3. The test
  // for a negative number comes after the shift.
  if (!number_from_name) n += var_shift;
  if (n < 0) err_abort("No variable", int_text(n), "!");
  return n;
}

double eval_expr() {
  NestingLevel level;
  int c = peek_nonblank();
  ++expr_depth;
  bool argument_list = false;
  if (c == '[') {
    input_getc();
    // The second raise lets ',' or ']' end the list the way ')' does: from 0 the depth goes to 2
    // and ends at 1. On return it is thus one above its value at entry.
    ++expr_depth;
    argument_list = true;
    c = peek_nonblank();
  }
  bool negate_first = false;
  if (c == '-') {
    input_getc();
    negate_first = true;
    echo_text(" -");
  } else if (c != 0 && std::strchr("=+*/&|^", c)) {
    err_printf("Cannot start expression with %c", c);
  }
  double accumulator = 0.0, left = 0.0;
  int op = '+';
  int logical = 0, comparison = 0;
  bool first = true;
  for (;;) {
    bool negation = false;
    c = peek_nonblank();
    if (c == '!') {
      input_getc();
      negation = true;
      echo_text(" !");
      c = peek_nonblank();
    }
    double operand;
    if (c == '(') {
      input_getc();
      echo_text(" (");
      operand = eval_expr();
    } else {
      operand = read_value();
      if (expr_echo) append_printf(" %g", operand);
    }
    if (first && negate_first) operand = -operand;
    first = false;
    if (negation) operand = operand == 0 ? 1.0 : 0.0;
    accumulator = apply_operator(op, operand, accumulator);
    // After a comparison or logical operator the accumulator restarts at 0 with '+', so here it
    // holds just the new operand, and left holds the result so far. In 1+2 > 2 * 5, 3 > 2 gives 1,
    // which is then multiplied to 5. Both sides of "&&" and "||" are evaluated in any case.
    if (logical == '&') accumulator = accumulator != 0 && left != 0;
    else if (logical == '|') accumulator = accumulator != 0 || left != 0;
    else if (comparison) accumulator = apply_comparison(comparison, left, accumulator);

    if (paren_mode && expr_depth == 1) return accumulator;

    c = next_nonblank();
    // The comma is put back so that the caller can see that another argument follows; a ']' is
    // used up.
    if (argument_list && c == ',') {
      input_ungetc();
      c = ')';
    } else if (argument_list && c == ']') {
      c = ')';
    } else if (c == 0 || !std::strchr("&|^=!+-*/;)(><", c)) {
      err_abort("Found illegal character in expression:", char_text(c));
    }
    logical = comparison = 0;
    if (std::strchr("&|^=><!", c)) {
      int d = input_getc();
      // A blank, letter, digit, quote, ';' or '(' after the symbol means that it stands alone. Any
      // other character is taken as its second half, so a negative operand needs a blank before
      // it: 5> -3, not 5>-3.
      bool single = is_alnum(d) || d == '\'' || d == '"' || d == ';' || d == '(' || d <= 32;
      if (single) {
        input_ungetc();
        if (c == '&' || c == '|' || c == '^') {
          op = c;
          if (expr_echo) append_printf(" %c", c);
          continue;
        }
        d = ' ';
      }
      int code = pair_code(c, d);
      if (!is_comparison_pair(code)) {
        if (!single) input_ungetc();
        out_endline();
        char pair[3] = {static_cast<char>(c), static_cast<char>(d), 0};
        err_abort("Symbol", pair, "is not a logical expression or operator");
      }
      if (expr_echo) {
        append_printf(" %c", c);
        if (d != ' ') append_printf("%c", d);
      }
      if (code == pair_code('&', '&') || code == pair_code('|', '|')) {
        logical = c;
        left = accumulator != 0 ? 1.0 : 0.0;
      } else {
        comparison = code;
        left = accumulator;
      }
      accumulator = 0.0;
      op = '+';
      continue;
    }
    if (c == ';') {
      // A ';' may end only an expression outside brackets, and the depth must then come back to 0.
      if (paren_mode) err_abort("Found unexpected ';'");
      --expr_depth;
      if (expr_depth != 0) err_abort("Unbalanced '(' in expression");
      return accumulator;
    }
    if (c == ')') {
      echo_text(" )");
      --expr_depth;
      if (expr_depth > 0) return accumulator;
      err_abort("Unbalanced ')' in expression");
    }
    if (expr_echo) append_printf(" %c", c);
    op = c;
  }
}
