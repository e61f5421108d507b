/*
 * Reports errors, warnings and user interruptions, then unwinds the command that met them. The
 * error and warning entry points reduce their message to string parts, and both an error and a
 * refused warning end in abandon_command, whose CommandAbort exception is caught by the innermost
 * guarded_call. Reports read the current input line, name and depth, so they have to be finished
 * before pop_all_inputs closes that input. Output settings such as silent_flags are shared with
 * the rest of the interpreter, so they are changed for the report and put back before control
 * leaves.
 */
#include "interp/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "platform/platform.h"

namespace {

// Each part gets a blank after it, the last one too: "help" and "is not a command" give "help is
// not a command ". A count of 0 gives an empty text and never touches parts, which may then be
// null.
std::string join_parts(const std::string_view* parts, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text.append(parts[i]);
    text.push_back(' ');
  }
  return text;
}

// Skips the rest of a failed command, up to its ";" or the end of its level.
void skip_rest_of_command() {
  int depth = input_depth();
  for (;;) {
    if (input_at_end()) return;
    int c = input_getc();
    // A change of depth also ends the skip, so that the text of another input level is not
    // swallowed in search of a ";".
    if (c == ';' || input_depth() != depth) return;
  }
}

// Called from inside a catch clause of guarded_call, whose sibling clauses do not catch what is
// thrown there. The CommandAbort that ends err_abort must therefore be caught here, or it would
// pass to an outer guarded_call.
void out_of_memory_error() {
  try {
    err_abort("Not enough memory to complete the command");
  } catch (const CommandAbort&) {
  }
}

}  // namespace

int abandoned_commands = 0;

// CommandAbort needs no message here, because the report was made before the throw. Exceptions of
// other types pass through.
int guarded_call(void (*routine)()) {
  try {
    routine();
  } catch (const CommandAbort&) {
    return 0;
  } catch (const std::bad_alloc&) {
    // Memory outside the arena ran out: the command unwound (its guards put
    // the settings back) and ends with an error, as when the arena is short.
    out_of_memory_error();
    return 0;
  } catch (const std::length_error&) {
    // Standard containers throw length_error when asked for more than their maximum size, so it is
    // reported like a memory shortage.
    out_of_memory_error();
    return 0;
  }
  return 1;
}

// The tests run from the most specific source to the least: a replayed batch wins over an open
// input file, and the menu is what remains.
std::string error_box_title() {
  if (replaying_actions) return "ERROR executing batch";
  if ((reading_program_args || typed_command_running) && input_depth() == 0) return "ERROR (from command line)";
  if (input_file() && !input_is_stdin()) return std::string("ERROR (from ") + input_name() + ")";
  return "ERROR (from MENU)";
}

void print_input_context() {
  const char* line = input_line();
  int line_length = static_cast<int>(std::strlen(line));
  int p = input_cursor_offset();
  if (p > line_length) p = line_length;
  int start = p - 37 < 0 ? 0 : p - 37;
  // Shows at most 75 characters around the cursor, moving the window left when it would run past
  // the end. With a line of 100 characters and p = 80, start is first 43, then 25; end is 100 and
  // the caret goes to column 54, under character 79, the one before the cursor.
  if (start + 75 > line_length) start = line_length - 75 < 0 ? 0 : line_length - 75;
  int end = start + 75 < line_length ? start + 75 : line_length;
  if (end <= start) return;
  out_newline_char();
  if (!input_is_stdin() && from_gui == 0 && !(running_argument_text && input_depth() == 0)) {
    out_words("Error reading", input_name());
  }
  for (int i = start; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    out_char(c < 32 ? ' ' : c);
  }
  out_char(' ');
  out_endline();
  int caret_column = p - 1 - start;
  out_blanks(caret_column);
  out_char('^');
  out_endline();
}

void err_abort_parts(const std::string_view* parts, int count) {
  // Silence is lifted while the error is reported and restored near the end, except after a nested
  // analysis, which leaves it off.
  unsigned char kept_silent = silent_flags;
  if (nested_analysis) {
    nested_analysis = 0;
    kept_silent = 0;
  }
  engine_hooks.restore_weights();
  progress_end_forced();
  if (beep_on) {
    std::fputc(7, stderr);
    std::fflush(stderr);
  }
  std::string message = join_parts(parts, count);
  if (macros_on || from_gui == 0) {
    out_string(message.c_str());
  } else {
    out_reset_line();
    out_string(message.c_str());
  }
  mark_setting_command();
  output_mode = 0;
  silent_flags = 0;
  help_check = 0;
  if (echo_on == 0) echo_on = 3;

  if (macros_on) {
    macro_hooks.print_loop_position(input_depth() > 0);
  } else if (from_gui == 0 || (input_file() && !input_is_stdin())) {
    print_input_context();
  }
  macro_hooks.print_context();
  shell_hooks.leave_tree_view();
  // Taken now because the title depends on the input depth and file, which pop_all_inputs changes.
  std::string title = error_box_title();
  menu_scope = 0;

  bool continue_parsing = false;
  if (from_gui) {
    if (beep_on) platform_beep();
    if (replaying_actions) {
      char text[4096];
      // Actions from 100 on have no recorded name.
      if (action_count >= 0 && action_count < 100)
        std::snprintf(text, sizeof text, "%s\n\nWhile on menu action Nr. %i: %s", message.c_str(), action_count,
                      shell_hooks.recorded_action_name(action_count).c_str());
      else
        std::snprintf(text, sizeof text, "%s\n\nWhile on menu action Nr. %i", message.c_str(), action_count);
      message_box(text, title, BoxButtons::ok, BoxIcon::error);
    } else if (!input_file() || input_is_stdin()) {
      // The reason in the box itself: the display behind it is hidden.
      message_box(message + "\n\nError parsing instructions\nfrom the graphic interface", title, BoxButtons::ok,
                  BoxIcon::error);
    } else if (!warn_dialogs || macros_on) {
      message_box(message + "\n\nEncountered an error\nwhen parsing commands", title, BoxButtons::ok, BoxIcon::error);
    } else {
      // The one branch that can leave the input open: it needs warn_dialogs on, macros off and
      // commands coming from a file other than standard input.
      continue_parsing =
          message_box(message + "\n\nEncountered an error\nwhen parsing commands\n\nContinue parsing file?\n", title,
                      BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::yes;
    }
    out_endline();
    out_char('\n');
    out_endline();
  } else {
    out_endline();
  }
  out_reset_line();
  reset_table_state();
  sector_stop_flag = 0;
  silent_flags = kept_silent;
  if (continue_parsing) {
    // Leaves the file positioned after the failed command, so reading can resume with the next
    // one.
    skip_rest_of_command();
  } else {
    if (from_gui) from_gui = 2;
    pop_all_inputs();
  }
  // Reached after a "yes" as well: continuing concerns the rest of the file, while the failed
  // command is still unwound.
  abandon_command();
}

void err_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(message_buffer, sizeof message_buffer, format, args);
  va_end(args);
  // A copy of its own, so that later writes to the shared message_buffer cannot alter the message
  // while it is reported.
  std::string text = message_buffer;
  // The formatted text is one part; err_abort adds the blank after it.
  const std::string_view part[] = {text};
  err_abort_parts(part, 1);
}

void abandon_command() {
  ++abandoned_commands;
  // Must come before the throw, since nothing after it runs.
  run_abandon_steps();
  // Outside every guarded_call the exception reaches the program entry,
  // which reports "No jump buffer" and ends the program.
  throw CommandAbort{};
}

void warn_user_parts(const std::string_view* parts, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text.push_back(' ');
    text.append(parts[i]);
  }
  // With dialogs on, the warning appears in the box alone: "yes" returns to the caller, and
  // another answer abandons the command.
  if (warn_dialogs) {
    progress_end_forced();
    beep_if_enabled();
    char box_text[4200];
    if (replaying_actions)
      std::snprintf(box_text, sizeof box_text, "%s\n\n(on menu action Nr. %i)", text.c_str(), action_count);
    else
      std::snprintf(box_text, sizeof box_text, "%s\n\nContinue?", text.c_str());
    if (message_box(box_text, "WARNING", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::yes) return;
    progress_end_forced();
    if (from_gui) from_gui = 2;
    help_check = 0;
    data_hooks.solo_character_off();
    shown_lines_count = 0;
    pop_all_inputs();
    abandon_command();
  }
  // Adds one bit for the duration of the warning and then restores the exact earlier value, so
  // bits that were already set stay in force.
  unsigned char kept = silent_flags;
  silent_flags |= 2;
  out_endline();
  out_string("WARNING:");
  out_endline();
  out_string(text.c_str());
  out_endline();
  out_char('\n');
  out_endline();
  silent_flags = kept;
}

void warn_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(message_buffer, sizeof message_buffer, format, args);
  va_end(args);
  std::string text = message_buffer;
  const std::string_view part[] = {text};
  warn_user_parts(part, 1);
}

void user_interrupt_exit(int key) {
  clear_display();
  mark_setting_command();
  out_endline();
  out_string("User interrupt...");
  out_endline();
  macro_hooks.print_context();
  data_hooks.solo_character_off();
  shown_lines_count = 0;
  // For another key outside macros the inputs stay open, and only the current command is given up.
  if (key == 27 || macros_on) pop_all_inputs();
  abandon_command();
}

void math_error_exit() { err_abort("OOOPS -- a math error occured!\nCurrent command:", current_command); }
