// Scoring of given trees character by character: the per-character
// routines of each cell width (down-pass with steps and fit, up-pass with
// final sets) and the entry points that score a whole tree, polytomies and
// absent taxa included.
#pragma once
#include <cstdint>

struct CharRecord;

// Score one character on a tree (weighted score; steps, fit and down-pass
// sets left behind), and turn its down-pass sets into final sets.
using CharScoreRoutine = double (*)(const int* tree, int c);
using CharReconstructRoutine = void (*)(const int* tree, int c);
inline CharScoreRoutine score_char_slot = nullptr;
inline CharReconstructRoutine reconstruct_char_slot = nullptr;

double score_char_width1(const int* tree, int c);
double score_char_width2(const int* tree, int c);
double score_char_width4(const int* tree, int c);
void reconstruct_char_width1(const int* tree, int c);
void reconstruct_char_width2(const int* tree, int c);
void reconstruct_char_width4(const int* tree, int c);

// Installs the pair of routines of the current cell width; every data reader
// calls it once the symbol table is built and before any tree is scored.
void select_width_routines();

// Weight x fit of an additive or recodable Sankoff character under implied
// weighting, one table value per binary threshold that changes.
double additive_binary_fit(int c, const int* tree);
// Binary threshold codes of the terminals (bit i: threshold i can take
// binary state 1 in one, state 0 in zero).
void code_additive_terminals(uint32_t* one, uint32_t* zero, int c);
void code_recodable_terminals(uint32_t* one, uint32_t* zero, int c);

// Branch-length report of continuous characters: while record_cont_changes
// is set, the up-pass writes per node the largest increase and decrease
// (units of 0.001) along the branch to its parent.
inline int record_cont_changes = 0;
inline int* cont_max_increase = nullptr;
inline int* cont_max_decrease = nullptr;
void record_cont_change(int parent, int node, int a, int b, int c);

// The matrix row of the outgroup taxon (kept by the scoring).
inline unsigned char* outgroup_row = nullptr;

// Set by a caller so that the next score_tree_by_chars gives inactive
// characters 0 without running their routines; always cleared by it.
inline int skip_inactive_once = 0;
// Score of the characters scored through complexes on the last tree.
inline double complex_score = 0.0;

// The tree's length (equal weights) or fit (implied weighting); leaves every
// character's steps and fit in its record.
double score_tree_by_chars(const int* tree);
// Every character through its width routine, packed ones included.
void score_chars(const int* tree);
// Final sets of every character; needs score_chars on the same tree first.
void reconstruct_chars(const int* tree);
// Final sets of all characters; needs score_tree_by_chars on the same tree
// first (it reuses the packed down-pass sets).
void uppass_all(const int* tree);
// Weight x fit under implied weighting from the steps in the record; writes
// the fit.
double char_weighted_score(CharRecord& record);
// Add one step to every slot whose field is flagged in the mask.
void count_field_steps2(uint32_t mask, int word);
void count_field_steps4(uint32_t mask, int word);
