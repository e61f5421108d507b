// The outgroup: the taxon that stored and searched trees are rooted on (it
// cannot be deactivated while it is the outgroup).
#pragma once

// Taxon number of the current outgroup.
inline int outgroup = 0;

// The category of the taxonomy set by "outgroup [" (-1 when none); the
// outgroup taxon is one of its taxa, and trees can be rerooted so that the
// whole category lies on one side of the root.
inline int taxonomic_outgroup = -1;

// Set by "outgroup [!": monophyly of the in-group under a taxonomic
// outgroup may be approximate. Cleared by "outgroup ]" and by a plain
// outgroup taxon.
inline int taxonomic_outgroup_approx = 0;
