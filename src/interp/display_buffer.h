// The display buffer: a ring of text lines holding everything that the output
// layer sends in its normal mode. When its text area is full, writing goes on
// at the start and the oldest lines are dropped. A line table turns line
// access into an index; a view (scroll position and the lines shown) serves
// the main window. On the console each appended text is also written to
// standard output.
#pragma once
#include <cstddef>

// Smallest text area (bytes) and the size that the program starts with.
inline constexpr int display_min_size = 50000;
inline constexpr int display_start_kb = 100;
// Largest size `txtsize` accepts, in KB of 1000 bytes.
inline constexpr long long display_max_kb = 2000000;
// Lines that the shown-lines vector holds at least; it grows with screen_lines.
inline constexpr int display_shown_minimum = 150;
// Longest search text of the text viewer.
inline constexpr int display_search_max = 127;

// Size of the text area in bytes (KB x 1000, at least 50,000).
inline int display_size = display_start_kb * 1000;
// 0 or negative: how many lines the view starts below the oldest kept line.
inline int scroll_offset = 0;
// Lines shown since the console last read a line (reset by the input stack).
inline int shown_lines_count = 0;
// The search text of the text viewer (`view :`).
inline char display_search_text[display_search_max + 1] = "";

// When set, appended texts go to this routine instead of standard output
// (tests). The buffer is filled either way. While the log is standard output
// (`log stdout`) the console copy is left out: the log carries the text.
inline void (*display_capture)(const char* line) = nullptr;

// Allocation. The buffer is allocated with display_start_kb on first use.
void alloc_display_buffer(long long kb);
// 1 when the buffer was resized, 0 when the user declined.
int resize_display_buffer(long long kb, int ask);
void clear_display();
void display_append(const char* text);
// Moves the view by n lines; returns the number of the last shown line.
int scroll_display(int n);

// Queries.
int display_line_count();  // kept lines
int display_top_line();    // first shown line
int display_last_line();   // last shown line
int display_size_kb();
int display_percent_used();
int display_scroll_percent();
// Kept line i (0 = the oldest kept line); null when there is no such line.
// Line display_line_count() is the line being written.
const char* display_line(int i);
// The lines of the view, as filled by the last scroll_display.
int display_shown_count();
const char* display_shown_line(int i);

// Searches from the first shown line (skipping its first skip + 1
// characters) for a line containing text, without regard to case. A hit
// makes that line the first shown one and returns the column; no hit moves
// the view to the oldest kept line and returns -1. A null or empty text
// returns skip.
int search_display(const char* text, int skip);
// Reads up to display_search_max characters up to ";" into
// display_search_text; the rest of the command up to ";" is skipped.
void read_search_string();

// Writes text to a console or log stream, turning the code-page-437 box
// characters into their UTF-8 forms. Well-formed UTF-8 from data files
// passes unchanged, except where a pair of box characters happens to form
// a two-byte UTF-8 sequence: such a pair is drawn as box characters when it
// begins with "─", "┘" or "┌", or stands beside another box character (as
// "├┤" does in "├┤┌─").
void write_console_text(const char* text, void* stream);
void write_console_bytes(const char* text, size_t n, void* stream);
