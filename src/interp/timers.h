// Clocks, the time-out and user interruption.
#pragma once
#include <cstdint>

// 0 none; 1 a stop asked by the user; 2 buffer full; 3 time-out; 5 give-up score.
inline int stop_state = 0;
// Seconds (0 = none): the time-out of searches, and of drawing trees.
inline unsigned int timeout = 0;
inline unsigned int plot_timeout = 0;
// Above 0 while a command that is not a search runs a loop as long as one
// (collapsing by swapping, TBR move counts): the time-out then abandons the
// command, as a stop does, instead of being left to the searches.
inline int timed_loop_depth = 0;
inline int random_seed = 1;
// A click on the progress window's status part pauses (`pause [`).
inline unsigned char pauses_allowed = 0;
// A stop must be confirmed in a dialog showing break_message (`break /`).
inline unsigned char confirm_stop = 0;
inline constexpr int break_message_size = 254;
inline char break_message[break_message_size] = "";
// Forced-stop state of the interface's drawing loops.
inline int forced_stop = 0;
// Set by the owner of the progress window that wants it hidden after a pause.
inline int progress_hide_request = 0;

// Polling state: the last repaint of the progress window, the last emptying
// of the main window's queue, and the length of the last pause (ms).
inline uint64_t repaint_clock = 0;
inline uint64_t pump_clock = 0;
inline uint64_t last_pause_ms = 0;
// When the last line typed at the console was read: a Ctrl-C from before
// it was typed at the prompt, not to stop what the line asks for.
inline uint64_t console_line_clock = 0;

// Monotonic clock in milliseconds.
uint64_t clock_ms();
double seconds_since(uint64_t t);
uint64_t stamp_clock(uint64_t* t);
// "h:mm:ss" of the time since command_clock; the text lives until the next call.
const char* elapsed_hms();
int check_timeout();
int poll_user(int mode);
void pump_messages();
int confirm_stop_text();
int confirm_search_stop();
void seed_random();
unsigned int set_timeout(unsigned int current);
void cmd_timeout();
