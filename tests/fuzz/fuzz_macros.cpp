// The macro language: the input is a command file run with macros on, on
// the commands target's data set with trees. Every command of that target
// is allowed, and every macro command that touches no files. Loops of step
// 0 never end by themselves: an input still running after a few seconds is
// sent a Ctrl-C each second, which must stop it as it stops the user's
// loops (searches stop at their time-out of one second).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_session.h"
#include "fuzz_session.h"
#include "interp/timers.h"
#include "platform/platform.h"

namespace {

// The commands target's, and the macro commands without forfiles,
// getfname, hifile, killfiles and opendlg (they list, open or ask for files).
std::vector<std::string> macro_session_commands() {
  std::vector<std::string> words = fuzz::command_keywords;
  for (const char* word : {"bandb", "combine", "continue", "copytree", "chkbreak", "cutbranch", "else", "end",
                           "endbranch", "endloop", "endswap", "errmsg", "goto", "if", "iternucrecs", "iterrecs",
                           "label", "loop", "macfloat", "macro", "macreport", "macseed", "maketable", "private",
                           "progress", "recurse", "resetswap", "resettime", "return", "safe", "set", "setarray",
                           "setloop", "sprit", "tbrit", "travtree", "var", "xend"})
    words.push_back(word);
  return words;
}

// The watchdog's view of the input running: when it began (ms of the
// steady clock), 0 between inputs.
std::atomic<long long> input_began_ms{0};

long long steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void start_watchdog() {
  static bool started = false;
  if (started) return;
  started = true;
  std::thread watchdog([] {
    constexpr long long patience_ms = 4000;
    long long last_interrupt = 0;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long long began = input_began_ms.load(), now = steady_ms();
      if (began == 0 || now - began < patience_ms || now - last_interrupt < 1000) continue;
      last_interrupt = now;
      inject_interrupt_request();
    }
  });
  watchdog.detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const std::vector<std::string> commands = macro_session_commands();
  fuzz::start_session(commands);
  start_watchdog();
  fuzz::reset_session();
  fuzz::run_own(fuzz::command_data);
  timeout = 1;
  fuzz::write_file("input.qor", "macro=;\n" + fuzz::bytes(bytes, size));
  input_began_ms = steady_ms();
  fuzz::run("p input.qor;", 1);
  input_began_ms = 0;
  // Macros off clears the variables and loops for the next input.
  fuzz::run_own("macro-;");
  fuzz::check_session();
  fuzz::check_trees_round_trip("the input");
  return 0;
}
