// What the data set needs of the taxonomy written into taxon names.
#pragma once

// The taxon number of the taxonomic outgroup (-1 when none).
inline int taxonomic_outgroup = -1;
// Builds (reuse 0: allocates) the taxonomy from the current taxon names.
void build_taxonomy(int reuse);
