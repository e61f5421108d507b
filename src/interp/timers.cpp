#include "interp/timers.h"

#include <chrono>

#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "platform/platform.h"
#include "search/search_state.h"

uint64_t clock_ms() {
  using namespace std::chrono;
  static const steady_clock::time_point origin = steady_clock::now();
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - origin).count());
}

double seconds_since(uint64_t t) { return static_cast<double>(clock_ms() - t) * 0.001; }

uint64_t stamp_clock(uint64_t* t) { return *t = clock_ms(); }

int check_timeout() {
  if (!search_running || timeout == 0) return 0;
  if (seconds_since(command_clock) < timeout || stop_state) return 0;
  stop_state = 3;
  out_endline();
  out_printf("\n\nInterrupting search (time is out!)\n\n");
  return 1;
}

int poll_user(int mode) {
  if (stop_state) return 0;
  bool stop = take_interrupt_request() || mode == 2;
  if (!stop) return 0;
  if (search_running) {
    stop_state = 1;
    return 0;
  }
  user_interrupt_exit(27);
}

void seed_random() {
  uint32_t seed = static_cast<uint32_t>(random_seed);
  if (random_seed == 0)
    seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
  seed_generator(seed);
}
