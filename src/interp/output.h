// Output layer: every printed text is built in output_line and sent from there
// to the display buffer and the log, straight to the log stream, or nowhere.
#pragma once
#include <cstdarg>
#include <cstdio>

inline constexpr int output_line_size = 2048;
inline constexpr int log_buffer_size = 2046;
inline constexpr int number_scratch_size = 2048;
inline constexpr int number_scratch_turn = 2033;
inline constexpr int message_buffer_size = 8192;

// 0 = display buffer and log, 1 = discarded, 2 = each line straight to log_file.
inline unsigned char output_mode = 0;
// Bit 1: nothing to the log; bit 4: nothing to the display; bit 2: a warning is
// being printed; 7 while stored texts run silently.
inline unsigned char silent_flags = 0;
// The log stream; standard error until `log` opens a file.
inline FILE* log_file = nullptr;
// Size of the display window in text lines and columns (`screen`).
inline int screen_lines = 24;
inline int screen_columns = 80;

// The shared formatting buffer of the printf-style routines.
extern char message_buffer[message_buffer_size];

// The line being built, and its length.
extern char output_line[output_line_size];
extern int output_length;

// Appending; a text longer than the room left goes out in pieces.
void out_string(const char* s);
void out_word(const char* s);
void out_char(int c);
void out_newline_char();
void out_blanks(int n);
void out_terminate();

// Sending.
void out_flush();
void out_endline();
// Ends the output line with a newline even when nothing is pending (after
// out_printf, which sends its text at once).
void out_newline();
// Appends each string, then out_flush (out_strings) or one blank after each
// and out_endline (out_words).
template <class... S>
void out_strings(const S&... parts) {
  (out_string(parts), ...);
  out_flush();
}
template <class... S>
void out_words(const S&... parts) {
  (out_word(parts), ...);
  out_endline();
}
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_vprintf(const char* format, va_list args);
// Formatted text (up to 255 bytes) added to the current line without sending
// it, so that the pieces of one report line stay one line.
void append_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Empties the output line without sending it.
void out_reset_line();

// Number texts in the rotating scratch: valid until the current line is sent.
const char* int_text(long long n);
const char* real_text(int width, int decimals, double x);
const char* int_text_padded(int width, long long n);
const char* char_text(int c);
void reset_number_scratch();

// Log. flush_log returns false when the log file could not be written: the
// log is then closed (back to standard error) and the display says so.
bool flush_log();
void unmute_buffer_output();
// True while log_file is standard error (no log open).
bool log_is_stderr();
// A log file (`log`): appended to in place, or, when it replaces a file,
// written beside it until it is closed, and then put in the file's place
// (so that a log whose writes fail leaves the old file as it was).
// Null, with the reason in *error (see WrittenFile::open_error), when the
// file cannot be opened.
FILE* open_log_file(const char* path, bool append, int* error);
// True when the log stream is a log file that writes the file at path.
bool log_writes_to(const char* path);
// Closes a stream that open_log_file gave (or any other one); false with
// the reason in *error when some write or the close failed.
bool close_log_file(FILE* file, int* error);

// `screen`.
void cmd_screen();
