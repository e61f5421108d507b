// The `lmark` command: landmark settings, reports and data edits.
#pragma once
#include <vector>

void cmd_lmark();
void print_landmark_settings();

// Reports (`lmark map`, `lscores`, `multimap`, `precision`).
void report_lmark_map();
void report_landmark_scores();
void report_multimap();
void report_landmark_precision();
double axis_precision(double extent);

// Data subcommands.
void print_landmark_dims_table();
void print_landmark_numlands_table();
void list_landmark_chars();
void define_landmark_connections();
void set_ambiguity_choices();
void swap_landmark_axes();
void rescale_landmarks();
void set_landmark_factors();
void set_landmark_weights();
// `lmark usmin`.
void set_landmark_minima();

// Groups of "+" or "-" and letters that switch the elements views draw
// (lmark_lines); alias_a accepts "a" for the overlap too (lmbox).
void read_line_switches(bool alias_a);

// Releases the tree-optimisation and search-memory locks, so that the
// landmark records are prepared again before the next scoring.
void release_landmark_preparation();

// The chosen landmark characters and points of a group: a character list
// (default all; non-landmark characters warned about once), then an
// optional "/" and point list (default all points).
struct LandmarkSelection {
  std::vector<signed char> chars;   // per character
  std::vector<signed char> points;  // per point number
  bool chosen(int c, int p) const;
};
LandmarkSelection read_landmark_selection(bool& warned);
