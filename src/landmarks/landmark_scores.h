// Landmark scores of trees and characters outside searches: the scoring of
// one landmark character that the tree-length engine calls, minima and the
// checks around them.
#pragma once
#include "landmarks/landmark_data.h"

// Stops when the root of the tree whose node lists were built last has three
// or more children.
void check_basal_dichotomy();
// Scores landmark character c on tree (node lists built); writes its fit and
// score. Returns what the engine adds for it: the weighted fit under implied
// weighting, else the score.
double score_landmark_char(const int* tree, int c);
// The expression function lmscore: the landmark score of tree t (every
// active landmark character), or of landmarks first .. end - 1 of
// character c; fits under implied weighting.
double eval_lmscore_tree(int t);
double eval_lmscore_char(int t, int c, int first, int end);
// Mode 0 (taxa changed) marks known minima -2.0, mode 1 (rescaling) -3.0.
void invalidate_landmark_minima(int mode);
// Stops when landmark k's minimum was invalidated.
void check_invalid_minimum(int k);
// The minimum possible score of character c (point < 0) or of one landmark.
double get_landmark_min_score(int c, int point);
// The maximum possible score of character c (point < 0) or of one landmark:
// the fit of a bush under implied weighting, with only c active.
double get_landmark_max_score(int c, int point);
// Under implied weighting: lowers the record's minimum to a score that beat
// it, with the warning when it did so by more than 0.1 percent.
void update_landmark_minimum(LandmarkRecord& r, double score);
