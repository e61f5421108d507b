// What the engine calls in the searches above it: the swappers, start-tree
// set-up and packing for scoring stored trees. Filled by their registration;
// called per tree or per command, never inside the engine's loops.
#pragma once

struct EngineSearchCalls {
  // SPR and TBR swapping of a tree (see search/swapping.h).
  double (*swap_spr)(int* tree, int first_slot, int limit) = nullptr;
  double (*swap_tbr)(int* tree, int first_slot, int limit) = nullptr;
  // Makes a stored tree binary and rooted on the outgroup; 1 when changed.
  int (*prepare_start_trees)(int* tree, int seed, int reroot, int quiet) = nullptr;
  // The search packing for scoring the stored trees as they are.
  void (*begin_scoring_stored_trees)() = nullptr;
};
inline EngineSearchCalls engine_search_calls;
