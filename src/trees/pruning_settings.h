// Settings of the pruning commands kept between commands. The three
// group-matching settings are set by prunmajor and read by every measure
// that matches a group to the nodes of a tree at a cost of taxa missing
// from or foreign to the match.
#pragma once

// The largest share of a group that a match may lose or gain.
inline double group_proportion = 0.333;
// Cost of each group member missing from a matching node, and of each
// foreign taxon inside it.
inline int missing_taxon_cost = 1;
inline int extra_taxon_cost = 1;
// The discount of the support credited to a removed taxon (prupdn sets it
// to 0.5 at its start; pcrprune keeps it).
inline double removal_factor = 0.5;
