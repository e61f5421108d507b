// Extended implied weighting: weighting sets, whose members share one fit
// computed from their summed homoplasy (the set weighted as one character of
// average homoplasy, its fit shared by the members' homoplasy), the
// constant-weight set, whose steps all cost constant_step_cost, and the
// command `xkimp` that defines them.
#pragma once
#include <cstdint>

#include "data/dataset.h"
#include "data/weighting_state.h"

// One record per active weighting set (records in active-set order; the
// array has one record per character, taken with the data set).
struct WeightingSet {
  int count = 0;            // summed weight of the active members
  int max_homoplasy = 0;    // summed (max - min steps) x weight of the members
  double* fit_table = nullptr;  // user weighting function: fit by total homoplasy
  int fit_table_size = 0;
  double base_homoplasy = 0.0;          // homoplasy outside the search packing (all taxa)
  double base_homoplasy_reduced = 0.0;  // the same inside a sector
  double homoplasy = 0.0;   // summed weight x extra steps of the members on the current tree
  double fit = 0.0;         // the set's distortion on the last scored tree
  double observed = 0.0;    // observed entries of the members (concavities from missing entries)
  double entries = 0.0;     // all entries of the members
  double concavity = 3.0;   // the set's concavity k_s
  double factor = 1.0;      // (1 + k_s) / (1 + kval): the first step costs as under kval
  // Working values of one evaluation of a join, valid while stamp equals
  // the engine's evaluation number.
  double working_homoplasy = 0.0;
  double working_fit = 0.0;
  int stamp = 0;
};

inline WeightingSet* weighting_sets = nullptr;
// Per character: the active number of its set (-1 for none).
inline int* char_active_set = nullptr;
// Per defined set: its active number (-1 when it has no active, weighted
// member).
inline int* active_set_map = nullptr;
inline int active_set_count = 0;
// The search works inside a sector: sets start from base_homoplasy_reduced.
inline int sets_use_reduced_base = 0;

// Whether character j is a member of a defined set / of an active set / of
// the constant-weight set.
inline bool in_weighting_set(int j) { return char_wt_set && char_wt_set[j] >= 0; }
inline bool in_active_set(int j) { return char_active_set && char_active_set[j] >= 0; }
inline bool is_constant_weight(int j) { return char_constant_weight && char_constant_weight[j]; }

// The set's distortion for a summed homoplasy h (0 for h <= 0): with d =
// h / count, count x d / (d + kval), count x factor x d / (d + k_s) under
// individual concavities, or the set's table under a user function.
double set_fit_of(const WeightingSet& s, double h);

// Numbers the defined sets that hold an active, weighted character
// (active_set_map, active_set_count, char_active_set); inside sectors the
// defined numbers stay.
void number_weighting_sets();
// Number, sizes, largest homoplasy, concavities and (user function) fit
// tables of the active sets, for the scoring of given trees and searches.
void prepare_weighting_sets();
// Every member of a set must share one concavity (individual concavities).
void check_set_concavities();
// The set fit tables of a user weighting function.
void extrapolate_set_tables();
// The warning before scores when every active character is of constant
// weight (or none is active).
void warn_before_scores();
// Sums the members' homoplasy on the tree whose steps the character records
// hold (score_tree_by_chars), gives every set its fit and every member its
// share (in its record's fit); returns the summed set fits.
double score_weighting_sets();

// Preconditions shared with `kimp +`.
void xkimp_check(int need_storage, int unused, int refuse_when_on);

// The command `xkimp`.
void cmd_xkimp();
