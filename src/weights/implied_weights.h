// Implied weighting: the concavity, the table of distortions by extra steps
// that every implied-weighting scorer reads, user weighting functions,
// per-character concavities and their fit tables, the `kimp` command and the
// conversion of distortions into fits for the score reports.
//
// Throughout the code the "fit" of a character is its distortion
// h / (k + h), which the searches minimise; the reports' fit is 1 minus it.
#pragma once
#include <cstdint>
#include <vector>

#include "interp/settings.h"  // kimp_on

// The concavity k: 0 < k <= 1000.
inline double kval = 3.0;
inline constexpr double kval_max = 1000.0;

// The largest number of extra steps that weighting_table covers; the table
// (declared with the data set) then has weighting_table_size + 1 entries:
// T[0] = 0, T[h] = h / (kval + h) or the user weighting function.
inline int weighting_table_size = 0;

// Auto-weighted optimisation is on (`kimp +`, with kimp_on).
inline int aw_on = 0;

// A user weighting function is in force; its cumulative costs U[0..] live in
// user_wt_values (null unless the data were read with implied weighting on,
// user_wt_capacity entries).
inline unsigned char user_wt_function = 0;
inline double* user_wt_values = nullptr;
inline int user_wt_capacity = 0;

// The cost of a step of a constant-weight character and the settings it is
// computed from (extended implied weighting).
inline double constant_step_cost = 0.0;
inline double constant_step_number = 0.0;
inline double constant_step_factor = 1.0;

// Per-character concavities from missing entries: f, the proportion of the
// observed homoplasy assumed in each missing entry (0 switches it off), M,
// the largest factor by which homoplasy may grow, and whether concavities
// come from equivalent_concavity instead of scaling kval.
inline double missing_factor = 0.5;
inline double max_missing_proportion = 5.0;
inline unsigned char use_equivalent_k = 0;

// Per character: weighted individually within its complex (`kimp /`).
inline std::vector<unsigned char> char_individual_iiw;

// The tree view must be redrawn: trees or their scores changed.
inline unsigned char trees_changed = 0;

// Rebuilds weighting_table for the current data and returns its size n (the
// largest number of extra steps covered). allow_user_size raises the floor to
// (3 x ntax) / 4 when user-function storage exists.
int build_weighting_table(int allow_user_size);

// The user weighting function's cumulative cost at h extra steps; past the
// stored values every further step costs as much as the last stored one.
double user_cost(int h);

// The user weighting function stretched by a character's shift (kval over
// its concavity): its first step costs 1, the increments after it are those
// of the function at (h - 1) x shift.
double shifted_user_cost(int h, double shift);

// h / (k + h) for h extra steps (0 for h <= 0).
inline double implied_distortion(double h, double k) { return h <= 0 ? 0.0 : h / (k + h); }

// The distortion of character j with h extra steps under the current
// settings: its own concavity (scaled so that its first step costs as under
// kval) when individual concavities are in force, else weighting_table
// (extended beyond its end by the standard curve).
double char_distortion(int j, int h);

// The total fit of the tree just scored, leaving each character's fit
// (1 - distortion) in its record.
double prepare_fit_scores();

// The user weighting function (`kimp [`), its listing (`kimp [;`) and the
// reset after every reading of data.
void define_user_weighting();
void show_relative_weights();
void reset_weighting_function();

// Mean percent difference between the step costs under k0 after i x extra
// steps and under k1 after i extra steps, i = 1..15.
double mean_weight_difference(double k1, double k0, double x);
// The concavity equivalent to k when the homoplasy is multiplied by x.
double equivalent_concavity(double k, double x);
// Fills char_concavity from kval and the missing entries.
void setup_char_concavities(int keep_locks);
// The fit table of character j (arena memory owned by the caller): returns
// the number of entries and sets *table_out, or returns 0 when the character
// has no table of its own. With steps_out non-null the table begins with
// leading_zeros zero entries (the engine's running step maximum) and
// *steps_out gets the increments: D[i - 1] = T[i] - T[i - 1].
int build_char_fit_table(double** table_out, int j, double** steps_out, int leading_zeros = 0);

// Strength values typed by the user: "Weighting strength must be ..." when
// out of range.
double check_strength(double k);

// The command `kimp`.
void cmd_kimp();
