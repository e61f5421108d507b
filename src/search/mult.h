// Replicated searches (`mult`): N replications, each a Wagner tree built by a
// random or selected addition sequence, then improved by branch swapping,
// with up to `hold` trees kept per replication. The settings are also read
// by the Wagner builds and by the combined search driver.
#pragma once

// The swapper each replication uses.
enum MultSwapper : int {
  mult_no_swapper = 0,  // Wagner trees only
  mult_spr = 1,
  mult_tbr = 2,
};

// A look-ahead of this value means all active taxa.
inline constexpr int lookahead_all = 1000000000;
// The most replications one run may ask for.
inline constexpr int max_mult_reps = 100000;

// Selected-sequence kinds.
enum SelectedKind : int {
  selected_max_difference = 0,  // sas: largest difference best/worst location
  selected_closest = 1,         // cas: closest taxa first
  selected_furthest = 2,        // fas: furthest taxa first
};

struct MultSettings {
  int mult_swapper = mult_tbr;
  int ratchet_iterations = 0;  // per replication, 0 = none
  int drift = 0;
  int keepall = 0;             // keep the trees of all replications
  int hold = 10;               // trees kept per replication
  int reps = 10;
  int informative_lookahead = 0;  // ias
  int selected_lookahead = 0;     // sas, cas, fas
  int selected_kind = selected_max_difference;
  int outfreq = 0;   // read by the TBR swappers
  int wcluster = 0;  // taxa from which Wagner trees use node clusters (0 = never)

  bool operator==(const MultSettings&) const = default;
};
inline MultSettings mult_settings;

// The iterations that `mult ratchet` takes from the ratchet's settings.
inline int ratchet_iteration_setting = 50;

// Reads the option words after "=" or ":"; returns the number read.
int parse_mult_options();
// The settings report of "mult:;" and "mult=;".
void print_mult_settings();
// save = 1 copies the swapper, ratchet iterations, drift flag, hold, the
// selected look-ahead and reps aside; 0 puts them back.
void keep_mult_settings(int save);
void cmd_mult();
