// Progress meter and the shared preconditions of commands.
#pragma once
#include <cstdint>

// 1 while a progress window of the meter is open.
inline int progress_shown = 0;
// The window made by open_progress_bar or open_wait_window (0 = none).
inline int progress_window = 0;
// The percentage shown last (-1 = none), and the clock of the last refresh
// (-100000 after a reset, so that the next step refreshes at once).
inline int progress_last_percent = -1;
inline int64_t progress_last_clock = -100000;
// The last poll for the user, the time-out and the auto-save.
inline uint64_t poll_clock = 0;

// One step of a long loop: done of total steps (total 0 = open count).
void progress_update(int done, int total, const char* text);
// The polling of progress_update without the meter, for the inner steps of
// a long step: 1 when a stop is asked (Ctrl-C or the time-out).
int progress_poll();
void progress_end();
void progress_end_forced();
void progress_reset();
int need_trees();
int need_data(const char* action);
void warn_slow_algorithm();
