// How the model's selectors and writer score the trees they choose by or map, filled at
// start-up by the engine, the character links and the tree routines. Called
// per command or per tree.
#pragma once

struct TreeScoringHooks {
  // The optimisation set up for the scorings of a command (under opt_lock).
  void (*prepare_optimization)() = [] {};
  // Each character's steps (and fit) into its record; returns the tree's score.
  double (*score_tree_by_chars)(const int* tree) = [](const int*) { return 0.0; };
  // As score_tree_by_chars, with each member of a complex given its own steps.
  void (*score_tree_member_steps)(const int* tree) = [](const int*) {};
  // Final sets of every character on the tree, and their reconstruction.
  void (*score_chars)(const int* tree) = [](const int*) {};
  void (*reconstruct_chars)(const int* tree) = [](const int*) {};
  // Nonzero when the tree fulfils the constraints defined.
  int (*check_tree_constraints)(const int* tree) = [](const int*) { return 0; };
};
constinit inline TreeScoringHooks tree_scoring_hooks;
