// Settings of the pruning commands kept between commands. The group-matching
// settings that prunmajor sets (the share of a group a match may lose or
// gain, the costs of missing and foreign taxa) belong to the rough recovery
// of groups, which every matching measure shares.
#pragma once
#include "trees/rough_recovery.h"

// The discount of the support credited to a removed taxon (prupdn sets it
// to 0.5 at its start; pcrprune keeps it).
inline double removal_factor = 0.5;
