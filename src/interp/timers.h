// Clocks, the time-out and user interruption.
#pragma once
#include <cstdint>

// 0 none; 1 a stop asked by the user; 2 buffer full; 3 time-out; 5 give-up score.
inline int stop_state = 0;
inline unsigned int timeout = 0;
inline unsigned int plot_timeout = 0;
inline int random_seed = 1;
inline unsigned char pauses_allowed = 0;
inline unsigned char confirm_stop = 0;

// Monotonic clock in milliseconds.
uint64_t clock_ms();
double seconds_since(uint64_t t);
uint64_t stamp_clock(uint64_t* t);
int check_timeout();
int poll_user(int mode);
void seed_random();
