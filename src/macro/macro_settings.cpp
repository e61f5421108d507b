/*
 * Switches the macro language on and off and handles the commands that set its number format,
 * random seed, timer, protection level and limits. Switching on builds the storage first and then
 * puts the macro reader in front of the input; switching off takes the reader away before freeing
 * that storage. The pool size, the loop and variable counts and the integer-only mode can change
 * only while macros_on is 0, but the printing digits only while it is 1. The handlers read their
 * arguments straight from the input, so how many characters each one consumes or puts back
 * matters.
 */
#include "macro/macro_settings.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "data/matrix_writer.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "macro/array_interface.h"
#include "macro/expressions.h"
#include "macro/iterator_state.h"
#include "macro/loops.h"
#include "macro/macro_language.h"
#include "macro/input_files.h"
#include "macro/macro_pool.h"
#include "macro/macro_reader.h"
#include "macro/user_vars.h"

namespace {

// The format string decides the message, not the digit count. A format such as "%.3f" matches
// neither comparison and is reported by its digits, and then only if report_on is set.
void report_float_format() {
  if (std::strcmp(float_format_macro, "%g") == 0) out_words("Floating point printing uses exponential notation");
  else if (std::strcmp(float_format_macro, "%f") == 0) out_words("Floating point printing uses defaults");
  else if (report_on) out_words("Floating point printing uses", int_text(float_digits_macro), "digits");
}

void protection_option() {
  // cmd_macro has already consumed the first letter, so it goes back for read_name to see the
  // whole word. The comparison runs over the token's length only, so "prot" is accepted as well as
  // "protection".
  input_ungetc();
  read_name();
  if (std::strncmp("protection", token, std::strlen(token)) != 0) err_abort("Found unexpected", token);
  if (peek_nonblank() != ';') {
    int level = read_int_expr();
    if (level < 0 || level > 2) err_abort("Protection level is 0-2");
    // With macros on, the level may move between 1 and 2 but neither to nor from 0. Asking for the
    // level already in force passes.
    if (macros_on && (level == 0 || macro_protection == 0) && level != macro_protection)
      err_abort("Protection must be set with macros turned off");
    macro_protection = level;
  }
  out_words("Protection mode for macros is", int_text(macro_protection));
}

}  // namespace

void check_full_word(const char* keyword) {
  if (std::strcmp(token, keyword) != 0) err_abort("Unknown command:", token);
}

void check_macro_command(const char* keyword) {
  check_full_word(keyword);
  // "macro" itself is exempt because it is the command that turns macros on.
  if (!macros_on && std::strcmp(keyword, "macro") != 0) err_abort(keyword, "legal only when macros are enabled");
}

void enable_macros() {
  if (macros_on) return;
  alloc_macro_pool();
  init_user_vars();
  init_loops();
  // This needs the pool allocated above, since it passes on the pool's floor.
  set_input_macro_state(macro_pool.floor);
  macros_on = 1;
  // From here on input is read through the macro reader, which expands variables and loop values,
  // so the storage for both must exist by now.
  install_macro_reader();
  open_hifile_table();
  build_iupac_letters();  // for the "$dnabitset" conversions
  out_words("Macro language is ON");
  print_macro_memory();
}

void switch_macros(int on) {
  if (on) {
    enable_macros();
    return;
  }
  // Loop and iterator bodies live in the macro pool.
  if (macros_on && (loop_level >= 0 || iterators_running > 0)) err_abort("Can't disconnect macros from within a loop!");
  out_words("Macro language is OFF");
  // Already off, there is nothing to free, and only the message is printed.
  if (!macros_on) return;
  close_all_hifiles();
  // The reader goes before the loops, variables and pool, so that no text is expanded from freed
  // storage.
  remove_macro_reader();
  free_loops();
  free_user_vars();
  free_macro_pool();
  macros_on = 0;
  tables_to_arrays = 0;
}

int macro_random() {
  // A linear congruential step in unsigned arithmetic, which wraps on overflow. The result is bits
  // 16 to 30, so 0 to 32767: seed 1 becomes 1103527590 and returns 16838.
  macro_seed = macro_seed * 1103515245u + 12345u;
  return static_cast<int>((macro_seed >> 16) & 0x7fff);
}

void set_float_digits(int n) {
  if (n >= 0) {
    // Too large a count is cut to the maximum here, while cmd_macfloat refuses it before calling.
    // With n = 3 the format becomes "%.3f".
    if (n > max_float_digits) n = max_float_digits;
    std::snprintf(float_format_macro, sizeof float_format_macro, "%%.%if", n);
    float_digits_macro = n;
  } else {
    std::strcpy(float_format_macro, "%f");
    float_digits_macro = 6;
  }
}

void cmd_macro() {
  check_macro_command("macro");
  // A nested analysis may still use the command if macros are already on.
  if (nested_analysis && !macros_on) err_abort("Command \"macro\" cannot be run recursively");
  mark_setting_command();
  int c = next_nonblank();
  switch (c) {
    case '=':
      switch_macros(1);
      return;
    case '-':
      switch_macros(0);
      return;
    case '/':
      switch_macros(!macros_on);
      return;
    case ';':
      // The ';' goes back so that switch_setting meets the end of the command itself.
      input_ungetc();
      switch_setting(macros_on, "Macro language");
      if (macros_on) print_macro_memory();
      return;
    case 'p':
    case 'P':
      protection_option();
      return;
    case '!':
      names_as_numbers = 0;
      out_words("Not reading taxon/character names in macros");
      return;
    case '+':
      names_as_numbers = 1;
      out_words("Reading taxon/character names as numbers in macros");
      return;
    case '[': {
      int n = read_int_expr();
      if (n < 0) {
        print_macro_ram();
      } else if (macros_on) {
        warn_user("RAM can be reset only with macros OFF (request will be ignored)");
      } else {
        if (n > 2000000) err_abort("Cannot give macros more than 2000000 KBytes");
        // Only the size is recorded, for the next time macros are switched on: 500 gives 500016
        // bytes.
        macro_pool.size = static_cast<size_t>(n) * 1000 + 16;
      }
      return;
    }
    case '*': {
      // Both numbers are read even when the request will be ignored, so they do not stay in the
      // input. Zero or less keeps the old count.
      int loops = read_int_expr();
      int vars = read_int_expr();
      if (macros_on) {
        warn_user(
            "Numbers of loops/variables must be changed under \"macro-\"\nRequest to change numbers of "
            "loops/variables will be ignored");
      } else {
        if (loops > 0) loop_count = loops;
        if (vars > 0) var_count = vars;
      }
      out_words(int_text(loop_count), "loops and", int_text(var_count), "user variables");
      return;
    }
    case '&': {
      long long n = read_int();
      // The flag means "off": 0 allows the comments, a positive number forbids them, and a
      // negative one only reports.
      if (n >= 0) double_slash_off = n != 0;
      out_string("Comments with double slash (\"// comment...\") are ");
      out_string(double_slash_off ? "not allowed" : "allowed");
      out_endline();
      return;
    }
    default:
      err_wrong_argument(c);
  }
}

void cmd_macfloat() {
  check_full_word("macfloat");
  int c = peek_nonblank();
  if (c == '=' || c == '-') {
    input_getc();
    if (macros_on) err_abort("Cannot change setting of integer only with macros ON");
    integer_macros = c == '-';
    out_words(integer_macros ? "Macros will use integer-only" : "Macros will use floating point operations");
    return;
  }
  // A bare ';' passes in either state, since it only reports the format.
  if (!macros_on && c != ';') err_abort("Cannot change floating point printing format with macros off");
  if (c == '*') {
    input_getc();
    std::strcpy(float_format_macro, "%f");
    float_digits_macro = 10;
  } else if (c == 'e') {
    input_getc();
    std::strcpy(float_format_macro, "%g");
    float_digits_macro = 6;
  } else if (c != ';') {
    int n = read_int_expr();
    if (n > max_float_digits) err_printf("Cannot print floats with more than %i decimals", max_float_digits);
    if (n >= 0) set_float_digits(n);
  }
  report_float_format();
}

void cmd_macreport() { switch_setting(macro_reports, "Macro reports"); }

void cmd_macseed() {
  check_macro_command("macseed");
  int n = read_int_expr();
  // Zero seeds from the current time, a positive number gives a repeatable sequence, and a
  // negative one leaves the seed alone.
  if (n >= 0) macro_seed = n == 0 ? static_cast<uint32_t>(std::time(nullptr)) : static_cast<uint32_t>(n);
  out_words("Current seed for Macros is", int_text(macro_seed));
}

void cmd_resettime() {
  check_macro_command("resettime");
  // Stores the processor time used so far, in seconds, as the new starting point.
  macro_timer = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  out_words("Time reset");
}

// The heading of the macro commands in the help listing cannot be typed;
// reached all the same, it says so.
void cmd_macros_heading() { err_abort(token, "is recognized only as a macro expression"); }
