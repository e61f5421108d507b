
/*
 * Derives clustersize from ntax: 9 taxa give 9, 40 give 15.
 */
#include "data/dataset.h"
#include "data/search_settings.h"

void reset_clustersize() { clustersize = ntax < 15 ? ntax : 15; }
