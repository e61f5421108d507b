// Landmark configurations of the two files of `dcomp`: the second file's
// configuration of a taxon is aligned onto the first's (translation and
// rotation, and size when the realignment scales) before they are judged
// different.
#pragma once
#include <vector>

#include "data/dcomp_state.h"
#include "data/landmark_tables.h"

// The summed distance between the points observed in both configurations.
double config_distance(const std::vector<LandmarkPoint>& a, const std::vector<LandmarkPoint>& b, int dims);
// b moved onto a by the least-squares rigid motion of the points observed
// in both (scaled too when the realignment scales).
std::vector<LandmarkPoint> align_config_onto(const std::vector<LandmarkPoint>& a, const std::vector<LandmarkPoint>& b,
                                             int dims);
// 0 when equal point by point, 1 when they still differ after alignment,
// 2 when the alignment makes them equal. aligned receives b aligned onto a
// and ratio the distance after alignment over the distance before.
int compare_configurations(const std::vector<LandmarkPoint>& a, const std::vector<LandmarkPoint>& b, int dims,
                           std::vector<LandmarkPoint>* aligned = nullptr, double* ratio = nullptr);
// The comparison and merging of every matched pair of landmark characters.
void merge_landmark_chars(DcompData& d);
