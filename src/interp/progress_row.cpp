#include "interp/progress_row.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "interp/timers.h"

namespace {

bool row_shown = false;
uint64_t last_draw_clock = 0;

struct LoopRow {
  bool active = false;
  std::string text;
  long long done = 0;
  long long total = 0;
  uint64_t started = 0;
  uint64_t updated = 0;
};

// A loop that has not reported for this long has ended without saying so:
// its row gives way (to the row of the search that runs, say).
constexpr uint64_t loop_row_silence_ms = 2000;
LoopRow loop_row;
LoopRow outer_row;

int terminal_width() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string loop_row_text(const LoopRow& loop) {
  std::string row = loop.text;
  // A text that counts its steps itself ("rep. 3 of 100") is not counted twice.
  if (row.find(" of ") == std::string::npos) {
    char count[64];
    if (loop.total > 0)
      std::snprintf(count, sizeof count, "  %lli of %lli", loop.done, loop.total);
    else
      std::snprintf(count, sizeof count, "  %lli", loop.done);
    row += count;
  }
  const uint64_t elapsed = clock_ms() - loop.started;
  row += "  " + hms_text(elapsed) + " elapsed";
  if (loop.total > 0 && loop.done > 0 && loop.done <= loop.total) {
    const double per_step = static_cast<double>(elapsed) / static_cast<double>(loop.done);
    row += ", " + hms_text(static_cast<uint64_t>(per_step * static_cast<double>(loop.total - loop.done))) +
           " left";
  }
  return row;
}

void record_row(LoopRow& row, const char* text, long long done, long long total) {
  // Step 0 of a counted loop starts it again; an open count keeps its clock.
  if (!row.active || (done == 0 && total > 0)) row.started = clock_ms();
  row.active = true;
  row.text = text ? text : "";
  row.done = done;
  row.total = total;
  row.updated = clock_ms();
}

}  // namespace

bool progress_row_due() { return progress_rows_enabled && clock_ms() - last_draw_clock >= progress_row_interval_ms; }

void draw_progress_row(const std::string& text) {
  if (!progress_rows_enabled) return;
  // One column short of the width, so that the terminal never wraps the row.
  const size_t room = static_cast<size_t>(terminal_width() - 1);
  std::string row = text;
  if (row.size() > room) {
    // Too wide: the columns' padding goes first, then the end of the row.
    std::string squeezed;
    for (char c : row)
      if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
    row = squeezed.substr(0, room);
  }
  std::fputs("\r", stdout);
  std::fputs(row.c_str(), stdout);
  std::fputs("\033[K", stdout);
  std::fflush(stdout);
  row_shown = true;
  last_draw_clock = clock_ms();
}

void erase_progress_row() {
  if (!row_shown) return;
  row_shown = false;
  std::fputs("\r\033[K", stdout);
  std::fflush(stdout);
}

std::string hms_text(uint64_t ms) {
  const unsigned long long secs = ms / 1000;
  char text[40];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", secs / 3600, secs / 60 % 60, secs % 60);
  return text;
}

void set_loop_row(const char* text, long long done, long long total) {
  if (!progress_rows_enabled) return;
  record_row(loop_row, text, done, total);
  refresh_loop_row();
}

void set_outer_row(const char* text, long long done, long long total) {
  if (!progress_rows_enabled) return;
  record_row(outer_row, text, done, total);
  refresh_loop_row();
}

bool refresh_loop_row() {
  const LoopRow& row = outer_row.active ? outer_row : loop_row;
  if (!row.active) return false;
  if (&row == &loop_row && clock_ms() - row.updated > loop_row_silence_ms) return false;
  // A loop shorter than the interval shows no row at all.
  if (progress_row_due() && clock_ms() - row.started >= progress_row_interval_ms) draw_progress_row(loop_row_text(row));
  return true;
}

void end_loop_row() {
  loop_row.active = false;
  if (!outer_row.active) erase_progress_row();
}

void end_outer_row() {
  outer_row.active = false;
  loop_row.active = false;
  erase_progress_row();
}
