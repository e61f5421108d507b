#include "search/search_progress.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/auto_save.h"
#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "engine/search_engine.h"
#include "interp/command_loop.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/progress_row.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/search_progress_view.h"
#include "search/search_state.h"
#include "search/xmult.h"
#include "trees/resampling.h"

namespace {

// The time-out, the auto-save and the user's interruption: the round that
// stops a search softly. Returns 1 when the search is to stop.
int once_a_second_round() {
  stamp_clock(&last_report_clock);
  if (auto_save_on) auto_save_trees();
  if (timeout && check_timeout()) return 1;
  poll_user(1);
  return stop_state != 0;
}

// The fields of one progress line, as the window shows them too.
struct LineParts {
  char score[40] = "";
  char best[40] = "";
  const char* tag = "";
  int shown_slot = 0;
};

// The progress line of the search (beginning with "\r") for the score of
// the tree at hand.
void format_progress_line(double score, char* line, size_t size, LineParts& parts) {
  // score_text shares one buffer: each text is copied before the next call.
  std::snprintf(parts.score, sizeof parts.score, "%s", score_text(score));
  std::snprintf(parts.best, sizeof parts.best, "%s", score_text(best_score));
  parts.tag = search_algorithm >= 0 && search_algorithm < algorithm_tag_count ? algorithm_tags[search_algorithm] : "";
  // A swap may drop the tree it started from (a duplicate, or beyond a
  // better bound) and the trees after it: the slot shown is then the last
  // one left, never one past the count. A Wagner tree being built is not
  // counted yet.
  int shown_slot = current_tree_slot;
  if (search_algorithm != algo_wagner && ntrees > 0 && shown_slot >= ntrees) shown_slot = ntrees - 1;
  parts.shown_slot = shown_slot;
  int used = 0;
  if (xmult_running || search_algorithm == algo_rebuild)
    used = std::snprintf(line, size, "\r%-5s %-5s %6i           %-11s", replication_text(), parts.tag,
                         current_tree_slot, parts.score);
  else
    used = std::snprintf(line, size, "\r%-5s %-5s %6i of %-6i %-11s", replication_text(), parts.tag, shown_slot,
                         ntrees, parts.score);
  if (used < 0 || used >= static_cast<int>(size)) used = static_cast<int>(size) - 1;
  if (search_algorithm == algo_wagner && !xmult_running && wagner_percent >= 0)
    std::snprintf(line + used, size - static_cast<size_t>(used), " %-12s %-10s    %3s    ", parts.best,
                  elapsed_hms(), wagner_percent_text());
  else
    std::snprintf(line + used, size - static_cast<size_t>(used), " %-12s %-10s %-13s", parts.best, elapsed_hms(),
                  rearrangements_text());
}

// At a terminal the search's line is rewritten in place: with the
// replications done of those planned and the time left, when the search
// knows how many it runs. A loop around the search (resampling, Bremer
// supports) shows its own row instead.
void draw_search_row(double score) {
  if (refresh_loop_row()) return;
  if (report_active == 0 || resampling_active || first_report_pending) return;
  char line[sizeof progress_line];
  LineParts parts;
  format_progress_line(score, line, sizeof line, parts);
  std::string row = line + 1;
  while (!row.empty() && row.back() == ' ') row.pop_back();
  const int done = current_replication;
  if (replications_planned > 0 && done >= 0 && done <= replications_planned) {
    char count[96];
    std::snprintf(count, sizeof count, "  (rep. %i of %i", done + 1 > replications_planned ? done : done + 1,
                  replications_planned);
    row += count;
    if (done > 0) {
      const double per_rep = static_cast<double>(clock_ms() - search_start_clock) / done;
      row += ", " + hms_text(static_cast<uint64_t>(per_rep * (replications_planned - done))) + " left";
    }
    row += ")";
  }
  draw_progress_row(row);
}

bool iteration_header() {
  return search_algorithm == algo_drift || search_algorithm == algo_ratchet || search_algorithm == algo_rebuild;
}

}  // namespace

int search_report_wanted() {
  // Each interval may be as large as INT_MAX: they are tested, not added.
  return report_on || status_every_secs || status_every_trees || status_every_reps ? 1 : 0;
}

void reset_progress_report() {
  first_report_pending = 1;
  header_suppressed = 0;
  progress_line[0] = 0;
  report_active = search_report_wanted();
  full_buffer_noted = 0;
  replications_planned = 0;
}

void note_full_tree_buffer() {
  if (full_buffer_noted) return;
  full_buffer_noted = 1;
  out_printf("Note: the tree buffer was full (%i trees), so the search may have missed trees;\n"
             "\"hold N;\" makes room for N trees.\n",
             search_capacity > 0 ? search_capacity : maxtrees);
}

void report_search_progress(double score, int force) {
  if (traditional_ratchet_phase) score = -1.0;
  if (progress_row_due()) draw_search_row(score);
  bool opening_window = false;
  if (report_active == 0 || resampling_active) {
    if (first_report_pending) {
      first_report_pending = 0;
      once_a_second_round();
      return;
    }
  } else if (first_report_pending) {
    if (!header_suppressed) {
      out_string(iteration_header()
                     ? "Iter. Algor.     Tree        Score       Best Score   Time       Rearrangs.\n"
                     : "Repl. Algor.     Tree        Score       Best Score   Time       Rearrangs.\n");
      // Out now, so that at a terminal the live row stands under it.
      out_flush();
    }
    opening_window = report_on != 0;
    stamp_clock(&last_report_clock);
    first_report_pending = 0;
  }
  if (status_every_secs && seconds_since(search_start_clock) >= status_every_secs) {
    force = 1;
    stamp_clock(&search_start_clock);
  } else if (!force && !opening_window) {
    // A Stop or Esc in the window program is taken at once, not a second later.
    if (seconds_since(last_report_clock) < 1.0 && !platform_input_waiting()) return;
    if (once_a_second_round()) return;
  }
  if (score >= 0 && !best_score_update_off && (best_score < 0 || score < best_score)) best_score = score;
  if (report_active == 0 || resampling_active) return;

  char line[sizeof progress_line];
  LineParts parts;
  format_progress_line(score, line, sizeof line, parts);
  const char* score_part = parts.score;
  const char* best_part = parts.best;
  const char* tag = parts.tag;
  const int shown_slot = parts.shown_slot;
  std::memcpy(progress_line, line, sizeof line);
  if (force) {
    // Without the "\r" the row is drawn with: a file or pipe gets a plain line.
    out_strings(line + 1);
    out_newline();
    flush_log();
  }
  if (opening_window) {
    search_window_open = 1;
    // The console has no progress window: the line above is all it shows.
    if (from_gui) search_progress_view.open();
  } else if (!report_on) {
    return;
  }
  if (!search_window_open) return;
  char tree_field[40];
  if (xmult_running)
    std::snprintf(tree_field, sizeof tree_field, "%i", current_tree_slot);
  else
    std::snprintf(tree_field, sizeof tree_field, "%i of %i", shown_slot, ntrees);
  // The combined search's line counts passes; its window shows the
  // replication being built, as the traditional search's does.
  char replication_field[16];
  if (xmult_running && xmult_replication >= 0)
    std::snprintf(replication_field, sizeof replication_field, "%i", xmult_replication);
  else
    std::snprintf(replication_field, sizeof replication_field, "%s", replication_text());
  const std::string values[7] = {replication_field, tag, tree_field, score_part, best_part, elapsed_hms(),
                                 rearrangements_text()};
  // The two status lines belong to the combined search while it runs.
  search_progress_view.fill(values, xmult_running ? xmult_status_1 : nullptr, xmult_running ? xmult_status_2 : nullptr);
}

const char* rearrangements_text() {
  static char text[40];
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(rearrangement_counter));
  const int n = static_cast<int>(std::strlen(digits));
  int o = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) text[o++] = ',';
    text[o++] = digits[i];
  }
  text[o] = 0;
  return text;
}

const char* replication_text() {
  static char text[16];
  if (current_replication < 0) return "---";
  std::snprintf(text, sizeof text, "%i", current_replication);
  return text;
}

const char* wagner_percent_text() {
  static char text[16];
  std::snprintf(text, sizeof text, "%i%%", wagner_percent);
  return text;
}

void close_progress_window() {
  if (resampling_active || search_progress_meter || first_report_pending || !report_on) return;
  search_window_open = 0;
  search_progress_view.destroy();
}

void hide_progress_window() {
  if (search_running && !resampling_active) {
    if (first_report_pending || search_progress_meter) return;
    search_window_open = 0;
    search_progress_view.destroy();
    first_report_pending = 1;
    header_suppressed = 1;
    return;
  }
  progress_end();
}
