// Keeping trees during searches: the moves a swapper records within its
// bound are turned into trees and stored when new, through the routine in
// keep_tree_hook; the keep bound follows every better score; held moves are
// rescored exactly under implied weighting; clipped clades are rerooted for
// TBR; and the `qcollapse` switch.
#pragma once
#include <cstdint>
#include "engine/node_clusters.h"

// One per move recorded by a swapper.
struct HeldTreeRecord {
  double score = 0.0;            // score of the tree the move gives
  double estimated_total = 0.0;  // written and read by the swappers
  double landmark_increase = 0.0;
  double landmark_decrease = 0.0;
  int target = -1;               // node below which the clade is joined; -1 rejected
};
// The records of the moves held for the current clip (allocated with the
// search arrays; held_tree_capacity records).
inline HeldTreeRecord* held_trees = nullptr;
inline int held_tree_capacity = 0;

// (end of the held records, the best record or null, clade, the node inside
// the clade it is rerooted on, the node the clade was attached at before the
// clip) -> int.
using KeepTreeHook = int (*)(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin);
int keep_trees_default(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin);
int keep_for_swap_collapse(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin);
int keep_for_bremer(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin);
inline KeepTreeHook keep_tree_hook = keep_trees_default;
void reset_keep_tree_hook();

// 1 when the improved tree duplicates a stored tree (nothing stored).
int keep_swapped_tree(HeldTreeRecord* record, int clade, int reroot);
// After a better score best: lowers keep_bound and drops the trees of the
// running search (slots first and above) beyond it.
void update_keep_bound(double best, int first);
// Fits of the same tree, or of two trees of the same fit, summed in
// different orders agree to this much: only a fit lower by more is better.
constexpr double fit_noise = 1e-8;
// Two scores of a search within this much are one score: fits and landmark
// scores are sums of fractions (fit_noise), continuous steps come in
// thousandths summed join by join (half a thousandth); whole steps are exact.
constexpr double continuous_tie = 0.0005;
double score_tie();
// Exact rescoring of the held moves under implied weighting; returns the
// best score, writing the best record and its target back.
double rescore_held_trees(HeldTreeRecord* end, HeldTreeRecord** best_record, int clade, int* best_target,
                          double current_best);
void set_swap_margin(int mulpars, int buffer_full, double best);
inline double swap_margin = 0.0;

// The slot whose tree is being rearranged (-1 none) and the index of the next
// stored tree to swap.
inline int swapped_slot = -1;
inline int next_swap_tree = 0;
// `qcollapse` (1 at start): moves inside one collapsed polytomy are skipped.
inline unsigned char quick_collapse = 1;
// Implicit enumeration keeps every tree handed to the hooks.
inline int keep_every_tree = 0;
// Set by the swappers when the held moves belong to a rerooted clade.
inline int tbr_reroot_pending = 0;
// Set while a hook runs (the path updates read it).
inline int keep_hook_running = 0;
// The index of the held record being processed (-1 none), for the landmark
// and complex code.
inline int held_record_index = -1;
// A move limit of limited swapping is in force (path updates by word).
inline int swap_move_limit = 0;
// Per node of the tree being swapped: 1 when its branch survives collapsing.
// Filled from the stored tree's collapse bits by note_swap_tree_collapse
// (null = the quick-collapse skip is not used).
inline int* swap_tree_keep_marks = nullptr;
void note_swap_tree_collapse(const int* stored_tree);
// Per node, from the per-terminal exclusions of swap-collapsing: 2 for an
// excluded terminal or a wholly excluded clade (filled by mark_swap_nodes).
inline int* swap_exclusion_marks = nullptr;

void mark_swap_nodes();
void refresh_path_sets(int node, int ancestor);
void reroot_clipped_clade(int node, int clade);
void try_fuse_rerootings(int node, int* tree);
void cmd_qcollapse();
