// Tree fusing: two trees that share a group can exchange the resolution
// inside it; where one tree resolves the group more cheaply the other takes
// that resolution over. The engine fuse_trees takes a work tree, tries the
// exchanges with every other tree of a list and adds the improved work tree
// to the list, round after round. The command `tfuse` runs it on stored
// trees, and its manual form grafts one group of a tree into another.
#pragma once

// The settings of fusing and of hybridization (one record per process,
// never reset by reading data).
struct FuseSettings {
  int equals = 0;        // accept exchanges of equal score
  int rounds = 5;        // fusing rounds (at least 1)
  int beststart = 1;     // the first round starts from the best tree (else a random one)
  int keepall = 1;       // tfuse keeps every tree, grouping the new ones; off: only the best
  int minfork = 3;       // children a group's consensus node needs to be exchanged (at least 2)
  int choose = 0;        // only the best exchange of a pass, each having to beat the last
  int swap = 1;          // TBR on the work tree after a round with exchanges
  int xroot = 0;         // random rerootings tried with each donor
  int hybrid_sample = 5; // unshared taxa a piece of hybridization first tolerates
  int hybridize = 0;     // tfuse hybridizes instead of fusing
  int hybrid_rounds = 1;
  int hybrid_keep = 50;  // trees each hybridization round passes to the next
  int hybrid_count = 1000;  // hybridizations per round
  int autostop = 3;      // rounds without improvement that end hybridization (0 = never)
  int replace = 1;       // better hybrids replace their parents
  int picktype = 0;      // tfuse chooses the algorithm by the score F
  double picktype_threshold = 1.5;
  int clog = 15;         // with replace: cut the list grown past (clog + 1) times its input
  int repeat = 0;        // repeat the pass with the same donor until it exchanges nothing

  bool operator==(const FuseSettings&) const = default;
};
inline FuseSettings fuse_settings;

// 0 off; 1 while tfuse runs with keepall; 2 once a source tree was marked.
inline int fuse_mark_state = 0;
// Slot record of the list's first tree (-1: the list has no slot records).
inline int fuse_slot_base = -1;
// Set by callers that want the engine not to reseed the generator.
inline int fuse_keep_seed = 0;
// Rounds done by the last run of fusing or hybridization.
inline int fuse_round = 0;

// Stops the command with "Unidentified string in %s options: %s".
[[noreturn]] void refuse_unknown_option(const char* set_name, const char* word);

// Fuses the *count trees of list (search numbering, complete and binary);
// list must have room for `rounds` more vectors, which the engine writes
// and counts into *count when it keeps them. Stops at a score at or below
// target when target > 0. Returns the best score. The search data must be
// prepared.
double fuse_trees(int* count, int** list, double target, int rounds);
// One exchange pass: W receives the groups of D that make it better.
// Returns the number of exchanges made.
int exchange_groups(int* W, int* D);
// 1 when tree n of the list equals none of the trees before it.
int fused_tree_is_new(int** list, int n);
// The score F with which picktype chooses fusing (F at or above the
// threshold) or hybridization.
double fusability_score(int** list, int n);
int count_fusable_groups(int* t1, int* t2);
void mark_fuse_source(const int* tree);

// The manual commands graft and cross trees in the full numbering: while
// one of these lives, the packed counts are those of the full numbering.
struct FullNumberingCounts {
  int taxa, nodes;
  FullNumberingCounts();
  ~FullNumberingCounts();
  FullNumberingCounts(const FullNumberingCounts&) = delete;
  FullNumberingCounts& operator=(const FullNumberingCounts&) = delete;
};

void cmd_tfuse();
