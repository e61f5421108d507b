#include "data/search_settings.h"

#include "data/dataset.h"

void reset_clustersize() { clustersize = ntax < 15 ? ntax : 15; }
