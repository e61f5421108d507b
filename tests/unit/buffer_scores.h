// The given-tree score of every tree in the buffer: the reference the
// search tests hold the scores they report and keep against.
#pragma once
#include <vector>

#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"

inline std::vector<double> given_scores() {
  prepare_optimization();
  std::vector<double> s;
  for (int t = 0; t < ntrees; ++t) s.push_back(score_tree_by_chars(tree_buffer[t]));
  return s;
}
