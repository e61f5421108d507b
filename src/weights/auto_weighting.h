// Auto-weighted optimisation: every kind of transformation of a character
// (from state a to state b) is charged by how often it occurs on the tree,
// through the concave function of implied weighting: the first two
// occurrences cost the prior cost each, every further one less than the one
// before. A character's score is the total under its cheapest
// reconstruction; a tree's score is the weighted sum over the characters.
// The mode is switched on by `kimp +` (aw_on, with kimp_on).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// The settings of the mode; each field has the name of its `slfwt` option.
struct AwSettings {
  int exops = 5;           // below this many states every transformation is allowed
  int setlim = 4;          // state sets of nodes delimited beforehand from this many states
  int maxdist_above = 6;   // distance rule: counted nodes towards the terminals
  int maxdist_below = 3;   // distance rule: counted nodes towards the root
  int maxrepeat = 8;       // chains of this many sister branches of one state are fixed
  int useminset = 0;       // possible states from the final sets under prior costs
  int polymorphisms = 0;   // 1: polymorphic terminals are treated as missing entries
  int verbose = 0;         // one line per character optimised
  unsigned int timeout = 3600;  // seconds per character's search; 0 = no limit
  double tolerance = 1e-10;     // scores closer than this are equal
  double errmargin = 0.5;       // margin above the best score re-checked during swapping
  int autotune = 1;             // 0 fixed margin; 1 grows during a swap; 2 and keeps it
  int maxtbr = 5;               // rerooting depth of clipped clades under TBR
  unsigned int backbuf = 0;     // trees remembered by the swapper to detect cycles
  int quickrat = 1;             // ratchet and drift skip swapping perturbed trees of best score
};
inline AwSettings aw_settings;

// The command `slfwt`: reads its options and changes aw_settings.
void cmd_slfwt();

// Refuses data that the mode cannot handle (active continuous or landmark
// characters, more than 16 states, a user weighting function that is not
// convex or lineal) and builds the cost table for trees of `terminals`
// terminals. Nothing is done while aw_on is 0.
void aw_check_data(int terminals);

// Rebuilds the cost table when the concavity or the weighting function
// changed since it was built, or when it is too short for the trees.
void aw_ensure_cost_table(int terminals);
// The cost of n occurrences of one transformation (prior cost 1), n from 0
// to the number of nodes of the trees the table was built for.
double aw_cumulative_cost(int n);

// The score of character c on a binary tree (a parent vector in the full
// numbering: terminals 0 .. ntax - 1, the root at ntax holding the node
// count; absent terminals have parent 0). Writes the score into the
// character's fit and its steps (count x prior cost of the transformations
// of the best reconstruction); returns the score, unweighted. With
// write_cells the best reconstruction is written into the cells of the
// internal nodes (the reports read it there).
double aw_score_char(const int* tree, int c, bool write_cells = false);
// Over the reconstructions of character c within the tolerance of its best
// score on tree, the smallest (direction '-') or the largest number of
// transformations from a state of from_set to a state of to_set; 0 for an
// inactive character.
int aw_count_transformations(int direction, int c, uint32_t from_set, uint32_t to_set, const int* tree);
// The best reconstruction that the last aw_score_char found: the state of
// every node of the tree it scored (-1 where nothing is observed anywhere
// above or below; a subtree without observations takes its parent's state),
// the count of every transformation and the prior costs.
struct AwReconstruction {
  int nstates = 0;
  std::vector<int> state;
  int count[16][16] = {};
  int cost[16][16] = {};
};
void aw_last_reconstruction(AwReconstruction& out);
// The score of the transformation counts under the cost table.
double aw_counts_score(const int (&count)[16][16], const int (&cost)[16][16], int nstates);
// Lists the reconstructions of character c on tree within the tolerance of
// its best score: each is written into the cells of the internal nodes and
// handed to visit with its score and transformation counts (indexed by
// from-state, to-state); visit returns 0 to end the listing. Returns 0 when
// the listing was ended so, 1 otherwise. The cells get their own back.
using AwReconstructionVisitor = std::function<int(double score, const int (&count)[16][16])>;
int aw_list_reconstructions(const int* tree, int c, const AwReconstructionVisitor& visit);
// The weighted sum over the active characters; inactive ones get fit 0.
// Refuses polytomous trees.
double aw_score_tree(const int* tree);

// Searches for one character that reached the time limit since the counter
// was last cleared; the scoring commands note them once.
inline int aw_timed_out_chars = 0;
// Searches of characters that ran into the time limit (every one, also
// when their scores are remembered), and scores taken from memory.
inline long long aw_time_limits_reached = 0;
inline long long aw_scores_remembered = 0;

// As aw_score_char (fit and steps written alike), but a character scored
// before on a tree of the same shape over the terminals that observe it,
// with the same cells, costs and settings, takes the score found then
// (also when that search was cut by the time limit, which is noted again).
double aw_score_char_remembered(const int* tree, int c);
// Whether the last score given by aw_score_char or aw_score_char_remembered
// came from a search cut by the time limit, and whether it was taken from
// memory (then aw_last_reconstruction does not describe it).
inline bool aw_last_cut = false, aw_last_remembered = false;
// Forgets the remembered scores.
void aw_forget_scores();

// Prints the note on time-limited scores when some were cut, and clears the
// counter.
void aw_note_time_limits();
