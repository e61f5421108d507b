// The character kinds the engine scores but that live above it: landmark
// characters and the members of character complexes. Their layers fill
// these in their registrations; the engine calls them per tree, per
// character or per packing, never inside its word loops.
#pragma once

struct PackedCharRecord;

struct LandmarkKind {
  // The score of landmark character c on tree (full numbering).
  double (*score_char)(const int* tree, int c) = nullptr;
  // Before scoring: the landmark tables of the active characters.
  void (*prepare)() = nullptr;
  // After packing: the landmark part of the search data.
  void (*prepare_search)() = nullptr;
  // The exact landmark part of the score of a tree in the packed numbering.
  double (*tree_score)(const int* packed_tree) = nullptr;
  // The worker threads stopped with an earlier command come back.
  void (*start_threads)() = nullptr;
  // After scoring a tree: whether some landmark moves between node and
  // ancestor (support for the collapsing rules).
  int (*branch_moves)(int node, int ancestor) = nullptr;
};
inline LandmarkKind landmark_kind;

struct ComplexKind {
  // Whether character c is scored through its complex, and its score and
  // state reconstruction on tree (full numbering).
  bool (*scored_as_member)(int c) = nullptr;
  double (*score_member)(const int* tree, int c) = nullptr;
  void (*reconstruct_member)(const int* tree, int c) = nullptr;
  // Before scoring a tree: no complex scored yet.
  void (*clear_scored_flags)() = nullptr;
  // Before scoring, and for the search packing: the complexes' tables.
  void (*prepare)() = nullptr;
  void (*prepare_search)() = nullptr;
  // The refusals of complexes a search cannot take.
  void (*check_for_search)() = nullptr;
  // Packed slot of complex k, whether state i fits taxon, and the steps
  // the complexes add to every tree.
  void (*fill_slot)(int k, PackedCharRecord& slot) = nullptr;
  bool (*terminal_fits)(int k, int i, int taxon) = nullptr;
  int (*score_offset)() = nullptr;
  // Under individually weighted complexes: their score of a packed tree.
  double (*iiw_tree_score)(const int* packed_tree) = nullptr;
};
inline ComplexKind complex_kind;
