// The console entry of QOR: the start-up file, the program's arguments, then
// commands from standard input until `quit` or the end of the input.
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/written_files.h"
#include "platform/platform.h"

namespace {

void run_text(const std::string& text) {
  if (!quit_requested) interpreter_loop(text.c_str());
}

// A run from a terminal always ends well; a batch run (standard input not a
// terminal) tells scripts and job schedulers whether everything ran: 130
// after an interruption, as shells report one, 1 after a command that ended
// in an error, 0 otherwise.
int batch_exit_status() {
  if (stream_is_console(stdin)) return 0;
  if (interrupt_ever_requested()) return 130;
  if (abandoned_commands > 0) return 1;
  return 0;
}

int run_program(int argc, char** argv) {
  install_interrupt_handler();
  // A log read through a file or a pipe shows each line as it is written.
  if (!stream_is_console(stdout)) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  interpreter_loop(";\n");  // sets the interpreter up

  if (FILE* f = std::fopen("autoqor.qor", "r")) {
    std::fclose(f);
    run_text("p autoqor.qor");
  }

  // Each argument is a command file, until one that holds ";": the text after
  // it and every later argument run as one command text.
  for (int i = 1; i < argc; ++i) {
    const char* semicolon = std::strchr(argv[i], ';');
    if (semicolon) {
      std::string text = semicolon + 1;
      for (int j = i + 1; j < argc; ++j) text += std::string(" ") + argv[j];
      run_text(text + ";");
      break;
    }
    run_text("p  " + blanks_as_carets(argv[i]) + ";");
  }

  if (!quit_requested) interpreter_loop(nullptr);
  // Files left open (graphs, pictures, the tree file) are closed whole, the
  // log last, so that it records what the others tell.
  finish_open_files();
  close_log_at_end();
  std::fflush(stdout);
  return batch_exit_status();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_program(argc, argv);
  } catch (const CommandAbort&) {
    // An error outside every guarded command has nowhere to return to.
    std::fputs("No jump buffer\n", stderr);
    return 255;
  }
}
