#include "interp/output.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/written_files.h"

char message_buffer[message_buffer_size];
char output_line[output_line_size];
int output_length = 0;

namespace {

char log_buffer[log_buffer_size];
int log_length = 0;

char number_scratch[number_scratch_size];
int scratch_pos = 0;

void send_line(const char* line);

// A text longer than the room left on the line is not dropped: the line so
// far goes out, then the text in pieces of a line's size, the rest staying
// on the line. The line always keeps room for its newline.
void append_bytes(const char* s, size_t n) {
  constexpr size_t room = static_cast<size_t>(output_line_size) - 1;
  while (static_cast<size_t>(output_length) + n >= room) {
    if (output_length == 0) {
      std::memcpy(output_line, s, room - 1);
      output_length = static_cast<int>(room - 1);
      s += room - 1;
      n -= room - 1;
    }
    output_line[output_length] = 0;
    send_line(output_line);
    output_length = 0;
    output_line[0] = 0;
  }
  std::memcpy(output_line + output_length, s, n);
  output_length += static_cast<int>(n);
  output_line[output_length] = 0;
}

// Sends the finished line on, by output mode.
void send_line(const char* line) {
  if (output_mode == 2) {
    std::fputs(line, log_file);
    std::fflush(log_file);
    return;
  }
  if (output_mode != 0) return;
  if (!log_is_stderr() && !(silent_flags & 1)) {
    for (const char* p = line; *p; ++p) {
      log_buffer[log_length++] = *p;
      if (log_length == log_buffer_size) flush_log();
    }
  }
  if (!(silent_flags & 4)) display_append(line);
}

// Room in the scratch for one more text of n bytes (the cursor turns round).
char* scratch_slot(size_t n) {
  if (scratch_pos > number_scratch_turn || scratch_pos + n >= sizeof number_scratch) scratch_pos = 0;
  return number_scratch + scratch_pos;
}

}  // namespace

bool log_is_stderr() { return log_file == nullptr || log_file == stderr; }

void out_string(const char* s) { append_bytes(s, std::strlen(s)); }

void out_word(const char* s) {
  size_t n = std::strlen(s);
  append_bytes(s, n);
  append_bytes(" ", 1);
}

void out_char(int c) {
  char ch = static_cast<char>(c);
  append_bytes(&ch, 1);
}

void out_newline_char() { append_bytes("\n", 1); }

void out_blanks(int n) {
  for (int i = 0; i < n; ++i) append_bytes(" ", 1);
}

void out_terminate() {
  // The string built so far is ended; the next text starts a new one after it.
  if (output_length + 1 >= output_line_size) return;
  output_line[output_length++] = 0;
  output_line[output_length] = 0;
}

void out_reset_line() {
  output_length = 0;
  output_line[0] = 0;
}

void out_flush() {
  if (output_length > 0) {
    output_line[output_length] = 0;
    send_line(output_line);
    out_reset_line();
  }
  reset_number_scratch();
}

void out_endline() {
  if (output_length > 0) {
    if (output_line[output_length - 1] != '\n') {
      if (output_length + 1 >= output_line_size) output_length = output_line_size - 2;
      output_line[output_length++] = '\n';
    }
    output_line[output_length] = 0;
    send_line(output_line);
    out_reset_line();
  }
  reset_number_scratch();
}

void out_newline() {
  out_newline_char();
  out_flush();
}

void out_vprintf(const char* format, va_list args) {
  std::vsnprintf(message_buffer, sizeof message_buffer, format, args);
  out_strings(message_buffer);
}

void out_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  out_vprintf(format, args);
  va_end(args);
}

void append_printf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out_string(text);
}

const char* int_text(long long n) {
  char* slot = scratch_slot(24);
  int len = std::snprintf(slot, 24, "%lld", n);
  scratch_pos += len + 1;
  return slot;
}

const char* real_text(int width, int decimals, double x) {
  char format[32];
  std::snprintf(format, sizeof format, "%%%i.%if", width, decimals);
  char* slot = scratch_slot(400);
  int len = std::snprintf(slot, 400, format, x);
  if (len < 0) len = 0;
  if (len >= 400) len = 399;
  scratch_pos += len + 1;
  return slot;
}

const char* int_text_padded(int width, long long n) {
  char digits[24];
  int len = std::snprintf(digits, sizeof digits, "%lld", n);
  int w = width < 0 ? -width : width;
  if (w > 256) w = 256;
  if (len >= w) return int_text(n);
  char* slot = scratch_slot(w + 1);
  if (width > 0) {
    std::memset(slot, ' ', w - len);
    std::memcpy(slot + (w - len), digits, len);
  } else {
    std::memcpy(slot, digits, len);
    std::memset(slot + len, ' ', w - len);
  }
  slot[w] = 0;
  scratch_pos += w + 1;
  return slot;
}

const char* char_text(int c) {
  static char text[2];
  text[0] = static_cast<char>(c);
  text[1] = 0;
  return text;
}

void reset_number_scratch() { scratch_pos = 0; }

namespace {

// The log files open (the log, and an old one until it is closed).
std::vector<std::unique_ptr<WrittenFile>> log_files;

WrittenFile* log_file_of(FILE* file) {
  for (auto& f : log_files)
    if (f->get() == file) return f.get();
  return nullptr;
}

void forget_closed_log_files() {
  std::erase_if(log_files, [](const std::unique_ptr<WrittenFile>& f) { return !*f; });
}

// A write to the log file failed (a full disk, a size limit): the log goes
// back to standard error, so that nothing more is lost without a word, and
// the display says so. Printed straight to the display: flush_log may run
// while output_line holds a line half built. A log that rewrites a file is
// dropped, the old file staying.
void drop_failed_log(int error) {
  if (WrittenFile* written = log_file_of(log_file)) {
    written->discard();
    forget_closed_log_files();
  } else if (log_file != stdout) {
    std::fclose(log_file);
  }
  log_file = stderr;
  std::string text = write_failure_text(log_name, error, "The log is closed") + "\n";
  log_name.clear();
  display_append(text.c_str());
}

}  // namespace

bool flush_log() {
  if (log_is_stderr()) {
    log_length = 0;
    return true;
  }
  if (log_length > 0) write_console_bytes(log_buffer, static_cast<size_t>(log_length), log_file);  // box characters as UTF-8
  log_length = 0;
  int error = 0;
  // A log that rewrites a file stays in its temporary file until it is
  // closed whole: a write failing on the way leaves the old file as it was.
  if (file_writes_ok(log_file, &error)) return true;
  drop_failed_log(error);
  return false;
}

FILE* open_log_file(const char* path, bool append, int* error) {
  auto file = std::make_unique<WrittenFile>();
  if (!file->open(path, append ? "a+" : "w")) {
    *error = file->open_error();
    return nullptr;
  }
  FILE* stream = file->get();
  log_files.push_back(std::move(file));
  return stream;
}

bool log_writes_to(const char* path) {
  const WrittenFile* written = log_file_of(log_file);
  return written && written->writes_to(path);
}

bool close_log_file(FILE* file, int* error) {
  WrittenFile* written = log_file_of(file);
  if (!written) return close_checked(file, error);
  const bool ok = written->finish(error);
  forget_closed_log_files();
  return ok;
}

void unmute_buffer_output() { silent_flags &= ~4; }

#include "interp/command_loop.h"
#include "interp/input_stack.h"
#include "interp/readers.h"

void cmd_screen() {
  mark_setting_command();
  long long lines = read_int();
  if (lines >= 0) {
    if (lines > 100000) err_printf("Screen size of %lld lines is too large (max.: 100000)", lines);
    screen_lines = lines < 10 ? 10 : static_cast<int>(lines);
  }
  if (peek_nonblank() == 'x' || peek_nonblank() == 'X') {
    next_nonblank();
    long long columns = read_int();
    if (columns > 100000) err_printf("Screen size of %lld columns is too large (max.: 100000)", columns);
    if (columns > 0) screen_columns = static_cast<int>(columns);
  }
  out_words("Screen size is", int_text(screen_lines), "x", int_text(screen_columns));
}
