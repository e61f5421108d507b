/*
 * Runs text as a series of commands, one per pass of a loop, and takes in the actions of the
 * menus. A text becomes the bottom input level; a pass then skips separators, reads a word, turns
 * it into a row of the command table and calls that row's handler, until the end of input clears
 * the running flag. A menu action goes through the same loop at once, or is stored behind a mark
 * byte that a later replay reads back. In the two timing bytes that loop and menus share, 1 means
 * report and 2 means stay silent this time.
 */
#include "interp/command_loop.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_handlers.h"
#include "interp/command_hooks.h"
#include "interp/command_table.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/help.h"
#include "interp/input_stack.h"
#include "interp/interp_commands.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/nested_texts.h"
#include "interp/progress_row.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/timers.h"
#include "platform/platform.h"

// Stored actions lie end to end, a mark byte and then the text, with one NUL after the last.
// Unscoped "ab;" and "c;" are held as 2 a b ; 2 c ; NUL, eight bytes.
char action_text[action_text_size];

namespace {

// For these two the next character is not looked at, so a '?' after the word stays in the input.
bool skips_help_check(CommandHandler handler) { return handler == cmd_exit || handler == cmd_quote; }

// The entry whose keyword the word begins, in table order; 0 when none.
// Only keywords with the word's first letter can match: they are listed per
// letter once (macro loops look commands up millions of times).
int find_command_entry(const char* word) {
  // Filled on the first call and kept. Registration does not touch the keywords, so the lists stay
  // valid. Row 0 is left out because 0 is the answer for "not found".
  static const auto by_first_letter = [] {
    std::array<std::vector<int>, 256> lists;
    for (int i = 1; command_table[i].keyword; ++i)
      lists[static_cast<unsigned char>(command_table[i].keyword[0])].push_back(i);
    return lists;
  }();
  // The lists keep table order, so the first match wins: "se" passes save, screen and scores and
  // stops at sectsch (103), before set (191) is reached.
  for (int i : by_first_letter[static_cast<unsigned char>(word[0])])
    if (prefix_match(word, command_table[i].keyword) == 0) return i;
  return 0;
}

int ask_closest_command(const char* word) {
  // The bound is inclusive: zzz_index is 152, the row before zzz, so the macro commands further
  // down are not offered.
  for (int i = 1; i <= zzz_index; ++i)
    if (confirm_closest_name(word, command_table[i].keyword, "command") == 1) return i;
  return 0;
}

}  // namespace

void set_prompt(const char* keyword) { std::snprintf(command_prompt, sizeof command_prompt, "%s>", keyword); }

void mark_setting_command() {
  // The loop prints a command's time when the byte is 1 and puts it back to 1 after the pass, so 2
  // silences one command. A byte of 0 stays 0.
  if (watch_on) watch_on = 2;
  if (action_watch_on) action_watch_on = 2;
}

void echo_command(const char* keyword, const char* heading) {
  if (!echo_on) return;
  if (heading) out_string(heading);
  std::string upper = keyword;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out_string(upper.c_str());
  out_endline();
}

// The parts are joined with no separator, so a directory must end in its own. On success token
// holds the full path; on failure it is left as it was.
int try_run_file(const char* dir, const char* word, const char* extension) {
  std::string path = dir ? dir : "";
  path += word;
  if (extension) path += extension;
  if (path.size() > static_cast<size_t>(token_size)) return 0;
  // Opening for reading is the test that the file exists and can be read; the stream itself is not
  // used.
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  std::fclose(f);
  std::strcpy(token, path.c_str());
  return 1;
}

int find_run_file() {
  // A successful try overwrites token, so the word is copied first.
  std::string word = token;
  if (try_run_file(nullptr, word.c_str(), ".run")) return 1;
  if (run_path[0] && try_run_file(run_path, word.c_str(), ".run")) return 1;
  return 0;
}

void strip_comments(char* text) {
  char* out = text;
  const char* in = text;
  while (*in) {
    if (in[0] == '/' && in[1] == '*') {
      const char* close = std::strstr(in + 2, "*/");
      if (!close) break;  // an unclosed comment removes the rest
      in = close + 2;
      if (*in) *out++ = *in++;  // copied without testing for another comment
      continue;
    }
    *out++ = *in++;
  }
  *out = 0;
}

void reset_to_console() {
  make_bottom_level(nullptr);
  // The end of input may have cleared the flag; setting it again lets a loop in progress go on
  // with the new bottom level.
  interpreter_running = 1;
}

int record_action_text(const char* text) {
  size_t length = std::strlen(text);
  // The 2 stands for the mark byte and the NUL. From position 0 a text of 7997 characters fits and
  // one of 7998 is refused, with nothing written.
  if (action_text_pos + length + 2 >= static_cast<size_t>(action_text_size)) {
    beep_if_enabled();
    message_box("No memory to add further menu actions", "ERROR", BoxButtons::ok, BoxIcon::error);
    shell_hooks.set_menus_normal();
    return 0;
  }
  // command_step reads this byte on replay to set menu_scope again: 1 for a scoped action, 2 for
  // one without.
  action_text[action_text_pos++] = menu_scope ? 1 : 2;
  std::memcpy(action_text + action_text_pos, text, length + 1);
  action_text_pos += static_cast<int>(length);  // the next action overwrites the NUL
  return 1;
}

void rewind_action_text() { action_text_pos = 0; }
// The marks are never 0, so the length runs over all stored actions up to the NUL after the last,
// where the next one must start.
void seek_action_text_end() { action_text_pos = static_cast<int>(std::strlen(action_text)); }

void command_step() {
  current_command = "qor*";
  set_prompt(current_command);
  reset_end_of_input_guard();
  if (replaying_actions) {
    int c = 0;
    while (!input_at_end()) {
      c = input_getc();
      // The end mark of a batch run from a command file.
      if (c == batch_end_mark) {
        shell_hooks.batch_replay_ended();
        continue;
      }
      // Blanks, control characters from 3 up and semicolons are skipped. Marks 1 and 2 fall below
      // that range and end the search, as does the first character of a word.
      if (!((c >= 3 && c <= 32) || c == ';')) break;
    }
    if (!input_at_end()) {
      if (c > 32) {
        // This character begins the command word, so it goes back for read_name.
        input_ungetc();
      } else if (c == 1) {
        // Replay counts the actions again as it meets their marks, so the scoped count selects the
        // scope that belongs to this action.
        ++action_count;
        ++scoped_action_count;
        shell_hooks.select_action_scope(scoped_action_count);
        menu_scope = 1;
      } else if (c == 2) {
        ++action_count;
        menu_scope = 0;
      }
    }
  } else {
    while (!input_at_end() && expect_char(';')) {
    }
  }
  if (input_at_end()) {
    // at_command_start is still 1 on this way out, so the loop prints no time for the pass.
    interpreter_running = 0;
    return;
  }
  if (read_name() == 0) err_abort("No command!");
  std::string word = token;
  if (data_hooks.ends_nexus_block(word.c_str())) return;

  int kept_fuzzy = fuzzy_matching;
  // Fuzzy matching is off for the lookup and the closest-name question, and gets its former value
  // back before the word is judged unknown.
  fuzzy_matching = 0;
  int entry = find_command_entry(word.c_str());
  if (!entry && name_match_table && from_gui) entry = ask_closest_command(word.c_str());
  fuzzy_matching = kept_fuzzy;
  if (!entry) {
    // Run files come last: a word that begins any keyword runs that command, even if a run file
    // has the same name. When one is found, row 0 is used and token holds its path.
    if (find_run_file()) entry = 0;
    else err_abort("Unknown command:", word.c_str());
  }

  const CommandEntry& command = command_table[entry];
  at_command_start = 0;
  // run_menu_action sets the byte to 2 beforehand; one timed command brings it down to 1, which
  // lets the action's time be printed.
  if (action_watch_on == 2 && command.timed) action_watch_on = 1;
  current_command = command.keyword;
  set_prompt(command.keyword);
  if (watch_on && !command.timed) watch_on = 2;
  echo_command(command.keyword, "\nCOMMAND: ");
  // After an error the next command is echoed once.
  if (echo_on == 3) echo_on = 0;

  int c = 0;
  help_check = 1;
  // For the skipped handlers c stays 0, which cannot equal '?' and is also what prepare_command
  // receives.
  if (!skips_help_check(command.handler)) c = peek_nonblank();
  help_check = 0;
  if (c == '?') {
    input_getc();
    print_command_help(command);
    out_endline();
    // Help returns before command_clock is set, so a time printed now would count from an earlier
    // command.
    mark_setting_command();
    ram_drop_temporaries();
    return;
  }
  search_hooks.prepare_command(command.handler, c);
  command_clock = clock_ms();
  guarded_call(command.handler);
  // Scores cut by the time limit of auto-weighted optimisation are noted
  // once per command.
  weights_hooks.after_command();
  ram_drop_temporaries();
}

void interpreter_loop(const char* text) {
  interpreter_started = 1;
  init_interpreter();
  make_bottom_level(text);
  interpreter_running = 1;
  do {
    at_command_start = 1;
    // Bit 1 is cleared for the new command and bit 2 is kept as "already warned". The first
    // approximate command leaves 1, warns and sets 2; a later one gives 3 and no warning.
    approximation_flags &= 2;
    reset_table_state();
    stop_state = 0;
    if (pending_target_jump) {
      guarded_call(run_pending_goto);
      pending_target_jump = 0;
    }
    // For menu actions the starting figure is taken once in run_menu_action, so the peak there
    // covers the whole action.
    if (watch_on == 1 && from_gui == 0) ram_peak = ram_bytes_in_use();
    // A loop's row lasts one command of the user's (not one of a
    // replicate's search text).
    if (!nested_analysis) end_outer_row();
    guarded_call(command_step);
    if (!nested_analysis) end_outer_row();
    if (ram_peak > max_ram_peak) max_ram_peak = ram_peak;
    search_hooks.reset_state(false);
    // Only a command that was found and run has a time to report.
    if (watch_on == 1 && from_gui == 0 && !at_command_start) {
      out_printf("%s %.2f secs.", current_command, seconds_since(command_clock));
      if (watch_ram_on) {
        out_string(" (");
        print_mbytes(ram_peak);
        out_string(")");
      }
      out_newline();
      scroll_display(0);
    }
    // A log that could not be written counts as a failed command: a batch
    // run then ends with a failure status.
    if (!flush_log()) ++abandoned_commands;
    std::fflush(stdout);
    // Undoes a 2 set during the pass; a watch that was switched off stays off.
    if (watch_on) watch_on = 1;
    if (break_on) break_on = 1;
    if ((approximation_flags & 1) && !(approximation_flags & 2)) {
      approximation_flags = 2;
      guarded_call([] {
        warn_printf(
            "Some of the score calculations for implied weights\nare only approximate (calculation of "
            "minima for\ndependent characters with strong penalties is approximate!)");
      });
    }
  } while (interpreter_running);
  pop_all_inputs();
}

void init_interpreter() {
  // interpreter_loop calls this for every text, so all but the first call must return here, or the
  // settings would fall back to their defaults.
  if (interpreter_set_up) return;
  interpreter_set_up = 1;
  // A registration a layer failed to make would leave a null call on a
  // path few commands take: refuse to start instead.
  if (const char* empty = first_empty_slot()) {
    std::fprintf(stderr, "Internal error: %s was never registered\n", empty);
    std::exit(EXIT_FAILURE);
  }
  ignore_file_size_signal();
  // Until this has run zzz_index is 0 and ask_closest_command has no rows to try.
  find_zzz_index();
  run_set_up_step(SetUpStep::float_digits);
  run_set_up_step(SetUpStep::float_format);
  max_input_files = 10;
  init_input_stack();
  run_set_up_step(SetUpStep::data_defaults);
  from_gui = 0;
  menu_scope = 0;
  init_bit_tables();
  arena_size = 0x1000000;
  create_arena();
  log_file = stderr;
  taxname_on = 0;
  random_seed = 1;
  seed_random();
  run_set_up_step(SetUpStep::tree_limits);
  run_set_up_step(SetUpStep::concavity);
  screen_lines = 24;
  screen_columns = 80;
  input_getc = read_char;
  input_ungetc = unread_char;
  run_set_up_step(SetUpStep::collapse_rule);
  kimp_on = 0;
  pause_on = 0;
  absincl_on = 0;
  action_watch_on = 0;
  watch_on = 0;
  macros_on = 0;
  echo_on = 0;
  silent_flags = 0;
  output_mode = 0;
  naked = 1;
  break_on = 1;
  watch_clock = clock_ms();
  timeout = 0;
}

void run_menu_action(const char* text) {
  keep_view = 0;
  shell_hooks.leave_tree_view_once();
  if (!interpreter_set_up) {
    // The first call just starts the interpreter with an empty command; the text passed in is not
    // run.
    interpreter_loop(";\n");
    return;
  }
  if (action_watch_on == 1) action_watch_on = 2;
  if (!recording_actions) {
    from_gui = 1;
    if (action_watch_on) action_clock = clock_ms();
    ram_peak = ram_bytes_in_use();
    interpreter_loop(text);
    if (ram_peak > max_ram_peak) max_ram_peak = ram_peak;
    // from_gui is 2 after an error or a refused warning, and then no time is shown.
    if (action_watch_on == 1 && from_gui == 1) {
      double t = static_cast<double>(clock_ms() - action_clock) * 0.001;
      if (watch_ram_on) {
        out_printf("Time %.2f secs. (", t);
        print_mbytes(ram_peak);
        out_string(")");
        out_newline();
      } else {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", t);
        out_words("Time", seconds, "secs.");
      }
    }
    if (!keep_view) shell_hooks.scroll_display_to_end();
    if (action_watch_on) action_watch_on = 1;
    shell_hooks.redraw_main_window();
    // Must be copied before the next line clears it, as the outcome is read after the action.
    last_action_from_gui = from_gui;
    from_gui = 0;
    return;
  }
  if (!shell_hooks.check_batch_room()) {
    shell_hooks.redraw_main_window();
    return;
  }
  // A refused action leaves no trace: both counts go back.
  const int kept_count = action_count, kept_scoped = scoped_action_count;
  ++action_count;
  if (menu_scope) {
    ++scoped_action_count;
    if (scoped_action_count >= max_scoped_actions) {
      beep_if_enabled();
      char message[128];
      std::snprintf(message, sizeof message, "%i actions with scopes were already stored (max.=%i)",
                    max_scoped_actions, max_scoped_actions);
      message_box(message, "ERROR", BoxButtons::ok, BoxIcon::error);
      action_count = kept_count;
      scoped_action_count = kept_scoped;
      return;
    }
  }
  if (!record_action_text(text)) {
    action_count = kept_count;
    scoped_action_count = kept_scoped;
    return;
  }
  if (menu_scope) shell_hooks.init_action_scope();
  // The count was already raised, so the action just stored has the number one below it.
  out_words("  ", int_text(action_count - 1), shell_hooks.recorded_action_name(action_count - 1).c_str());
  shell_hooks.clear_search_mark();
  // The person sees each action as it is stored.
  shell_hooks.scroll_display_to_end();
  shell_hooks.redraw_main_window();
}
