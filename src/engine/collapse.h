// Collapse rules: which branches of a tree the data support, the one current
// collapse routine that every caller asks, and the `collapse` command.
//
// Rule numbers (what set_collapse_rule takes and get_collapse_rule returns):
// 0 none; 1 collapse when the maximum possible length of the branch is 0
// (the user's "rule 3"); 2 "amb", collapse when ancestor and descendant have
// identical final sets; 3 collapse when the minimum possible length is 0 (the
// user's "rule 1", the rule at start); 4 the expansive rule 4; 5 and 6
// swap-collapsing with SPR and TBR.
#pragma once
#include <cstdint>

enum CollapseRule : int {
  collapse_none = 0,
  collapse_max_length = 1,  // the user's "rule 3"
  collapse_user_rule3 = 1,
  collapse_amb = 2,
  collapse_min_length = 3,  // the user's "rule 1"
  collapse_user_rule1 = 3,
  collapse_rule_4 = 4,
  collapse_spr = 5,
  collapse_tbr = 6,
};

// Every collapse routine: for each internal node n from ntax to
// tree[ntax] - 1, marks[n] = 1 when the branch below n is kept, 0 when it
// collapses; marks[ntax] = 1. excluded (null or one byte per taxon, above 0
// excludes) makes the rule judge the tree as it will be once those taxa are
// pruned. Rule 4 writes no marks: it rewrites the tree and appends trees to
// the tree buffer.
using CollapseRuleFn = void (*)(int* tree, int* marks, const signed char* excluded);

void collapse_rule_none(int* tree, int* marks, const signed char* excluded);
void collapse_rule_max_length(int* tree, int* marks, const signed char* excluded);
void collapse_rule_amb(int* tree, int* marks, const signed char* excluded);
void collapse_rule_min_length(int* tree, int* marks, const signed char* excluded);
void collapse_rule4(int* tree, int* marks, const signed char* excluded);

// Collapsing by swapping needs the swappers of the searches: the search
// layer fills these at start-up (the interpreter's set-up checks every
// slot). The engine only installs the two rules; the tree commands call
// the rest.
struct SwapCollapsing {
  // Rules 5 and 6.
  CollapseRuleFn rule_spr = nullptr;
  CollapseRuleFn rule_tbr = nullptr;
  // The set-up of tree scoring for swap-collapsing the stored trees; refuses,
  // before any tree is touched, a stored tree that does not hold exactly the
  // active taxa.
  void (*begin)() = nullptr;
  // The Bremer form, always by TBR: for every internal node of the tree
  // (full numbering) bremer_abs_costs receives the smallest score difference
  // of an accepted rearrangement that breaks its group and bremer_rel_costs
  // the relative fit difference recorded with it (bremer_unset where none
  // did). relative 2 turns both into the combined support (a fraction).
  void (*bremer)(int* tree, const signed char* excluded, int relative) = nullptr;
};
inline SwapCollapsing swap_collapsing;

// The swappers of auto-weighted optimisation, of landmark characters and of
// individual implied weights in complexes keep the trees they reach in the
// tree buffer and report no moves to the swap-collapsing hooks: while one
// of them is in force this names it ("under auto-weighted optimization",
// "with landmark characters", ...), otherwise it is null. Swap-collapsing,
// move counts and Bremer supports by TBR fall back or refuse then.
const char* swapper_without_move_reports();
// Rules 5 and 6 where the swappers report no moves: collapses the tree by
// the widest rule of sets instead, with a note the first time, and returns
// true; returns false (and changes nothing) where the swappers can judge it.
bool collapse_by_sets_instead_of_swapping(int* tree, int* marks, const signed char* excluded);

inline CollapseRuleFn collapse_rule_fn = collapse_rule_min_length;
// Settings of the `collapse` command read by searches and consensus.
inline int auto_collapse_searches = 0;
// temp_collapse (1 at start) is declared with the engine interface.
// The rule number as of the last `collapse` command.
inline int collapse_rule_number = 3;
// 0 normally; 1 inside swap-collapsing, 2 inside its Bremer form.
inline int swap_collapse_mode = 0;
inline int* swap_collapse_marks = nullptr;
// Per-taxon exclusion flags read by the keep hook of swap-collapsing; set by
// `condense` too.
inline const signed char* collapse_excluded_taxa = nullptr;

// Installs the routine of 0 to 6 (other numbers change nothing); returns n.
int set_collapse_rule(int n);
int get_collapse_rule();
// Rules 1 and 2 judge a branch by the possible changes on it, which a
// character of constant length shows where cells are missing or
// polymorphic: the search packing keeps such characters (and the states
// found in one taxon) while one of them is installed.
inline bool collapse_rule_needs_every_character(int n) { return n == 1 || n == 2; }
// 100 + the installed number; 0 when the pointer is none of the seven.
int collapse_rule_dialog_id();
// The installed rule in parentheses, without ending the line.
void print_collapse_rule();

// The state sets that the set rules compare, as left by an optimisation of
// the tree: per node a row of packed words (rp_words2 words of 2-bit fields,
// then 4-bit words up to rp_words) and a row of cells of cell_width bytes
// (a continuous cell holds its minimum in the low 16 bits, its maximum in the
// high 16). down_* are the down-pass sets (read by rule 1 only), final_* the
// final sets. chars lists the characters tested cell by cell, in the order
// tested; continuous[c] is non-zero for continuous characters.
struct CollapseSets {
  int rp_words2 = 0;
  int rp_words = 0;
  const uint32_t* const* rp_down = nullptr;
  const uint32_t* const* rp_final = nullptr;
  int cell_bytes = 2;
  const unsigned char* const* cells_down = nullptr;
  const unsigned char* const* cells_final = nullptr;
  const int* chars = nullptr;
  int char_count = 0;
  const unsigned char* continuous = nullptr;
  // The tree was scored with landmark characters: their moves support too.
  bool landmarks = false;
};
// Whether the branch between node k and its ancestor a is supported under
// set rule 1, 2 or 3.
int branch_support(int rule, const CollapseSets& sets, int k, int a);
// Steps 5 to 8 of the set rules on given sets: writes the marks of every
// internal node (with exclusion, the nearest surviving ancestor is compared).
void marks_from_sets(int rule, const int* tree, int* marks, const signed char* excluded, const CollapseSets& sets);

void cmd_collapse();
