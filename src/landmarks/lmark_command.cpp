/*
 * Parses the options of the lmark command and sets the landmark settings, with helpers for line
 * switches and character selections. The command loop reads one word at a time, turns it into an
 * option number and runs it; each option then reads its own arguments from the same input, so
 * words and arguments may follow one another freely. Most options change shared settings and print
 * the result. Settings that the prepared landmark data depend on release those memory blocks when
 * the value really changes, and the thread options must respect the state of the worker pool.
 */
#include "landmarks/lmark_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "landmarks/landmark_blocks.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_threads.h"
#include "landmarks/landmark_views.h"
#include "landmarks/svg_view_3d.h"

// Takes groups of letters after a sign, each letter switching one flag: "+ab-c" sets the flags of
// a and b to 1 and that of c to 0. Groups repeat for as long as the next nonblank character is a
// sign.
void read_line_switches(bool alias_a) {
  while (peek_nonblank() == '+' || peek_nonblank() == '-') {
    const int on = next_nonblank() == '+';
    for (;;) {
      const int c = input_getc();
      if (c <= ' ' || c == ';' || c == '+' || c == '-') {
        // A sign, semicolon or newline is put back because the outer loop or the command loop
        // still has to see it; a blank that ends the group is simply consumed.
        if (c == ';' || c == '+' || c == '-' || c == '\n') input_ungetc();
        break;
      }
      // A letter without a flag gives a null pointer and is passed over silently.
      if (int* flag = landmark_line_flag(c, alias_a)) *flag = on;
    }
  }
}

// Frees both the optimiser's and the search's prepared blocks, if held. Call it before changing a
// setting they were built with, or later scoring would go on using data made for the old value.
void release_landmark_preparation() {
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
}

// The flag is cleared as the blocks go, so a second call does nothing until the viewer moves
// points again.
void release_stale_landmark_preparation() {
  if (!landmark_preparation_stale) return;
  landmark_preparation_stale = 0;
  release_landmark_preparation();
}

// An empty point list means that no points were named, and then every point of a chosen character
// counts. The indices are not checked here: c must be a character number, and p must lie within
// the largest configuration selected.
bool LandmarkSelection::chosen(int c, int p) const {
  return chars[static_cast<size_t>(c)] > 0 && (points.empty() || points[static_cast<size_t>(p)] > 0);
}

// Reads "characters / points", both parts optional. The caller owns the warned flag, so the
// warning about other characters appears once even when several selections are read with the same
// flag.
LandmarkSelection read_landmark_selection(bool& warned) {
  LandmarkSelection s;
  s.chars.assign(static_cast<size_t>(nchar) + 1, 0);
  const int c = peek_nonblank();
  // The end marks are tested first, so that parse_list is not called when no list is there. An
  // absent or empty list selects all characters, and this default goes through the filter below as
  // well.
  if (c == ';' || c == '/' || c == '=' || parse_list(s.chars.data(), nchar, "character", char_names) == 0)
    for (int i = 0; i < nchar; ++i) s.chars[static_cast<size_t>(i)] = 1;
  // The largest point count among the characters kept sets the size of the point list: with
  // configurations of 12 and 20 points, points can be named up to 20.
  int largest = 0;
  for (int i = 0; i < nchar; ++i) {
    if (s.chars[static_cast<size_t>(i)] <= 0) continue;
    const int k = landmark_config_of(i);
    if (k < 0) {
      if (!warned)
        warn_printf("Some of the characters given are not landmark\nconfigurations. They will be ignored.");
      warned = true;
      s.chars[static_cast<size_t>(i)] = 0;
      continue;
    }
    if (config_npoints[k] > largest) largest = config_npoints[k];
  }
  if (peek_nonblank() == '/') {
    input_getc();
    s.points.assign(static_cast<size_t>(largest) + 1, 0);
    // The names are fetched after the filter, so they come from the landmark characters that
    // remain. Clearing an empty list gives it the meaning of all points, as chosen reads it.
    std::vector<char*> names = get_point_names(s.chars.data());
    if (parse_list(s.points.data(), largest, "point", names.empty() ? nullptr : names.data()) == 0) s.points.clear();
  }
  return s;
}

namespace {

// The two beginnings carry the first letter of the shared rest: "R" or "Not r" followed by
// "escaling moves" gives "Rescaling moves" or "Not rescaling moves".
void on_off_message(bool on, const char* yes, const char* no, const char* rest) {
  out_printf("%s%s", on ? yes : no, rest);
  out_newline();
}

void parse_lmark_threads() {
  if (resampling_active == 1) err_abort("Can't change nr. of threads for landmark searches in this context");
  // With the pool kept up, stop_landmark_threads returns without doing anything, so the count
  // cannot change; a number is refused, and without one the current setting is only reported.
  if (xthreads) {
    if (is_digit(peek_nonblank())) err_abort("Cannot change number of threads; use \"lmark noxthread\" before");
    if (lmark_threads > 1) out_printf("Landmark searches will use %i threads\n", lmark_threads);
    else out_printf("Landmark searches will be done serially (i.e. on a single processor)\n");
    return;
  }
  const int c = peek_nonblank();
  // The search block goes and the workers stop before the count changes, since both were set up
  // for the old number of threads. The next search builds them again.
  ram_unlock_if_held(&search_lock);
  stop_landmark_threads();
  const int cpus = count_cpus();
  if (c == '*') {
    input_getc();
    // The limit of 32 equals the most workers the pool will start. With 8 processors the star
    // gives 8 threads; with a single one the setting becomes 0, meaning serial.
    lmark_threads = cpus > 32 ? 32 : cpus;
    if (lmark_threads < 2) {
      lmark_threads = 0;
      out_printf("Landmark searches done serially (i.e. a single processor is available)\n");
    } else {
      out_printf("Landmark searches will use %i threads (i.e. one per CPU)\n", lmark_threads);
    }
    return;
  }
  const long long n = read_int();
  if (n < 0 || n > 32)
    err_abort("Give number of threads for landmark\nsearches (2-32, 0 to disable multithreading)");
  // Asking for more threads than processors only warns; the number asked for is still stored.
  if (n > cpus)
    warn_printf(
        "You requested %lli threads for landmark searches,\nbut only %i CPUs are available\nThis will produce a "
        "degraded performance.\n",
        n, cpus);
  // Both 0 and 1 are stored as 0, because one worker would gain nothing over the main thread.
  if (n > 1) {
    lmark_threads = static_cast<int>(n);
    out_printf("Landmark searches will use %i threads\n", lmark_threads);
  } else {
    lmark_threads = 0;
    out_printf("Landmark searches will be done serially (i.e. on a single processor)\n");
  }
}

// The stage list of the error margins, in the two layouts of the option's
// report and of the settings report.
void print_error_stages(bool settings_report) {
  // The caller has just printed the margin as a number, so the text here starts with its percent
  // sign. Without stages that margin holds for the whole swap; with them, the span before the
  // first start is shown with margin 0.
  const int n = error_stage_count;
  const char* indent = settings_report ? "           " : "      ";
  if (n == 0) {
    out_printf("%% ");
    out_printf(" (for entire swapping phase)\n");
    return;
  }
  out_printf("%% ");
  if (settings_report) out_printf(" maximum.\n      Error stages:\n%s- 0.00 for 0 to %i", indent, error_stage_start[0]);
  else out_printf("maximum.\nError stages:\n%s- 0.00 for 0 to %i", indent, error_stage_start[0]);
  out_printf("%% of swapping");
  // Margin j holds from start j to start j + 1. Margins 5 and 10 with starts 30 and 60 give 0.00
  // for 0 to 30, 5.00 from 30 to 60, and 10.00 from 60 to completion, the last one printed after
  // this loop.
  for (int j = 0; j < n - 1; ++j) {
    if (settings_report)
      out_printf(",\n%s- %.2f from %i%% to %i%%", indent, error_stage_margin[j] * 100, error_stage_start[j],
                 error_stage_start[j + 1]);
    else {
      out_printf(",\n%s- %.2f from %i to %i", indent, error_stage_margin[j] * 100, error_stage_start[j],
                 error_stage_start[j + 1]);
      out_printf("%%");
    }
  }
  const double margin = error_stage_margin[n - 1] * 100;
  const int start = error_stage_start[n - 1];
  const char* percent = settings_report ? "%" : "";
  // The deviation count is kept in hundredths and its sign carries the rule: -150 prints "the
  // smallest of" the margin and the observed error at mean+1.50 stdd, while 150 prints "the
  // largest of".
  if (error_stage_stdd == 0) {
    out_printf(",\n%s- %.2f from %i%s", indent, margin, start, percent);
  } else {
    const char* which = error_stage_stdd > 0 ? "largest" : "smallest";
    const double s = (error_stage_stdd < 0 ? -error_stage_stdd : error_stage_stdd) / 100.0;
    out_printf(",\n%s- the %s of %.2f or the observed error\n%s  (mean+%.2f stdd), from %i%s", indent, which, margin,
               indent, s, start, percent);
  }
  if (settings_report) out_printf(" to completion");
  else out_printf("%% to completion");
  out_newline();
}

// Takes either a sign, which only switches the error report, or margins with an optional deviation
// rule and swap percentages. For "5-10/30-60" the margins become 0.05 and 0.10 and the starts 30
// and 60. With no argument the current margins are just reported.
void set_error_margins() {
  int c = peek_nonblank();
  if (c == '+' || c == '-') {
    input_getc();
    lmark_report_errors = c == '+';
    out_printf("%s", lmark_report_errors ? "Searches " : "Searches do not ");
    out_printf("report precision of landmark approximations\n");
    return;
  }
  if (is_digit(c)) {
    double m = read_real();
    if (m > 100 || m < 0) err_abort("Percentage error margin must be 0-100");
    error_margin = m / 100;
    // The old schedule is dropped first. The count stays 0 until the percentages have all been
    // read, so a list refused halfway leaves no schedule in force with only part of its starts
    // filled in.
    error_stage_count = 0;
    error_stage_stdd = 0;
    int stages = 0, last = 0;
    for (;;) {
      c = peek_nonblank();
      if (c != '-' && c != '/' && c != '<' && c != '>') break;
      input_getc();
      last = c;
      // Tested before the store below, so that the margin array cannot be overrun.
      if (stages >= max_error_stages) {
        error_stage_count = 0;
        err_abort("Can't specify more than 5 stages!");
      }
      // A margin is stored when the separator after it is seen, and only a dash leads to another
      // one. In "5-10/30-60" the dash stores 0.05, then the slash stores 0.10 and ends the loop.
      error_stage_margin[stages++] = m / 100;
      error_margin = m / 100;
      if (c != '-') break;
      if (!is_digit(peek_nonblank())) err_abort("The dash must be followed by an error margin (0-100)");
      const double next = read_real();
      if (next <= m) err_abort("Stages of error margin must be increasing");
      if (next > 100 || next < 0) err_abort("Percentage error margin must be 0-100");
      m = next;
    }
    if (last == '<' || last == '>') {
      const double s = read_real();
      // Hundredths of it must fit an integer.
      if (!(s >= 0 && s < 2e7)) err_abort("Expected number of standard-deviations to add to mean");
      const int after = next_nonblank();
      // Rounded to the nearest hundredth: "<1.5/" gives 150, stored as -150, and ">1.5/" is stored
      // as 150.
      const int value = static_cast<int>(s * 100 + 0.5);
      error_stage_stdd = last == '<' ? -value : value;
      if (error_stage_stdd != 0 && after != '/') {
        error_stage_count = 0;
        err_abort("Expected slash (\"/\") after number of standard deviations to add to mean");
      }
      // The character after the deviations takes the place of the separator, so a slash there
      // leads into the percentages just as one directly after the margins does.
      last = after;
    }
    if (last == '/') {
      const int margins = stages;
      int count = 0;
      long long p = read_int();
      if (p < 0 || p > 100) err_abort("Swap percentage must be 0-100");
      error_stage_start[count++] = static_cast<int>(p);
      while (peek_nonblank() == '-') {
        input_getc();
        // There may not be more starts than margins, so every stage counted below has a margin to
        // go with it.
        if (count >= margins) err_abort("Cannot specify more swap percentages than error margins");
        if (!is_digit(peek_nonblank())) err_abort("The dash must be followed by swap percentage (0-100)");
        const long long q = read_int();
        if (q <= p) err_abort("Swap percentages must be increasing");
        if (q > 100) err_abort("Swap percentage must be 0-100");
        error_stage_start[count++] = static_cast<int>(q);
        p = q;
      }
      error_stage_count = count;
    }
  }
  // With a schedule in force the margin of its last stage is shown, which the stage list then
  // calls the maximum.
  const double shown = error_stage_count > 0 ? error_stage_margin[error_stage_count - 1] : error_margin;
  out_printf("Error margin for landmark searches: %.2f", shown * 100);
  print_error_stages(false);
}

// A sign after the option picks term points alone ("-") or together with the grid ("+"); without
// one the earlier choice stands. The prepared data are released only when one of the two flags
// really changes. Turning term points off clears both.
void set_termpoints(bool on) {
  if (on) {
    if (!lmark_termpoints) release_landmark_preparation();
    lmark_termpoints = 1;
    const int c = peek_nonblank();
    if (c == '+' || c == '-') {
      input_getc();
      const int only = c == '-';
      if (only != lmark_termpoints_only) release_landmark_preparation();
      lmark_termpoints_only = only;
    }
    out_printf("%s", lmark_termpoints_only ? "Using term points only" : "Using term points in addition to grid points");
    out_newline();
    return;
  }
  if (lmark_termpoints || lmark_termpoints_only) release_landmark_preparation();
  lmark_termpoints = 0;
  lmark_termpoints_only = 0;
  on_off_message(false, "A", "Not a", "dding terminal points to initial grid");
}

// Setting the value already in force keeps the prepared data, so repeating an option costs no new
// preparation.
void set_flag_releasing(int& flag, int value) {
  if (flag != value) release_landmark_preparation();
  flag = value;
}

// The position in this list, counted from 1, is the case number in run_option, so an entry added,
// removed or moved here must be matched there. Order also settles abbreviations, since the first
// name that fits wins: "s" gives shake, option 4.
const char* const lmark_options[] = {
    "dims",     "options",     "cells",    "shake",      "showhtus",   "noshowhtus", "volume",     "novolume",
    "inscale",  "noinscale",   "wts",      "factors",    "xthreads",   "noxthreads", "threads",    "shrink",
    "noshrink", "skip",        "noskip",   "list",       "rescale",    "usmin",      "tilt",       "rotation",
    "lines",    "connect",     "ambig",    "nest",       "iterate",    "noiterate",  "lookahead",  "nolookahead",
    "refine",   "errmargin",   "quickwag", "noquickwag", "map",        "lscores",    "maxiters",   "maxprec",
    "multimap", "numlands",    "lowmem",   "nolowmem",   "swap",       "precision",  "confsample", "noconfsample",
    "termpoints", "notermpoints"};

// Numbers start at 1 so that 0 can mean that nothing matched.
int match_option(const char* word) {
  for (int i = 0; i < static_cast<int>(sizeof lmark_options / sizeof lmark_options[0]); ++i)
    if (prefix_match(word, lmark_options[i]) == 0) return i + 1;
  return 0;
}

// The two names of an on/off pair share one body, and the first letter of the word typed tells
// them apart: "inscale" gives 1 and "noinscale" gives 0 through the same line.
void run_option(int option, char first) {
  switch (option) {
    case 1: print_landmark_dims_table(); break;
    case 2: print_landmark_settings(); break;
    case 3: {
      const long long n = read_int();
      // Below 3 the grid is left alone and only reported; above 50 the command aborts before
      // anything is released or changed. The same number again keeps the prepared data.
      if (n >= 3 && n != lmark_cells) {
        if (n > 50) err_abort("Number of cells must be 3-50");
        release_landmark_preparation();
        lmark_cells = static_cast<int>(n);
      }
      // A side of n cells spans n - 1 intervals, so 5 cells give 4. It is derived again on every
      // call to stay in step with the cell count.
      lmark_intervals = lmark_cells - 1;
      out_printf("Initially approximmating landmark positions with a %ix%i grid", lmark_cells, lmark_cells);
      out_newline();
      break;
    }
    case 4: {
      const long long n = read_int();
      // A negative number leaves the setting as it was, and a large one is cut to the limit before
      // the cast, so the conversion to int cannot overflow.
      if (n >= 0) lmark_shake = n > 100000 ? 100000 : static_cast<int>(n);
      out_printf("Shaking grid %i times", lmark_shake);
      out_newline();
      break;
    }
    case 5:
    case 6: {
      if (is_digit(peek_nonblank())) {
        const long long n = read_int();
        // The node is limited to the node slots available. It is read for both names of the pair,
        // so it can be set while the display is being turned off.
        if (n >= 0) lmark_showhtu_node = n > node_slots ? node_slots : static_cast<int>(n);
      }
      lmark_showhtus = first == 's';
      break;
    }
    case 7:
    case 8: lmark_volume = first == 'v'; break;
    case 9:
    case 10:
      set_flag_releasing(lmark_inscale, first == 'i');
      on_off_message(lmark_inscale, "R", "Not r", "escaling moves within each landmark character");
      break;
    case 11: set_landmark_weights(); break;
    case 12: set_landmark_factors(); break;
    case 13:
      // The pool must start before the flag is set, because start_landmark_threads returns at once
      // when xthreads is on. The same old value of the flag also picks the message.
      if (!xthreads) start_landmark_threads();
      if (!xthreads) out_printf("Starting %i threads and keeping them always up\n", thread_count);
      else out_printf("%i threads are already up\n", thread_count);
      xthreads = 1;
      break;
    case 14:
      if (xthreads) {
        // The reverse order of the option above: the flag is cleared first, since
        // stop_landmark_threads does nothing while it is set and the workers would stay up.
        xthreads = 0;
        stop_landmark_threads();
        out_printf("Putting all threads down (invoked only when needed)\n");
      } else {
        out_printf("All threads down already (invoke only when needed)\n");
      }
      break;
    case 15: parse_lmark_threads(); break;
    case 16:
    case 17:
      set_flag_releasing(lmark_shrink, first != 'n');
      on_off_message(lmark_shrink, "S", "Not s", "hrinking frame when approximmating landmark positions");
      break;
    case 18:
    case 19:
      set_flag_releasing(lmark_skip, first == 's');
      on_off_message(lmark_skip, "S", "Not s", "kipping cells when approximmating landmark positions");
      break;
    case 20: list_landmark_chars(); break;
    case 21: rescale_landmarks(); break;
    case 22: set_landmark_minima(); break;
    case 23:
    case 24: {
      const long long n = read_int();
      if (n >= 0) {
        // Both angles are held to 0-90 degrees, and a negative number changes neither. The
        // rotation is rebuilt in each case, so the view follows the current pair.
        const int v = n > 90 ? 90 : static_cast<int>(n);
        if (option == 23) view_tilt = v;
        else view_rotation = v;
      }
      build_view_rotation(0);
      break;
    }
    case 25: read_line_switches(false); break;
    case 26: define_landmark_connections(); break;
    case 27: set_ambiguity_choices(); break;
    case 28: {
      const long long n = read_int();
      if (n >= 0) lmark_nest = n > 1000 ? 1000 : static_cast<int>(n);
      if (is_digit(peek_nonblank())) {
        const double w = read_real();
        // A window of zero or less is ignored and the earlier one kept.
        if (w > 0) lmark_nest_window = w;
      }
      out_printf("Nesting sankoff %i times (window: %.4f cells)", lmark_nest, lmark_nest_window);
      out_newline();
      break;
    }
    case 29:
    case 30:
      lmark_iterate = first == 'i';
      on_off_message(lmark_iterate, "U", "Not u", "sing iterative-pass for landmark optimization");
      break;
    case 31:
      // Only the search block is released, and only on a real change; the optimiser's block is
      // kept.
      if (!lmark_lookahead) ram_unlock_if_held(&search_lock);
      lmark_lookahead = 1;
      break;
    case 32:
      if (lmark_lookahead) ram_unlock_if_held(&search_lock);
      lmark_lookahead = 0;
      break;
    case 33: {
      long long d = read_int();
      // The depth may be followed by "x" and a number of iterations, as in "3x5"; without it the
      // earlier iteration count stands. Either number at 0 turns the recalculation off. A negative
      // depth becomes 0, but a negative iteration count becomes 1.
      lmark_refine_depth = d < 0 ? 0 : d > 1000000 ? 1000000 : static_cast<int>(d);
      if (peek_nonblank() == 'x') {
        input_getc();
        const long long i = read_int();
        lmark_refine_iters = i < 0 ? 1 : i > 1000000 ? 1000000 : static_cast<int>(i);
      }
      if (lmark_refine_depth && lmark_refine_iters)
        out_printf("Max. depth for fermat incremental recalculations is %i, up to %i iterations\n", lmark_refine_depth,
                   lmark_refine_iters);
      else
        out_printf("Not doing fermat incremental recalculations\n");
      break;
    }
    case 34: set_error_margins(); break;
    case 35:
    case 36:
      // The setting is the opposite of the option name: "noquickwag" turns the slower, more
      // accurate building on.
      lmark_slow_wagner = first == 'n';
      out_printf("%s accurate) wagner trees\n", lmark_slow_wagner ? "Building slower (=more" : "Building faster (=less");
      break;
    case 37: report_lmark_map(); break;
    case 38: report_landmark_scores(); break;
    case 39: {
      const long long n = read_int();
      if (n >= 1) {
        // The cap of 2000000000 still fits a 32-bit int. The cut is read only when the maximum was
        // accepted and another number follows it.
        lmark_maxiters = n > 2000000000 ? 2000000000 : static_cast<int>(n);
        if (is_digit(peek_nonblank())) lmark_itercut = read_real();
      }
      out_printf("Maximum iterations for landmarks is %i (cut %.12f)", lmark_maxiters, lmark_itercut);
      out_newline();
      break;
    }
    case 40: {
      const double x = read_real();
      if (x >= 0) lmark_maxprec = x;
      out_printf("Maximum precision for individual landmarks is %.8f", lmark_maxprec);
      out_newline();
      break;
    }
    case 41: report_multimap(); break;
    case 42: print_landmark_numlands_table(); break;
    case 43:
    case 44: {
      const int value = first == 'l';
      on_off_message(value, "U", "Not u", "sing low-memory algorithms");
      set_flag_releasing(lmark_lowmem, value);
      break;
    }
    case 45: swap_landmark_axes(); break;
    case 46: report_landmark_precision(); break;
    case 47:
    case 48:
      lmark_confsample = first == 'c';
      out_printf("Considering %s for resampling and relative supports\n",
                 lmark_confsample ? "whole configurations" : "individual landmarks");
      break;
    case 49:
    case 50: set_termpoints(first == 't'); break;
    default: break;
  }
}

}  // namespace

// Prints the settings without running anything. With term points only, the lines on grid, frame,
// cells, shaking and nesting are left out, since no grid is used.
void print_landmark_settings() {
  out_newline_char();
  out_printf("   Settings for landmark optimization: ");
  out_newline();
  if (lmark_termpoints && lmark_termpoints_only) {
    out_printf("      Using term points only (no grid) for optimization\n");
  } else {
    out_printf("      Initially approximmating landmark positions with a %ix%i grid", lmark_cells, lmark_cells);
    out_newline();
    // The report also writes here: with term points off, a leftover "only" flag is cleared.
    if (!lmark_termpoints) lmark_termpoints_only = 0;
    out_printf("%sdding terminal points to initial grid", lmark_termpoints ? "      A" : "      Not a");
    out_newline();
    out_printf("%shrinking frame when approximmating landmark positions", lmark_shrink ? "      S" : "      Not s");
    out_newline();
    // With term points added to the grid, skipping is reported as off whatever its flag says.
    out_printf("%skipping cells when approximmating landmark positions",
               lmark_skip && !lmark_termpoints ? "      S" : "      Not s");
    out_newline();
    if (lmark_shake) out_printf("      Shaking grid %i times", lmark_shake);
    else out_printf("      Not shaking grid");
    out_newline();
    if (lmark_nest) out_printf("      Nesting sankoff %i times (window: %.4f cells)", lmark_nest, lmark_nest_window);
    else out_printf("      Not nesting sankoff grid");
    out_newline();
  }
  if (lmark_iterate) out_printf("      Using iterative-pass (max. iters. %i, cut %.8f)", lmark_maxiters, lmark_itercut);
  else out_printf("      Not using iterative-pass");
  out_newline();
  out_printf("\n   Settings for searches:\n      Using a tolerance margin of %.2f", error_margin * 100);
  print_error_stages(true);
  const bool refine = lmark_refine_depth && lmark_refine_iters;
  out_printf("      %sefining first guess with incremental fermat recalculation", refine ? "R" : "Not r");
  if (refine)
    out_printf(", %i nodes\n      from point of reinsertion, with up to %i iterations", lmark_refine_depth,
               lmark_refine_iters);
  out_newline();
  if (lmark_slow_wagner) out_printf("      Recalculating point positions at each iteration in Wagner trees\n");
  out_newline();
  if (lmark_maxprec != 0) out_printf("   Ignoring landmarks for which range is within %.6f\n", lmark_maxprec);
  out_printf("   To calculate total score, %s",
             lmark_inscale ? "rescaling moves within each landmark character"
                           : "all landmarks within a character equally weighted");
  out_newline();
  out_printf("   For resampling and support, %s",
             lmark_confsample ? "using entire configurations" : "using individual landmarks");
  out_newline();
  // A negative setting means automatic and not yet resolved, so the count last computed is shown
  // instead. Once set_thread_count has run with landmark characters in use, the setting holds the
  // number itself, for example 6 with 8 processors.
  const int n = lmark_threads >= 0 ? lmark_threads : thread_count;
  if (n >= 2) out_printf("   Using %i CPUs for tree searches", n);
  else out_printf("   Using a single CPU for tree searches");
  if (xthreads && n >= 2) {
    out_printf("; threads are always up\n");
    out_newline();
  } else {
    out_newline();
    out_newline();
  }
}

// Without landmark configurations in the matrix only maxpoints is accepted, as the other options
// work on data that are not there. Otherwise the options run in the order typed, and an unknown
// word aborts with the settings before it already changed.
void cmd_lmark() {
  if (config_count == 0) {
    if (peek_nonblank() != ';' && read_name() && prefix_match(token, "maxpoints") == 0) {
      const long long n = read_int();
      if (n < 1) err_abort("Give maximum number of points per configuration");
      lmark_maxpoints = n > 100000000 ? 100000000 : static_cast<int>(n);
      out_printf("Allowing up to %i points per landmark configuration\n", lmark_maxpoints);
      skip_to_char(';');
      return;
    }
    err_abort("No landmark characters in matrix");
  }
  int words = 0;
  for (;;) {
    const int c = peek_nonblank();
    // Stops at the semicolon without consuming it, and at the end of the input, where the
    // character is zero or negative.
    if (c == ';' || c <= 0) break;
    if (!read_name()) break;
    ++words;
    // The word is copied because token is the shared buffer that read_name fills, and the copy
    // stays the same whatever is read next.
    const std::string word = token;
    const int option = match_option(word.c_str());
    if (option == 0) err_abort("Unrecognized landmark option:", word.c_str());
    run_option(option, word[0]);
  }
  // The bare command does the same as its map option.
  if (words == 0) report_lmark_map();
}
