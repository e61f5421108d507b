// The display buffer: the scrolling text of all output. On the console each
// line is also written to standard output.
#pragma once

void display_append(const char* line);
// When set, lines go to this routine instead of standard output (tests).
inline void (*display_capture)(const char* line) = nullptr;
void clear_display();
void scroll_display(int lines);
inline int shown_lines_count = 0;
// Writes text to a console stream, turning the code-page-437 box characters
// into their UTF-8 forms.
void write_console_text(const char* text, void* stream);
