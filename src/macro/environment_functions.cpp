// The expression functions that ask about the surroundings of a macro: the
// platform, the processor time, files, the switches of housekeeping commands
// and the state of the user variables.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

#ifdef _WIN32
constexpr double on_windows = 1;
#else
constexpr double on_windows = 0;
#endif
#ifdef __linux__
constexpr double on_linux = 1;
#else
constexpr double on_linux = 0;
#endif

double isfile_function() {
  if (read_word() <= 0) return 0;
  std::FILE* f = std::fopen(token, "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

// isdefd[name]: 1 when a variable has exactly this name.
double isdefd_function() {
  if (next_nonblank() != '[') need_open_bracket();
  char name[value_token_size + 1];
  size_t length = 0;
  int c = next_nonblank();
  while (c > ' ' && !std::strchr("&|+@-*/()!=><;[].{}:'\",", c) && length < value_token_size) {
    name[length++] = static_cast<char>(c);
    c = input_getc();
  }
  name[length] = 0;
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = input_getc();
  if (c != ']') err_abort("Need closing brackets");
  return find_named_var(name) >= 0;
}

double varsize_function() {
  if (macro_protection == 0) err_abort("Variable \"varsize\" valid only in macro protection mode");
  int v = read_var_number();
  check_var_exists(v);
  return var_dim_count(v) > 0 ? var_dim_sizes(v)[0] : 0;
}

double named_var_count() {
  int count = 0;
  for (int v = 0; v < var_count; ++v)
    if (var_name(v)) ++count;
  return count;
}

}  // namespace

double eval_environment_function(const char* name, int& found) {
  found = 1;
  struct Entry {
    const char* name;
    double (*evaluate)();
  };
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
      {"varsize", varsize_function},
  };
  for (const Entry& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.evaluate();
  found = 0;
  return 0.0;
}
