// Data made instead of read: a random matrix (`xread /`), a matrix simulated
// on a tree under an equal-rates model (`xread +`), and characters of the
// loaded matrix overwritten by simulation on a tree (`xread <`, `>`, `&`).
// Every draw comes from the run-time generator seeded by seed_random, so a
// given `rseed` gives the same data.
#pragma once
#include <string>
#include <vector>

// What `xread +` reads before the old data set goes: the model tree (a copy:
// the tree buffer goes with the data), its branch lengths when they come
// from the tags, the stasis threshold (ten-thousandths; 0 = lengths drawn),
// the counts and states.
struct ModelTreePlan {
  std::vector<int> tree;
  std::vector<double> lengths;  // per node; empty unless taken from the tags
  std::string tag_title;        // of the tags the lengths came from
  int tree_number = -1;
  int threshold = 0;
  double stasis_percent = 0.0;
  int chars = 0;
  int taxa = 0;
  int states = 2;
};

// `xread +`: reads the arguments and copies the model tree; nothing changes.
ModelTreePlan read_model_tree_plan();
// The cells of a new matrix made on the plan's tree (taxa "TAX%i"); the
// matrix is allocated for the plan's counts.
void simulate_model_matrix(const ModelTreePlan& plan);
// After the new data set is complete: the model tree becomes tree 0 in the
// tree group "model_tree"; lengths from the tags go back to the tags.
void store_model_tree(const ModelTreePlan& plan);

// `xread /` after the title and counts: S states (0 = every cell missing).
void fill_random_matrix(int states);

// `xread <`, `xread >`, `xread &` (the mode character consumed).
void simulate_into_matrix(int mode);
