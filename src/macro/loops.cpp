/*
 * Runs command text again from a copy in memory, and skips or leaves text on a condition. cmd_loop
 * writes the unexpanded body above the pool's first free byte, records it in loops and points the
 * reader there. When the reader meets the closing NUL, at_loop_body_end recognises it and
 * replay_loop_end steps the value, then rewinds or closes the loop. Commands that cut a pass short
 * move the reader to that same NUL, so stepping happens in one place. loop_floor separates the
 * current input level's loops from its callers', and init_loops must have sized the table before a
 * loop opens.
 */
#include "macro/loops.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "interp/command_handlers.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/input_files.h"
#include "macro/macro_pool.h"
#include "macro/macro_reader.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// Indexed by loop_level, with slot 0 the outermost loop; slots above loop_level hold nothing
// current.
std::vector<LoopLevel> loops;

// The loop level at which each open input level began, by depth, so that
// leaving a level closes the loops it opened.
std::vector<int> entry_loop_level(1, -1);
// The input depth at the last call of set_level_base: comparing it with the present depth tells
// whether a level was entered or left.
int tracked_depth = 0;

// A loop with a step of 0 never ends by itself, and a long one runs for
// hours: the user is polled between passes, at most once a second, so
// that it can be interrupted.
uint64_t last_loop_poll = 0;

void poll_between_passes() {
  const uint64_t now = clock_ms();
  if (now - last_loop_poll < 1000) return;
  last_loop_poll = now;
  poll_user(1);
}

void print_usage() {
  out_string("Usage: loop (from)[+increase] (to) ... action(s)... stop");
  out_endline();
}

bool is_blank_char(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the loop's copy or memory begins: its name, or its body.
char* loop_memory(const LoopLevel& loop) { return loop.name ? loop.name : loop.body_start; }

// Names declared inside the body lie above it in the pool: they go with it.
// lowest is the first variable number that can hold such a name.
void give_back_loop_memory(const LoopLevel& loop, int lowest = -1) {
  char* mark = loop_memory(loop);
  // Names are forgotten before the release, so that no variable in the searched range keeps a name
  // that the next allocation overwrites.
  forget_names_above(mark, lowest);
  pool_release(mark);
}

// Measured against loop_floor rather than -1, so that a file called from inside a loop cannot end
// or step its caller's loop.
void require_loop(const char* keyword) {
  if (loop_level <= loop_floor) err_abort(keyword, "valid only within loops");
}

// The reader finds the NUL there on its next read and calls replay_loop_end, which decides between
// another pass and leaving.
void jump_to_body_end() { set_macro_cursor(loops[static_cast<size_t>(loop_level)].body_end); }

// Skips the commands up to the matching "end" (or "else" at the same level,
// or "xend").
void skip_if_block() {
  // Skipped text is read raw: a reference in a branch that does not run may name a variable or
  // argument that does not exist.
  RawReading raw;
  const int depth = input_depth();
  const int loop = loop_level;
  const char* what = "\"if\" not matched by \"end\" or \"else\"";
  int level = 1;
  for (;;) {
    check_text_goes_on(depth, loop, what);
    int c = input_getc();
    if (c <= 32) continue;
    std::string word;
    // These two are words by themselves, so that "if(" is seen as "if" and the nesting count stays
    // right.
    if (c == ';' || c == '(') {
      word.push_back(static_cast<char>(c));
    } else {
      while (c > 32 && c != ';' && c != '(') {
        if (word.size() < 100) word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        c = input_getc();
      }
      // The character that ended the word goes back, because it may be a ";" or "(" that has to be
      // seen as the next word.
      input_ungetc();
    }
    if (word == "if" || word == "ifnot") {
      ++level;
    } else if (word == "else" && level == 1) {
      return;
    } else if (word == "end") {
      if (--level == 0) return;
    } else if (word == "xend") {
      // Unlike "end", this closes the skip at whatever nesting level it is met.
      return;
    } else if (std::strncmp("quote", word.c_str(), word.size()) == 0 && word.size() <= 5) {
      // Matched by prefix, so "quo" counts as well. Its message is passed over up to the ";", or
      // an "end" or "if" in the prose would change the level.
      for (;;) {
        check_text_goes_on(depth, loop, what);
        if (input_getc() == ';') break;
      }
    }
  }
}

// Up to 20 characters either side of the reading position, and a caret.
void print_reading_context(const char* start, const char* at) {
  const char* from = at - start > 20 ? at - 20 : start;
  std::string text;
  int caret = 0;
  for (const char* p = from; *p && p < at + 20; ++p) {
    char c = *p;
    if (static_cast<unsigned char>(c) < 32) c = ' ';
    // Runs of blanks are printed as one, so the caret is counted in characters of the printed text
    // and not taken from at - start.
    if (c == ' ' && !text.empty() && text.back() == ' ') {
      continue;
    }
    text.push_back(c);
    if (p < at) caret = static_cast<int>(text.size());
  }
  out_string(text.c_str());
  out_endline();
  // The caret goes under the last character already read: with "loop 1" read, caret is 6 and five
  // blanks put it under the "1".
  out_blanks(caret > 0 ? caret - 1 : 0);
  out_string("^");
  out_endline();
}

}  // namespace

// Must be called before each read, with the depth and loop level noted when the copying began.
// Once the reader steps past a file's end or the enclosing body's NUL, the level is popped or the
// outer loop replayed, and the command would go on swallowing unrelated text.
void check_text_goes_on(int depth, int loop, const char* what) {
  char* here = get_macro_cursor();
  bool file_ended = input_depth() < depth || (!here && input_at_eof() && *input_cursor() == 0);
  bool body_ended = here && loop >= 0 && here == loops[static_cast<size_t>(loop)].body_end;
  if (file_ended || body_ended) err_abort("Found end-of-file:", what);
}

void init_loops() {
  loops.assign(static_cast<size_t>(loop_count) + 1, LoopLevel{});
  loop_level = -1;
  loop_floor = -1;
  entry_loop_level.assign(1, -1);
  tracked_depth = input_depth();
  // One entry per input level already open; macros can be switched on from inside a file, and none
  // of those levels has loops yet.
  entry_loop_level.resize(static_cast<size_t>(tracked_depth) + 1, -1);
}

void free_loops() {
  // Swapping with an empty vector gives the storage back, which clear() need not do.
  std::vector<LoopLevel>().swap(loops);
  loop_level = -1;
  loop_floor = -1;
}

LoopLevel& loop_at(int level) { return loops[static_cast<size_t>(level)]; }

bool at_loop_body_end(const char* p) {
  // A loop at or below loop_floor is not recognised here, so a called file cannot replay its
  // caller's loop.
  return loop_level >= 0 && loop_level > loop_floor && p == loops[static_cast<size_t>(loop_level)].body_end;
}

void replay_loop_end() {
  LoopLevel& loop = loops[static_cast<size_t>(loop_level)];
  // Added in 64 bits, so that a step near the int range cannot overflow before the tests. From 0
  // to 4 with step 2 the passes see 0, 2 and 4; then 6 is past the end and the loop closes.
  long long value = static_cast<long long>(loop.value) + loop.step;
  bool go_on = loop.step > 0 ? value <= loop.end_value : loop.step < 0 ? value >= loop.end_value : true;
  // A value that does not fit an int ends the loop, as does `endloop`, whose flag is needed
  // because a step of 0 passes the test above whatever the value.
  if (value > 2147483647LL || value < -2147483648LL || loop.leaving) go_on = false;
  if (go_on) {
    poll_between_passes();
    loop.value = static_cast<int>(value);
    set_macro_cursor(loop.body_start);
    if (macro_reports) print_loop_status();
    return;
  }
  loop.value = static_cast<int>(value);
  // A body inside another loop goes back to a pointer in the outer copy. Otherwise the pointer
  // into the line makes set_macro_cursor drop the reader's own text and move the line's cursor.
  if (loop.return_text) set_macro_cursor(loop.return_text);
  else set_macro_cursor(const_cast<char*>(input_line()) + loop.return_offset);
  // The cursor has left the body by now, and the name is cleared only afterwards because it marks
  // where the memory begins.
  give_back_loop_memory(loop);
  loop.name = nullptr;
  --loop_level;
}

void print_loop_status() { print_loop_values(loop_floor + 1); }

void print_loop_values(int first) {
  out_string("Loop ");
  for (int i = first; i <= loop_level; ++i) {
    const LoopLevel& loop = loops[static_cast<size_t>(i)];
    // An unnamed loop of value 3 with a loop named i of value 5 inside it prints "Loop 3 - i: 5";
    // two unnamed ones print "Loop 3-5".
    if (i > first) out_string(loop.name ? " - " : "-");
    if (loop.name) {
      out_string(loop.name);
      out_string(": ");
    }
    out_string(int_text(loop.value));
  }
  out_endline();
}

void close_all_loops() {
  // An error may close loops of outer levels too, whose names lie below the
  // current shift.
  if (loop_level >= 0 && !loops.empty()) give_back_loop_memory(loops[0], 0);
  for (LoopLevel& loop : loops) loop.name = nullptr;
  loop_level = -1;
}

int get_loop_level() { return loop_level; }

void set_level_base(int floor, int shift) {
  int depth = input_depth();
  if (macros_on) {
    if (static_cast<int>(entry_loop_level.size()) <= depth) entry_loop_level.resize(static_cast<size_t>(depth) + 1, floor);
    // Entering a level records the floor it starts from; leaving it later drops loop_level back to
    // that entry.
    if (depth > tracked_depth) {
      for (int d = tracked_depth + 1; d <= depth; ++d) entry_loop_level[static_cast<size_t>(d)] = floor;
    } else if (depth < tracked_depth && tracked_depth < static_cast<int>(entry_loop_level.size())) {
      // The level left takes its loops along; their memory goes with the
      // level's pool mark.
      int entry = entry_loop_level[static_cast<size_t>(tracked_depth)];
      if (loop_level > entry) loop_level = entry;
    }
  }
  tracked_depth = depth;
  loop_floor = floor;
  // `return =` raises the flag while it pops its level, and the variable shift of the level being
  // left then stays in force.
  if (!keep_vars_on_return) var_shift = shift;
}

void print_loop_position(int from_file) {
  loop_values_frozen = 0;
  if (!macros_on) return;
  char* here = get_macro_cursor();
  const char* start = input_line();
  const char* at = input_cursor();
  bool inside_loop = false;
  if (loop_level >= 0 && here && !loops.empty()) {
    const LoopLevel& loop = loops[static_cast<size_t>(loop_level)];
    // A cursor in the conversion buffer lies outside the body, and the input line is shown
    // instead. The line number counts newlines before the cursor, so the body's first line is 0.
    if (here >= loop.body_start && here <= loop.body_end) {
      int lines = 0;
      for (const char* p = loop.body_start; p < here; ++p)
        if (*p == '\n') ++lines;
      out_endline();
      out_printf("At line %i of loop %i (value: %i)\n", lines, loop_level + 1, loop.value);
      start = loop.body_start;
      at = here;
      inside_loop = true;
    }
  }
  if (!inside_loop) out_newline_char();
  if (from_file && input_file()) {
    if (inside_loop) out_words("Error reading", input_name());
    else out_words("Error reading line", int_text(input_line_number()), "of", input_name());
  }
  print_reading_context(start, at);
}

void print_macro_context() {
  if (!macros_on) return;
  // The reader lets go of its text before close_all_loops releases the memory that text may lie
  // in; the values are printed first because closing clears the names.
  reset_macro_reader();
  subst_suspended = 0;
  expr_depth = 0;
  if (loop_level >= 0) {
    out_string("While in ");
    print_loop_values(0);
    close_all_loops();
  }
}

void clear_macro_error_flags() {
  // An error inside the search for a section would leave this at 2, and every later "@@" would
  // then be read as plain text.
  section_call_state = 0;
  loop_values_frozen = 0;
  reading_loop_name = 0;
  name_request = 0;
  missing_allowed = 0;
  paren_mode = 0;
  expr_echo = 0;
  keep_vars_on_return = 0;
  close_all_hifiles();
}

// Commands.

void cmd_loop() {
  check_macro_command("loop");
  const int level = loop_level + 1;
  if (level >= loop_count) err_abort("Maximum nesting for loops is", int_text(loop_count), "loops");
  // Name and body are written above next without being reserved. pool_alloc takes them in one
  // piece at the end, so an error or a loop that does not run leaves nothing to give back.
  char* const mark = macro_pool.next;
  char* p = mark;
  char* name = nullptr;
  if (peek_nonblank() == '=') {
    input_getc();
    RawReading raw;
    FlagRaise naming(reading_loop_name);
    int c = next_nonblank();
    while (c > 32 && c != ';') {
      if (std::strchr("&|+@-*/()!=><[].{}", c)) err_printf("A loop name cannot contain symbol '%c'", c);
      pool_check_room(p);
      *p++ = static_cast<char>(c);
      c = input_getc();
    }
    input_ungetc();
    pool_check_room(p);
    *p++ = 0;
    name = mark;
  }
  int from = read_int_expr();
  // A missing number is refused here too, since a ";" is read as -1.
  if (from < 0) {
    print_usage();
    err_abort("\"from\" is a negative number");
  }
  int step = 1;
  bool step_written = false;
  int sign = peek_nonblank();
  if (sign == '+' || sign == '-') {
    input_getc();
    step_written = true;
    step = read_int_expr();
    if (step < 0) {
      print_usage();
      err_abort("Error reading value for increase");
    }
    if (sign == '-') step = -step;
  }
  int to = read_int_expr();
  if (to < 0) {
    print_usage();
    err_abort("\"to\" is a negative number");
  }
  // Without a written increase the direction follows the bounds: "loop 5 1" counts down from 5 to
  // 1. A written one is obeyed, so "loop 5+1 1" can reach nothing and its body is read but not
  // run. A step of 0 passes both tests and runs.
  bool runs = true;
  if (from > to && step > 0) {
    step = -step;
    if (step_written) runs = false;
  } else if (from < to && step_written && step < 0) {
    runs = false;
  }

  // The body, up to the matching "stop", copied unexpanded.
  char* const body = p;
  {
    RawReading raw;
    const int depth = input_depth();
    const int enclosing = loop_level;
    int nesting = 1;
    std::string word;
    char* word_start = nullptr;
    bool blank_run = false;
    for (;;) {
      // enclosing is the loop this command is itself read from; the new loop is not open yet.
      check_text_goes_on(depth, enclosing, "expecting \"stop\"");
      int c = input_getc();
      if (is_name_char(c)) {
        // Remembers where the word starts in the copy, so that the closing "stop" can be cut off
        // again.
        if (word.empty()) word_start = p;
        if (word.size() < 16) word.push_back(static_cast<char>(c));
      } else if (!word.empty()) {
        // These commands have a "stop" of their own, which must not end this body.
        if (word == "loop" || word == "sprit" || word == "tbrit" || word == "forfiles" || word == "bandb") {
          ++nesting;
          // The inner loop's level is known already: with level 0 and nesting now 2 it would be
          // level 1. Refusing it here stops before any pass has run.
          if (word == "loop" && level + nesting - 1 >= loop_count)
            err_abort("Maximum nesting for loops is", int_text(loop_count), "loops");
        } else if (word == "stop" && --nesting == 0) {
          // A word is known only when the character after it arrives. That character goes back, to
          // be the first one read once the loop is done.
          input_ungetc();
          p = word_start;
          break;
        }
        word.clear();
      }
      if (is_blank_char(c)) {
        if (blank_run) {
          // A run of blanks is stored as one character, a newline if the run holds one, so that
          // print_loop_position can still count lines.
          if (c == '\n') p[-1] = '\n';
          continue;
        }
        blank_run = true;
      } else {
        blank_run = false;
      }
      pool_check_room(p);
      *p++ = static_cast<char>(c);
    }
  }
  if (!runs) return;
  pool_check_room(p + 1);
  // The added ";" ends a last command written without one; body_end is the NUL after it, the
  // address at_loop_body_end compares with.
  p[0] = ';';
  p[1] = 0;
  pool_alloc(static_cast<size_t>(p + 2 - mark));
  LoopLevel& loop = loops[static_cast<size_t>(level)];
  loop.name = name;
  loop.body_start = body;
  loop.body_end = p + 1;
  loop.value = from;
  loop.end_value = to;
  loop.step = step;
  loop.leaving = false;
  // Taken after the body was read and before the cursor moves to the copy, so both fields name the
  // place just after "stop".
  loop.return_text = get_macro_cursor();
  loop.return_offset = input_cursor_offset();
  loop_level = level;
  set_macro_cursor(body);
  if (macro_reports) print_loop_status();
}

void cmd_endloop() {
  check_macro_command("endloop");
  require_loop("endloop");
  LoopLevel& loop = loops[static_cast<size_t>(loop_level)];
  loop.value = loop.end_value;
  loop.leaving = true;
  jump_to_body_end();
}

void cmd_setloop() {
  check_macro_command("setloop");
  require_loop("setloop");
  int n = read_int_expr();
  LoopLevel& loop = loops[static_cast<size_t>(loop_level)];
  // The step is taken off because replay_loop_end adds it again: `setloop 7` with step 2 stores 5,
  // and the next pass sees 7. The end value is still tested, so a number past it ends the loop.
  loop.value = static_cast<int>(static_cast<long long>(n) - loop.step);
  jump_to_body_end();
}

void cmd_continue() {
  check_macro_command("continue");
  require_loop("continue");
  jump_to_body_end();
}

void cmd_if() {
  if (peek_nonblank() != '(') err_abort("Use if( condition ) ...actions... end");
  bool echo = macro_reports && !input_is_console();
  if (echo) out_string("IF ");
  double value;
  {
    FlagRaise parenthesised(paren_mode);
    paren_mode = 1;
    FlagRaise showing(expr_echo);
    expr_echo = echo;
    expr_depth = 0;
    value = eval_expr();
  }
  if (peek_nonblank() == ')') err_abort("Unbalanced ')' in expression");
  // The fraction is dropped before the test: 0.5 is false, while 1.7 and -1 are true.
  bool truth = std::trunc(value) != 0;
  if (truth) {
    if (echo) {
      out_string(" ---> TRUE");
      out_endline();
    }
    return;
  }
  if (echo) {
    out_string(" ---> FALSE!");
    out_endline();
  }
  // At the console outside a loop there is no stored text to skip, so a false condition stops with
  // an error.
  if (input_is_console() && loop_level < 0) err_abort("Condition not fullfilled");
  skip_if_block();
}

// Reached after the true branch has run, since on a false condition skip_if_block consumes the
// "else" itself. The other branch is skipped in the same way.
void cmd_else() { skip_if_block(); }

// `end` and `xend` do nothing when reached: they close the commands of an
// `if` that ran.
void cmd_end() {}

void cmd_return() {
  check_macro_command("return");
  if (peek_nonblank() == '=') {
    input_getc();
    keep_vars_on_return = 1;
  }
  // With no value written, exstatus keeps what an earlier command left there.
  if (peek_nonblank() != ';') exstatus = read_value();
  struct KeepEnds {
    // The destructor lowers the flag also when an exception leaves pop_input_file.
    ~KeepEnds() { keep_vars_on_return = 0; }
  } keep_ends;
  if (input_depth() > 0) pop_input_file();
  keep_vars_on_return = 0;
  if (macro_reports) out_printf("Exit status = %i\n", static_cast<int>(exstatus));
}

void cmd_errmsg() {
  unmute_buffer_output();
  cmd_quote();
  err_abort_parts(nullptr, 0);
}

void cmd_progress() {
  check_macro_command("progress");
  if (report_on) {
    progress_end_forced();
    err_abort("Cannot run progress with report ON");
  }
  int c = peek_nonblank();
  if (c == '/' || c == '=') {
    input_getc();
    if (c == '/') {
      macro_progress_on = 0;
      progress_end_forced();
    } else {
      progress_reset();
    }
    if (peek_nonblank() == ';') input_getc();
    return;
  }
  int done = checked_int(std::trunc(read_value()));
  int total = checked_int(std::trunc(read_value()));
  std::string text;
  c = next_nonblank();
  while (c != ';') {
    if (text.size() >= 145) err_abort("Text for progress bar too long");
    text.push_back(static_cast<char>(c));
    c = input_getc();
  }
  // report_on was found to be 0 above, so it can be raised for this one update and simply put back
  // to 0.
  report_on = 1;
  macro_progress_on = 1;
  progress_update(done, total, text.c_str());
  report_on = 0;
}

void cmd_chkbreak() {
  check_macro_command("chkbreak");
  int n = read_int_expr();
  // A ";" in place of the number reads as -1, which counts as nonzero.
  poll_user(n != 0 ? 1 : 0);
}
