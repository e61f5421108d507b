// The landmark tree viewer as the landmark commands see it: the shell fills
// landmark_views at start-up (in win/shell_registration.cpp); with no shell
// the maps are only printed. Called once per picture shown.
#pragma once
#include "landmarks/landmark_data.h"

struct LandmarkViews {
  // The shell runs: maps of the graphic tree window go to the viewer.
  bool (*running)() = [] { return false; };
  // Shows the tree with boxes of the records, under caption (the tree
  // view's title line), until a closing key: 1 next picture, -1 previous,
  // 0 stop (the running command then stops as a user interrupt).
  int (*show)(const int* tree, LandmarkRecord* records, int count, const char* caption) =
      [](const int*, LandmarkRecord*, int, const char*) { return 1; };
};
constinit inline LandmarkViews landmark_views;

// Set when the viewer moved points: the prepared landmark data no longer
// match the data set; the command that opened the viewer releases them.
inline int landmark_preparation_stale = 0;
// Releases the prepared landmark data when the viewer moved points.
void release_stale_landmark_preparation();
