// The console entry of QOR: the start-up file, the program's arguments, then
// commands from standard input until `quit` or the end of the input.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#if defined(QOR_LINE_EDITING_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#elif defined(QOR_LINE_EDITING_EDITLINE)
#include <editline/readline.h>
#endif

#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/progress_row.h"
#include "interp/written_files.h"
#include "platform/platform.h"

namespace {

constexpr const char* usage_text =
    "Usage: qor [FILE]... [;COMMANDS]\n"
    "       qor --help | -h | --version\n"
    "\n"
    "QOR finds, summarises and saves the shortest trees of a matrix of taxa by\n"
    "characters under parsimony, through one command language.\n"
    "\n"
    "A file autoqor.qor in the current folder runs first. Then each FILE is read\n"
    "as a command file (as the command \"procedure FILE;\" reads it), until an\n"
    "argument that holds \";\": the text after that \";\" and every later argument\n"
    "run as one command text, for example\n"
    "    qor \";proc data.nex; xmult; nelsen; quit\"\n"
    "Then commands are read from standard input, each ended by \";\", until\n"
    "\"quit;\" or the end of the input. Ctrl-C stops a search softly.\n"
    "\n"
    "Help inside the program: \"help;\" lists every command, \"help COMMAND;\"\n"
    "explains one, \"help [topics;\" lists the help topics and \"help [TOPIC;\"\n"
    "the commands of one.\n"
    "\n"
    "Exit status when standard input is not a terminal: 0 when every command\n"
    "ran, 1 when a command ended in an error, 130 after an interruption.\n"
    "A FILE that cannot be read ends the program at once with status 1, an\n"
    "unknown option (an argument starting with \"-\") with status 2.\n";

// --help, -h and --version are the only options. Every other argument is a
// command file or a command text.
bool answered_option(int argc, char** argv) {
  for (int i = 1; i < argc && !std::strchr(argv[i], ';'); ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      return true;
    }
    if (arg == "--version") {
      std::printf("qor %s\n", qor_version);
      return true;
    }
  }
  return false;
}

// The command files named before the first command text, checked before
// anything runs: a mistyped option or file name is told as such, not as an
// error of some command. Returns the exit status to end with, or -1.
int refused_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strchr(arg, ';')) break;
    if (arg[0] == '-') {
      std::fprintf(stderr, "Unknown option %s; see qor --help\n", arg);
      return 2;
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(arg, ignored)) {
      std::fprintf(stderr, "%s is a folder, not a file\n", arg);
      return 1;
    }
    FILE* f = std::fopen(arg, "rb");
    if (!f) {
      std::fprintf(stderr, "Can't open %s: %s\n", arg, std::strerror(errno));
      return 1;
    }
    std::fclose(f);
  }
  return -1;
}

#if defined(QOR_LINE_EDITING_READLINE) || defined(QOR_LINE_EDITING_EDITLINE)

// The lines typed at the terminal: edited with the arrows, Home and End, and
// kept, with those of earlier runs, in a history searched with Ctrl-R.
constexpr int history_lines_kept = 1000;
std::string history_path;
// What is left of a line longer than the interpreter's buffer.
std::string pending_line;

// $XDG_DATA_HOME/qor/history, or ~/.local/share/qor/history; empty when
// neither is known.
std::string history_file() {
  std::filesystem::path folder;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    folder = data;
  else if (const char* home = std::getenv("HOME"); home && *home)
    folder = std::filesystem::path(home) / ".local" / "share";
  else
    return {};
  folder /= "qor";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return (folder / "history").string();
}

size_t read_edited_line(const char* prompt, char* buffer, size_t size) {
  if (pending_line.empty()) {
    char* typed = readline(prompt);
    if (!typed) return 0;  // Ctrl-D or the end of the input
    if (*typed) {
      add_history(typed);
      if (!history_path.empty()) write_history(history_path.c_str());
    }
    pending_line = typed;
    pending_line += '\n';
    std::free(typed);
  }
  const size_t n = std::min(pending_line.size(), size - 1);
  std::memcpy(buffer, pending_line.data(), n);
  buffer[n] = 0;
  pending_line.erase(0, n);
  return n;
}

#if defined(QOR_LINE_EDITING_READLINE)
// Readline calls this when a signal broke its read. After Ctrl-C the typed
// text is dropped and the prompt comes back on a fresh line, as in a shell;
// the interrupt was meant for the line, not for the next command.
int drop_line_after_interrupt() {
  if (!take_interrupt_request()) return 0;
  rl_replace_line("", 0);
  rl_crlf();
  rl_on_new_line();
  rl_redisplay();
  return 0;
}
#endif

void start_line_editing() {
  if (!stream_is_console(stdin) || !stream_is_console(stderr)) return;
#if defined(QOR_LINE_EDITING_READLINE)
  rl_signal_event_hook = drop_line_after_interrupt;
#endif
  // The prompt goes where it always went: to standard error.
  rl_outstream = stderr;
  stifle_history(history_lines_kept);
  history_path = history_file();
  if (!history_path.empty()) read_history(history_path.c_str());
  edited_console_line = read_edited_line;
}

#else

void start_line_editing() {}

#endif

void run_text(const std::string& text) {
  running_argument_text = true;
  if (!quit_requested) interpreter_loop(text.c_str());
  running_argument_text = false;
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
  // At a terminal long commands show a progress row rewritten in place.
  progress_rows_enabled = stream_is_console(stdout) != 0;
  interpreter_loop(";\n");  // sets the interpreter up
  start_line_editing();

  if (FILE* f = std::fopen("autoqor.qor", "r")) {
    std::fclose(f);
    // Ended by its ";": a text ending in the file name closed the file as
    // the text ended, before any of its commands had run.
    run_text("p autoqor.qor;");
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
  if (answered_option(argc, argv)) return 0;
  if (int status = refused_arguments(argc, argv); status >= 0) return status;
  try {
    return run_program(argc, argv);
  } catch (const CommandAbort&) {
    // An error outside every guarded command has nowhere to return to.
    std::fputs("No jump buffer\n", stderr);
    return 255;
  }
}
