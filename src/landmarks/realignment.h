// Realignment of landmark configurations (`lmrealign`): robust and two-point
// registration, alignment to a reference by summed distances, alignment
// that shortens the landmark score of a tree, and random moves. The methods
// that search move working copies of the configurations and write them back
// into the data set only when a configuration is done, so that a stopped
// command leaves the configuration in progress as it was.
#pragma once
#include "data/landmark_tables.h"

// ---- Settings and the state of one run -------------------------------------

inline int realign_cycles = 1;  // kept between runs
inline int realign_level = 2;   // kept between runs, 0 to 4
inline int realign_scaling = 0;
inline int skip_rotations = 0;
// The once-per-run notes on a missing reference and on terminals with
// missing landmarks.
inline int realign_warned = 0;
void set_realign_scaling(int v);
// Steps done and total of the progress meter "Aligning".
inline int realign_progress_done = 0;
inline int realign_progress_total = 0;

void cmd_lmrealign();
// 1 when the landmark weights of configuration cfg do not sum to zero;
// otherwise prints the note and returns 0.
int config_has_weight(int cfg);
// The weight of landmark p of configuration cfg (unset counts as 1.0).
inline double realign_weight(int cfg, int p) {
  const double w = landmark_weights[config_first_landmark[cfg] + p];
  return w < 0 ? 1.0 : w;
}

// ---- Registration on a reference taxon --------------------------------------

// The reference actually used for configuration cfg (the requested one, or
// the first taxon with the configuration and an observed first landmark,
// with the once-per-run warning); -1 when no taxon qualifies.
int choose_reference_taxon(int ref, int cfg);
void rftra_align_config(int ref, int cfg);
void twopoint_align_config(int ref, int cfg, int a, int b);
double observed_distance_2d(const LandmarkPoint* p, const LandmarkPoint* q);
// Sorts values ascending in place; the middle value (odd n) or the mean of
// the two middle ones (even n). n must be at least 1.
double median_sorted(double* values, int n);

// ---- Working copies ---------------------------------------------------------

struct ConfigCopy {
  LandmarkPoint* points = nullptr;
  int count = 0;
};

// The copies the moves act on, and one centre per entry (null when no
// centres were made).
inline ConfigCopy* config_copies = nullptr;
inline LandmarkPoint* centerpts = nullptr;

// count copies of n points each (arena); entries below ntax whose taxon has
// configuration cfg are filled from the data set, the others have no points
// (points_for_all: every entry gets points, missing where not filled).
ConfigCopy* make_config_copies(int count, int cfg, bool points_for_all);
void copy_config_copy(ConfigCopy& to, const ConfigCopy& from);
// Writes the copies of the taxa that have cfg back into the data set.
void write_copies_back(const ConfigCopy* copies, int cfg);

void compute_copy_centres(int count, int n);
void update_copy_centre(int t, int n);
void rotate_copy_step_x(int k, int t);
void rotate_copy_step_y(int k, int t);
void rotate_copy_step_z(int k, int t);
void rotate_copy_angle_x(double angle, int t);
void rotate_copy_angle_y(double angle, int t);
void rotate_copy_angle_z(double angle, int t);
void matrix_times_vector(int rows, int cols, const double (*matrix)[3], const double* vector, double* result);
void translate_copy(int t, double dx, double dy, double dz);
void transform_copy_planar(int t, int cfg, double dx, double dy, double angle);
// Multiplies x, y and z of the observed points of copy t by f.
void scale_copy(int t, double f);
// The angle of step index k: 0.5^(|k|+1) radians, signed as k.
double rotation_step_angle(int k);

// ---- Alignment by summed distances -----------------------------------------

void align_config_to_reference(int ref, int cfg);
double get_config_distance(int a, int b, int n, int cfg);
double copy_distance_mean(int a, int b, int n, int cfg);
void sizeado_3D(int ref, int t, int n);

// ---- Tree alignment and random moves -----------------------------------------

int align_by_tree(int tree, int cfg);
void randomize_configs(int cfg, int cycles);
// The landmark score of configuration cfg on tree (node lists built), with
// the terminals' points taken from copies; implied weighting off. When
// node_points is given, it receives the optimised point of every internal
// node v and landmark p at v x n + p.
double score_aligned_config(const int* tree, int cfg, const ConfigCopy* copies, LandmarkPoint* node_points = nullptr);
