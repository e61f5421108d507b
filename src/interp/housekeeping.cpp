// The housekeeping commands: how the program talks to the user (precision,
// reports, silence, beeps, warnings, taxon names, interruption, pauses, the
// stopwatch, echo, tree style, the display search, the random seed and the
// log file), and the printing of taxon names that every report uses.
#include "interp/housekeeping.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/data_sizes.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/timers.h"
#include "interp/written_files.h"
#include "platform/platform.h"

namespace {

// Names are read into the token buffer, so no name may be longer.
constexpr int longest_name_allowed = token_size - 1;

void out_line(const char* text) {
  out_string(text);
  out_endline();
}

// Length of the name as printed under name_output_length.
size_t cut_length(const char* name) {
  size_t length = std::strlen(name);
  int n = name_output_length;
  // A positive length cuts only when it is below both name_length and the name's own length. With
  // name_output_length 4 and name_length 32, "Homo_sapiens" gives 4 and prints as "Homo"; a
  // three-letter name stays whole.
  if (n > 0) return n < name_length && static_cast<size_t>(n) < length ? static_cast<size_t>(n) : length;
  if (n == 0) return length;
  // A negative name_output_length asks for the species part: the cut falls at the first "@" or the
  // first run of four underscores, whichever comes earlier. "Aus_bus____Fam@x" gives 7, so
  // "Aus_bus" is printed; a name with neither mark keeps its full length.
  size_t cut = length;
  if (const char* at = std::strchr(name, '@')) cut = static_cast<size_t>(at - name);
  if (const char* quad = std::strstr(name, "____"))
    if (static_cast<size_t>(quad - name) < cut) cut = static_cast<size_t>(quad - name);
  return cut;
}

// The longest command word that can be typed: names shorter than it would
// lock the user out of commands.
int longest_keyword() {
  int longest = 0;
  // The table ends at the entry whose keyword is null, so that entry must stay last.
  for (int i = 0; command_table[i].keyword; ++i) {
    const char* k = command_table[i].keyword;
    bool letters = true;
    // A keyword with any character other than a letter is left out of the maximum, however long it
    // is.
    for (const char* p = k; *p; ++p)
      if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) letters = false;
    int length = static_cast<int>(std::strlen(k));
    if (letters && length > longest) longest = length;
  }
  return longest;
}

void print_seed() { out_words("Random seed is", int_text(random_seed)); }

// Closes a log file that is no longer the log stream; a failed close is
// reported with the file's name.
void close_old_log(FILE* file, const std::string& name, const char* note) {
  int error = 0;
  // Null and the two standard streams are left open, so callers may pass whatever the log stream
  // was before.
  if (file && file != stderr && file != stdout && !close_log_file(file, &error)) report_write_failure(name, error, note);
}

// The log stream goes back to the default stream; the file is closed.
void close_log() {
  if (!flush_log()) return;  // the failed file is closed and reported already
  // The stream and its name are copied and the log state is reset before the file is closed. A
  // failed close is then reported while log_file already points to stderr, not to the stream being
  // closed.
  FILE* file = log_file;
  std::string name = log_name;
  log_file = stderr;
  log_name.clear();
  close_old_log(file, name, "The log is closed");
}

}  // namespace

void close_log_at_end() {
  if (log_is_stderr()) return;
  // The failed flush has already dealt with the file, so only the error count is raised here;
  // closing again would use a stream that is gone.
  if (!flush_log()) {  // closed and told already
    ++abandoned_commands;
    return;
  }
  FILE* file = log_file;
  const std::string name = log_name;
  log_file = stderr;
  log_name.clear();
  int error = 0;
  // A log sent to stdout is dropped without closing the stream, which the program does not own as
  // a file.
  if (file != stdout && !close_log_file(file, &error))
    tell_write_failure(write_failure_text(name, error, "The log is closed"));
}

// ---- Taxon names ----

char* cut_taxon_name(const char* name) {
  size_t n = cut_length(name);
  // One byte is kept for the terminator, so an overlong name is cut to the buffer. The result
  // lives in the shared message_buffer and lasts only until something else writes there.
  if (n > static_cast<size_t>(message_buffer_size) - 1) n = message_buffer_size - 1;
  std::memcpy(message_buffer, name, n);
  message_buffer[n] = 0;
  return message_buffer;
}

// The cut part is copied into a string of its own because it has no terminator at the cut point
// within the full name.
void print_name_truncated(const char* name) { out_string(std::string(name, cut_length(name)).c_str()); }

void print_taxon(int t) {
  // The range test must come before taxon_names[t] is read. Numbers are printed as they are held,
  // counting from 0.
  if (t < 0 || t >= ntax || !taxname_on || !taxon_names || !taxon_names[t]) {
    out_word(int_text(t));
    return;
  }
  out_word(std::string(taxon_names[t], cut_length(taxon_names[t])).c_str());
}

const char* taxon_print_name(int t) {
  static std::string scratch;
  // Unlike print_taxon, this does not look at taxname_on: a taxon that has a name gives it even
  // when names are switched off for reports.
  if (t < 0 || t >= ntax || !taxon_names || !taxon_names[t]) {
    scratch = std::to_string(t);
    return scratch.c_str();
  }
  const char* name = taxon_names[t];
  size_t n = cut_length(name);
  if (name_output_length < 0 && n > 999) n = std::strlen(name);
  scratch.assign(name, n);
  return scratch.c_str();
}

// ---- Commands ----

void cmd_tables() {
  if (peek_nonblank() != '/') {
    // The choice is held by the table printers, not by a variable of its own, so it is loaded into
    // a local, passed through switch_setting and then used to select the printers.
    unsigned char on = plain_tables_selected() ? 1 : 0;
    switch_setting(on, "Optional tables");
    select_table_printers(on);
    return;
  }
  next_nonblank();
  mark_setting_command();
  // With nothing after the slash the current precision is shown and left as it is.
  if (peek_nonblank() == ';') {
    out_printf("Floating point precision is %i\n", float_precision);
    return;
  }
  long long n = read_int();
  // A negative result counts as zero decimals, and the upper limit is tested on the wide value
  // before it is narrowed to int.
  if (n < 0) n = 0;
  if (n > float_precision_max) err_printf("Can't set precision to %lld (maximum is 10)", n);
  float_precision = static_cast<int>(n);
  // Scores are whole numbers except under implied weighting.
  trees_hooks.set_float_format(kimp_on ? float_precision : 0);
}

// Three forms share this command: a parenthesis switches the sectorial reports, "+" sets the
// status intervals, and anything else is the plain on/off switch. The first two return before the
// progress clock is touched.
void cmd_report() {
  trees_hooks.forbid_in_resampling();
  mark_setting_command();
  int c = peek_nonblank();
  if (c == '(' || c == ')') {
    next_nonblank();
    report_sectorial = c == '(';
    out_string(report_sectorial ? "R" : "Not r");
    out_line("eporting specific sectorial algorithm during searches");
    return;
  }
  if (c == '+') {
    next_nonblank();
    // A value left at -1 means "keep the present interval". For "+30/2" the array becomes 30, 2,
    // -1: seconds and replications change while the tree interval stays.
    long long values[3] = {-1, -1, -1};  // seconds, replications, trees
    values[0] = read_int();
    if (expect_char('/')) {
      values[1] = read_int();
      if (expect_char('/')) values[2] = read_int();
    }
    // All three values are checked before any is stored, so one that is too large leaves every
    // interval as it was.
    for (long long v : values)
      if (v > INT_MAX) err_printf("Interval of %lld is too large (max.: %i)", v, INT_MAX);
    if (values[0] >= 0) status_every_secs = static_cast<int>(values[0]);
    if (values[1] >= 0) status_every_reps = static_cast<int>(values[1]);
    if (values[2] >= 0) status_every_trees = static_cast<int>(values[2]);
    // The text names seconds, trees, then replications, although the input order is seconds,
    // replications, trees. Input "+30/2/5" gives "every 30 secs., every 5 tree(s), and every 2
    // rep(s)."; an interval of 0 is not mentioned, and three zeros print "none".
    std::string text = "Record search status: ";
    bool any = false;
    char part[64];
    if (status_every_secs) {
      std::snprintf(part, sizeof part, "every %i secs.", status_every_secs);
      text += part;
      any = true;
    }
    if (status_every_trees) {
      if (any) text += ", ";
      std::snprintf(part, sizeof part, "every %i tree(s)", status_every_trees);
      text += part;
      any = true;
    }
    if (status_every_reps) {
      if (any) text += ", and ";
      std::snprintf(part, sizeof part, "every %i rep(s).", status_every_reps);
      text += part;
      any = true;
    }
    if (!any) text += "none";
    out_line(text.c_str());
    return;
  }
  switch_setting(report_on, "Report");
  // The clock restarts at each use of the plain switch, so time passed before it does not count
  // towards the next progress report.
  progress_last_clock = static_cast<int64_t>(clock_ms());
}

void cmd_vversion() {
  // The banner goes to the log file alone; without one the command does nothing.
  if (log_is_stderr()) return;
  flush_log();
  std::string rule(66, '-');
  std::string banner = "\n\n" + rule + "\n\n";
  banner += std::string("    QOR Version ") + qor_version + " (" + __DATE__ + ") - 64 bits (for Linux)\n\n";
  banner += "    Phylogenetic analysis under parsimony\n\n";
  banner += rule + "\n";
  write_console_text(banner.c_str(), log_file);
  flush_log();
}

void cmd_absincl() {
  // No label is passed, because the two sentences printed next describe the new state.
  switch_setting(absincl_on, nullptr);
  out_line(absincl_on ? "Taxa ommitted from 'tread' placed at tree base"
                      : "Taxa ommitted from 'tread' excluded from tree");
}

void cmd_silent() {
  mark_setting_command();
  // Changes are collected in a copy, so a wrong word later in the list aborts the command with
  // silent_flags untouched.
  unsigned char flags = silent_flags;
  if (peek_nonblank() != ';') {
    int c = next_nonblank();
    if (c != '=' && c != '-') {
      char quoted[4] = {'\'', static_cast<char>(c), '\'', 0};
      err_abort("Wrong argument for silent:", quoted);
    }
    bool set = c == '=';
    // read_word returns 0 at the ";", which ends the list and stays in the input. The sign read
    // before the loop applies to every word of the list.
    while (read_word() > 0) {
      unsigned char bits;
      if (prefix_match_nocase(token, "file") == 0) bits = 1;
      else if (prefix_match_nocase(token, "all") == 0) bits = 7;
      else if (prefix_match_nocase(token, "console") == 0 || prefix_match_nocase(token, "buffer") == 0) bits = 4;
      else err_abort("wrong argument for silent:", token);
      // Bit 1 silences the file and bit 4 the console and text buffer; "all" covers 7. Starting
      // from 7, "- file" leaves 6, which is reported as "Output written to file only".
      if (set) flags |= bits;
      else flags &= static_cast<unsigned char>(~bits);
    }
    silent_flags = flags;
  }
  if (seclevel && flags != 7) out_newline();
  if (!report_on) return;
  // Silence and break are both lifted while the confirmation is printed, or the new setting could
  // suppress its own message. Both are put back at the end, so no path between may return early.
  unsigned char kept_break = break_on;
  silent_flags = 0;
  break_on = 0;
  if (flags == 0) {
    out_line("Output written to file and text buffer");
  } else if ((flags & 1) && (flags & 4)) {
    out_line("No output ");
  } else {
    out_string("Output written to ");
    if (!(flags & 1)) out_string("file");
    if (!(flags & 4)) {
      if (!(flags & 1)) out_string(" and ");
      out_string("text buffer");
    }
    // Only bits 1 and 4 decide the wording: one of them set means a single destination is left,
    // hence "only".
    if (flags & 5) out_string(" only");
    out_endline();
  }
  silent_flags = flags;
  break_on = kept_break;
}

void cmd_beep() {
  // A bare command sounds the beep once; with an argument it sets whether beeps are on.
  if (peek_nonblank() == ';') {
    next_nonblank();
    mark_setting_command();
    platform_beep();
    return;
  }
  switch_setting(beep_on, "Beep");
}

void cmd_warn() { switch_setting(warn_dialogs, "Warning"); }

void cmd_taxname() {
  int c = peek_nonblank();
  if (c == ':') {
    next_nonblank();
    trees_hooks.relocate_taxon_in_taxonomy();
    return;
  }
  // The slash has only been peeked at, so rename_taxa finds it still in the input; the ":" branch
  // above consumes its sign first.
  if (c == '/') {
    data_hooks.rename_taxa();
    return;
  }
  mark_setting_command();
  if (c == '+') {
    next_nonblank();
    if (data_hooks.loaded()) err_abort("Cannot change maximum name length after reading data");
    long long n = read_int();
    if (n < 0) err_abort("Must give maximum name lenght");
    if (n > longest_name_allowed)
      err_printf("Cannot set maximum name length to %lld (max.: %i)", n, longest_name_allowed);
    int shortest = longest_keyword();
    // read_name stops with "Name too long" at a word longer than name_length. If the longest
    // keyword has 9 letters, 8 is refused and 9 is accepted.
    if (n < shortest) err_printf("Cannot set maximum name length to %lld (min.: %i)", n, shortest);
    name_length = static_cast<int>(n);
    return;
  }
  if (c == ']') {
    next_nonblank();
    name_output_length = 0;
    out_line("Not truncating taxon names on output");
    return;
  }
  if (c == '[') {
    next_nonblank();
    long long n = read_int();
    // A negative result stands for no number given, and then "!" must follow.
    if (n < 0) {
      if (next_nonblank() != '!') {
        err_abort("Must give maximum length of taxon names (output), or \"!\" for species only");
      }
    } else if (n > longest_name_allowed) {
      err_printf("Cannot truncate taxon names to %lld letters (max.: %i)", n, longest_name_allowed);
    }
    // The sign is stored along with the value, since cut_length reads its mode from it: "[12"
    // stores 12, "[0" turns cutting off just as "]" does, and "[!" stores the negative value that
    // selects the species cut.
    name_output_length = static_cast<int>(n);
    if (n > 0) out_words("Truncating taxon names on output to", int_text(n), "letters");
    else if (n < 0) out_line("Truncating taxon names on output to species only (excluding quadruple-underscore)");
    else out_line("Not truncating taxon names on output");
    return;
  }
  switch_setting(taxname_on, "Taxon names");
}

void cmd_break() {
  if (peek_nonblank() != '/') {
    switch_setting(break_on, "Break");
    return;
  }
  next_nonblank();
  mark_setting_command();
  char text[break_message_size];
  int length = 0;
  // Blanks before the message are dropped here, while input_getc in the loop keeps those inside
  // it.
  int c = next_nonblank();
  while (c != ';') {
    if (length == break_message_size - 1) {
      // The rest of the message is passed over before the error, so that its words are not left in
      // the input to be read as commands.
      skip_to_char(';');
      err_abort("Warning message too long (max.= 254 characters)");
    }
    text[length++] = static_cast<char>(c);
    c = input_getc();
  }
  // The ";" goes back for the reader that ends the command.
  input_ungetc();
  text[length] = 0;
  // The stored message is replaced only after the new one was read whole, so one that is too long
  // leaves the old text in place. An empty message, as in "break/;", also turns the confirmation
  // off.
  std::memcpy(break_message, text, static_cast<size_t>(length) + 1);
  confirm_stop = length > 0;
}

void cmd_pause() {
  trees_hooks.forbid_in_resampling();
  int c = peek_nonblank();
  if (c == ';') {
    message_box("Press key to continue", "Pause", BoxButtons::ok, BoxIcon::information);
    return;
  }
  if (c >= '0' && c <= '9') {
    long long seconds = read_int();
    // The limit of 365 days is 31536000 seconds. Its product with 1000 in the loop below does not
    // fit an int, so the count is kept in long long.
    if (seconds > 365LL * 86400) err_printf("Cannot pause for %lld seconds (max.: %lli)", seconds, 365LL * 86400);
    // Slept in short steps, so that Ctrl-C ends the pause.
    for (long long ms = seconds * 1000; ms > 0; ms -= 100) {
      // A pause of 2 seconds is 2000 ms, slept as 20 steps of 100, with the interrupt request
      // looked at after each step.
      platform_sleep_ms(ms < 100 ? static_cast<int>(ms) : 100);
      if (take_interrupt_request()) user_interrupt_exit(27);
    }
    return;
  }
  if (c == '[' || c == ']') {
    next_nonblank();
    mark_setting_command();
    pauses_allowed = c == '[';
    out_string(pauses_allowed ? "A" : "Not a");
    out_line("llowing pauses during searches or time-consuming calculations");
    return;
  }
  switch_setting(pause_on, "Pause");
}

void cmd_watch() {
  int c = peek_nonblank();
  if (c == '[' || c == ']') {
    next_nonblank();
    mark_setting_command();
    watch_ram_on = c == '[';
    out_string(watch_ram_on ? "M" : "Not m");
    out_line("easuring RAM used for each command");
    // The "!" is accepted after either bracket, so the peak can be reset while measuring is being
    // turned off.
    if (expect_char('!')) {
      reset_peak_ram();
      out_line("Resetting max. RAM counter to 0");
    }
    return;
  }
  if (c == '/') {
    next_nonblank();
    mark_setting_command();
    char seconds[64];
    // Showing the time does not restart the stopwatch; only the "*" form sets watch_clock anew.
    std::snprintf(seconds, sizeof seconds, "%.2f", seconds_since(watch_clock));
    out_words("Ellapsed time:", seconds, "secs.");
    return;
  }
  if (c == '*') {
    next_nonblank();
    mark_setting_command();
    watch_clock = clock_ms();
    return;
  }
  switch_setting(watch_on, "Watch");
  // action_watch_on must follow watch_on whenever the user changes the switch, so the two are set
  // together.
  action_watch_on = watch_on;
}

void cmd_echo() { switch_setting(echo_on, "Echo"); }

void cmd_naked() {
  int c = peek_nonblank();
  // The sign is only peeked at, so switch_setting can still read it.
  if (c == '=' || c == '-') {
    switch_setting(naked, "Naked");
    return;
  }
  mark_setting_command();
  if (c == '[' || c == ']') {
    next_nonblank();
    narrow_trees = c == ']';
    out_line(narrow_trees ? "Drawing trees in narrow format" : "Drawing trees in default (wide) format");
  } else if (c == '/') {
    next_nonblank();
  }
}

void cmd_view() {
  trees_hooks.forbid_in_resampling();
  if (next_nonblank() != ':') {
    err_abort("Expected \":\" for string to search...");
  }
  read_search_string();
  // A true result means that the hook has handled the search, its outcome included, and the
  // console search is skipped.
  if (shell_hooks.view_search(display_search_text)) return;
  // The console has no window to show the hit in: the view moves to it.
  if (search_display(display_search_text, -1) < 0)
    out_printf("String \"%s\" not found!\n", display_search_text);
}

void cmd_rseed() {
  mark_setting_command();
  int c = peek_nonblank();
  switch (c) {
    case '+': {
      next_nonblank();
      long long n = read_int();
      // The sum is formed in long long, so passing INT_MAX is noticed instead of wrapping. From
      // seed 100, "+5" gives 105 and a bare "+" gives 101.
      long long seed = static_cast<long long>(random_seed) + (n < 0 ? 1 : n);
      if (seed > INT_MAX) err_printf("Random seed of %lld is too large (max.: %i)", seed, INT_MAX);
      // The permutation is undone after the range check, so a refused seed leaves it in place, and
      // before random_seed changes, while the old seed is still held.
      data_hooks.undo_xperm();
      random_seed = static_cast<int>(seed);
      print_seed();
      break;
    }
    case '[':
    case ']':
      next_nonblank();
      randomize_insertion = c == '[';
      out_line(randomize_insertion ? "Randomizing insertion sequence in Wagner trees"
                                   : "Using up/down insertion sequence in Wagner trees");
      break;
    case '*':
      next_nonblank();
      data_hooks.undo_xperm();
      seed_random();
      // The new seed is itself drawn from the freshly seeded generator, so the printed number can
      // be given back later as a plain seed.
      random_seed = next_random();
      print_seed();
      break;
    case ':':
      // The ":" is not consumed here; it is still next in the input when the hook is called.
      search_hooks.report_seed_step();
      print_seed();
      break;
    case '<':
    case '>':
      next_nonblank();
      outgroup_randomized = c == '>';
      out_line(outgroup_randomized ? "Outgroup taxon is also randomized in Wagner trees"
                                   : "Outgroup taxon is always first in Wagner trees");
      print_seed();
      break;
    case '!':
    case '-':
      next_nonblank();
      // The undo of a permutation draws its orders in the mode they were
      // drawn with.
      data_hooks.undo_xperm();
      quick_randomization = c == '!';
      out_line(quick_randomization ? "Using quick approximation for randomizations"
                                   : "Using proper (=slower) randomizations");
      break;
    default: {
      long long n = read_int();
      if (n >= 0) refuse_number_run_on();
      if (n > INT_MAX) err_printf("Random seed of %lld is too large (max.: %i)", n, INT_MAX);
      // Without a number the command only shows the seed, and the permutation is not undone.
      if (n >= 0) {
        data_hooks.undo_xperm();
        random_seed = static_cast<int>(n);
      }
      print_seed();
    }
  }
  // Every branch that ends normally arrives here, so last_seed matches random_seed even after a
  // change of mode alone.
  last_seed = random_seed;
}

void cmd_log() {
  int c = peek_nonblank();
  if (c == '/') {
    // "/" closes the log, unless it begins an absolute path name.
    next_nonblank();
    int d = input_getc();
    input_ungetc();
    if (d > ' ' && d != ';' && d != '&') {
      // The first unget returned the character after the slash and this one returns the slash. For
      // "/tmp/run.log" the whole path is then read as the file name, and c = 0 keeps it out of the
      // closing branch.
      input_ungetc();
      c = 0;
    }
  } else if (c == '&') {
    next_nonblank();
  }
  if (c == '&' || c == '/') {
    // Both orders, "&/" and "/&", close the tree metafile, so the partner of the sign already read
    // is looked for.
    int other = c == '&' ? '/' : '&';
    // "&/" closes the tree metafile, unless the "/" begins an absolute path.
    bool closes = false;
    if (c == '/') {
      closes = expect_char(other);
    } else if (input_getc() == '/') {
      int d = input_getc();
      input_ungetc();
      // The slash is put back as well when a path follows: "&/tmp/trees" opens that file, while
      // "&/;" closes the metafile.
      if (d > ' ' && d != ';') input_ungetc();
      else closes = true;
    } else {
      input_ungetc();
    }
    if (closes) {
      shell_hooks.close_tree_metafile();
      return;
    }
    if (c == '&') {
      if (read_word() == 0) err_abort("Sorry, couldn't open metafile!");
      std::string name = forward_slashes(token);
      int error = 0;
      if (!shell_hooks.open_tree_metafile(name, &error))
        err_abort(open_failure_text("Sorry, couldn't open metafile! " + name, name, error));
      return;
    }
    close_log();
    return;
  }
  bool append = c == '+';
  if (append) next_nonblank();
  // With no name the command only tells which log is open.
  if (read_word() == 0) {
    if (!log_is_stderr()) out_words("Log file:", log_name.c_str());
    else out_line("No Log file open");
    return;
  }
  // The name is copied because token is a shared buffer that the next word read overwrites.
  std::string name = token;
  out_words("Log file:", name.c_str());
  // What the old log holds is written out before the new file is opened,
  // so that reopening the same file loses nothing that was printed. The log
  // of that same file is closed first: until closed it is not yet in the
  // file's place.
  flush_log();
  if (log_writes_to(forward_slashes(name).c_str())) close_log();
  int error = 0;
  // The exact word "stdout" selects standard output instead of a file of that name, and
  // close_old_log never closes that stream.
  FILE* stream = name == "stdout" ? stdout : open_log_file(forward_slashes(name).c_str(), append, &error);
  // A name that cannot be opened leaves the log as it was.
  if (!stream) err_abort(open_failure_text("Cannot open file " + name, name, error));
  FILE* old = log_file;
  std::string old_name = log_name;
  // The new stream is in place before the old one is closed, so a failed close is reported with
  // the new log already in use. The test below covers choosing stdout when the log is there
  // already.
  log_file = stream;
  log_name = name;
  if (old != stream) close_old_log(old, old_name, "The new log is open");
}

void cmd_txtsize() {
  mark_setting_command();
  long long kb = read_int();
  if (kb > display_max_kb) err_printf("Text buffer of %lld Kb is too large (max.: %lld)", kb, display_max_kb);
  // Sizes below 10 Kb, or no number at all, change nothing and only print the present size and
  // use.
  if (kb > 9) resize_display_buffer(kb, 1);
  char text[128];
  std::snprintf(text, sizeof text, "Text buffer: %i Kb (%i%% of buffer in use)", display_size_kb(),
                display_percent_used());
  out_line(text);
}

void cmd_svtxt() {
  long long first = read_int();
  long long last = read_int();
  if (log_is_stderr()) err_abort("No log file open");
  int kept = display_line_count();
  if (first < 0) first = 0;
  if (last < 0) last = kept - 1;
  if (first >= kept || last >= kept) err_abort("Only", int_text(kept), "lines in display buffer");
  if (first > last) std::swap(first, last);
  // Output still held for the log is written first, so that it stays ahead of the saved lines.
  flush_log();
  for (long long i = first; i <= last; ++i) {
    write_console_text(display_line(static_cast<int>(i)), log_file);
    std::fputc('\n', log_file);
  }
  // The lines count as saved only once this flush succeeds; on failure the command aborts before
  // it scrolls the display or prints the confirmation.
  if (!flush_log()) err_abort("Display buffer lines not saved");
  scroll_display(-kept);
  if (report_on) out_words("Buffer: lines", int_text(first), "-", int_text(last), "saved to", log_name.c_str());
}
