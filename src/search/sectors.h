// Sectorial searches (`sectsch`): parts of a tree are cut out, searched as
// reduced data sets of their own (sector_data.h) and put back when a better
// (or, on request, an equally good) arrangement is found. The settings are
// shared with the combined search and its dialogs.
#pragma once
#include "interp/run_state.h"

// Sector choice.
enum SectorKind : int {
  sector_random = 1,      // RSS
  sector_constraint = 2,  // CSS
  sector_exclusive = 3,   // XSS
  sector_centred = 4,     // DSS
};

struct SectorSettings {
  int levels = 0;  // deepest level of sectors with user instructions
  int kind = sector_random;
  int xss_global = 4;
  int chkroot = 0;
  int xss_min_chunks = 8, xss_max_chunks = 12;
  int xeven = 0;
  int xss_rounds = 2;
  int minfork = 10, maxfork = 1000;
  int fuse_rounds = 0;
  int slack = 0;
  int minsize = 45, maxsize = 45;
  int increase = 100;
  int moveon = 0;
  int selection_divisor = 50;
  int user_selection_count = 0;
  int user_selections[30] = {};
  int gocomb = 0;
  int combstarts = 4;
  int godrift = 75;
  int css_rounds = 3;
  int starts = 3;
  int global = 10;
  int dglobal = 10;
  int drift_cycles = 6;
  int equals = 0;
  double findscore = 0.0;
  int keepall = 1;
  int xbuffer = 1;
  int track = 0;
};
inline SectorSettings sector_settings;
inline constexpr int max_user_selections = 30;
inline constexpr int max_xss_chunks = 32;

// Strict checking of Sankoff characters in the reduced data of sectors.
inline int safesank = 1;
// The tree named by `tree N` (-1: all trees); lasts one command.
inline int sector_single_tree = -1;
inline int dss_centre = 0, dss_diameter = 0;
// The largest sector (terminals) searched in the separate buffer, where
// only the sector and its ancestors are scored again after a substitution.
inline int sector_buffer_terms = 0;
// The size a run takes for `sector_buffer_terms` on the packing in memory:
// half the packed taxa, none while character links exist.
int packing_sector_buffer_terms();
// The best score of the whole tree while user instructions run at level 0.
inline double grand_best = 2100000000.0;
// Set when the running `sectsch` gave instructions for each sector; lasts
// one command.
inline int sector_user_instructions = 0;
// The stored instructions of a level (ending with ";", a byte 1 and a zero
// byte); empty when none were stored.
const char* sector_instruction_text(int level);

// Back to the whole data set after an error.
void leave_sector_levels();
// Allocates the per-level buffers of sectorial searches (the last step of
// allocate_data_set); nothing while `levels` is 0.
void alloc_sector_levels();
// The expression `grandscore`: -1 at level 0.
double grandscore_value();

// The choosers: each improves `tree` (packed numbering, the search packing
// in force) and returns its score.
double search_random_sectors(int* tree);
double search_exclusive_sectors(int* tree);
double search_constraint_sectors(int* tree);
double search_centred_sector(int* tree);
// Terminals of the last centred sector (for the summary of `sectsch`).
inline int sector_terminal_count = 0;

void print_sector_settings();
int parse_sectsch_options();
