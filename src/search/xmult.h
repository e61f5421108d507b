// The combined search (`xmult`): passes of replications (a Wagner tree, SPR,
// TBR, constraint-based, random and exclusive sectorial searches,
// rebuilding, ratchet and drift), each pass improved by tree fusing or
// hybridization until it reaches the target score, until the best score has
// been hit often enough or the strict consensus of the trees found has
// stopped changing. The search levels derive most of the settings from one
// number and the number of taxa.
#pragma once
#include <vector>

struct XmultSettings {
  int filter = 0;          // unsuccessful fusing cycles before the pass's worse trees are dropped (0 = never)
  int hit_count = 0;       // passes counted as hits in the running or last search
  int hybrid = 0;          // improve the trees of a pass by hybridization
  int picktype = 0;        // choose fusing or hybridization by the fusability score
  double pickfactor = 1.5;      // a score below this picks hybridization
  double hybrid_factor = 5.0;   // replications x this before hybridization is picked
  int rebuild = 0;         // rebuild cycles in each replication
  int consense = 0;        // stabilizations of the strict consensus needed (0 = not used)
  int confactor = 75;      // percent of the hits since the last stabilization to the next check
  int conmax = 12;         // most hits between two checks (0 = no maximum)
  double targetscore = -1.0;   // negative = none
  int rss = 1, css = 1;
  int autoconst = 1;       // 0 off; 1, 2, 3: after the Wagner tree, SPR or TBR
  int ratchet = 0;         // ratchet iterations per replication
  int drift = 5;           // drift cycles per replication
  int xss = 0;
  int fuse = 1;            // rounds of fusing (0 = none)
  int replications = 4;    // replications at the start of every pass
  int hits = 1;
  int update = 1;          // a better score becomes the new target
  double giveupscore = -1.0;   // negative = none
  int retouch = 0;
  int xmix = 0;
  int prvmix = 0;
  int keepall = 0;
  int hold = 1;            // trees kept per replication
  int chklevel = 0;        // passes between re-checks of the search effort (0 = never)
  int conbase = 10;
  int dumpfuse = 0;
  int multiply = 1;
  int gfuse = 0, hfuse = 0;
  double level = 0.0;
  double level_step = 0.25;
  int level_step_additive = 0;
  int verbose = 0;
};
inline XmultSettings xmult_settings;

// The two lines of the progress window while xmult runs.
inline char xmult_status_1[64] = "";
inline char xmult_status_2[64] = "";
// The replication the combined search builds, counted from 0 over all its
// passes (the progress window's replication; -1 = none yet).
inline int xmult_replication = -1;

// Reads the options after "=", ":" or "/" (the character itself comes
// first); 1 when an option word or a "/" list was read, 0 when the
// settings report was printed. A "/" taxon list leaves one flag per taxon
// of the data set in excluded (the taxa left out of the consensus of the
// stability test); excluded stays empty without one.
int parse_xmult_options(std::vector<signed char>& excluded);
void print_xmult_settings();
// The settings of a search level (0 to 10) for a number of taxa.
void search_level_params(double level, double taxa);
void set_sector_level_values(double minsize, double maxsize, double global, double dglobal, double divisor);
// The re-check during a search: extra cycles e over the period p; a: the
// replications may change.
void adjust_search_level(int extra, int period, int scale_replications);

// After every data read: the ratchet's and drift's substitutions and the
// settings of level 1.5 for ntax taxa; no target or give-up score.
void set_default_search_level();
// The note that the tree buffer is full; sets stop_state to 2.
void note_tree_buffer_full();

void cmd_xmult();
