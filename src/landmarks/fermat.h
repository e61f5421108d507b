// Fermat points of three points (the point whose summed distance to them is
// least), by Torricelli's construction, in two and three dimensions.
#pragma once
#include "data/landmark_tables.h"

// The length unit of the coincidence tests: the landmark's maxdist (1.0 in
// realignment). Each thread has its own.
inline thread_local double fermat_scale = 1.0;
// One per worker thread; slot -1 means the main thread's fermat_scale.
inline double* thread_fermat_scale = nullptr;

double distance_2d(double ax, double ay, double bx, double by);
double distance_3d(double ax, double ay, double az, double bx, double by, double bz);

// Writes x and y of the Fermat point into out (z untouched).
void fermat_point_2d(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out);
void fermat_point_2d_threaded(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out, int thread);
// Writes all three coordinates; out on entry is the previous point, which
// the fallback descent never leaves worse.
void fermat_point_3d(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out);
void fermat_point_3d_threaded(LandmarkPoint p1, LandmarkPoint p2, LandmarkPoint p3, LandmarkPoint* out, int thread);

using FermatRoutine = void (*)(LandmarkPoint, LandmarkPoint, LandmarkPoint, LandmarkPoint*);
inline FermatRoutine fermat_for_dims(int dims) { return dims == 2 ? fermat_point_2d : fermat_point_3d; }
