// The option words of commands that take a list of named options (mult,
// ratchet, drift, rebuild, sectsch, ...): each option's name is read into
// `token` in turn, and an option is recognised by any abbreviation.
#pragma once
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"

// Reads the next option's name into token; false at the end of the command.
// Anything other than a name stops with "Unidentified string in <what>
// options: <word>".
inline bool next_option_word(const char* what) {
  const int c = peek_nonblank();
  if (c == ';' || c < 0 || input_at_end()) return false;
  if (!read_name()) {
    read_word();
    err_printf("Unidentified string in %s options: %s", what, token);
  }
  return true;
}

// Whether the option name just read abbreviates keyword.
inline bool option_is(const char* keyword) { return prefix_match(token, keyword) == 0; }
