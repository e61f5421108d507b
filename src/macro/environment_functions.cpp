// The expression functions that ask about the surroundings of a macro: the
// platform, the processor time, files, the switches of housekeeping commands
// and the state of the user variables.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <ctime>
#include <thread>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/input_files.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "platform/platform.h"

namespace {

#ifdef _WIN32
// These are doubles because every expression function returns one. Both this and on_linux are 0 on
// a platform that is neither.
constexpr double on_windows = 1;
#else
constexpr double on_windows = 0;
#endif
#ifdef __linux__
constexpr double on_linux = 1;
#else
constexpr double on_linux = 0;
#endif

// Tests by opening the file for reading, so a file that exists but cannot be opened gives 0, and
// so does a missing name.
double isfile_function() {
  if (read_word() <= 0) return 0;
  std::FILE* f = std::fopen(token, "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

// getresponse[text]: the text up to "]", blanks included, asked as a
// question with Yes, No and Cancel (1, 0, 2).
// A box that gives none of the three answers leaves the name unrecognised.
bool response_unanswered = false;

double getresponse_function() {
  if (next_nonblank() != '[') need_open_bracket();
  std::string question;
  // Reads raw bytes, since next_nonblank would drop the blanks between the words of the question.
  for (int c = input_getc();; c = input_getc()) {
    if (c == ']') break;
    if (c == EOF || c == 0) err_abort("Need closing brackets");
    // Text beyond the buffer is dropped, but reading goes on to the bracket so that the rest does
    // not stay in the input. One byte is kept for the final zero.
    if (question.size() + 1 < static_cast<size_t>(message_buffer_size)) question.push_back(static_cast<char>(c));
  }
  // The question passes through "%s", so a percent sign in it is printed as text.
  std::snprintf(message_buffer, message_buffer_size, "%s", question.c_str());
  switch (message_box(message_buffer, " ", BoxButtons::yes_no_cancel, BoxIcon::question)) {
    case BoxAnswer::yes: return 1.0;
    case BoxAnswer::no: return 0.0;
    case BoxAnswer::cancel: return 2.0;
    default: response_unanswered = true; return 0.0;
  }
}

// isdefd[name]: 1 when a variable has exactly this name.
double isdefd_function() {
  if (next_nonblank() != '[') need_open_bracket();
  char name[value_token_size + 1];
  size_t length = 0;
  int c = next_nonblank();
  // The comparison with a blank comes first for a reason: strchr would find a zero byte, as it
  // also searches the terminator. A name that fills the buffer ends the loop early, and the
  // bracket check below then rejects it.
  while (c > ' ' && !std::strchr("&|+@-*/()!=><;[].{}:'\",", c) && length < value_token_size) {
    name[length++] = static_cast<char>(c);
    c = input_getc();
  }
  name[length] = 0;
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = input_getc();
  if (c != ']') err_abort("Need closing brackets");
  return find_named_var(name) >= 0;
}

// Gives the size of the first dimension, or 0 for a variable without dimensions.
double varsize_function() {
  if (macro_protection == 0) err_abort("Variable \"varsize\" valid only in macro protection mode");
  int v = read_var_number();
  check_var_exists(v);
  return var_dim_count(v) > 0 ? var_dim_sizes(v)[0] : 0;
}

// Counts variables that have a name, so it can be lower than maxvars, which is the highest
// variable number.
double named_var_count() {
  int count = 0;
  for (int v = 0; v < var_count; ++v)
    if (var_name(v)) ++count;
  return count;
}

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns the first byte that is not white space, or EOF. That byte has already been read, so a
// caller that only wants to look must put it back.
int skip_white_bytes() {
  int c;
  do c = read_hif_byte();
  while (c != EOF && is_white(c));
  return c;
}

// The byte is put back for the next read, but the white space before it is gone from the input.
double hifspy_function() {
  select_hifile();
  int c = skip_white_bytes();
  unread_hif_byte(c);
  return c;
}

// feof turns true only after a read has run into the end, so it can still be 0 just after the last
// byte was read.
double hifeof_function() { return std::feof(select_hifile()) != 0; }

double hifchar_function() {
  select_hifile();
  return read_hif_byte();
}

// The digits and points that follow the white space, as a number.
double hifnumber_function() {
  // A sign or an exponent is not part of the number, and a place without digits gives 0. For 1.2.3
  // all five characters are taken from the file, but strtod stops at the second point and returns
  // 1.2.
  constexpr size_t longest_number = 400;
  select_hifile();
  std::string digits;
  int c = skip_white_bytes();
  while (c != EOF && ((c >= '0' && c <= '9') || c == '.')) {
    if (digits.size() >= longest_number) err_abort("Number too long in input file");
    digits.push_back(static_cast<char>(c));
    c = read_hif_byte();
  }
  // The byte that ended the number goes back to the file unless the setting says to swallow it.
  if (!hif_eat_terminator) unread_hif_byte(c);
  return std::strtod(digits.c_str(), nullptr);
}

// hiftext (:N) (/C | /&code | /(list)): bytes of the input file into the
// cells of the result target, up to a terminator or N bytes.
double hiftext_function() {
  if (macro_protection == 0) err_abort("Expression \"hiftext\" valid only under protection mode 1 or 2");
  if (var_dim_count(result_target_var) != 1) err_abort("Expression \"hiftext\" requires one-dim arrays");
  // Capacity in bytes, at 4 or 8 per cell, with one byte kept free. An array of 10 integer cells
  // takes 39 bytes.
  const long long room =
      static_cast<long long>(var_dim_sizes(result_target_var)[0]) * (cells_are_integers() ? 4 : 8) - 1;
  long long limit = -1;
  std::vector<int> terminators;
  bool have_limit = false, have_terminator = false;
  for (;;) {
    int c = peek_nonblank();
    if ((c != ':' && c != '/') || (have_limit && have_terminator)) break;
    input_getc();
    if (c == ':') {
      limit = read_int_expr();
      if (limit < 1) err_abort("Size of text to copy must be >= 1");
      have_limit = true;
      continue;
    }
    have_terminator = true;
    // An "&" introduces a numeric code, so /&59 ends the text at a semicolon just as /; does.
    auto read_one = [&](int first) {
      if (first != '&') return first;
      int code = read_int_expr();
      if (code < 0) err_abort("Terminating character must be an ASCII number, 0 or more");
      return code;
    };
    // Taken raw, so a blank right after "/" is itself the terminator. Inside a list blanks are
    // skipped, and there a blank has to be given as &32.
    int d = input_getc();
    if (d == '(') {
      for (;;) {
        int e = next_nonblank();
        if (e == ')' || e <= 0) break;
        if (terminators.size() >= 255) err_abort("Maximum number of options is 255");
        terminators.push_back(read_one(e));
      }
    } else {
      terminators.push_back(read_one(d));
    }
  }
  if (limit > room) err_abort("Cannot store that many bytes in variable");
  if (limit < 0) limit = room;
  if (terminators.empty()) terminators.push_back('\n');
  select_hifile();
  std::string text;
  long long before_terminator = 0;
  bool ended = false;
  // The terminator is stored with the text but not counted. Reading "ab;c" with /; stores "ab;",
  // leaves listsize at 2 and exstatus at 59. If the limit ends the text instead, listsize equals
  // the bytes stored.
  while (static_cast<long long>(text.size()) < limit && !ended) {
    int c = read_hif_byte();
    if (c == EOF) c = 255;
    exstatus = c;
    text.push_back(static_cast<char>(c));
    for (int t : terminators) ended |= c == t;
    if (!ended) ++before_terminator;
  }
  store_bytes_in_cells(result_target_cell, text);
  listsize = static_cast<int>(before_terminator);
  array_result_stored = 1;
  // The cell as it is: `set` stores it back unchanged.
  return cell_value(result_target_cell);
}

}  // namespace

double eval_environment_function(const char* name, int& found) {
  found = 1;
  struct Entry {
    const char* name;
    double (*evaluate)();
  };
  // The values of yes, no and cancel match those of getresponse, so a macro can compare its answer
  // with the names. The count of processors is raised to at least 1 because hardware_concurrency
  // may return 0 when it cannot tell.
  static const Entry entries[] = {
      {"yes", [] { return 1.0; }},
      {"no", [] { return 0.0; }},
      {"cancel", [] { return 2.0; }},
      {"cpus", [] { return static_cast<double>(std::max(1u, std::thread::hardware_concurrency())); }},
      {"windows", [] { return on_windows; }},
      {"linux", [] { return on_linux; }},
      {"gtk", [] { return 0.0; }},
      {"cygwin", [] { return 0.0; }},
      {"bittype", [] { return static_cast<double>(8 * sizeof(void*)); }},
      {"pmode", [] { return 0.0; }},
      {"time", [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC - macro_timer; }},
      {"isfile", isfile_function},
      {"argnumber", [] { return static_cast<double>(input_arg_count()); }},
      {"rseed", [] { return static_cast<double>(random_seed); }},
      {"maxtrees", [] { return static_cast<double>(maxtrees); }},
      {"report", [] { return static_cast<double>(report_on); }},
      {"break", [] { return static_cast<double>(break_on); }},
      {"absincl", [] { return static_cast<double>(absincl_on); }},
      {"protmode", [] { return static_cast<double>(macro_protection); }},
      {"allvars", named_var_count},
      {"maxvars", [] { return static_cast<double>(var_count - 1); }},
      {"isdefd", isdefd_function},
      {"getresponse", getresponse_function},
      {"varsize", varsize_function},
      {"hifline", [] {
         // The file is selected first, as in the other input file functions, before its line count
         // is asked for.
         select_hifile();
         return static_cast<double>(hif_line_count());
       }},
      {"hifspy", hifspy_function},
      {"hifeof", hifeof_function},
      {"hifchar", hifchar_function},
      {"hifnumber", hifnumber_function},
      {"hiftext", hiftext_function},
  };
  for (const Entry& e : entries)
    if (std::strcmp(e.name, name) == 0) {
      // Cleared before each evaluation, so that an unanswered box from an earlier call cannot make
      // this name count as unknown.
      response_unanswered = false;
      const double value = e.evaluate();
      if (response_unanswered) found = 0;
      return value;
    }
  found = 0;
  return 0.0;
}
