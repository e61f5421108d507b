// Sectors of the working tree while complexes weighted with individual
// implied weights take part. Such a complex has no reduced form for a
// sector, so the sector is searched on the whole tree: clips, rootings and
// targets are the sector's nodes only (its terminals stay as they are), and
// every moved tree is scored exactly on the whole tree.
#pragma once
#include "search/sector_data.h"

// Searches the sector of `tree` (packed numbering, as listed by
// list_sector) whose whole-tree score is `score`, as the sector settings
// ask: TBR from the sector as it is and from random resolutions of it,
// drifting for large sectors, fusing of the sector's trees. When a better
// tree (with `equals`, one no worse) is found, it replaces `tree`, its score
// goes to *found and the result is true; the tree outside the sector never
// changes. A stop keeps the best tree found so far; an error leaves `tree`
// as it was.
bool search_iiw_sector(int* tree, const SectorProblem& sector, double score, double* found);
