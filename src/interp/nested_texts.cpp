#include "interp/nested_texts.h"

#include <cstring>
#include <string>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/interp_commands.h"
#include "interp/output.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/timers.h"

namespace {

enum class Runner { stored, search, sector, resample, dcomp };

struct RunnerSpec {
  const char* level_name;
  const char* refusal;  // "%i" is the number of open levels
};

// Length of a stored text up to its ending byte 1 (or its end).
size_t stored_length(const char* text) {
  const char* end = std::strchr(text, 1);
  return end ? static_cast<size_t>(end - text) : std::strlen(text);
}

void check_text_length(size_t length, int limit) {
  // The message names the limit that is enforced.
  if (length > static_cast<size_t>(limit))
    err_printf("Sorry, instructions are too long (%i bytes; max. is %i)", static_cast<int>(length), limit);
}

void refuse_when_stack_full(const char* refusal) {
  if (input_depth() + 1 > max_input_files) err_printf(refusal, input_depth());
}

// Puts back what a run changed, also when an error leaves through it.
struct RunState {
  uint64_t kept_clock = command_clock;
  unsigned int kept_timeout = timeout;
  unsigned char kept_silent = silent_flags;
  int kept_nested = nested_analysis;
  unsigned char kept_report = report_on;
  bool restore_clock = true;
  bool finished = false;
  ~RunState() {
    if (finished) return;
    // An error unwinds through the run: the settings come back, the error
    // path resets the rest. The silence too: a command inside the run that
    // puts back its own settings as it unwinds would otherwise leave the
    // run's silence in force, and every later command without output.
    timeout = kept_timeout;
    report_on = kept_report;
    silent_flags = kept_silent;
  }
};

// Leaves the pseudo level at depth (and whatever was opened above it),
// keeping any goto target that was defined meanwhile.
void pop_pseudo_level(int depth) {
  int kept_target_depth = error_target_depth;
  while (input_depth() >= depth) pop_input_file();
  error_target_depth = kept_target_depth;
}

bool word_is(const char* word, const char* keyword) { return std::strcmp(word, keyword) == 0; }

void run_nested(Runner runner, const char* text, int kind) {
  static const RunnerSpec specs[] = {
      {nullptr, nullptr},
      {"search commands", "Can't run this command with %i open files\nYou may increase \"mxproc\" and try again"},
      {"sectorial search commands",
       "Can't run user searches for sectors with %i open files\nYou may increase \"mxproc\" and try again"},
      {"search commands",
       "Can't run \"resample\" or \"qnelsen\" with %i open files\nYou may increase \"mxproc\" and try again"},
      {"search commands", "Can't run \"dcomp\" with %i open files\nYou may increase \"mxproc\" and try again"},
  };
  const char* level_name = specs[static_cast<int>(runner)].level_name;
  const char* refusal = specs[static_cast<int>(runner)].refusal;
  if (runner == Runner::stored) {
    switch (kind) {
      case 2:
        level_name = "commands for reconstructions";
        refusal = "Can't run user reconstructions with %i open files\nYou may increase \"mxproc\" and try again";
        break;
      case 1:
        level_name = "commands for travelling tree";
        refusal = "Can't run tree travelling with %i open files\nYou may increase \"mxproc\" and try again";
        break;
      default:
        level_name = "commands for combinations";
        refusal = "Can't run combinations with %i open files\nYou may increase \"mxproc\" and try again";
        break;
    }
  }

  RunState state;
  refuse_when_stack_full(refusal);
  size_t length = stored_length(text);
  check_text_length(length, stored_text_limit);
  // The text up to and with its ending byte (a text without one ends with
  // its level).
  std::string body(text, text[length] == 1 ? length + 1 : length);

  push_text_level(level_name, body.c_str(), body.size());
  silent_flags = 7;
  enter_input_file();
  if (runner == Runner::stored) silent_flags = state.kept_silent;
  if (runner == Runner::sector || runner == Runner::resample || runner == Runner::dcomp) report_on = 0;
  // dcomp leaves the flag alone; resampling sets it only when it is clear.
  if (runner != Runner::dcomp && !(runner == Runner::resample && nested_analysis != 0)) nested_analysis = 2;
  stop_state = 0;
  const int depth = input_depth();
  const int start_loop_level = macro_hooks.loop_level();

  for (;;) {
    if (input_depth() < depth) break;
    at_command_start = 1;
    int c = 0;
    bool level_done = false;
    for (;;) {
      if (input_depth() == depth && input_level_finished()) {
        level_done = true;
        break;
      }
      c = input_getc();
      if (c != ';' && (c > 32 || c == 1)) break;
    }
    if (level_done || input_depth() < depth) {
      pop_pseudo_level(depth);
      break;
    }
    if (c == 1 || endswap_requested) {
      endswap_requested = 0;
      unsigned char kept_mode = output_mode;
      unsigned char kept = silent_flags;
      if (runner == Runner::dcomp) output_mode = 1;
      if (runner == Runner::stored) silent_flags = 7;
      pop_pseudo_level(depth);
      output_mode = kept_mode;
      silent_flags = kept;
      break;
    }
    input_ungetc();
    if (read_name() == 0) err_printf("Found '%c' when expecting a command", c);
    at_command_start = 0;
    std::string word = token;

    if (runner == Runner::stored) {
      // Kill words, typed in full, end the run; "skipdes" reads on.
      if ((kind == 2 && word_is(word.c_str(), "killrecs")) || (kind == 1 && word_is(word.c_str(), "killtrav")) ||
          (kind == 3 && word_is(word.c_str(), "killcomb"))) {
        iteration_killed = 1;
        pop_pseudo_level(depth);
        break;
      }
      if (kind == 1 && word_is(word.c_str(), "skipdes")) {
        skip_descendants = 1;
        continue;
      }
    }

    int entry = 0;
    for (int i = 1; command_table[i].keyword; ++i)
      if (prefix_match(word.c_str(), command_table[i].keyword) == 0) {
        entry = i;
        break;
      }
    if (!entry) {
      silent_flags = state.kept_silent;
      err_abort("Unknown command:", word.c_str());
    }
    const CommandEntry& command = command_table[entry];
    if (std::strcmp(command.keyword, "continue") == 0 && macro_hooks.loop_level() == start_loop_level) {
      pop_pseudo_level(depth);
      break;
    }
    current_command = command.keyword;
    int held_opt_lock = opt_lock;
    search_hooks.prepare_command(command.handler, ';');
    command_clock = clock_ms();
    command.handler();
    search_hooks.reset_state(false);
    ram_drop_temporaries();
    if (runner == Runner::search) poll_user(1);
    if (runner == Runner::stored && iterating_reconstructions && held_opt_lock && !opt_lock) {
      // A command that changes character or taxon status ends the iteration.
      stop_state = 1;
      err_abort("When iterating complex reconstructions, you cannot run commands\nthat change character or taxon status");
    }
    if (stop_state == 3) {
      stop_state = 0;
    } else if (stop_state) {
      pop_pseudo_level(depth);
      break;
    }
  }

  state.finished = true;
  nested_analysis = runner == Runner::stored ? 0 : state.kept_nested;
  silent_flags = state.kept_silent;
  report_on = state.kept_report;
  if (runner != Runner::stored || iterator_depth <= 1) command_clock = state.kept_clock;
  timeout = state.kept_timeout;
  if (timeout) {
    int kept_running = search_running;
    search_running = 1;
    if (check_timeout()) stop_state = 1;
    search_running = kept_running;
  }
}

}  // namespace

void run_stored_commands(int kind) {
  if (iterator_depth < 0 || iterator_depth >= max_iterator_depth || !iterator_texts[iterator_depth])
    err_abort("Internal error: no stored commands to run");
  const char* text = iterator_texts[iterator_depth];
  if (*text == 2 || *text == 3) ++text;  // the kind byte
  ++iterator_depth;
  struct DepthGuard {
    ~DepthGuard() { --iterator_depth; }
  } depth_guard;
  run_nested(Runner::stored, text, kind);
}

void run_search_commands(const char* text) { run_nested(Runner::search, text, 0); }

void run_sector_commands(const char* text) {
  run_nested(Runner::sector, text, 0);
  if (seclevel > 0) --seclevel;
}

void run_resample_commands(const char* text) { run_nested(Runner::resample, text, 0); }

void run_dcomp_commands(const char* text) { run_nested(Runner::dcomp, text, 0); }

void run_text_commands(const char* text) {
  refuse_when_stack_full("Can't complete task with %i open files\nIncrease \"mxproc\" and try again");
  size_t length = std::strlen(text);
  check_text_length(length, text_commands_limit);
  std::string body = text;
  body += " ;; ";
  unsigned char kept_silent = silent_flags;
  push_text_level("", body.c_str(), body.size());
  silent_flags = 7;
  enter_text_level();
  silent_flags = kept_silent;
}
