#include "interp/input_stack.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/interp_commands.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"

namespace {

std::vector<InputLevel> levels;
int top = 0;
int cursor = 0;  // read position in levels[top].line

char argument_area[argument_area_size];
int argument_area_pos = 0;

unsigned char recursion_requested = 0;
unsigned char skip_recent_file = 0;
int instance_count = 0;
std::string console_arguments;

// How often the bottom level was found at its end again within one command;
// a reader that never stops at the end of the input is stopped by it.
int repeated_end_marks = 0;
constexpr int repeated_end_limit = 4096;

InputLevel& top_level() { return levels[top]; }

void reset_level(InputLevel& level) {
  level.stream = nullptr;
  level.interactive = 0;
  level.at_eof = 0;
  level.has_arguments = 0;
  level.argument_count = 0;
  level.saved_cursor = 0;
  for (int& a : level.arguments) a = -1;
  level.first_argument = argument_area_pos;
  level.line[0] = 0;
  level.name[0] = 0;
  level.loop_level = -1;
  level.private_vars = 0;
  level.saved_var_base = 0;
  level.var_mark = 0;
  level.macro_state = nullptr;
  level.macro_text = nullptr;
  level.line_number = 1;
  level.stream_started = 0;
  level.line_continues = 0;
  level.pending_text.clear();
  level.pending_pos = 0;
}

void close_level_stream(InputLevel& level) {
  if (level.stream && level.stream != stdin) std::fclose(level.stream);
  level.stream = nullptr;
}

// A file opened by push_input_file but never entered (its command failed).
void close_unentered_level() {
  if (top + 1 < static_cast<int>(levels.size()) && levels[top + 1].stream) {
    close_level_stream(levels[top + 1]);
    argument_area_pos = levels[top + 1].first_argument;
  }
}

// Hands out the next block of a text level.
bool next_text_block(InputLevel& level) {
  if (level.pending_pos >= level.pending_text.size()) return false;
  size_t n = level.pending_text.size() - level.pending_pos;
  if (n > static_cast<size_t>(input_block_size)) n = input_block_size;
  std::memcpy(level.line, level.pending_text.data() + level.pending_pos, n);
  level.line[n] = 0;
  level.pending_pos += n;
  return true;
}

// No text of commands or data holds a NUL byte; one that does is a binary
// file (or a device such as /dev/zero) read by mistake, which would otherwise
// be read as blanks, possibly for ever.
bool holds_nul(const char* text, size_t n) { return std::memchr(text, 0, n) != nullptr; }

[[noreturn]] void stop_binary_input(InputLevel& level) {
  level.line[0] = 0;
  cursor = 0;
  level.at_eof = 1;
  err_abort("Can't read", level.name, "(binary, not a text file)");
}

bool is_blank(int c) { return c <= 32; }

// Reads one line (with its end of line, at most a block) into the level's
// buffer; a stray NUL byte reads as a blank, but a block's worth of them in a
// row is binary input (such as /dev/zero), which would never end. Returns the
// number of bytes read.
size_t read_console_line(InputLevel& level) {
  static int nuls_in_a_row = 0;
  size_t n = 0;
  while (n < static_cast<size_t>(input_block_size)) {
    int c = std::getc(level.stream);
    if (c == EOF) break;
    nuls_in_a_row = c == 0 ? nuls_in_a_row + 1 : 0;
    if (nuls_in_a_row >= input_block_size) {
      nuls_in_a_row = 0;
      stop_binary_input(level);
    }
    level.line[n++] = c == 0 ? ' ' : static_cast<char>(c);
    if (c == '\n') break;
  }
  level.line[n] = 0;
  return n;
}

// Reads the next piece of a console line into the level's buffer, through
// the line editor where there is one, and notes whether the line goes on past
// it. Returns the number of bytes read.
size_t read_console_piece(InputLevel& level) {
  size_t n = 0;
  if (level.interactive && level.stream == stdin && edited_console_line) {
    std::fflush(stdout);
    n = edited_console_line(command_prompt, level.line, static_cast<size_t>(input_block_size) + 1);
  } else {
    if (level.interactive) {
      std::fflush(stdout);
      std::fputs(command_prompt, stderr);
      std::fflush(stderr);
    }
    n = read_console_line(level);
  }
  level.line_continues = n > 0 && level.line[n - 1] != '\n';
  return n;
}

// The rest of a console line longer than the block, after an error: it
// belongs to the failed command's line and is dropped with it, as the rest of
// a shorter line is, instead of being read as commands of its own.
void drop_rest_of_console_line(InputLevel& level) {
  if (level.stream && level.line_continues && !level.at_eof) {
    if (level.interactive && level.stream == stdin && edited_console_line) {
      // The editor hands out the rest of the line it holds without asking
      // for another.
      size_t n = 0;
      do n = edited_console_line(command_prompt, level.line, static_cast<size_t>(input_block_size) + 1);
      while (n > 0 && level.line[n - 1] != '\n');
    } else {
      int c = 0;
      do c = std::getc(level.stream);
      while (c != EOF && c != '\n');
    }
  }
  level.line_continues = 0;
  level.line[0] = 0;
}

}  // namespace

std::string forward_slashes(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string resolve_full_path(const char* name) {
  std::string path = forward_slashes(name);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::string();
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  std::string text = resolved.string();
  if (text.size() > static_cast<size_t>(path_max_length)) return std::string();
  return text;
}

void init_input_stack() {
  levels.assign(max_input_files + 1, InputLevel{});
  top = 0;
  cursor = 0;
  argument_area_pos = 0;
  for (InputLevel& level : levels) reset_level(level);
}

void set_console_arguments(const std::vector<std::string>& args) {
  console_arguments.clear();
  for (size_t i = 1; i < args.size(); ++i) console_arguments += args[i] + " ";
}

void make_bottom_level(const char* text) {
  if (levels.empty()) init_input_stack();
  while (top > 0) pop_input_file();
  close_unentered_level();
  InputLevel& bottom = levels[0];
  argument_area_pos = 0;
  reset_level(bottom);
  bottom.argument_count = 1;
  cursor = 0;
  if (text) {
    std::strcpy(bottom.name, "Menu");
    bottom.pending_text = text;
    if (!next_text_block(bottom)) bottom.line[0] = 0;
  } else {
    bottom.stream = stdin;
    bottom.interactive = stream_is_console(stdin);
    std::strcpy(bottom.name, "Standard Input");
    std::string line;
    if (!console_arguments.empty()) {
      line = console_arguments + "\n";
      reading_program_args = 1;
    }
    bottom.line[0] = 0;
    std::strncat(bottom.line, line.c_str(), input_block_size);
  }
  macro_hooks.set_cursor(input_cursor());
}

void request_recursion() { recursion_requested = 1; }
void skip_recent_file_once() { skip_recent_file = 1; }
int input_instance_count() { return instance_count; }

void push_input_file() {
  if (top + 1 >= static_cast<int>(levels.size()))
    err_abort("You can't nest ", int_text(max_input_files), "files");
  close_unentered_level();
  std::string path = resolve_full_path(token);
  if (path.empty()) err_abort("Full path failure for", token);
  bool recursion = recursion_requested;
  for (int i = 0; i <= top; ++i) {
    if (levels[i].stream && levels[i].stream != stdin && path == levels[i].name) {
      if (!recursion) err_abort("File", path.c_str(), "already in use");
      ++instance_count;
    }
  }
  recursion_requested = 0;
  // A folder opens for reading too, and then reads as an empty file.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) err_abort(path, "is a folder, not a file");
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) err_abort("Can't open", path.c_str());
  if (!skip_recent_file) shell_hooks.add_old_file(path.c_str(), 0);
  skip_recent_file = 0;
  InputLevel& level = levels[top + 1];
  reset_level(level);
  level.stream = stream;
  level.interactive = stream_is_console(stream);
  std::strcpy(level.name, path.c_str());
  level.first_argument = argument_area_pos;
  if (nested_text_depth > 0) ++nested_text_depth;
}

void push_text_level(const char* name, const char* text, size_t length) {
  if (top + 1 >= static_cast<int>(levels.size()))
    err_abort("You can't nest ", int_text(max_input_files), "files");
  close_unentered_level();
  InputLevel& current = top_level();
  InputLevel& level = levels[top + 1];
  reset_level(level);
  // The text sees the arguments of the file that runs it.
  level.argument_count = current.argument_count;
  std::memcpy(level.arguments, current.arguments, sizeof level.arguments);
  std::strncpy(level.name, name, path_max_length);
  level.pending_text.assign(text, length);
  if (nested_text_depth > 0) ++nested_text_depth;
}

void enter_text_level() {
  InputLevel& old_level = top_level();
  old_level.saved_cursor = cursor;
  old_level.macro_text = macro_hooks.cursor();
  old_level.macro_state = macro_hooks.pool_mark();
  int var_mark = old_level.var_mark;
  ++top;
  cursor = 0;
  InputLevel& level = top_level();
  level.line[0] = 0;
  level.loop_level = macro_hooks.loop_level();
  level.saved_var_base = macro_hooks.var_shift();
  level.var_mark = var_mark;
  level.line_number = 1;
  macro_hooks.set_cursor(input_cursor());
}

bool input_level_finished() {
  InputLevel& level = top_level();
  // The macro reader may still be inside a loop body of this level.
  if (macro_hooks.cursor()) return false;
  if (level.line[cursor] != 0) return false;
  if (level.at_eof) return true;
  return !level.stream && level.pending_pos >= level.pending_text.size();
}

void enter_input_file() {
  InputLevel& old_level = top_level();
  old_level.saved_cursor = cursor;
  old_level.macro_text = macro_hooks.cursor();
  old_level.macro_state = macro_hooks.pool_mark();
  int var_mark = macro_hooks.private_var_top() + old_level.private_vars;
  ++top;
  cursor = 0;
  InputLevel& level = top_level();
  level.line[0] = 0;
  level.pending_pos = 0;
  level.loop_level = macro_hooks.loop_level();
  level.private_vars = 0;
  level.saved_var_base = macro_hooks.var_shift();
  level.var_mark = var_mark;
  level.line_number = 1;
  macro_hooks.set_level_base(level.loop_level, var_mark);
  macro_hooks.set_cursor(input_cursor());
  out_words("Reading from", level.name);
}

void open_input_file() {
  push_input_file();
  enter_input_file();
}

void pop_input_file() {
  if (top == 0) return;
  if (error_target_depth > 0 && top >= error_target_depth) error_target_depth = -1;
  if (nested_text_depth > 0) --nested_text_depth;
  InputLevel& popped = top_level();
  close_level_stream(popped);
  argument_area_pos = popped.first_argument;
  // The variable shift that was in force below the level left.
  const int shift_below = popped.saved_var_base;
  --top;
  InputLevel& level = top_level();
  cursor = level.saved_cursor;
  macro_hooks.set_cursor(level.macro_text ? level.macro_text : input_cursor());
  level.macro_text = nullptr;
  macro_hooks.set_level_base(level.loop_level, shift_below);
  macro_hooks.release_pool_to_mark(level.macro_state);
  macro_hooks.restore_private_top(level.var_mark);
  if (from_gui == 0 && level.stream && level.stream != stdin && !silent_pop_request)
    out_words("Again reading from", level.name);
  if (top == 0 && !nested_analysis) progress_end_forced();
}

void pop_all_inputs() {
  if (error_target_depth >= 0 && top >= error_target_depth) {
    error_target_depth = -1;
    pending_target_jump = 1;
  }
  close_unentered_level();
  // The macro language gets back the numbering and the pool memory of the
  // bottom level, as at every pop.
  const bool popping = top > 0;
  const int shift_below = popping ? levels[1].saved_var_base : 0;
  while (top > 0) {
    if (nested_text_depth > 0) --nested_text_depth;
    InputLevel& popped = top_level();
    close_level_stream(popped);
    argument_area_pos = popped.first_argument;
    --top;
  }
  InputLevel& bottom = levels[0];
  drop_rest_of_console_line(bottom);
  bottom.line[0] = 0;
  bottom.pending_text.clear();
  bottom.pending_pos = 0;
  cursor = 0;
  macro_hooks.set_cursor(input_cursor());
  if (popping) {
    macro_hooks.set_level_base(bottom.loop_level, shift_below);
    macro_hooks.release_pool_to_mark(bottom.macro_state);
  }
  macro_hooks.restore_private_top(bottom.var_mark);
}

char* pop_finished_inputs() {
  bool popped = false;
  while (top > 0 && top_level().at_eof) {
    pop_input_file();
    popped = true;
  }
  if (top_level().interactive) shown_lines_count = 0;
  if (nexus_resume_flag && popped) nexus_resume_flag = 0;
  else if (top_level().line[cursor] == 0) refill_line();
  return input_cursor();
}

void check_unexpected_eof() {
  if (from_gui) return;
  if (silent_pop_request && top_level().at_eof) {
    pop_input_file();
    if (cursor > 0) --cursor;
    silent_pop_request = 0;
    return;
  }
  if (top_level().at_eof && !eof_expected)
    err_abort("Unexpected end of file (possibly missing \"procedure/;\")");
}

void resize_input_stack(int n) {
  // Levels keep offsets, not pointers, so moving them into a larger stack
  // leaves every lower level's saved position valid.
  if (n + 1 <= static_cast<int>(levels.size())) return;
  std::vector<InputLevel> larger;
  try {
    larger.resize(n + 1);
  } catch (const std::bad_alloc&) {
    err_abort("Cannot reset number of input files");
  }
  for (size_t i = 0; i < levels.size(); ++i) larger[i] = std::move(levels[i]);
  for (size_t i = levels.size(); i < larger.size(); ++i) reset_level(larger[i]);
  levels.swap(larger);
  max_input_files = n;
}

int read_char() {
  InputLevel& level = top_level();
  unsigned char c = static_cast<unsigned char>(level.line[cursor]);
  if (c == 0) return refill_and_read();
  ++cursor;
  if (c == '\n') ++level.line_number;
  return c;
}

void unread_char() {
  if (cursor > 0) --cursor;
}

int refill_and_read() {
  while (top > 0 && top_level().at_eof && top_level().line[cursor] == 0) pop_input_file();
  if (top_level().interactive) shown_lines_count = 0;
  if (top_level().line[cursor] == 0) refill_line();
  InputLevel& level = top_level();
  unsigned char c = static_cast<unsigned char>(level.line[cursor]);
  if (c == 0) {  // nothing could be read at all
    mark_input_eof();
    c = static_cast<unsigned char>(level.line[cursor]);
  }
  ++cursor;
  if (c == '\n') ++level.line_number;
  return c;
}

void refill_line() {
  InputLevel& level = top_level();
  if (!level.stream) {
    if (next_text_block(level)) {
      cursor = 0;
      return;
    }
    mark_input_eof();
    return;
  }
  if (top == 0) reading_program_args = 0;
  if (level.at_eof) {
    mark_input_eof();
    return;
  }
  bool read_ok = false;
  if (level.interactive || top == 0) {
    // The console is read a line at a time, so that an error drops only the
    // rest of its own line.
    read_ok = read_console_piece(level) > 0;
    if (level.interactive) console_line_clock = clock_ms();
  } else {
    size_t n = std::fread(level.line, 1, input_block_size, level.stream);
    level.line[n] = 0;
    if (holds_nul(level.line, n)) stop_binary_input(level);
    read_ok = n > 0;
  }
  if (read_ok) {
    cursor = 0;
    // Editors may begin a UTF-8 text with a byte-order mark: it is no part
    // of the commands or data.
    if (!level.stream_started && std::strncmp(level.line, "\xEF\xBB\xBF", 3) == 0) cursor = 3;
    level.stream_started = 1;
  } else {
    level.line[0] = 0;
    cursor = 0;
    mark_input_eof();
  }
}

void mark_input_eof() {
  InputLevel& level = top_level();
  if (top == 0 && level.at_eof) {
    if (++repeated_end_marks > repeated_end_limit) {
      repeated_end_marks = 0;
      err_abort("Unexpected end of input");
    }
  }
  level.at_eof = 1;
  if (cursor > input_line_size) cursor = input_line_size;
  level.line[cursor] = '\n';
  level.line[cursor + 1] = ';';
  level.line[cursor + 2] = 0;
  if (level.interactive) {
    std::fputs("\n\n", stderr);
    std::fflush(stderr);
  }
}

void reset_end_of_input_guard() { repeated_end_marks = 0; }

int input_at_end() {
  // A loop body read to the end of the bottom level is still to be run.
  bool in_macro_text = top == 0 && macro_hooks.cursor();
  return nested_text_depth == -1 || (levels[0].at_eof && !in_macro_text);
}
// A level whose file has ended still has text while the macro reader replays
// a loop body copied from it.
int input_at_eof() { return top_level().at_eof && !macro_hooks.cursor(); }

int next_nonblank() {
  int c;
  do c = input_getc();
  while (is_blank(c));
  return c;
}

int peek_nonblank() {
  int c = next_nonblank();
  input_ungetc();
  return c;
}

int expect_char(int c) {
  int d = next_nonblank();
  if (d == c) return 1;
  input_ungetc();
  return 0;
}

void skip_to_char(int c) {
  int d;
  do d = input_getc();
  while (d != c);
  input_ungetc();
}

int read_word() {
  int c = next_nonblank();
  int length = 0;
  while (!is_blank(c) && c != ';' && length < token_size) {
    token[length++] = c == '^' ? ' ' : static_cast<char>(c);
    c = input_getc();
  }
  token[length] = 0;
  // A word longer than the token is cut there; its tail must not be read as
  // the next word (a taxon name's tail would become the row's cells).
  while (length == token_size && !is_blank(c) && c != ';') c = input_getc();
  input_ungetc();
  return length;
}

int read_to_blank() {
  int c = next_nonblank();
  int length = 0;
  while (!std::isspace(c) && length < token_size) {
    token[length++] = static_cast<char>(c);
    c = input_getc();
  }
  token[length] = 0;
  return length;
}

int read_name() {
  int c = next_nonblank();
  int length = 0;
  while ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    if (length < token_size) token[length] = static_cast<char>(std::tolower(c));
    ++length;
    c = input_getc();
  }
  token[length < token_size ? length : token_size] = 0;
  input_ungetc();
  check_name_length(length);
  return length;
}

void check_name_length(int length) {
  if (length > name_length) err_abort("Name too long");
}

int store_argument() {
  size_t n = std::strlen(token);
  if (n > static_cast<size_t>(max_argument_length)) err_abort("Argument too long");
  if (argument_area_pos + n + 1 > static_cast<size_t>(argument_area_size)) err_abort("String of arguments too long");
  int start = argument_area_pos;
  std::memcpy(argument_area + start, token, n + 1);
  argument_area_pos += static_cast<int>(n + 1);
  return start;
}

const char* argument_text(int offset) { return offset >= 0 ? argument_area + offset : ""; }

const char* input_arg(int i) {
  InputLevel& level = top_level();
  if (i == 0) return level.name;
  if (i < 0 || i > max_arguments) return "";
  return argument_text(level.arguments[i]);
}
int input_arg_count() { return top_level().argument_count; }
void set_input_has_arguments(int flag) { top_level().has_arguments = flag; }
void add_input_argument(int offset) {
  InputLevel& level = top_level();
  if (level.argument_count < max_arguments) level.arguments[++level.argument_count] = offset;
}
int input_is_console() { return top_level().interactive; }
int input_is_stdin() { return top_level().stream == stdin; }
const char* input_name() { return top_level().name; }
FILE* input_file() { return top_level().stream; }
char* input_cursor() { return top_level().line + cursor; }
void set_input_cursor(char* p) {
  InputLevel& level = top_level();
  long offset = p - level.line;
  if (offset >= 0 && offset <= input_line_size) cursor = static_cast<int>(offset);
}
int input_cursor_offset() { return cursor; }
const char* input_line() { return top_level().line; }
int input_depth() { return top; }
int input_line_number() { return top_level().line_number; }
int input_private_vars() { return top_level().private_vars; }
void set_input_private_vars(int n) { top_level().private_vars = n; }
void set_input_macro_state(void* p) { top_level().macro_state = p; }
void* outer_macro_state() { return top > 0 ? levels[top - 1].macro_state : nullptr; }
void set_input_var_mark(int n) { top_level().var_mark = n; }
void raise_input_var_mark(int n) {
  if (n > top_level().var_mark) top_level().var_mark = n;
}
int from_gui_flag() { return from_gui; }
InputLevel& current_input_level() { return top_level(); }
InputLevel& bottom_input_level() { return levels[0]; }

void clear_input_request_flags() {
  eof_expected = 0;
  silent_pop_request = 0;
  nexus_resume_flag = 0;
  recursion_requested = 0;
  skip_recent_file = 0;
}
