// Bremer supports: how much worse a tree must be before a group of the best
// trees disappears, in score units (absolute), as the weight of the
// characters against the group relative to those in favour (relative), or
// combined into a number comparable with jackknife frequencies. They come
// from the trees in memory or from TBR rearrangements of a reference tree
// (the swap-collapsing of the engine records, per node, the cheapest move
// that breaks the node's group).
#pragma once
#include <cstdint>

#include "engine/bremer_costs.h"

// Settings kept between commands.
inline float bremer_threshold = 0.0f;  // groups below it are collapsed
// bremer_mode and the settings of the combined formulas are with the cost
// arrays (engine/bremer_costs.h).

// The relative fit differences of the trees in memory are found by the
// fastest, normal or slow variant (0, 1, 2) as the free memory allows; a
// value of 0 to 2 here imposes one (-1: chosen by memory).
inline int bremer_rfd_variant = -1;

// relative: 0 absolute values, 1 relative (fractions), 2 combined
// (fractions). For every internal node of reference (a parent vector,
// already reduced to the taxa kept), values[n] receives the smallest cost
// among the trees of tree_list (one byte per stored tree, above 0 used) of
// losing the group, in score units or percent; bremer_unset where no
// rearrangement broke it. add_tree_costs adds each tree's own distance from
// the best of them. excluded: one byte per taxon (above 0 left out) or null.
void tbr_bremer_supports(double* values, const int* reference, int add_tree_costs, const signed char* tree_list,
                         const signed char* excluded, int relative);

// Removes the internal nodes whose flag is set (never the root), each child
// going to the nearest unflagged ancestor; the remaining internal nodes are
// numbered from ntax + 1 as the walks up from terminal ntax - 1 down to
// terminal 0 meet them, and their values follow them. With renumber set the
// numbering is then made canonical (renumber_with_values).
void collapse_nodes_with_values(int* tree, const signed char* flags, double* values, int renumber);
// Canonical numbering: internal nodes numbered from ntax + 1 as the walks up
// from terminal 0, 1, 2 ... first meet them; values follow their nodes.
void renumber_with_values(int* tree, double* values);


// The expression bremlist: the options of bsupport; one value per node slot
// of the result tree into the result target (terminals and the root 0, a
// group no tree lacks 100 or the largest extra length); listsize becomes the
// number of nodes of the result tree. Returns the target's first value.
double list_bremer_supports();
