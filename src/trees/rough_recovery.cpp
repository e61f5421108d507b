#include "trees/rough_recovery.h"

#include "interp/errors.h"

double list_group_distances(bool) { err_abort("Sorry, group-to-group distances are not available yet"); }
