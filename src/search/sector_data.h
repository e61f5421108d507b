// The reduced data set of a sector: the boundary nodes of a part of the
// working tree become the terminals of a small packing of their own, built
// from the whole tree's down-pass sets (the outside of the sector re-rooted
// at its base), with the fields that cannot change length inside the sector
// left out and the others re-packed by the states shown in the sector. The
// searches then run on the sector as on any packed data set, and the best
// sector tree is put back into the whole tree.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/search_data.h"

// A sector of the working tree (packed numbering). Sector numbering:
// terminals 0 to n - 1 (0 stands for the whole tree outside the base), the
// root n, the internal nodes n + 1 upwards (the base is n + 1).
struct SectorProblem {
  int base = -1;
  int base_parent = -1;  // the base's parent in the whole tree
  int terminals = 0;     // n
  std::vector<int> from_sector;  // sector node -> whole-tree node (root n: -1)
  std::vector<int> tree;         // the sector tree (2n - 1 entries)
  // Whether the sector's lengths differ from the whole tree's by the same
  // amount for every sector tree. Not so with asymmetric costs or with
  // landmarks: a sector tree found better must be scored whole before it is
  // taken.
  bool exact = true;
};

// Lists the sector of `tree` whose base is the internal node `base`: the
// internal nodes reached from the base through nodes for which `inside`
// holds are its internal nodes, the other nodes below them its terminals. The
// child arrays of `tree` must be built. False when the base is the root or
// a terminal, or when the sector has fewer than 4 terminals.
bool list_sector(const int* tree, int base, const std::function<bool(int)>& inside, SectorProblem& sector);

// Makes the sector's reduced packing the current search packing. The whole
// tree's down-pass sets must be current (score_tree of `tree`, under implied
// weighting with its step counts) and its child arrays built. Returns false,
// with the whole packing still in force, when the sector cannot be packed
// (nothing informative).
bool enter_sector_packing(const int* tree, SectorProblem& sector);
// Gives node `to` the down-pass sets (packed words, Sankoff vectors and
// continuous ranges) of node `from` in the whole packing; its children stay.
// The tree's sets are no longer its own until it is scored again.
void copy_node_down_sets(int from, int to);
// Puts the whole packing back and gives back the sector's memory.
void leave_sector_packing();
bool sector_packing_active();

// Writes the sector tree `sector_tree` (sector numbering) into `tree` in
// place of the sector.
void put_sector_back(int* tree, const SectorProblem& sector, const int* sector_tree);

// One column of the reduced matrix of a sector: a field, a Sankoff character
// or a continuous character of the sector packing in force, with the value
// of each sector terminal (a field: all bits missing; a continuous
// character: its range, minimum in the low 16 bits).
struct SectorColumn {
  PackedCharRecord record;    // weight, steps and costs (continuous: from its ContRecord)
  int states = 2;             // highest state shown + 1 (at least 2)
  bool sankoff = false;
  bool continuous = false;
  uint32_t missing = 0;       // the field's all-ones value
  std::vector<uint32_t> cells;  // one per sector terminal
};
// The columns of the sector packing in force (its terminals' down-pass
// sets), the continuous characters first.
std::vector<SectorColumn> sector_matrix_columns();
// The active taxa of the whole packing while a sector packing is in force
// (whole-tree nodes below it are taxa).
int whole_packed_ntax();

// The sector packing of one recursion level: a level entered from a sector
// takes it aside, so that the commands run there can search sectors of their
// own, and gives it back when it is left.
struct SectorPackingState;
std::shared_ptr<SectorPackingState> take_sector_packing_state();
void give_back_sector_packing_state(const SectorPackingState& state);
