// The progress row of long commands at a terminal: one line rewritten in
// place, about twice a second, and erased before any other text reaches the
// terminal. Nothing of it is written when the output is a file or a pipe.
#pragma once
#include <cstdint>
#include <string>

// Set by the console program when its standard output is a terminal.
inline bool progress_rows_enabled = false;
// A row is drawn at least this often while a long command reports.
inline constexpr uint64_t progress_row_interval_ms = 500;

// True when rows are enabled and the last one is at least the interval old.
bool progress_row_due();
// Draws text as the row (cut to the terminal's width).
void draw_progress_row(const std::string& text);
// Erases a row drawn, leaving the cursor at the start of its line.
void erase_progress_row();

// "h:mm:ss" of ms milliseconds.
std::string hms_text(uint64_t ms);

// The row of a loop of counted steps (resampling replicates, Bremer
// searches, consensus of many trees...). Step 0 starts the loop's clock.
void set_loop_row(const char* text, long long done, long long total);
// Draws the loop's row again when due: its elapsed time goes on while a
// step runs (the search of a replicate, say).
bool refresh_loop_row();
// The loop has ended: its row is erased and forgotten.
void end_loop_row();
// A loop whose steps run other loops and commands (the replicates of
// resampling, the searches of Bremer supports) keeps its row through
// theirs, until it ends.
void set_outer_row(const char* text, long long done, long long total);
void end_outer_row();
