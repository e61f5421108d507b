// The progress line and window of searches, and the once-a-second round of
// auto-save, time-out and user polling that stops a search softly.
#pragma once
#include <cstdint>

// Tags of the progress line, indexed by search_algorithm.
inline constexpr int algorithm_tag_count = 13;
inline const char* const algorithm_tags[algorithm_tag_count] = {
    "WAG", "SPR", "TBR", "SECT", "DRIFT", "RAT", "FUSE", "PINON", "HYB", "REB", "CSS", "RSS", "XSS"};
enum SearchAlgorithm : int {
  algo_wagner = 0,
  algo_spr = 1,
  algo_tbr = 2,
  algo_sectorial = 3,
  algo_drift = 4,
  algo_ratchet = 5,
  algo_fuse = 6,
  algo_pinon = 7,
  algo_hybrid = 8,
  algo_rebuild = 9,
  algo_css = 10,
  algo_rss = 11,
  algo_xss = 12,
};

// Set by each search command: 1 when report_on or one of the three intervals
// of the `report` command is set; 0 = silent.
inline int report_active = 0;
// The value report_active takes at the start of a search.
int search_report_wanted();
// Set by prepare_search: the first report prints the header.
inline int first_report_pending = 1;
// The window was closed during a pause: the header is not printed again.
inline int header_suppressed = 0;
// Clock (ms) of the last once-per-second round.
inline uint64_t last_report_clock = 0;
// While set (the perturbation of a traditional ratchet) no score is shown.
inline int traditional_ratchet_phase = 0;
// Percent of taxa added, shown while Wagner trees are built outside xmult
// (-1 = none).
inline int wagner_percent = -1;
// Set by a command that keeps best_score to itself.
inline int best_score_update_off = 0;
// The last line the report built (what the window shows).
inline char progress_line[160] = "";
// The replications the running search means to do (0 = open): the
// terminal's progress row counts them and tells the time left.
inline int replications_planned = 0;
// Set while the search progress window is open.
inline int search_window_open = 0;

// score -1.0 = none; force 1 prints the line.
void report_search_progress(double score, int force);
// The rearrangement count with "," between groups of three digits.
const char* rearrangements_text();
const char* replication_text();
const char* wagner_percent_text();
void close_progress_window();
// Resets the report state at the start of a search.
void reset_progress_report();
// Says, once per search, that the tree buffer was full and how to raise it.
void note_full_tree_buffer();
inline int full_buffer_noted = 0;
