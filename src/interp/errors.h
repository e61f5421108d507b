// Errors, warnings and recovery. err_abort and err_printf never return: they
// report, reset what a half-finished command leaves behind, close the input
// files and unwind to the innermost guarded_call.
#pragma once
#include <string>
#include <string_view>

// Thrown by abandon_command; caught only by guarded_call.
struct CommandAbort {};

// Runs the routine; 1 when it returned, 0 when an error unwound it. Memory
// running out (std::bad_alloc) is such an error too: it is reported, and
// the program goes on.
int guarded_call(void (*routine)());

// Message parts are joined by single blanks (each part is followed by one).
[[noreturn]] void err_abort_parts(const std::string_view* parts, int count);
template <class... S>
[[noreturn]] void err_abort(const S&... parts) {
  const std::string_view list[] = {std::string_view(parts)...};
  err_abort_parts(list, static_cast<int>(sizeof...(parts)));
}
[[noreturn]] void err_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void warn_user_parts(const std::string_view* parts, int count);
template <class... S>
void warn_user(const S&... parts) {
  const std::string_view list[] = {std::string_view(parts)...};
  warn_user_parts(list, static_cast<int>(sizeof...(parts)));
}
void warn_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The common reset and unwinding of every failed or stopped command.
[[noreturn]] void abandon_command();
// How many commands have been abandoned (by an error, a refused warning or
// an interruption) since start-up; a batch run reports them in its exit status.
extern int abandoned_commands;
// The current input line with a caret under the reading position.
void print_input_context();
// The end of a command stopped by the user (key 27 = Esc).
[[noreturn]] void user_interrupt_exit(int key);
[[noreturn]] void math_error_exit();

// Title of the message box of an error, naming where the command came from.
std::string error_box_title();
