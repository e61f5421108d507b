/*
 * Command handlers that decide where the interpreter reads next, together with a few small ones
 * for paths, quoting, clearing the display and leaving the program. The handlers that start
 * another file share one sequence: the file name stands in `token`, a level is pushed, the
 * remaining words of the command are stored as arguments, and only then is the level entered and
 * given those arguments. A goto follows the same sequence and then searches the entered file for
 * its label. Since `token` is overwritten by each word read, names needed later are first copied
 * into a string.
 */
#include "interp/interp_commands.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "platform/platform.h"

namespace {

constexpr int max_label_length = 124;
constexpr int max_input_files_limit = 10000;
constexpr int quote_box_limit = 3990;

// Reads the words up to the ";" (left unread) as arguments of a new level.
std::vector<int> read_level_arguments(const std::string& file) {
  // Offsets into the argument area are kept because the next `read_word` overwrites `token`. The
  // limit is tested before storing, so 32 words are accepted and the 33rd raises the error.
  std::vector<int> offsets;
  while (read_word() > 0) {
    if (offsets.size() == static_cast<size_t>(max_arguments))
      err_printf("Too many arguments for %s (max.: %i)", file.c_str(), max_arguments);
    offsets.push_back(store_argument());
  }
  return offsets;
}

void give_arguments(const std::vector<int>& offsets) {
  // The flag is set for an empty list too, so a level started without arguments is still marked as
  // having its own list.
  set_input_has_arguments(1);
  for (int offset : offsets) add_input_argument(offset);
}

void print_arguments(const std::vector<int>& offsets) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (i) out_char(' ');
    out_string(argument_text(offsets[i]));
  }
}

void print_empty_line() {
  out_endline();
  out_char('\n');
  out_endline();
}

// Runs the file named by the token with the arguments that follow.
void run_file_from_token() {
  // The name is copied before the arguments are read into the same `token`. The arguments belong
  // to the calling command, so they must be read before `enter_input_file` turns reading over to
  // the new file.
  std::string file = token;
  push_input_file();
  std::vector<int> offsets = read_level_arguments(file);
  enter_input_file();
  give_arguments(offsets);
  out_string("Running ");
  out_string(file.c_str());
  if (offsets.empty()) {
    out_string(" (with no arguments)");
  } else {
    out_string(" with arguments: ");
    print_arguments(offsets);
  }
  print_empty_line();
}

// "#NEXUS" in any case of its letters, then a blank character.
bool starts_nexus_header(const char* text) {
  static const char header[] = "#nexus";
  // A text shorter than the header fails at its terminating zero, so the loop never reads beyond
  // it. `text[6]` is reached only after six matches.
  for (int i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != header[i]) return false;
  return text[6] && std::isspace(static_cast<unsigned char>(text[6]));
}

// The label word of "label name;" carries the command's ";".
void drop_trailing_semicolon() {
  // `read_to_blank` stops only at a blank, so "label start;" yields "start;", which becomes
  // "start" here.
  size_t n = std::strlen(token);
  if (n > 0 && token[n - 1] == ';') token[n - 1] = 0;
}

// Reads words until "label" followed by the wanted label; false at the end
// of the file entered at depth.
bool find_label(const std::string& label, int depth) {
  // The text skipped on the way is not expanded by the macro reader.
  RawMacroReading raw;
  // The depth is tested again after each read, because a read at the end of the file can pop its
  // level and go on in the caller's text. Without the test, a label in the calling file could be
  // taken for the target. Both comparisons ignore case, so "LABEL Start;" satisfies a goto to
  // "start".
  for (;;) {
    if (input_depth() < depth || input_at_eof()) return false;
    if (read_to_blank() == 0) continue;
    if (input_depth() < depth) return false;
    if (compare_nocase(token, "label") != 0) continue;
    if (read_to_blank() == 0) continue;
    if (input_depth() < depth) return false;
    drop_trailing_semicolon();
    if (compare_nocase(token, label.c_str()) == 0) return true;
  }
}

// `strncpy` writes no terminator when the source fills the space, hence the explicit zero. Longer
// text is cut silently, so callers that must refuse it check the length first; size must be at
// least 1.
void copy_limited(char* dst, size_t size, const char* src) {
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = 0;
}

}  // namespace

// The first nonblank character selects the form; a plain word is a file to open, and no name at
// all closes the current file.
void cmd_procedure() {
  mark_setting_command();
  int c = peek_nonblank();
  if (c == '/' || c == '-') {
    input_getc();
    // "/" followed at once by a name is an absolute path, not the closing form.
    int next = input_getc();
    input_ungetc();
    if (c == '-' || next <= 32 || next == ';') {
      pop_input_file();
      return;
    }
    // Second step back: for "/tmp/x" both the "t" and the "/" are returned, so `read_word` below
    // sees the whole path. "/;" or "/ " has already closed the file above.
    input_ungetc();
  }
  if (c == ';') {
    pop_input_file();
    return;
  }
  if (c == ':') {
    input_getc();
    shell_hooks.run_batch_file();
    return;
  }
  if (c == '&') {
    input_getc();
    // Stays 0 when no "=" follows. A negative number also becomes 0, and the upper limit keeps the
    // later cast to int within range.
    long long n = 0;
    if (expect_char('=')) {
      n = read_int();
      if (n < 0) n = 0;
      if (n > 1000000000) err_printf("Number for FASTA option too large (max.: %i)", 1000000000);
    }
    if (read_word() == 0) err_abort("Must specify name of FASTA file");
    skip_recent_file_once();
    open_input_file();
    data_hooks.read_fasta_file(static_cast<int>(n));
    return;
  }
  if (c == '[') {
    need_data("reading Newick trees");
    input_getc();
    if (read_word() == 0) err_abort("Must specify name of Newick file");
    data_hooks.read_newick_file();
    return;
  }
  if (read_word() == 0) {
    pop_input_file();
    return;
  }
  open_input_file();
  // Moves to the first nonblank character before the cursor is taken, so blank space ahead of the
  // header does not hide it.
  macro_hooks.peek_nonblank();
  char* text = input_cursor();
  if (starts_nexus_header(text)) {
    // Seven characters are skipped: the six of "#nexus" and the blank that the test required after
    // them.
    set_input_cursor(text + 7);
    data_hooks.read_nexus_file();
  }
}

void cmd_run() {
  if (read_word() == 0) {
    pop_input_file();
    return;
  }
  run_file_from_token();
}

// Unlike `cmd_run`, reads no name: `token` must already hold it on entry.
void cmd_run_file() { run_file_from_token(); }

void recurse_input_file() {
  std::string file = input_name();
  // The push works from the name in `token`, and `request_recursion` must precede it because this
  // file is already open.
  copy_limited(token, sizeof token, file.c_str());
  request_recursion();
  push_input_file();
  std::vector<int> offsets = read_level_arguments(file);
  int instances = input_instance_count();
  enter_input_file();
  give_arguments(offsets);
  out_string("Recursing ");
  out_string(file.c_str());
  out_string(" (instance ");
  out_string(int_text(instances));
  if (offsets.empty()) {
    out_string(", with no arguments)");
  } else {
    out_string(") with arguments: ");
    print_arguments(offsets);
  }
  print_empty_line();
}

void cmd_recurse() { recurse_input_file(); }

// Nonzero `from_command` parses a typed goto, including the forms that only set or clear a target
// and return. Zero skips those forms and, when `pending_target_jump` is set, takes file and label
// from the stored error target.
void set_goto_target(int from_command) {
  if (from_command) {
    int c = peek_nonblank();
    if (c == '-') {
      input_getc();
      default_target_on = 0;
      return;
    }
    if (c == '=') {
      input_getc();
      if (read_word() == 0) err_abort("Define default target file");
      if (std::strlen(token) > static_cast<size_t>(path_max_length)) err_abort("File name too long:", token);
      copy_limited(default_target_file, sizeof default_target_file, token);
      out_words("Default target for goto is", default_target_file);
      default_target_on = 1;
      return;
    }
    if (c == '[') {
      input_getc();
      if (error_target_depth >= 0) err_abort("A target has been defined; undefine first, with 'goto ]'");
      if (read_word() == 0) err_abort("Define target file for error/break");
      if (std::strlen(token) > static_cast<size_t>(path_max_length)) err_abort("File name too long:", token);
      // Kept aside because reading the label overwrites `token`. The stored target is changed only
      // after both words have passed their checks, so a rejected command leaves it as it was.
      std::string file = token;
      if (read_word() == 0) err_abort("Must give label to go to");
      if (std::strlen(token) > static_cast<size_t>(max_label_length)) err_abort("Label is too long");
      copy_limited(error_target_file, sizeof error_target_file, file.c_str());
      copy_limited(error_target_label, sizeof error_target_label, token);
      out_printf("Target for goto on error/break: %s (label: %s)\n\n", error_target_file, error_target_label);
      // A depth of 0 or more doubles as the mark that a target is defined; -1 means none.
      error_target_depth = input_depth();
      return;
    }
    if (c == ']') {
      input_getc();
      error_target_depth = -1;
      out_words("Undefined error/break target");
      return;
    }
  }
  bool pending = pending_target_jump && !from_command;
  std::string file;
  // The file comes from the error target, else from the default target, else from the command.
  // With a default target on, "goto start;" is complete; without one, the file name must come
  // before the label.
  if (pending) file = error_target_file;
  else if (default_target_on) file = default_target_file;
  else {
    if (read_word() == 0) err_abort("Must give filename");
    file = token;
  }
  std::string label;
  if (pending) {
    label = error_target_label;
  } else {
    if (read_word() == 0) err_abort("Must give label to go to");
    label = token;
  }
  // `token` holds the label by now, so the file name is put back for the push.
  copy_limited(token, sizeof token, file.c_str());
  request_recursion();
  push_input_file();
  std::vector<int> offsets;
  // A pending jump has no command text of its own, so no arguments are read for it.
  if (!pending) {
    offsets = read_level_arguments(file);
    expect_char(';');
  }
  unsigned char kept_silent = silent_flags;
  // Silences only the entering of the file; the flags are restored before the message below.
  if (pending) silent_flags = 7;
  enter_input_file();
  silent_flags = kept_silent;
  give_arguments(offsets);
  // Taken now because the pops after a failed search would make `input_name` refer to another
  // level.
  std::string entered_name = input_name();
  // The label "-" means no search: reading starts at the top of the file.
  if (label != "-") {
    int depth = input_depth();
    unsigned char kept_gui = from_gui;
    from_gui = 1;
    help_check = 1;
    bool found = find_label(label, depth);
    // Both flags are reset before the result is examined, so the error for a missing label does
    // not leave them set.
    from_gui = kept_gui;
    help_check = 0;
    if (!found) {
      while (input_depth() >= depth) pop_input_file();
      std::string message = "Label \"" + label + "\" not found in " + entered_name;
      err_abort(message.c_str());
    }
  }
  progress_end();
  if (pending) {
    out_words("Reading from", entered_name.c_str());
  } else {
    out_string("Goto Label \"");
    out_string(label.c_str());
    out_string("\" in ");
    out_string(entered_name.c_str());
    if (offsets.empty()) {
      out_string(" (no args.");
    } else {
      out_string(" (args: ");
      print_arguments(offsets);
    }
    out_string(")");
  }
  print_empty_line();
}

void cmd_goto() { set_goto_target(1); }

void run_pending_goto() { set_goto_target(0); }

// A label is a mark for goto; reached in the normal course it does nothing.
void cmd_label() { read_word(); }

void cmd_rdir() {
  mark_setting_command();
  if (read_word() == 0) err_abort("No run-path given");
  std::string path = forward_slashes(token);
  // `back` needs a nonempty string, which the word check above ensures. The length is tested after
  // the slash is added: 259 characters without a final slash just fit, 260 do not.
  if (path.back() != '/') path += '/';
  if (path.size() > static_cast<size_t>(path_max_length)) err_abort("Run-path too long:", token);
  copy_limited(run_path, sizeof run_path, path.c_str());
}

void cmd_cdir() {
  mark_setting_command();
  if (read_word() > 0) {
    std::string path = forward_slashes(token);
    if (chdir(path.c_str()) != 0) {
      // A directory that cannot be entered is not an error: the old one stays.
    }
  }
  // The directory is asked from the system, not taken from the word, so after a failed change the
  // message shows the one still in force.
  char directory[4096];
  if (!getcwd(directory, sizeof directory)) std::strcpy(directory, "?");
  out_printf("Current directory is %s\n", directory);
}

void cmd_mxproc() {
  mark_setting_command();
  long long n = read_int();
  // Tested before the cast to int. The stack only grows: with 10 levels, asking for 5 changes
  // nothing and the message still reports 10.
  if (n > max_input_files_limit)
    err_printf("Cannot reset number of input files (max.: %i)", max_input_files_limit);
  if (n > max_input_files) resize_input_stack(static_cast<int>(n));
  out_words("Max. number of input files is", int_text(max_input_files));
}

void cmd_exit() {
  if (std::strcmp(token, "exi") == 0)
    err_abort("Did you mean \"exit\"? The \"exit\" command can't be truncated...");
  watch_on = 0;
  interpreter_running = 0;
  shell_hooks.close_svg_file();
  // Graph and bar-plot files left open are finished, so that they stay
  // well-formed pictures.
  macro_hooks.finish_open_pictures();
  data_hooks.auto_save();
  quit_requested = 1;
}

void cmd_quote() {
  unsigned char kept_silent = silent_flags;
  // Stops at ";" as well as at a nonblank, so an empty quote ends at once, and at the end of
  // input.
  auto skip_blanks = [](int c) {
    while (c != ';' && c <= 32 && !input_at_eof()) c = input_getc();
    return c;
  };
  int c = input_getc();
  bool show_box = false;
  if (c == ':') {
    silent_flags = 0;
    c = input_getc();
  }
  c = skip_blanks(c);
  if (c == '*') {
    show_box = true;
    c = input_getc();
    if (c == ':') {
      silent_flags = 0;
      c = input_getc();
    }
    c = skip_blanks(c);
  }
  std::string box_text;
  int length = 0;
  while (c != ';') {
    int shown = c;
    bool converted = false;
    // ".," stands for a literal ";". Only `shown` changes, so the loop condition, which tests `c`,
    // does not end there.
    if (c == '.') {
      int d = input_getc();
      if (d == ',') shown = ';';
      else input_ungetc();
    } else if (c == '\r') {
      shown = ' ';
    } else if (c == '&' && ascii_conversions) {
      int d = input_getc();
      input_ungetc();
      if (d >= '0' && d <= '9') {
        long long code = read_int();
        // Only the low byte is kept: "&65" gives "A", and so does "&321", since 321 - 256 = 65.
        shown = static_cast<int>(code & 0xff);
        converted = true;
      }
    }
    out_char(shown);
    // Long text is flushed piecewise, each time the count passes the limit, so it does not gather
    // without bound.
    if (++length > number_scratch_turn) {
      out_flush();
      length = 0;
    }
    // Converted characters go to the output but not into the box. Text beyond the limit is dropped
    // from the box only.
    if (show_box && !converted && box_text.size() < static_cast<size_t>(quote_box_limit))
      box_text.push_back(static_cast<char>(shown));
    c = input_getc();
  }
  if (literal_quotes) out_flush();
  else out_endline();
  silent_flags = kept_silent;
  if (show_box) message_box(box_text, "Message", BoxButtons::ok, BoxIcon::information);
}

void cmd_lquote() {
  for (;;) {
    // Several settings may follow one another in one command; the ";" is only peeked at and stays
    // unread.
    int c = peek_nonblank();
    if (c == '=' || c == '-') {
      switch_setting(literal_quotes, "Literal quotes");
    } else if (c == '[' || c == ']') {
      input_getc();
      ascii_conversions = c == '[';
      mark_setting_command();
      if (report_on) {
        out_string(ascii_conversions ? "ASCII conversions is ON" : "ASCII conversions is OFF");
        out_endline();
      }
    } else if (c == ';') {
      return;
    } else {
      // The character is taken before it is reported, so the loop cannot meet it again.
      input_getc();
      err_wrong_argument(c);
    }
  }
}

void cmd_cls() {
  mark_setting_command();
  clear_display();
}

void cmd_clbuffer() {
  mark_setting_command();
  clear_display();
}
